// mailprefs serve: the chains and the add-ons' panels as a web page on the loopback address.
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>

#include "hosts/mailprefs/addon_output.h"
#include "hosts/mailprefs/web/http_guard.h"
#include "hosts/mailprefs/web/prefs_server.h"
#include "platform/app/command_frame.h"

namespace {

struct ServeRequest {
    int port = 0; // 0: any free port
    bool token = true;
    bool debug = false; // the panels' own prints reach the terminal
};

bool ParseServeArgs(const std::vector<std::string>& args, ServeRequest* request,
                    std::string* error) {
    for (size_t i = 0; i < args.size(); i++) {
        if (args[i] == "--no-token") {
            request->token = false;
        } else if (args[i] == "--debug") {
            request->debug = true;
        } else if (args[i] == "--port") {
            const std::string value = i + 1 < args.size() ? args[++i] : "";
            if (value.empty() || value.size() > 5 ||
                value.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(value) > 65535) {
                *error = "--port takes a number from 0 to 65535";
                return false;
            }
            request->port = std::stoi(value);
        } else {
            *error = "unknown argument \"" + args[i] + "\" for serve";
            return false;
        }
    }
    return true;
}

int RunServe(const ServeRequest& request) {
    // SIGINT and SIGTERM are taken by one thread that stops the server; blocked before any
    // other thread starts, so that every thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::string token;
    if (request.token && (token = RandomHex(24)).empty())
        return report_failure("the kernel gave no random bytes for the token");
    PrefsServer server(token);
    std::string error;
    if (server.Bind(request.port, &error) < 0)
        return report_failure(error);
    printf("mailprefs: serving the chains at\n    %s\n(Ctrl-C stops)\n", server.Url().c_str());
    fflush(stdout);

    // The server prints nothing more of its own; the panels' prints stay off the terminal.
    AddonOutputScope addonOutput(request.debug);
    std::thread waiter([&] {
        int received = 0;
        sigwait(&stopSignals, &received);
        server.Stop();
    });
    server.Serve();
    // Stopped from elsewhere than the waiter: wake it.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return kExitOK;
}

int Serve(const std::vector<std::string>& args) {
    ServeRequest request;
    std::string error;
    if (!ParseServeArgs(args, &request, &error))
        return usage_error(error);
    return RunServe(request);
}

const CommandRegistration kServe({"serve", "[--port N] [--no-token] [--debug]",
                                  "serve the chains as a web page", Serve});

} // namespace
