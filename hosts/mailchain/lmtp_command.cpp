// mailchain lmtp: a delivery service that takes mail over LMTP (RFC 2033) from a transfer
// agent or a fetcher, runs each message through the inbound chain that its recipient chooses,
// and answers each recipient only once its message is filed and on disk.
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "hosts/mailchain/command.h"
#include "hosts/mailchain/host_chain.h"
#include "hosts/mailchain/lmtp_delivery.h"
#include "hosts/mailchain/lmtp_listener.h"
#include "hosts/mailchain/lmtp_server.h"

namespace {

const char kUsage[] =
    "usage: mailchain lmtp [--socket PATH | --listen [HOST:]PORT] [--chain CHAIN] [-v]\n"
    "                      [--max-size BYTES] [--max-line BYTES] [--max-recipients N]\n"
    "                      [--max-connections N] [--timeout SECONDS] [--workers N]";

// A whole number from `min` to `max`.
bool Number(const std::string& text, unsigned long long min, unsigned long long max,
            unsigned long long* value) {
    // Digits only, so a sign, a space or a suffix such as "64M" is refused. Nineteen digits at
    // most keeps stoull from throwing: the largest such number, 9999999999999999999, is still
    // below 2^64 - 1, which has twenty. Leading zeros count towards the nineteen.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 19)
        return false;
    *value = std::stoull(text);
    // `value` is written even when the number is out of range, so it means something only after
    // true.
    return *value >= min && *value <= max;
}

// Returns the exit code, so that a caller can refuse and leave in one statement. An empty `error`
// prints the usage text alone.
int Usage(const std::string& error) {
    if (!error.empty())
        print_error(error);
    fprintf(stderr, "%s\n", kUsage);
    return kExitUsage;
}

// The frame hands every argument over (the command takes options with values): -v is taken
// here, with the others.
int Lmtp(CommandCall& call) {
    const std::vector<std::string>& arguments = call.args;
    std::vector<std::string> sockets, addresses, rest;
    std::string chain;
    LmtpServerOptions options;
    // One worker per hardware thread, up to kMaxWorkers; where the system cannot tell the number
    // and reports 0, one.
    size_t workers = LmtpDeliveryService::DefaultWorkers();
    RunFlags flags;
    for (size_t i = 0; i < arguments.size(); i++) {
        std::string arg = arguments[i], value;
        bool hasValue = false;
        // The first '=' splits, so a value may hold more of them: "--socket=/run/a=b" gives
        // "/run/a=b". Only arguments with two dashes are split; "-v=1" stays whole and ends as an
        // unknown option.
        size_t equals = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
            hasValue = true;
        }
        static const char* const kValued[] = {"--socket",          "--listen",   "--chain",
                                              "--max-size",        "--max-line", "--max-recipients",
                                              "--max-connections", "--timeout",  "--workers"};
        bool valued = false;
        for (const char* name : kValued)
            valued = valued || arg == name;
        // A lone "-" counts as a plain argument, while "--" is refused as an unknown option.
        if (!valued) {
            if (hasValue)
                return Usage(arg + " takes no value");
            if (arg == "-v" || arg == "--verbose")
                flags.verbose = true;
            else if (arg.size() > 1 && arg[0] == '-')
                return Usage("unknown option " + arg);
            else
                rest.push_back(arguments[i]);
            continue;
        }
        if (!hasValue) {
            // The next argument is the value whatever it looks like: "--chain -v" names a chain
            // "-v". The extra step of `i` keeps it from being read again as an option.
            if (i + 1 >= arguments.size())
                return Usage(arg + " needs a value");
            value = arguments[++i];
        }
        // A number out of range makes its branch's condition false, and the argument falls through
        // to the last else: "--timeout 0" ends there. --socket and --listen add up when repeated;
        // of the other options the last one counts.
        unsigned long long number = 0;
        if (arg == "--socket") {
            sockets.push_back(value);
        } else if (arg == "--listen") {
            addresses.push_back(value);
        } else if (arg == "--chain") {
            chain = value;
        } else if (arg == "--max-size" && Number(value, 1, 1ull << 40, &number)) {
            options.limits.maxMessage = number;
        } else if (arg == "--max-line" && Number(value, 80, 1ull << 30, &number)) {
            options.limits.maxLine = (size_t)number;
        } else if (arg == "--max-recipients" && Number(value, 1, 100000, &number)) {
            options.limits.maxRecipients = (size_t)number;
        } else if (arg == "--max-connections" && Number(value, 1, 100000, &number)) {
            options.maxConnections = (size_t)number;
        } else if (arg == "--timeout" && Number(value, 1, 86400, &number)) {
            options.timeout = std::chrono::seconds(number);
        } else if (arg == "--workers" &&
                   Number(value, 1, LmtpDeliveryService::kMaxWorkers, &number)) {
            workers = (size_t)number;
        } else {
            return Usage(arg + " does not take \"" + value + "\"");
        }
    }
    if (!rest.empty())
        return Usage("unexpected argument \"" + rest.front() + "\"");
    // Alerts go to the user's log (and with -v to standard error too); the service's own lines
    // go to standard error, which its unit gives the journal.
    SendNotices(flags, false);

