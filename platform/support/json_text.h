// JSON string literals of any bytes, for the programs that print JSON: quote, backslash and
// the controls below 0x20 escaped, and a rule for bytes that are not UTF-8, so that the
// output is always valid UTF-8.
#pragma once

#include <string>
#include <string_view>

struct JsonStringRules {
    enum class NonUtf8 {
        kReplacement, // each byte becomes U+FFFD; the caller may keep the bytes beside (`lossy`)
        kWindows1252, // each byte is read as Windows-1252 (utf8_text.h): nothing is lost
    };
    NonUtf8 nonUtf8 = NonUtf8::kReplacement;
    // Backspace and form feed as \b and \f, else as \u0008 and \u000c (line feed, carriage
    // return and tab are \n, \r and \t either way, the other controls \u00XX).
    bool shortBackspaceAndFormFeed = true;
    // DEL (0x7f) as \u007f too, so that the text cannot drive a terminal it is shown on.
    bool escapeDelete = false;
};

// `bytes` as a JSON string literal, quotes included, under `rules`. `lossy` (may be null) is
// set when a byte was replaced by U+FFFD.
std::string JsonString(std::string_view bytes, const JsonStringRules& rules, bool* lossy = nullptr);
