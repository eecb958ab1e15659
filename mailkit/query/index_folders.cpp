/*
 * Decides where the mail index lives and which folders it covers. The folders come from the chain
 * configurations and from a list file of the user's own additions and removals, which is applied
 * last and so overrides the chains. AddIndexedFolder and ForgetIndexedFolder change that file by
 * reading it whole, setting one entry and replacing it.
 */
#include "mailkit/query/index_folders.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

#include "mailkit/chain/chain_paths.h"
#include "mailkit/chain/chain_store.h"
#include "mailkit/query/query.h"
#include <unistd.h>

#include "platform/storage/directory.h"
#include "platform/storage/fd_io.h"

namespace {

// The Rule Sieve's "Move To" action (addons/rule_sieve/RuleFilter.h).
constexpr int32 kRuleMoveTo = 0;

// A relative XDG_DATA_HOME is ignored, as the XDG base directory rules ask; otherwise HOME=/home/u
// gives /home/u/.local/share.
std::string DataHome() {
    const char* xdg = getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return xdg;
    const char* home = getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.local/share";
}

// The lines of the folder list: path → true for added, false for forgotten.
std::map<std::string, bool> ReadFolderList() {
    // A missing file reads as an empty list. When a path occurs twice, its last line wins.
    std::map<std::string, bool> list;
    std::ifstream in(IndexFolderListPath());
    std::string line;
    while (std::getline(in, line)) {
        // Skips the heading, blank lines and a sign with no path; "+/mail/work" becomes
        // "/mail/work" → true.
        if (line.size() > 1 && (line[0] == '+' || line[0] == '-'))
            list[line.substr(1)] = line[0] == '+';
    }
    return list;
}

status_t WriteFolderList(const std::map<std::string, bool>& list, std::string* error) {
    std::string text =
        "# Folders of the mail index: +PATH added, -PATH forgotten (mailquery index).\n";
    // The map keeps its paths sorted, so the same entries give the same file.
    for (const auto& [path, added] : list)
        text += (added ? "+" : "-") + path + "\n";
    // Whole or not at all: written beside it, synced, then renamed over it.
    const std::string path = IndexFolderListPath();
    status_t status = create_directory(QuillConfigDir().c_str(), 0700);
    std::string temporary;
    // The temporary file shares the target's folder because rename cannot cross file systems.
    int fd = status == B_OK ? create_temp_file(path + ".", &temporary) : -1;
    if (fd < 0 && status == B_OK)
        status = status_from_errno(errno);
    if (fd >= 0) {
        // The status is taken before close, which may change errno.
        if (write_fully(fd, text.data(), text.size()) < 0 || fsync(fd) != 0)
            status = status_from_errno(errno);
        close(fd);
        if (status == B_OK && rename(temporary.c_str(), path.c_str()) != 0)
            status = status_from_errno(errno);
        // On any failure the old list stays in place and only the temporary file is removed.
        if (status != B_OK)
            unlink(temporary.c_str());
    }
    if (status != B_OK)
        *error = "cannot write " + path + ": " + status_text(status);
    return status;
}

} // namespace

std::string MailIndexDir() {
    return DataHome() + "/quillmail";
}

std::string MailIndexPath() {
    return MailIndexDir() + "/index.sqlite";
}

std::string IndexFolderListPath() {
    return QuillConfigDir() + "/index-folders";
}

// Both pointers may be null: chain problems then go to a local list that is dropped, and covered
// folders are left out unreported.
std::vector<IndexedFolder> ListIndexedFolders(std::vector<std::string>* problems,
                                              std::vector<IndexedFolder>* covered) {
    std::map<std::string, std::string> found; // path → origin
    auto add = [&](const std::string& path, const std::string& origin) {
        if (path.empty())
            return;
        // Canonical paths make two spellings of a folder one entry. emplace keeps the first
        // origin, so an inbox shared by two chains is named after the chain listed first.
        found.emplace(CanonicalFolder(ExpandMailPath(path)), origin);
    };
    std::vector<ChainConfig> chains;
    std::vector<std::string> errors;
    ListChainConfigs(&chains, problems != nullptr ? problems : &errors);
    for (const ChainConfig& chain : chains) {
        if (chain.direction == ChainDirection::kInbound)
            add(chain.inbox, "inbox of " + chain.name);
        else
            add(chain.queue, "queue of " + chain.name);
        for (const ChainStageConfig& stage : chain.stages) {
            // A rule names a folder only when its action is a move and its argument is a string;
            // for other actions the argument is not taken as a path.
            int32 action = -1;
            const char* argument = nullptr;
            if (stage.addon == "Rule Sieve" &&
                stage.settings.FindInt32("do_what", &action) == B_OK && action == kRuleMoveTo &&
                stage.settings.FindString("argument", &argument) == B_OK && argument != nullptr)
                add(argument, "Rule Sieve of " + chain.name);
        }
    }
    // An added folder shows the origin "added" even when a chain names it too. Forgetting erases
    // that exact path only, not the folders under it that have entries of their own.
    for (const auto& [path, added] : ReadFolderList()) {
        if (added)
            found[path] = "added";
        else
            found.erase(path);
    }
    // Sorted by path, a folder comes right after the folders it lies under.
    std::vector<IndexedFolder> roots;
    for (const auto& [path, origin] : found) {
        if (!roots.empty() && IsInFolder(path, roots.back().path)) {
            if (covered != nullptr)
                covered->push_back({path, origin});
            continue;
        }
        roots.push_back({path, origin});
    }
    return roots;
}

status_t AddIndexedFolder(const std::string& folder, std::string* error) {
    std::map<std::string, bool> list = ReadFolderList();
    list[CanonicalFolder(folder)] = true;
    return WriteFolderList(list, error);
}

status_t ForgetIndexedFolder(const std::string& folder, std::string* error) {
    std::map<std::string, bool> list = ReadFolderList();
    // Kept as false rather than erased from the list: a folder named by a chain would otherwise
    // return at the next listing. AddIndexedFolder turns the same entry back to true.
    list[CanonicalFolder(folder)] = false;
    return WriteFolderList(list, error);
}
