/*
 * Checks and saves a chain's name, folder and send command, makes new chain files, and converts
 * the send command between a list of words and one line of text. ApplyChainSettings and
 * MakeNewChain follow the same course: trim the input, run the checks, fill a ChainConfig, and
 * write it last, so a refused input leaves the files alone. The checks share the caller's error
 * string and take any text in it as a failure, so it must be empty when either function is called.
 * The command's text form goes out through SendCommandText and comes back through SetSendCommand.
 */
#include "hosts/mailprefs/web/chain_settings.h"

#include <algorithm>
#include <cstdint>
#include <sys/stat.h>
#include <unistd.h>

#include "hosts/mailprefs/web/chain_page.h"
#include "mailkit/chain/chain_paths.h"
#include "mailkit/chain/chain_store.h"
#include "mailkit/chain/send_stage.h"

namespace {

// The limits count bytes, not characters: a letter outside ASCII takes two or more of them in
// UTF-8.
const size_t kMaxNameBytes = 80;
const size_t kMaxPathBytes = 4096;

// Strips spaces and tabs only; a line break at either end stays and is then refused by
// HoldsControl. For two spaces, "ab" and a space, first is 2 and last is 3, so 2 characters are
// kept.
std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool HoldsControl(const std::string& text) {
    // The bytes must be unsigned: as signed chars, the bytes of UTF-8 letters would be negative
    // and count as below 0x20.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

// A name that no other listed chain than the one in `file` carries, that a command line can
// name (digits alone would be read as an ID) and that a listing shows on one line.
status_t CheckChainName(const std::string& name, const std::string& file, std::string* error) {
    // The empty name has to be ruled out first, since the digits test further down would also be
    // true of it.
    if (name.empty())
        *error = "a chain needs a name";
    else if (name.size() > kMaxNameBytes)
        *error = "a chain name has at most " + std::to_string(kMaxNameBytes) + " bytes";
    else if (HoldsControl(name))
        *error = "a chain name cannot hold line breaks, tabs or other control characters";
    else if (name.find_first_not_of("0123456789") == std::string::npos)
        *error = "a name of digits alone would be taken for a chain's ID";
    if (!error->empty())
        return B_BAD_VALUE;
    std::vector<ChainConfig> configs;
    std::vector<std::string> errors;
    ListChainConfigs(&configs, &errors);
    for (const ChainConfig& other : configs) {
        // The chain's own file is skipped, so saving a chain under its unchanged name is no clash.
        // MakeNewChain passes an empty file, as its chain has none yet, and so compares with every
        // listed chain. The comparison is case-sensitive.
        if (other.file != file && other.name == name) {
            *error = "the chain file " + other.file + " already has the name \"" + name + "\"";
            return B_NAME_IN_USE;
        }
    }
    return B_OK;
}

// A folder as a chain file states it: `what` names it in the messages.
status_t CheckFolder(const std::string& folder, const char* what, std::string* error) {
    if (folder.empty())
        *error = std::string("the ") + what + " folder is needed";
    else if (folder.size() > kMaxPathBytes)
        *error = std::string("the ") + what + " folder's path is too long";
    else if (HoldsControl(folder))
        *error = std::string("the ") + what +
                 " folder's path cannot hold line breaks, tabs or other control characters";
    if (!error->empty())
        return B_BAD_VALUE;
    // The path is expanded only for this test; the caller stores the folder as it was typed. A
    // path for which stat fails, such as a folder not made yet, is accepted, and only something
    // that exists and is no folder is refused. A link to a folder passes, as stat follows links.
    const std::string path = ExpandMailPath(folder);
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        *error = path + " is not a folder";
        return B_NOT_A_DIRECTORY;
    }
    return B_OK;
}

// Puts the command into the chain's options; no words: the option goes, and the default
// command is used.
status_t SetSendCommand(const std::string& line, ChainConfig* config, std::string* error) {
    std::vector<std::string> words;
    // All checks on the words come before the options are touched, so a refusal leaves the
    // config's command unchanged.
    if (status_t status = SplitCommandLine(line, &words, error); status != B_OK)
        return status;
    for (const std::string& word : words) {
        if (HoldsControl(word)) {
            *error = "the send command cannot hold line breaks, tabs or other control characters";
            return B_BAD_VALUE;
        }
    }
    // Only a first word with a slash is tested as a path, and it is taken as written. A bare
    // program name is accepted here without being looked up.
    if (!words.empty() && words[0].find('/') != std::string::npos) {
        struct stat st;
        if (stat(words[0].c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            access(words[0].c_str(), X_OK) != 0) {
            *error = words[0] + " is not a program that can be run";
            return B_BAD_VALUE;
        }
    }
    // AddString appends to the values already under a key, so the old words must go first or the
    // new command would follow them.
    config->options.RemoveName(kSendCommandKey);
    for (const std::string& word : words)
        config->options.AddString(kSendCommandKey, word.c_str());
    return B_OK;
}

// The file name for a chain called `name`: its letters and digits in lower case, other
// characters as dashes; "chain" when none is left.
std::string FileStem(const std::string& name) {
    // Other bytes, slashes and dots among them, become dashes, so the stem cannot name another
    // folder. A run gives a single dash and none stands at either end: "My Lists (2)" becomes
    // my-lists-2. A name without ASCII letters or digits becomes chain.
    std::string stem;
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            stem += static_cast<char>(c);
        else if (c >= 'A' && c <= 'Z')
            stem += static_cast<char>(c - 'A' + 'a');
        else if (!stem.empty() && stem.back() != '-')
            stem += '-';
    }
    while (!stem.empty() && stem.back() == '-')
        stem.pop_back();
    return stem.empty() ? "chain" : stem;
}

} // namespace

