// The framing of `mailprefs serve`'s requests, and the answers the server's front makes of
// whole requests in a connection's bytes.
#include <gtest/gtest.h>

#include "hosts/mailprefs/web/http_front.h"
#include "hosts/mailprefs/web/request_framing.h"

namespace {

// Checks how a byte buffer is split into HTTP requests, first through FrameRequest alone and then
// through HttpFront, which answers what is framed. FrameRequest reports a whole request with its
// length, an incomplete one, or a refusal with an HTTP status. HttpFront::Answer takes whole
// requests off the front of the input, returns their responses, leaves an unfinished rest in
// place, and says whether the connection must close.
TEST(RequestFramingTest, FindsTheEndOfOneRequestOrRefusesIt) {
    // The head may take 64 bytes and the body 16, counted apart: the body at the limit has a
    // 39-byte head and 16 more bytes, giving 55.
    const FrameLimits limits{64, 16};
    const std::string get = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        RequestFrame::Kind kind;
        size_t length; // kWhole: the length, kRefused: the status
    };
    // Lengths count through the end of the body and no further: "a whole body" is a 40-byte head
    // plus 5, so 45, and the trailing "GET" belongs to the next request. The last case has a
    // complete head of 16 + 3 + 44 + 4 = 67 bytes, which must be refused even though its end is in
    // the buffer.
    const Case cases[] = {
        {"a whole request", get, RequestFrame::kWhole, get.size()},
        {"the first of two", get + get, RequestFrame::kWhole, get.size()},
        {"line feeds alone", "GET / HTTP/1.1\nHost: a\n\n", RequestFrame::kWhole, 24},
        {"a head without its end", "GET / HTTP/1.1\r\nHost: a\r\n", RequestFrame::kIncomplete, 0},
        {"half a request line", "GET / HT", RequestFrame::kIncomplete, 0},
        {"a body not yet whole", "POST / HTTP/1.1\r\nContent-length: 5\r\n\r\nab",
         RequestFrame::kIncomplete, 0},
        {"a whole body", "POST / HTTP/1.1\r\nContent-Length:  5 \r\n\r\nabcdeGET",
         RequestFrame::kWhole, 45},
        {"a body at the limit",
         "POST / HTTP/1.1\r\nContent-Length: 16\r\n\r\n" + std::string(16, 'x'),
         RequestFrame::kWhole, 55},
        {"a body over the limit", "POST / HTTP/1.1\r\nContent-Length: 17\r\n\r\n",
         RequestFrame::kRefused, 413},
        {"a length of too many digits", "POST / HTTP/1.1\r\nContent-Length: 99999999999999\r\n\r\n",
         RequestFrame::kRefused, 400},
        {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx",
         RequestFrame::kRefused, 400},
        {"a length that is no number", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
         RequestFrame::kRefused, 400},
        {"a chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
         RequestFrame::kRefused, 501},
        {"a folded header line", "GET / HTTP/1.1\r\nHost: a\r\n b\r\n\r\n", RequestFrame::kRefused,
         400},
        {"a line without a name", "GET / HTTP/1.1\r\n: a\r\n\r\n", RequestFrame::kRefused, 400},
        {"an empty request line", "\r\nGET / HTTP/1.1\r\n\r\n", RequestFrame::kRefused, 400},
        {"a head over the limit", "GET / HTTP/1.1\r\nX: " + std::string(60, 'x'),
         RequestFrame::kRefused, 431},
        {"a head that ends past the limit",
         "GET / HTTP/1.1\r\nX: " + std::string(44, 'x') + "\r\n\r\n", RequestFrame::kRefused, 431},
    };
    for (const Case& c : cases) {
        const RequestFrame frame = FrameRequest(c.bytes, limits);
        EXPECT_EQ(frame.kind, c.kind) << c.name;
        // For an incomplete request only the kind is compared; the 0 in those rows is a filler.
        if (c.kind == RequestFrame::kWhole) {
            EXPECT_EQ(frame.length, c.length) << c.name;
        } else if (c.kind == RequestFrame::kRefused) {
            EXPECT_EQ(frame.status, static_cast<int>(c.length)) << c.name;
        }
    }
}

TEST(RequestFramingTest, WholeRequestsAreAnsweredInOrderAndTheRestWaits) {
    HttpFront front;
    front.Get("/echo", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content("<" + request.get_param_value("n") + ">", "text/plain");
    });
    std::string input = "GET /echo?n=1 HTTP/1.1\r\nHost: h\r\n\r\n"
                        "GET /echo?n=2 HTTP/1.1\r\nHost: h\r\n\r\n"
                        "GET /echo?n=3 HTTP/1.1\r\nHo";
    // Starts as true so that the check below proves Answer sets it to false itself.
    bool close = true;
    std::string output = front.Answer(&input, "127.0.0.1", &close);
    EXPECT_FALSE(close);
    const size_t first = output.find("<1>");
    ASSERT_NE(first, std::string::npos) << output;
    // Searching from the first answer onward makes this a check of order, not just of presence.
    EXPECT_NE(output.find("<2>", first), std::string::npos) << output;
    EXPECT_EQ(output.find("<3>"), std::string::npos) << output;
    // The unfinished third request must stay byte for byte, since the rest of its head would be
    // appended to it.
    EXPECT_EQ(input, "GET /echo?n=3 HTTP/1.1\r\nHo");

    // A request that asks to close, then one that would be refused: the first is answered,
    // the rest dropped with the connection.
    input =
        "GET /echo?n=4 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\nGET /echo?n=5 HTTP/1.1\r\n";
    output = front.Answer(&input, "127.0.0.1", &close);
    EXPECT_TRUE(close);
    EXPECT_NE(output.find("<4>"), std::string::npos) << output;
    // The n=5 request has no blank line yet, so on an open connection it would wait as n=3 did.
    // Here the input must be emptied, because nothing more will be answered.
    EXPECT_EQ(input, "");

    input = "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n";
    output = front.Answer(&input, "127.0.0.1", &close);
    EXPECT_TRUE(close);
    // rfind with position 0 can match only at the start, so the output must begin with the 501
    // status line. No POST handler is registered, which shows that the refusal comes from the
    // framing and not from routing.
    EXPECT_EQ(output.rfind("HTTP/1.1 501 ", 0), 0u) << output;
}

} // namespace
