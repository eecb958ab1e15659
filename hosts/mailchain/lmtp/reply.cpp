/*
 * Builds the bytes of a reply for the wire, in one line or several, each ended by CR LF.
 */
#include "hosts/mailchain/lmtp/reply.h"

namespace lmtp {

std::string FormatReply(const Reply& reply) {
    std::string line = std::to_string(reply.code);
    line += ' ';
    if (!reply.status.empty()) {
        line += reply.status;
        line += ' ';
    }
    // Without the cast, a UTF-8 byte such as 0xC3 would be negative where char is signed and would
    // turn into a space.
    for (char c : reply.text)
        line += (unsigned char)c < 0x20 || c == 0x7f ? ' ' : c;
    line += "\r\n";
    return line;
}

std::string FormatReplyLines(int code, const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); i++) {
        out += std::to_string(code);
        // A hyphen tells the client that more lines follow; the space marks the last.
        out += i + 1 < lines.size() ? '-' : ' ';
        out += lines[i];
        out += "\r\n";
    }
    return out;
}

} // namespace lmtp
