// The checks that every request to `mailprefs serve` passes before it is handled: the secret
// token (from the query once, then from a cookie), a Host header that names the loopback
// address and our port (so that a rebound DNS name cannot reach the server), and for requests
// that change anything an Origin of that same loopback address.
#pragma once

#include <string>

// `bytes` random bytes from the kernel (getrandom) as lowercase hex; empty when the kernel
// gives none.
std::string RandomHex(size_t bytes);

class HttpGuard {
  public:
    // An empty token turns the token check off (`--no-token`).
    HttpGuard(int port, std::string token);

    int Port() const { return fPort; }
    bool UsesToken() const { return !fToken.empty(); }
    const std::string& Token() const { return fToken; }

    // "127.0.0.1:PORT", "localhost:PORT" or "[::1]:PORT" (the name in any case).
    bool IsLoopbackHost(const std::string& host) const;
    // The same names as an origin: "http://" + one of them. Absent or "null" is refused.
    bool IsLoopbackOrigin(const std::string& origin) const;
    // Whether `candidate` is the token, compared in constant time.
    bool IsToken(const std::string& candidate) const;

    // The cookie's name; it holds the port, as browsers share cookies across ports.
    std::string CookieName() const;
    // The Set-Cookie value that carries the token.
    std::string CookieHeader() const;
    // The token as the Cookie header `cookies` carries it; empty when it does not.
    std::string TokenFromCookies(const std::string& cookies) const;

  private:
    int fPort;
    std::string fToken;
};
