// The event loop of `mailchain lmtp`: accepts connections, feeds each one's session, sends
// the replies and drops connections that stall or misbehave. The one thread of sockets,
// timeouts and signals: the delivery service files and commits on threads of its own, and
// the loop hands each connection its answers when the service has them.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "hosts/mailchain/lmtp/session.h"

class LmtpDeliveryService;

struct LmtpServerOptions {
    lmtp::Limits limits;
    std::chrono::seconds timeout{300}; // a client's silence before it is dropped (RFC 5321)
    size_t maxConnections = 100;
    std::string hostName;
};

// Serves on `listeners` until SIGTERM or SIGINT, then stops accepting, answers or refuses
// (421) what is in flight, and returns. SIGHUP reads the chain files again. Takes the
// listeners (closes them).
void RunLmtpServer(const std::vector<int>& listeners, LmtpDeliveryService& service,
                   const LmtpServerOptions& options);
