#include "addons/rule_sieve/StringMatcher.h"

#include <cstring>

namespace {

// Values longer than this are cut to one byte less, in a buffer of this size.
constexpr size_t kMatchBufferSize = 1024;

bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

StringMatcher::StringMatcher() = default;

StringMatcher::StringMatcher(const char* pattern) {
    SetPattern(pattern, true);
}

bool StringMatcher::SetPattern(const char* pattern, bool wildcard) {
    return matcher.SetPattern(pattern,
                              wildcard ? PatternMatcher::kWildcard : PatternMatcher::kBasic);
}

bool StringMatcher::Match(const char* text) const {
    // Judged on the first 1023 bytes of a longer text, less the character that the cut would
    // split: the engine matches nothing past a broken sequence.
    char buffer[kMatchBufferSize];
    size_t length = strlen(text);
    if (length > kMatchBufferSize) {
        length = kMatchBufferSize - 1;
        for (int back = 0; back < 3 && length > 0 && IsContinuationByte(text[length]); back++)
            length--;
        memcpy(buffer, text, length);
        buffer[length] = '\0';
        text = buffer;
    }
    return matcher.Match(text, length);
}
