// Where one HTTP/1.1 request ends among the bytes that a connection has sent so far, found
// before the request is parsed, so that the server reads whole requests without waiting on a
// client: the head up to its empty line, then a body of Content-Length bytes.
#pragma once

#include <cstddef>
#include <string_view>

struct FrameLimits {
    size_t head = 16 * 1024; // the request line and the header fields, with their line ends
    size_t body = 1 << 20;
};

struct RequestFrame {
    enum Kind { kIncomplete, kWhole, kRefused };
    Kind kind = kIncomplete;
    size_t length = 0; // kWhole: the request's bytes, head and body
    int status = 0;    // kRefused: the status that refuses it (400, 413, 431 or 501)
};

// The first request in `bytes`. Refused: a head over the limit (431), a body over it (413),
// an empty request line, a folded or nameless header line, a Content-Length that is not one
// plain number (400), any Transfer-Encoding (501: forms are sent with a length).
RequestFrame FrameRequest(std::string_view bytes, const FrameLimits& limits);

// The status line and empty header of the answer that refuses a request and closes.
std::string_view RefusalResponse(int status);
