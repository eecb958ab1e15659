/*
 * Finds the end of the first request by walking its head line by line, then adding the declared
 * body length. Nothing is kept between calls: the caller passes the bytes from the request's start
 * again once more have arrived, until the answer is no longer kIncomplete. A refusal carries a
 * status, which RefusalResponse turns into the bytes to send.
 */
#include "hosts/mailprefs/web/request_framing.h"

#include <cstring>
#include <string>
#include <strings.h>

namespace {

// The lengths are compared first because a string_view has no terminating zero, and so that a mere
// prefix of the expected name does not match.
bool NameIs(std::string_view name, const char* expected) {
    return name.size() == strlen(expected) && strncasecmp(name.data(), expected, name.size()) == 0;
}

RequestFrame Refused(int status) {
    return {RequestFrame::kRefused, 0, status};
}

} // namespace

RequestFrame FrameRequest(std::string_view bytes, const FrameLimits& limits) {
    size_t position = 0;
    bool requestLine = true;
    bool hasLength = false;
    size_t length = 0;
    while (true) {
        const size_t end = bytes.find('\n', position);
        // `end + 1` is the head's size up to and including this line feed. With a limit of 16384,
        // a line feed at index 16383 is still taken and one at 16384 gives 431. Without a line
        // feed, the head is incomplete until more bytes than the limit are there.
        if (end == std::string_view::npos || end + 1 > limits.head) {
            if (bytes.size() > limits.head)
                return Refused(431);
            return {};
        }
        std::string_view line = bytes.substr(position, end - position);
        // The carriage return is optional, so a line ended by a bare line feed is read the same
        // way.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        position = end + 1;
        if (requestLine) {
            if (line.empty())
                return Refused(400);
            requestLine = false;
            continue;
        }
        if (line.empty())
            break;
        const size_t colon = line.find(':');
        if (line[0] == ' ' || line[0] == '\t' || colon == std::string_view::npos || colon == 0)
            return Refused(400);
        const std::string_view name = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        if (NameIs(name, "Transfer-Encoding"))
            return Refused(501);
        if (NameIs(name, "Content-Length")) {
            // One plain number, given once; more digits than a body of the limit needs are
            // too large whatever they say.
            if (hasLength || value.empty() || value.size() > 12 ||
                value.find_first_not_of("0123456789") != std::string_view::npos)
                return Refused(400);
            // A second Content-Length is refused even when it repeats the same number. Twelve
            // digits at most keep stoull from overflowing.
            hasLength = true;
            length = std::stoull(std::string(value));
        }
    }
    // Checked before the body is waited for, so a request that declares too much is refused as
    // soon as its head is complete.
    if (length > limits.body)
        return Refused(413);
    // `position` is just past the empty line and never beyond the bytes, so the subtraction cannot
    // wrap. After a head of 100 bytes and a length of 20, 119 bytes are incomplete and 120 are
    // whole.
    if (bytes.size() - position < length)
        return {};
    return {RequestFrame::kWhole, position + length, 0};
}

// The views point at string literals, so they stay valid for the program's life. A status without
// a case of its own is answered as 400.
std::string_view RefusalResponse(int status) {
    switch (status) {
    case 413:
        return "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    case 431:
        return "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\n"
               "Connection: close\r\n\r\n";
    case 501:
        return "HTTP/1.1 501 Not Implemented\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    default:
        return "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
}
