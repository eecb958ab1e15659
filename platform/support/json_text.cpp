#include "platform/support/json_text.h"

#include <cstdio>

#include "platform/support/utf8_text.h"

std::string JsonString(std::string_view bytes, const JsonStringRules& rules, bool* lossy) {
    std::string out = "\"";
    size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        const size_t length = Utf8SequenceLength(bytes.substr(i));
        if (length == 0) {
            if (rules.nonUtf8 == JsonStringRules::NonUtf8::kWindows1252) {
                // C1 controls and all: above 0x7f, nothing is escaped.
                AppendWindows1252Byte(c, out);
            } else {
                out += "\xef\xbf\xbd"; // U+FFFD
                if (lossy)
                    *lossy = true;
            }
            // Steps over one byte only, so that good text right after a bad byte survives: 0xff
            // and then "a" gives U+FFFD and "a".
            ++i;
            continue;
        }
        if (length > 1) {
            out.append(bytes.substr(i, length));
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (rules.shortBackspaceAndFormFeed && c == '\b') {
            out += "\\b";
        } else if (rules.shortBackspaceAndFormFeed && c == '\f') {
            out += "\\f";
        } else if (c < 0x20 || (rules.escapeDelete && c == 0x7f)) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
        i += length;
    }
    return out + "\"";
}