std::string JoinCommandLine(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) {
        if (!line.empty())
            line += ' ';
        // An empty word needs quotes too, or it would vanish when the line is split again. A
        // backslash also brings quotes, although SplitCommandLine would take it literally outside
        // them.
        if (!word.empty() && word.find_first_of(" \t\"\\") == std::string::npos) {
            line += word;
            continue;
        }
        line += '"';
        for (char c : word) {
            if (c == '"' || c == '\\')
                line += '\\';
            line += c;
        }
        line += '"';
    }
    return line;
}

// Splits at spaces and tabs outside quotes. Quotes may start or end inside a word: the line a "b
// c"d gives the two words a and b cd, and a bare pair of quotes gives an empty word. Nothing else
// that a shell would interpret has a meaning here. On failure words may hold those read so far.
status_t SplitCommandLine(const std::string& line, std::vector<std::string>* words,
                          std::string* error) {
    words->clear();
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            i++;
            continue;
        }
        std::string word;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            if (line[i] != '"') {
                word += line[i++];
                continue;
            }
            const size_t open = i++;
            while (i < line.size() && line[i] != '"') {
                // Inside quotes a backslash is dropped only before a quote or another backslash;
                // before anything else it stays in the word.
                if (line[i] == '\\' && i + 1 < line.size() &&
                    (line[i + 1] == '"' || line[i + 1] == '\\'))
                    i++;
                word += line[i++];
            }
            // The text ran out before a closing quote. The message gives the position of the
            // opening one, counted from 1.
            if (i == line.size()) {
                *error = "the quote at character " + std::to_string(open + 1) +
                         " of the send command is not closed";
                return B_BAD_VALUE;
            }
            i++;
        }
        words->push_back(word);
    }
    return B_OK;
}

std::string SendCommandText(const ChainConfig& config) {
    // With no command of its own the chain shows an empty field, and saving that field unchanged
    // leaves the option out, so the chain stays on the default.
    if (!config.options.HasString(kSendCommandKey))
        return "";
    std::vector<std::string> command;
    std::string error;
    if (ChainSendCommand(config, &command, &error) != B_OK)
        return "";
    return JoinCommandLine(command);
}

