/*
 * Both public functions run one shared scanner, with the value rules off or on. A first pass looks
 * for a byte that may need escaping; if there is none, the text is returned as a plain copy.
 * Otherwise a second pass builds the result from the start.
 */
#include "platform/support/printable_text.h"

#include <cstdio>

namespace {

void AppendHex(std::string* out, unsigned char byte) {
    // Backslash, x, two hex digits and the closing NUL fill the five bytes exactly.
    char code[5];
    snprintf(code, sizeof code, "\\x%02x", byte);
    *out += code;
}

bool IsC1Continuation(unsigned char byte) {
    return byte >= 0x80 && byte <= 0x9f;
}

// True for a byte that Escaped copies as it is, whatever follows it.
bool IsPlain(unsigned char byte, bool value, char quote) {
    // 0xc2 needs its next byte to decide, so c2 a9 goes to the loop in Escaped and comes out
    // unchanged. A byte which that loop alters must be refused here.
    if (byte < 0x20 || byte == 0x7f || byte == 0xc2)
        return false;
    return !value || (byte != '\\' && (quote == '\0' || byte != static_cast<unsigned char>(quote)));
}

std::string Escaped(std::string_view text, bool value, char quote) {
    // Most texts (file names, header values) need nothing: one copy.
    size_t plain = 0;
    while (plain < text.size() && IsPlain(static_cast<unsigned char>(text[plain]), value, quote))
        plain++;
    if (plain == text.size())
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        const unsigned char byte = static_cast<unsigned char>(c);
        if (value && (c == '\\' || (quote != '\0' && c == quote))) {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            AppendHex(&out, byte);
        } else if (byte == 0xc2 && i + 1 < text.size() &&
                   IsC1Continuation(static_cast<unsigned char>(text[i + 1]))) {
            // Advancing i consumes the second byte too: c2 85 gives \xc2\x85, with no raw 85 after
            // it.
            AppendHex(&out, byte);
            AppendHex(&out, static_cast<unsigned char>(text[++i]));
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

std::string PrintableText(std::string_view text) {
    return Escaped(text, false, '\0');
}

std::string PrintableValue(std::string_view text, char quote) {
    return Escaped(text, true, quote);
}
