// The request handling of `mailprefs serve` short of the pages: the framing of a connection's
// bytes into requests, the library's parsing and routing, and the guard. The bytes are also
// fed in two parts, as two reads of a connection would bring them: the answers must be the
// same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "hosts/mailprefs/web/http_front.h"
#include "hosts/mailprefs/web/http_guard.h"

namespace {

const char kToken[] = "00112233445566778899aabbccddeeff0011223344556677";

HttpFront& Front() {
    static HttpGuard guard(kToken);
    static HttpFront* front = [] {
        guard.SetPort(8123);
        auto* made = new HttpFront();
        made->set_pre_routing_handler(
            [](const httplib::Request& request, httplib::Response& response) {
                const GuardVerdict verdict = guard.Check(request);
                if (verdict.status == 0)
                    return httplib::Server::HandlerResponse::Unhandled;
                response.status = verdict.status;
                response.set_content(verdict.why + verdict.location, "text/plain");
                return httplib::Server::HandlerResponse::Handled;
            });
        auto echo = [](const httplib::Request& request, httplib::Response& response) {
            std::string text;
            for (const auto& [name, value] : request.params)
                text += name + "=" + value + "\n";
            response.set_content(text, "text/plain");
        };
        made->Get(guard.Path("/"), echo);
        made->Post(guard.Path("/chain"), echo);
        return made;
    }();
    return *front;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const size_t split = data[0] % size;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::string whole = bytes;
    bool wholeCloses = false;
    const std::string wholeAnswer = Front().Answer(&whole, "127.0.0.1", &wholeCloses);

    std::string parts = bytes.substr(0, split);
    bool closes = false;
    std::string answer = Front().Answer(&parts, "127.0.0.1", &closes);
    if (!closes) {
        parts += bytes.substr(split);
        answer += Front().Answer(&parts, "127.0.0.1", &closes);
    }
    if (answer != wholeAnswer || closes != wholeCloses || parts != whole)
        abort();
    return 0;
}
