#include "mailkit/chain/toml_text_guard.h"

#include <cstdio>

namespace {

enum class State { kNormal, kComment, kBasic, kLiteral, kMultiBasic, kMultiLiteral };

bool StartsWith(const std::string& text, size_t at, const char* prefix) {
    return text.compare(at, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The code point of the UTF-8 sequence at `at` and its length; false for a broken sequence.
bool DecodeUtf8(const std::string& text, size_t at, char32_t* codePoint, size_t* length) {
    unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t extra = lead >= 0xF0 && lead < 0xF8 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : 0;
    if (extra == 0 || lead >= 0xF8 || at + extra >= text.size())
        return false;
    char32_t c = lead & (0x3F >> extra);
    for (size_t k = 1; k <= extra; k++) {
        unsigned char next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80)
            return false;
        c = (c << 6) | (next & 0x3F);
    }
    *codePoint = c;
    *length = extra + 1;
    return true;
}

} // namespace

bool GuardTomlText(const std::string& text, std::string* out, TomlGuardError* where) {
    out->clear();
    out->reserve(text.size());
    State state = State::kNormal;
    int line = 1, column = 1;
    bool trimming = false; // after a line-ending backslash in a multi-line basic string

    for (size_t i = 0; i < text.size();) {
        unsigned char byte = static_cast<unsigned char>(text[i]);
        size_t take = 1;
        switch (state) {
        case State::kNormal:
            if (byte >= 0x80) {
                where->line = line;
                where->column = column;
                return false;
            }
            if (byte == '#')
                state = State::kComment;
            else if (StartsWith(text, i, "\"\"\""))
                state = State::kMultiBasic, take = 3;
            else if (StartsWith(text, i, "'''"))
                state = State::kMultiLiteral, take = 3;
            else if (byte == '"')
                state = State::kBasic;
            else if (byte == '\'')
                state = State::kLiteral;
            break;
        case State::kComment:
            if (byte == '\n')
                state = State::kNormal;
            break;
        case State::kBasic:
            if (byte == '\\' && i + 1 < text.size() && text[i + 1] != '\n')
                take = 2;
            else if (byte == '"' || byte == '\n')
                state = State::kNormal;
            break;
        case State::kLiteral:
            if (byte == '\'' || byte == '\n')
                state = State::kNormal;
            break;
        case State::kMultiBasic:
            if (trimming) {
                if (byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n')
                    break;
                trimming = false;
                char32_t c;
                size_t length;
                if (byte >= 0x80 && DecodeUtf8(text, i, &c, &length)) {
                    char escape[16];
                    snprintf(escape, sizeof escape, c > 0xFFFF ? "\\U%08X" : "\\u%04X",
                             static_cast<unsigned>(c));
                    out->append(escape);
                    i += length;
                    column++;
                    continue;
                }
            }
            if (byte == '\\') {
                size_t next = i + 1;
                while (next < text.size() && (text[next] == ' ' || text[next] == '\t' ||
                                              text[next] == '\r'))
                    next++;
                if (next < text.size() && text[next] == '\n')
                    trimming = true;
                else if (i + 1 < text.size())
                    take = 2;
            } else if (StartsWith(text, i, "\"\"\"")) {
                // Up to two more quotes still belong to the string.
                take = 3;
                while (take < 5 && i + take < text.size() && text[i + take] == '"')
                    take++;
                state = State::kNormal;
            }
            break;
        case State::kMultiLiteral:
            if (StartsWith(text, i, "'''")) {
                take = 3;
                while (take < 5 && i + take < text.size() && text[i + take] == '\'')
                    take++;
                state = State::kNormal;
            }
            break;
        }
        for (size_t k = 0; k < take && i + k < text.size(); k++) {
            char c = text[i + k];
            out->push_back(c);
            if (c == '\n') {
                line++;
                column = 1;
            } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
                column++;
            }
        }
        i += take;
    }
    return true;
}
