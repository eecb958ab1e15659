#include "mailkit/chain/chain_warnings.h"

#include <algorithm>

#include "mailkit/chain/chain_file.h"
#include "mailkit/chain/send_stage.h"

namespace {

// The options of ChainConfig::options that a program reads. A branch that gives chain files a
// key of their own (an outbound chain's "recipients" or "sent_folder", say) adds it here, or
// every file that sets it is warned of an unknown key.
const char* const kReadOptions[] = {kSendCommandKey, kSendTimeoutKey};

// The number of letters to insert, delete or change to turn `a` into `b`.
size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); j++) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The known key nearest to `key`, when it is close enough to be a slip of the keyboard.
std::string LikelyKey(const std::string& key, const std::vector<std::string>& known) {
    std::string best;
    size_t bestDistance = std::min<size_t>(2, key.size() / 2) + 1;
    for (const std::string& candidate : known) {
        const size_t distance = EditDistance(key, candidate);
        if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace

std::vector<std::string> ChainWarnings(const ChainConfig& config) {
    std::vector<std::string> warnings;
    std::vector<std::string> known = ChainFileKeys();
    known.insert(known.end(), std::begin(kReadOptions), std::end(kReadOptions));
    char* name = nullptr;
    type_code type = 0;
    for (int32 i = 0; config.options.GetInfo(B_ANY_TYPE, i, &name, &type) == B_OK; i++) {
        const std::string key = name;
        if (std::find(known.begin(), known.end(), key) != known.end())
            continue;
        std::string text = config.file + ": unknown key \"" + key + "\"";
        const std::string likely = LikelyKey(key, known);
        if (!likely.empty())
            text += " (is \"" + likely + "\" meant?)";
        warnings.push_back(text + "; no program reads it");
    }
    bool reader = false;
    for (size_t i = 0; i < config.stages.size(); i++) {
        const std::string& addon = config.stages[i].addon;
        reader = reader || addon == "Header Reader";
        if (addon == "Rule Sieve" && !reader)
            warnings.push_back(config.file + ": stage " + std::to_string(i + 1) +
                               " (Rule Sieve) has no Header Reader before it, so its rule sees "
                               "no header field and never acts");
    }
    return warnings;
}
