// mailchain log [--since WHEN]: the user's log, where the delivery log's lines, alerts shown
// without a desktop and attribute warnings go (mailkit/chain/delivery_log.h).
//
// From the log file (its older half deliveries.log.1 first), or, where the lines go to the
// system journal, through journalctl: this user's lines of the identifier "mailchain".
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

#include "hosts/mailchain/command.h"
#include "platform/app/user_log.h"

namespace {

const char kUsage[] = "usage: mailchain log [--since WHEN]";

// WHEN as a time: "YYYY-MM-DD", with " HH:MM[:SS]" or "THH:MM[:SS]" after it (local time),
// "today", "yesterday", or a span before now: a number and s, m, h, d or w ("90m", "2d").
bool ParseWhen(const std::string& text, time_t* when) {
    time_t now = time(nullptr);
    struct tm local;
    if (text == "today" || text == "yesterday") {
        localtime_r(&now, &local);
        local.tm_hour = local.tm_min = local.tm_sec = 0;
        local.tm_mday -= text == "yesterday" ? 1 : 0;
        local.tm_isdst = -1;
        *when = mktime(&local);
        return true;
    }
    if (!text.empty() && isdigit((unsigned char)text[0]) && text.find('-') == std::string::npos) {
        char* end = nullptr;
        errno = 0;
        long long count = strtoll(text.c_str(), &end, 10);
        const std::string unit = end;
        long long seconds = unit == "s"   ? 1
                            : unit == "m" ? 60
                            : unit == "h" ? 3600
                            : unit == "d" ? 86400
                            : unit == "w" ? 604800
                                          : 0;
        if (errno != 0 || seconds == 0 || count > now / seconds)
            return false;
        *when = now - (time_t)(count * seconds);
        return true;
    }
    for (const char* format : {"%Y-%m-%d", "%Y-%m-%d %H:%M", "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M",
                               "%Y-%m-%dT%H:%M:%S"}) {
        local = {};
        const char* end = strptime(text.c_str(), format, &local);
        if (end != nullptr && *end == '\0') {
            local.tm_isdst = -1;
            *when = mktime(&local);
            return *when != (time_t)-1;
        }
    }
    return false;
}

// The time stamp that begins a line of the log file ("2024-03-01T10:15:00+0100 ...").
bool LineTime(const std::string& line, time_t* when) {
    struct tm stamp = {};
    const char* end = strptime(line.c_str(), "%Y-%m-%dT%H:%M:%S%z", &stamp);
    if (end == nullptr || *end != ' ')
        return false;
    long offset = stamp.tm_gmtoff;
    *when = timegm(&stamp) - offset;
    return true;
}

// Prints the lines of the file at `path` from `since` on (every line when `since` is null).
// False when it exists but cannot be read.
bool PrintFile(const std::string& path, const time_t* since, bool* found) {
    FILE* in = fopen(path.c_str(), "re");
    if (in == nullptr) {
        if (errno == ENOENT)
            return true;
        print_error("cannot read " + path + ": " + strerror(errno));
        return false;
    }
    *found = true;
    char* buffer = nullptr;
    size_t room = 0;
    ssize_t length;
    while ((length = getline(&buffer, &room, in)) > 0) {
        std::string line(buffer, (size_t)length);
        time_t when;
        if (since != nullptr && (!LineTime(line, &when) || when < *since))
            continue;
        if (line.back() != '\n')
            line += '\n';
        fwrite(line.data(), 1, line.size(), stdout);
    }
    bool ok = !ferror(in);
    if (!ok)
        print_error("cannot read " + path + ": " + strerror(errno));
    free(buffer);
    fclose(in);
    fflush(stdout);
    return ok;
}

int FromJournal(const time_t* since) {
    std::vector<std::string> args = {"journalctl",
                                     "--no-pager",
                                     "--output",
                                     "short-iso",
                                     "--identifier",
                                     "mailchain",
                                     "_UID=" + std::to_string(getuid())};
    if (since != nullptr)
        args.push_back("--since=@" + std::to_string((long long)*since));
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    fflush(stdout);
    execvp(argv[0], argv.data());
    print_error(std::string("cannot run journalctl, which shows the journal: ") + strerror(errno));
    return kExitTempFail;
}

int ShowLog(CommandCall& call) {
    const std::vector<std::string>& args = call.args;
    bool hasSince = false;
    time_t since = 0;
    for (size_t i = 0; i < args.size(); i++) {
        std::string value;
        if (args[i] == "--since" && i + 1 < args.size())
            value = args[++i];
        else if (args[i].compare(0, 8, "--since=") == 0)
            value = args[i].substr(8);
        else {
            return usage_error(args[i].size() > 1 && args[i][0] == '-' ? "unknown option " + args[i]
                                                                       : std::string(kUsage));
        }
        if (!ParseWhen(value, &since)) {
            return usage_error("--since " + value +
                               ": not a time (YYYY-MM-DD[ HH:MM[:SS]], today, yesterday, or a "
                               "span such as 30m, 2h, 7d)");
        }
        hasSince = true;
    }
    const time_t* from = hasSince ? &since : nullptr;
    if (user_log_to_journal())
        return FromJournal(from);
    const std::string path = user_log_file();
    if (path.empty()) {
        print_error("no log file: neither XDG_STATE_HOME nor HOME is set");
        return kExitConfig;
    }
    bool found = false;
    bool read = PrintFile(path + ".1", from, &found) && PrintFile(path, from, &found);
    if (!found)
        print_error("nothing logged yet (" + path + " does not exist)");
    return read ? kExitOK : kExitTempFail;
}

const MailchainCommand kLog({
    .name = "log",
    .synopsis = "[--since WHEN]",
    .summary = "show the delivery log: each message a chain handled, and alerts",
    .run = ShowLog,
    .moreArgs = true,
});

} // namespace