    std::string error;

    // The constructor starts the worker threads, and the destructor joins them on every return
    // below, once they have finished the messages queued.
    LmtpDeliveryService service(chain, flags.verbose, workers);
    // Loaded before a socket is opened here, so that a bad chain name ends the command without
    // leaving a socket path behind.
    if (!service.Load(&error)) {
        print_error(error);
        return kExitConfig;
    }
    // Needs the chains from Load, whose spool folders it searches. It comes before the server
    // runs: a filing that was never answered is taken back before its sender can deliver the
    // message again.
    service.Recover();

    std::vector<int> listeners;
    // Sockets handed over by systemd are used only when the command line names none.
    if (sockets.empty() && addresses.empty())
        listeners = SystemdSockets();
    std::vector<std::pair<std::string, ino_t>> ownSockets; // removed at the end
    for (const std::string& path : sockets) {
        int fd = ListenUnix(path, &error);
        if (fd < 0) {
            print_error(error);
            return kExitTempFail;
        }
        struct stat st;
        // The inode tells this socket from one that a later process may bind at the same path.
        if (stat(path.c_str(), &st) == 0)
            ownSockets.emplace_back(path, st.st_ino);
        listeners.push_back(fd);
        print_error("lmtp: listening on " + path);
    }
    for (const std::string& address : addresses) {
        bool beyondLoopback = false;
        std::string bound;
        int fd = ListenTcp(address, &error, &beyondLoopback, &bound);
        if (fd < 0) {
            print_error(error);
            return kExitTempFail;
        }
        listeners.push_back(fd);
        print_error("lmtp: listening on " + bound +
                    (beyondLoopback ? ", which other machines can reach: LMTP has no "
                                      "authentication, so anyone there can deliver"
                                    : ""));
    }
    if (listeners.empty())
        return Usage("no socket: give --socket PATH or --listen PORT, or start it from "
                     "quillmail-lmtp.socket");

    // One byte more than the longest name, and the last byte set to zero below, since gethostname
    // need not terminate a name it cuts short.
    char host[HOST_NAME_MAX + 1] = "localhost";
    gethostname(host, sizeof host);
    host[HOST_NAME_MAX] = '\0';
    options.hostName = host;
    RunLmtpServer(listeners, service, options);

    // Removed only while the path still leads to the inode noted at the start: if another instance
    // has replaced the socket, its own stays. lstat looks at the name itself, not through a
    // symbolic link.
    for (const auto& [path, inode] : ownSockets) {
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && st.st_ino == inode)
            unlink(path.c_str());
    }
    return kExitOK;
}

const MailchainCommand kLmtp({
    .name = "lmtp",
    .synopsis = "[--socket PATH | --listen PORT] ...",
    .summary = "deliver mail taken over LMTP, each reply after its sync",
    .run = Lmtp,
    .moreArgs = true,
});

} // namespace
