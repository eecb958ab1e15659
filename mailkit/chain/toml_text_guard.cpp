/*
 * Rewrites TOML text into pure ASCII that has the same values on the same lines. Guard walks the
 * input once with a state that says what kind of text the cursor is in: non-ASCII characters
 * become escapes in strings and question marks in comments, and are refused elsewhere. A literal
 * string has no escapes, so one with such characters is turned into a basic string first. Output
 * grows as the cursor moves, and a failure stops the walk with the cursor's line and column.
 */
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
    // Leads 0x80 to 0xC1 give 0 and are refused: they are continuation bytes or could just start
    // overlong forms. ASCII is refused too, so callers test for 0x80 first.
    size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : 0;
    if (extra == 0 || lead > 0xF4 || at + extra >= text.size())
        return false;
    // The mask keeps the payload bits of the lead. For C3 A9 it is 0x1F, leaving 3, and (3 << 6) |
    // 0x29 gives U+00E9.
    char32_t c = lead & (0x3F >> extra);
    for (size_t k = 1; k <= extra; k++) {
        unsigned char next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80)
            return false;
        c = (c << 6) | (next & 0x3F);
    }
    static const char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, values past Unicode's end and surrogates. E0 82 A9, for example,
    // decodes to 0xA9, which is below the 0x800 that three bytes must reach.
    if (c < kSmallest[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return false;
    *codePoint = c;
    *length = extra + 1;
    return true;
}

// Four hex digits serve up to U+FFFF and eight beyond, as TOML has no surrogate pairs: U+1F600
// becomes \U0001F600. The longest form is ten characters and fits the buffer.
void AppendEscape(std::string* out, char32_t c) {
    char escape[16];
    snprintf(escape, sizeof escape, c > 0xFFFF ? "\\U%08X" : "\\u%04X", static_cast<unsigned>(c));
    out->append(escape);
}

class Guard {
  public:
    Guard(const std::string& text, std::string* out, TomlGuardError* where)
        : fText(text), fOut(out), fWhere(where) {}

    bool Run();

  private:
    // Reports the cursor's place, so callers fail before they advance past the offending
    // character.
    bool Fail(const char* reason) {
        fWhere->line = fLine;
        fWhere->column = fColumn;
        fWhere->reason = reason;
        return false;
    }
    // Moves over `count` bytes of the input, keeping the line and column.
    void Advance(size_t count) {
        for (size_t k = 0; k < count && fAt < fText.size(); k++, fAt++) {
            unsigned char c = static_cast<unsigned char>(fText[fAt]);
            if (c == '\n') {
                fLine++;
                fColumn = 1;
            } else if ((c & 0xC0) != 0x80) {
                // Continuation bytes do not count, so the column is in characters: a two-byte
                // letter moves it by one.
                fColumn++;
            }
        }
    }
    void Copy(size_t count) {
        // The append comes first because Advance moves fAt.
        fOut->append(fText, fAt, count);
        Advance(count);
    }
    // The non-ASCII character at the cursor, or a failure when it is not UTF-8.
    bool TakeCodePoint(char32_t* c) {
        size_t length = 0;
        if (!DecodeUtf8(fText, fAt, c, &length))
            return Fail("bytes that are not UTF-8");
        Advance(length);
        return true;
    }
    // A literal string rewritten as the basic string of the same value, from the cursor on its
    // opening quotes; `quotes` is 1 or 3.
    bool LiteralAsBasic(size_t quotes);
    bool IsTripleQuote(size_t at, char quote) const {
        return at + 2 < fText.size() && fText[at] == quote && fText[at + 1] == quote &&
               fText[at + 2] == quote;
    }
    // The length of the quotes that close a multi-line string at `at`: up to two quotes more
    // than three still belong to the string.
    size_t ClosingRun(size_t at, char quote) const {
        // Expects three quotes at `at`. With four quotes the run is 4: the first is text and the
        // last three close the string.
        size_t run = 3;
        while (run < 5 && at + run < fText.size() && fText[at + run] == quote)
            run++;
        return run;
    }
    bool HasNonAsciiBeforeClose(size_t from, size_t quotes) const;

    const std::string& fText;
    std::string* fOut;
    TomlGuardError* fWhere;
    size_t fAt = 0;
    int fLine = 1;
    int fColumn = 1;
};

// Looks ahead from just after the opening quotes without moving the cursor. An unclosed one-line
// string is searched to its line end, an unclosed multi-line one to the end of the text.
bool Guard::HasNonAsciiBeforeClose(size_t from, size_t quotes) const {
    for (size_t i = from; i < fText.size(); i++) {
        if (quotes == 1 && (fText[i] == '\'' || fText[i] == '\n'))
            return false;
        if (quotes == 3 && StartsWith(fText, i, "'''"))
            return false;
        if (static_cast<unsigned char>(fText[i]) >= 0x80)
            return true;
    }
    return false;
}

bool Guard::LiteralAsBasic(size_t quotes) {
    const char* open = quotes == 1 ? "\"" : "\"\"\"";
    fOut->append(open);
    Advance(quotes);
    while (fAt < fText.size()) {
        unsigned char c = static_cast<unsigned char>(fText[fAt]);
        // A line feed ends an unclosed string without being consumed or adding a quote, so the
        // string stays unclosed in the output and Run goes on from the line feed.
        if (quotes == 1 && (c == '\'' || c == '\n')) {
            if (c == '\'') {
                fOut->append("\"");
                Advance(1);
            }
            return true;
        }
        if (quotes == 3 && IsTripleQuote(fAt, '\'')) {
            size_t run = ClosingRun(fAt, '\'');
            // Quotes beyond the closing three belong to the value, so they are written before the
            // new closing quotes.
            fOut->append(run - 3, '\'');
            fOut->append("\"\"\"");
            Advance(run);
            return true;
        }
        if (c >= 0x80) {
            char32_t codePoint;
            if (!TakeCodePoint(&codePoint))
                return false;
            AppendEscape(fOut, codePoint);
        } else if (c == '\\' || c == '"') {
            fOut->push_back('\\');
            Copy(1);
        } else {
            Copy(1);
        }
    }
    return true;
}

bool Guard::Run() {
    State state = State::kNormal;
    while (fAt < fText.size()) {
        unsigned char c = static_cast<unsigned char>(fText[fAt]);
        switch (state) {
        case State::kNormal:
            if (c >= 0x80)
                return Fail("a non-ASCII character outside a string or comment");
            // Triple quotes are tested before single ones; otherwise the first two would pass for
            // an empty string and the third would open another.
            if (c == '#') {
                state = State::kComment;
            } else if (StartsWith(fText, fAt, "\"\"\"")) {
                state = State::kMultiBasic;
                Copy(3);
                continue;
            } else if (StartsWith(fText, fAt, "'''")) {
                if (HasNonAsciiBeforeClose(fAt + 3, 3)) {
                    if (!LiteralAsBasic(3))
                        return false;
                    // The whole string, closing quotes included, has been consumed, so the state
                    // stays kNormal.
                    continue;
                }
                state = State::kMultiLiteral;
                Copy(3);
                continue;
            } else if (c == '"') {
                state = State::kBasic;
            } else if (c == '\'') {
                if (HasNonAsciiBeforeClose(fAt + 1, 1)) {
                    if (!LiteralAsBasic(1))
                        return false;
                    continue;
                }
                state = State::kLiteral;
            }
            Copy(1);
            continue;
        case State::kComment:
            if (c >= 0x80) {
                char32_t codePoint;
                if (!TakeCodePoint(&codePoint))
                    return false;
                // An escape means nothing in a comment, so a placeholder is enough; the character
                // is still decoded, and broken UTF-8 fails here too.
                fOut->push_back('?');
                continue;
            }
            if (c == '\n')
                state = State::kNormal;
            Copy(1);
            continue;
        case State::kBasic:
        case State::kMultiBasic:
            // Must precede the copying of escape pairs below, which would take the first byte of
            // the character and leave the cursor inside it.
            if (c == '\\' && fAt + 1 < fText.size() &&
                static_cast<unsigned char>(fText[fAt + 1]) >= 0x80)
                return Fail("an escape that TOML does not have");
            if (c >= 0x80) {
                char32_t codePoint;
                if (!TakeCodePoint(&codePoint))
                    return false;
                AppendEscape(fOut, codePoint);
                continue;
            }
            // A pair is copied whole so that \" does not end the string. In a one-line string a
            // backslash before a line feed is copied alone, and the line feed then ends the string
            // below.
            if (c == '\\' && fAt + 1 < fText.size() &&
                (state == State::kMultiBasic || fText[fAt + 1] != '\n')) {
                Copy(2);
                continue;
            }
            [[fallthrough]];
        case State::kLiteral:
        case State::kMultiLiteral: {
            // Literal strings come here only without non-ASCII text: copied as they stand.
            bool basic = state == State::kBasic || state == State::kMultiBasic;
            bool multi = state == State::kMultiBasic || state == State::kMultiLiteral;
            char quote = basic ? '"' : '\'';
            if (multi && IsTripleQuote(fAt, quote)) {
                Copy(ClosingRun(fAt, quote));
                state = State::kNormal;
                continue;
            }
            // A line end also closes a one-line string, so a missing quote cannot change how the
            // following lines are read.
            if (!multi && (fText[fAt] == quote || c == '\n'))
                state = State::kNormal;
            Copy(1);
            continue;
        }
        }
    }
    return true;
}

} // namespace

// `out` must not be the same string as `text`, since it is cleared before the walk. After a
// failure it holds the part rewritten so far; `where` is written just on failure.
bool GuardTomlText(const std::string& text, std::string* out, TomlGuardError* where) {
    out->clear();
    out->reserve(text.size());
    return Guard(text, out, where).Run();
}
