/*
 * Makes random tokens and answers what a server asks about a request: whether its Host and Origin
 * name this machine and port, and whether its token matches. The const methods only read the port
 * and token given at construction. The token goes out through CookieHeader and comes back through
 * TokenFromCookies, which must agree on CookieName.
 */
#include "hosts/mailprefs/http_guard.h"

#include <cstdio>
#include <strings.h>
#include <sys/random.h>
#include <vector>

std::string RandomHex(size_t bytes) {
    std::vector<unsigned char> data(bytes);
    size_t filled = 0;
    // getrandom may give fewer bytes than asked for, so each call continues where the last one
    // stopped.
    while (filled < bytes) {
        ssize_t got = getrandom(data.data() + filled, bytes - filled, 0);
        if (got <= 0)
            return "";
        filled += static_cast<size_t>(got);
    }
    std::string hex;
    for (unsigned char c : data) {
        char pair[3];
        snprintf(pair, sizeof pair, "%02x", c);
        hex += pair;
    }
    return hex;
}

HttpGuard::HttpGuard(int port, std::string token) : fPort(port), fToken(std::move(token)) {}

// The port is required: with port 8080, "localhost:8080" matches and a bare "localhost" does not.
bool HttpGuard::IsLoopbackHost(const std::string& host) const {
    const std::string port = ":" + std::to_string(fPort);
    for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
        const std::string expected = name + port;
        if (strcasecmp(host.c_str(), expected.c_str()) == 0)
            return true;
    }
    return false;
}

bool HttpGuard::IsLoopbackOrigin(const std::string& origin) const {
    const std::string scheme = "http://";
    return origin.compare(0, scheme.size(), scheme) == 0 &&
           IsLoopbackHost(origin.substr(scheme.size()));
}

bool HttpGuard::IsToken(const std::string& candidate) const {
    if (candidate.size() != fToken.size())
        return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < fToken.size(); i++)
        difference |= static_cast<unsigned char>(candidate[i] ^ fToken[i]);
    return difference == 0;
}

std::string HttpGuard::CookieName() const {
    return "mailprefs_" + std::to_string(fPort);
}

std::string HttpGuard::CookieHeader() const {
    return CookieName() + "=" + fToken + "; Path=/; HttpOnly; SameSite=Strict";
}

std::string HttpGuard::TokenFromCookies(const std::string& cookies) const {
    const std::string name = CookieName() + "=";
    size_t start = 0;
    while (start < cookies.size()) {
        size_t end = cookies.find(';', start);
        if (end == std::string::npos)
            end = cookies.size();
        size_t begin = cookies.find_first_not_of(' ', start);
        // The name holds no semicolon, so a match lies inside this piece and the value's length
        // cannot go below zero.
        if (begin != std::string::npos && begin < end &&
            cookies.compare(begin, name.size(), name) == 0)
            return cookies.substr(begin + name.size(), end - begin - name.size());
        start = end + 1;
    }
    return "";
}
