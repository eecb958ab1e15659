// A reply of the LMTP service: a three-digit code, an enhanced status code and a text.
#pragma once

#include <string>
#include <vector>

namespace lmtp {

struct Reply {
    int code = 0;       // 250, 451, 550...
    std::string status; // the enhanced status code ("2.1.5"), or empty
    std::string text;   // one line, without CR or LF
};

// The reply as it goes on the wire: "250 2.1.5 text\r\n". Control characters in the text are
// replaced by spaces, so a reason that holds a file name cannot break the line.
std::string FormatReply(const Reply& reply);
// A reply of several lines that share the code ("250-a", "250-b", "250 c").
std::string FormatReplyLines(int code, const std::vector<std::string>& lines);

} // namespace lmtp