// Starts from the chain as listed, so its ID, stages and other options are carried over, and only
// the settings of this form are replaced. A renamed chain keeps its file name. As in
// ApplyStageEdit, done is set before the save and counts only with B_OK.
status_t ApplyChainSettings(const ChainSettingsEdit& edit, std::string* done, std::string* error) {
    ChainConfig config;
    if (status_t status = FindListedChain(edit.file, &config, error); status != B_OK)
        return status;
    const bool inbound = config.direction == ChainDirection::kInbound;
    const std::string name = Trimmed(edit.name);
    const std::string folder = Trimmed(edit.folder);
    if (status_t status = CheckChainName(name, config.file, error); status != B_OK)
        return status;
    if (status_t status = CheckFolder(folder, inbound ? "inbox" : "queue", error); status != B_OK)
        return status;
    if (!inbound) {
        if (status_t status = SetSendCommand(edit.sendCommand, &config, error); status != B_OK)
            return status;
    }
    *done = "saved the settings of chain \"" + name + "\"";
    if (name != config.name)
        *done += " (was \"" + config.name + "\")";
    config.name = name;
    (inbound ? config.inbox : config.queue) = folder;
    std::string file = config.file;
    return SaveChainConfig(&config, file.c_str(), error);
}

status_t MakeNewChain(const NewChain& chain, std::string* file, std::string* done,
                      std::string* error) {
    ChainConfig config;
    config.name = Trimmed(chain.name);
    // Inbound assigns nothing and rests on the direction that a fresh ChainConfig starts with;
    // anything but the two words is refused.
    if (chain.direction == "outbound")
        config.direction = ChainDirection::kOutbound;
    else if (chain.direction != "inbound") {
        *error = "a chain is inbound or outbound";
        return B_BAD_VALUE;
    }
    const bool inbound = config.direction == ChainDirection::kInbound;
    const std::string folder = Trimmed(chain.folder);
    if (status_t status = CheckChainName(config.name, "", error); status != B_OK)
        return status;
    if (status_t status = CheckFolder(folder, inbound ? "inbox" : "queue", error); status != B_OK)
        return status;
    (inbound ? config.inbox : config.queue) = folder;
    config.stages.push_back({inbound ? "Header Reader" : "Outbox", BMessage()});

    std::vector<ChainConfig> configs;
    std::vector<std::string> errors;
    ListChainConfigs(&configs, &errors);
    int32 id = 0;
    // The new ID is one above the highest listed: with 3 and 7 in use it is 8, and gaps are not
    // filled. With no chains it is 1.
    for (const ChainConfig& other : configs)
        id = std::max(id, other.id);
    // Checked before the addition, which would overflow a signed integer.
    if (id == INT32_MAX) {
        *error = "no chain ID is left above " + std::to_string(id);
        return B_BAD_VALUE;
    }
    config.id = id + 1;

    // The first free name of stem, stem-2, stem-3...: an existing file is never replaced.
    const std::string stem = ChainConfigDir() + "/" + FileStem(config.name);
    // Trying to create each name, instead of looking first whether it is free, leaves no gap in
    // which another program could take it. Only B_FILE_EXISTS leads to the next name; other
    // failures end the search at once.
    for (int n = 1; n <= 100; n++) {
        *file = stem + (n == 1 ? "" : "-" + std::to_string(n)) + ".toml";
        // Drops the text that the attempt before may have left, so a later success does not return
        // with an error message.
        error->clear();
        status_t status = CreateChainConfig(&config, file->c_str(), error);
        if (status == B_FILE_EXISTS)
            continue;
        if (status == B_OK)
            *done = "made the " + std::string(inbound ? "inbound" : "outbound") + " chain \"" +
                    config.name + "\" (id " + std::to_string(config.id) + ") in " + *file;
        return status;
    }
    *error = "every file name for \"" + config.name + "\" is taken in " + ChainConfigDir();
    return B_FILE_EXISTS;
}
