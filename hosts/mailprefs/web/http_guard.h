// The checks that every request to `mailprefs serve` passes before it is handled, in one
// place for every page and form: the secret token as the first segment of the path (never a
// cookie: browsers send a cookie to every port of a host, a path only to its own origin), one
// Host header that names the loopback address and our port (so that a rebound DNS name cannot
// reach the server), and for requests that change anything one Origin of that same address.
#pragma once

#include <string>

namespace httplib {
struct Request;
}

// `bytes` random bytes from the kernel (getrandom) as lowercase hex; empty when the kernel
// gives none.
std::string RandomHex(size_t bytes);

// What the guard says of a request: admitted (status 0), or refused with a status and why,
// or sent on to `location` (303).
struct GuardVerdict {
    int status = 0;
    std::string why;
    std::string location;
};

class HttpGuard {
  public:
    // An empty token turns the token check off (`--no-token`).
    explicit HttpGuard(std::string token);

    // The port the server listens on, which Host and Origin must name.
    void SetPort(int port) { fPort = port; }
    int Port() const { return fPort; }
    bool UsesToken() const { return !fToken.empty(); }

    // Where the page `inner` ("/", "/panel?id=1") is served: under "/TOKEN", or as it is
    // without a token. The server's routes and redirections are made with it; the pages' own
    // links are relative, so they stay under it.
    std::string Path(const std::string& inner) const { return fPrefix + inner; }
    // The address to open: the chains page on 127.0.0.1.
    std::string Url() const;

    GuardVerdict Check(const httplib::Request& request) const;

    // "127.0.0.1:PORT", "localhost:PORT" or "[::1]:PORT" (the name in any case).
    bool IsLoopbackHost(const std::string& host) const;
    // The same names as an origin: "http://" + one of them. Absent or "null" is refused.
    bool IsLoopbackOrigin(const std::string& origin) const;

  private:
    // Whether `path` starts with the token's segment, compared in constant time.
    bool HoldsToken(const std::string& path) const;

    int fPort = 0;
    std::string fToken;
    std::string fPrefix; // "/" + token, or empty
};
