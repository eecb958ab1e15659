// mailchain run CHAIN PATH...: one run of an inbound chain over message files and folders.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

#include "hosts/mailchain/command.h"
#include "hosts/mailchain/host_chain.h"

namespace {

// The message files that PATH stands for: the file itself, or the visible regular files of a
// folder (not its subfolders) sorted by name. Problems are added to `problems`.
void CollectMessages(const std::string& path, std::vector<std::string>* files,
                     std::vector<std::string>* problems) {
    char resolved[PATH_MAX];
    struct stat st;
    if (realpath(path.c_str(), resolved) == nullptr || stat(resolved, &st) != 0) {
        problems->push_back(path + ": " + strerror(errno));
        return;
    }
    if (S_ISREG(st.st_mode)) {
        files->push_back(resolved);
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        problems->push_back(path + ": not a message file or folder");
        return;
    }
    DIR* dir = opendir(resolved);
    if (dir == nullptr) {
        problems->push_back(path + ": " + strerror(errno));
        return;
    }
    std::vector<std::string> names;
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::string full = std::string(resolved) + "/" + entry->d_name;
        struct stat fileStat;
        if (stat(full.c_str(), &fileStat) == 0 && S_ISREG(fileStat.st_mode))
            names.push_back(full);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    files->insert(files->end(), names.begin(), names.end());
}

int RunChain(const std::vector<std::string>& arguments) {
    std::vector<std::string> args = arguments;
    RunFlags flags;
    std::string error;
    if (!TakeRunFlags(&args, &flags, &error) || args.size() < 2) {
        PrintError(error.empty() ? "usage: mailchain run [--show-headers] CHAIN PATH..." : error);
        return kExitUsage;
    }
    ChainConfig config;
    if (FindChainConfig(args[0].c_str(), &config, &error) != B_OK) {
        PrintError(error);
        return kExitConfig;
    }
    if (config.direction != ChainDirection::kInbound) {
        PrintError("chain \"" + config.name + "\" is outbound; run takes an inbound chain");
        return kExitUsage;
    }
    std::vector<std::string> files, problems;
    for (size_t i = 1; i < args.size(); i++)
        CollectMessages(args[i], &files, &problems);
    for (const std::string& problem : problems)
        PrintError(problem);

    std::unique_ptr<ChainRunner> runner = StartChain(config, &error);
    if (!runner) {
        PrintError(error);
        return kExitConfig;
    }
    int failed = (int)problems.size();
    for (const std::string& file : files) {
        MessageResult result = runner->ProcessFile(file.c_str());
        if (flags.showHeaders)
            PrintHeaders(file, result);
        if (result.outcome == MessageOutcome::kFailed) {
            failed++;
            PrintError(file + ": not filed, left in " + result.where + ": " + result.reason);
        } else if (flags.verbose) {
            PrintError(result.outcome == MessageOutcome::kDone
                           ? file + ": filed " + result.where
                           : file + ": deleted by \"" + result.stage + "\"");
        }
    }
    runner->EndRun();
    return failed == 0 ? kExitOK : kExitSomeFailed;
}

MailchainCommand gRun({"run", "[--show-headers] CHAIN PATH...",
                       "run a chain over message files or folders of them", RunChain});

} // namespace
