// The event loop of `mailchain lmtp`: accepts connections, feeds each one's session, sends
// the replies, drops connections that stall or misbehave, and commits the filings in groups.
// One thread: chains run one message at a time, and a commit covers what every connection
// filed since the last one.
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
    // The longest a filed message waits for others to share its sync: while input keeps
    // coming, or a client is in the middle of a transaction (its message is on its way).
    std::chrono::microseconds groupWindow{5000};
    size_t groupSize = 256; // filings that make a commit at once
    std::string hostName;
};

// Serves on `listeners` until SIGTERM or SIGINT, then stops accepting, answers or refuses
// (421) what is in flight, and returns. SIGHUP reads the chain files again. Takes the
// listeners (closes them).
void RunLmtpServer(const std::vector<int>& listeners, LmtpDeliveryService& service,
                   const LmtpServerOptions& options);
