/*
 * Maps recipient addresses to chain numbers through one hash table of lower-case patterns. Add
 * fills it, the first chain to name a pattern keeping it, and Find probes it from the most exact
 * key to the widest.
 */
#include "hosts/mailchain/lmtp_recipients.h"

namespace {

std::string Lower(const std::string& text) {
    std::string lower = text;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return lower;
}

} // namespace

void RecipientTable::Add(const std::vector<std::string>& patterns, int chain,
                         const std::string& chainName, std::vector<std::string>* warnings) {
    for (const std::string& pattern : patterns) {
        size_t at = pattern.rfind('@');
        bool valid = pattern == "*" ||
                     (at != std::string::npos && at > 0 && at + 1 < pattern.size() &&
                      pattern.find('*', 1) == std::string::npos && (pattern[0] != '*' || at == 1));
        if (!valid) {
            warnings->push_back("chain \"" + chainName + "\": \"" + pattern +
                                "\" is no recipient (local@domain, *@domain or *): left out");
            continue;
        }
        auto [entry, added] = fEntries.emplace(Lower(pattern), Entry{chain, chainName});
        // A pattern that the same chain repeats, perhaps in other case, is dropped silently.
        if (!added && entry->second.chain != chain)
            warnings->push_back("chain \"" + chainName + "\": \"" + pattern +
                                "\" goes to chain \"" + entry->second.chainName +
                                "\", which names it first");
    }
}

int RecipientTable::Find(const std::string& address) const {
    const std::string lower = Lower(address);
    size_t at = lower.rfind('@');
    std::vector<std::string> keys = {lower};
    if (at != std::string::npos) {
        size_t plus = lower.find('+');
        if (plus != std::string::npos && plus > 0 && plus < at)
            keys.push_back(lower.substr(0, plus) + lower.substr(at));
        keys.push_back("*" + lower.substr(at));
    }
    keys.push_back("*");
    for (const std::string& key : keys) {
        auto found = fEntries.find(key);
        if (found != fEntries.end())
            return found->second.chain;
    }
    return fDefault;
}
