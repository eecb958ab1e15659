/*
 * Decides whether a request may be handled, from its Host, Origin and path alone. Check runs the
 * tests in a fixed order and the first that fails gives the verdict; one with status 0 admits the
 * request. The host and origin tests compare with the port from SetPort, so that must be set
 * before Check or Url is used.
 */
#include "hosts/mailprefs/web/http_guard.h"

#include <cstdio>
#include <strings.h>
#include <sys/random.h>
#include <vector>

#include <httplib.h>

// Gives two digits a byte, so 16 bytes make 32 characters. getrandom may deliver fewer bytes than
// asked, hence the loop; any failure yields an empty string rather than a shorter one. A caller
// must test for that, because HttpGuard takes an empty token as no token check.
std::string RandomHex(size_t bytes) {
    std::vector<unsigned char> data(bytes);
    size_t filled = 0;
    while (filled < bytes) {
        ssize_t got = getrandom(data.data() + filled, bytes - filled, 0);
        if (got <= 0)
            return "";
        filled += static_cast<size_t>(got);
    }
    std::string hex;
    for (unsigned char c : data) {
        // Two digits and the terminating null.
        char pair[3];
        snprintf(pair, sizeof pair, "%02x", c);
        hex += pair;
    }
    return hex;
}

// The prefix is built from the member, not from the parameter, which has been moved from. This
// relies on fToken being declared before fPrefix.
HttpGuard::HttpGuard(std::string token)
    : fToken(std::move(token)), fPrefix(fToken.empty() ? "" : "/" + fToken) {}

std::string HttpGuard::Url() const {
    return "http://127.0.0.1:" + std::to_string(fPort) + Path("/");
}

GuardVerdict HttpGuard::Check(const httplib::Request& request) const {
    // One of each: with two, a check of the first would not be what another reader takes.
    if (request.get_header_value_count("Host") != 1 ||
        !IsLoopbackHost(request.get_header_value("Host")))
        return {403,
                "This server answers only to 127.0.0.1, localhost and [::1] with its port in "
                "one Host header.",
                ""};
    // GET and HEAD pass without an Origin, so a handler for them must not change anything.
    if (request.method != "GET" && request.method != "HEAD" &&
        (request.get_header_value_count("Origin") != 1 ||
         !IsLoopbackOrigin(request.get_header_value("Origin"))))
        return {403, "A change must come from this server's own pages (Origin).", ""};
    if (!HoldsToken(request.path))
        return {403, "Open the address that mailprefs serve printed: it holds the token.", ""};
    // The bare token: on to its folder, where the pages' relative links resolve.
    if (request.path == fPrefix)
        return {303, "", Path("/")};
    return {};
}

// With the prefix "/ab", the paths "/ab" and "/ab/panel" pass, while "/a" and "/abc" do not.
bool HttpGuard::HoldsToken(const std::string& path) const {
    if (fToken.empty())
        return true;
    // This length test also keeps the loop below within `path`.
    if (path.size() < fPrefix.size() ||
        (path.size() > fPrefix.size() && path[fPrefix.size()] != '/'))
        return false;
    // Differences are collected with no early exit, so the time taken does not tell how many
    // leading characters matched.
    unsigned char difference = 0;
    for (size_t i = 0; i < fPrefix.size(); i++)
        difference |= static_cast<unsigned char>(path[i] ^ fPrefix[i]);
    return difference == 0;
}

// The whole value must match: with port 8080, "LOCALHOST:8080" passes, but "localhost" without a
// port does not.
bool HttpGuard::IsLoopbackHost(const std::string& host) const {
    const std::string port = ":" + std::to_string(fPort);
    for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
        const std::string expected = name + port;
        if (strcasecmp(host.c_str(), expected.c_str()) == 0)
            return true;
    }
    return false;
}

// The scheme must be in lowercase, and nothing may follow the port, not even a slash. An absent
// header arrives as an empty string and fails the first comparison, so substr is not reached with
// a position past the end.
bool HttpGuard::IsLoopbackOrigin(const std::string& origin) const {
    const std::string scheme = "http://";
    return origin.compare(0, scheme.size(), scheme) == 0 &&
           IsLoopbackHost(origin.substr(scheme.size()));
}
