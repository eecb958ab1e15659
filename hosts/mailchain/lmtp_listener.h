// The listening sockets of `mailchain lmtp`: a Unix socket of the user's, a TCP port, or the
// sockets that systemd hands over.
#pragma once

#include <string>
#include <vector>

// Listens on a Unix socket at `path`, made 0600. A socket file there that no server answers
// on is replaced; anything else there is an error. -1 with `error` set on failure.
int ListenUnix(const std::string& path, std::string* error);

// Listens on "HOST:PORT", "[HOST]:PORT" or "PORT" (on 127.0.0.1), with a numeric host.
// `beyondLoopback` tells whether the address can be reached from other machines; `bound`
// gets the address as bound (with the port chosen when PORT is 0).
int ListenTcp(const std::string& address, std::string* error, bool* beyondLoopback,
              std::string* bound);

// The listening sockets passed by systemd's socket activation (none when not so started).
std::vector<int> SystemdSockets();
