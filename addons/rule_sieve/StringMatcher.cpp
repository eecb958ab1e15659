#include "addons/rule_sieve/StringMatcher.h"

#include <cstdio>
#include <cstring>

namespace {

// Values longer than this are cut to one byte less, in a buffer of this size.
constexpr size_t kMatchBufferSize = 1024;

} // namespace

StringMatcher::StringMatcher() : compiled(false), expression() {}

StringMatcher::StringMatcher(const char* pattern) : compiled(false), expression() {
    SetPattern(pattern, true);
}

StringMatcher::~StringMatcher() {
    if (compiled)
        regfree(&expression);
}

std::string TranslateWildcardPattern(const char* pattern) {
    std::string result = "^\\(";
    bool escaped = false;
    for (const char* p = pattern; *p != '\0'; p++) {
        const char c = *p;
        if (escaped) {
            escaped = false;
            // These are plain characters in basic syntax; every other escaped byte keeps its
            // backslash and whatever meaning the engine gives the pair.
            if (c == '(' || c == ')' || c == ',' || c == '?' || c == '|') {
                result += c;
            } else {
                result += '\\';
                result += c;
            }
            continue;
        }
        switch (c) {
        case '*':
            result += ".*";
            break;
        case '?':
            result += '.';
            break;
        case ',':
        case '|':
            result += "\\|";
            break;
        case '(':
        case ')':
        case '.':
            result += '\\';
            result += c;
            break;
        case '\\':
            escaped = true;
            break;
        default:
            result += c;
            break;
        }
    }
    // A trailing backslash escapes nothing and is dropped.
    result += "\\)$";
    return result;
}

bool StringMatcher::SetPattern(const char* pattern, bool wildcard) {
    std::string built;
    if (wildcard && pattern != nullptr)
        built = TranslateWildcardPattern(pattern);

    if (compiled) {
        regfree(&expression);
        compiled = false;
    }
    if (pattern == nullptr)
        return false;

    compiled = regcomp(&expression, built.empty() ? pattern : built.c_str(), 0) == 0;
    return compiled;
}

bool StringMatcher::Match(const char* text) const {
    char buffer[kMatchBufferSize];
    if (strlen(text) > kMatchBufferSize) {
        memcpy(buffer, text, kMatchBufferSize - 1);
        buffer[kMatchBufferSize - 1] = '\0';
        text = buffer;
    }
    if (!compiled)
        return false;
    // Only a successful run is a match: an engine failure must not make a rule act (a
    // "Delete Message" rule would otherwise delete mail it never matched).
    return regexec(&expression, text, 0, nullptr, 0) == 0;
}

bool IsRegexToken(char c) {
    switch (c) {
    case '(':
    case ')':
    case '*':
    case ',':
    case '?':
    case '[':
    case '\\':
    case ']':
    case '|':
        return true;
    default:
        return false;
    }
}

void EscapeRegexTokens(BString& s) {
    std::string escaped;
    escaped.reserve(static_cast<size_t>(s.Length()) * 2);
    for (int32 i = 0; i < s.Length(); i++) {
        if (IsRegexToken(s[i]))
            escaped += '\\';
        escaped += s[i];
    }
    s.SetTo(escaped.data(), static_cast<int32>(escaped.size()));
}

bool HasRegexTokens(const char* s) {
    for (; *s != '\0'; s++) {
        if (IsRegexToken(*s))
            return true;
    }
    return false;
}

bool MakeRegexCaseInsensitive(BString& s) {
    std::string result;
    bool rewritten = false;
    for (int32 i = 0; i < s.Length(); i++) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // ASCII letters only, whatever the locale says.
        const bool upper = c >= 'A' && c <= 'Z';
        const bool lower = c >= 'a' && c <= 'z';
        if (upper || lower) {
            char bracket[5];
            const int other = upper ? c + ('a' - 'A') : c - ('a' - 'A');
            snprintf(bracket, sizeof bracket, "[%c%c]", c, other);
            result += bracket;
            rewritten = true;
        } else {
            result += static_cast<char>(c);
        }
    }
    if (rewritten)
        s.SetTo(result.data(), static_cast<int32>(result.size()));
    return rewritten;
}
