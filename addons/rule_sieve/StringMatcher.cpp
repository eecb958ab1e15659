#include "addons/rule_sieve/StringMatcher.h"

#include <cstdio>
#include <cstring>
#include <locale.h>

#include "mailkit/charset_convert.h"

namespace {

// Values longer than this are cut to one byte less, in a buffer of this size.
constexpr size_t kMatchBufferSize = 1024;

// Header values and patterns are UTF-8, so the engine must see characters, not bytes: `?`, `.`
// and bracket expressions then take a whole character. The hosts never set a locale (and a
// library must not set the process's), so the engine runs in a locale of its own on the calling
// thread: the character types of C.UTF-8, everything else (collation, so ranges go by code
// point) of C.
class Utf8Locale {
public:
    static locale_t Get() {
        static const Utf8Locale instance;
        return instance.fLocale;
    }

private:
    Utf8Locale() : fLocale(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {}
    ~Utf8Locale() {
        if (fLocale != static_cast<locale_t>(0))
            freelocale(fLocale);
    }

    locale_t fLocale;
};

// Switches the calling thread to the UTF-8 locale for its lifetime. Valid() is false when the
// system has no such locale; the expression is then never compiled, since in bytes a bracket
// of non-ASCII letters would match the lead byte that other letters share.
class InUtf8Locale {
public:
    InUtf8Locale() : fPrevious(static_cast<locale_t>(0)) {
        const locale_t utf8 = Utf8Locale::Get();
        if (utf8 != static_cast<locale_t>(0))
            fPrevious = uselocale(utf8);
    }
    ~InUtf8Locale() {
        if (fPrevious != static_cast<locale_t>(0))
            uselocale(fPrevious);
    }
    InUtf8Locale(const InUtf8Locale&) = delete;
    InUtf8Locale& operator=(const InUtf8Locale&) = delete;

    bool Valid() const { return fPrevious != static_cast<locale_t>(0); }

private:
    locale_t fPrevious;
};

bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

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

    const InUtf8Locale utf8;
    if (!utf8.Valid())
        return false;
    compiled = regcomp(&expression, built.empty() ? pattern : built.c_str(), 0) == 0;
    return compiled;
}

bool StringMatcher::Match(const char* text) const {
    if (!compiled)
        return false;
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
    // The kit hands on UTF-8 only; any other text is read the way the header parser reads raw
    // bytes (as Windows-1252), so that a stray byte does not stop `*` short.
    std::string converted;
    if (!mailkit::IsUtf8(text, length)) {
        mailkit::AppendRawAsUtf8(text, length, converted);
        text = converted.c_str();
    }
    const InUtf8Locale utf8;
    // Only a successful run is a match: an engine failure must not make a rule act (a
    // "Delete Message" rule would otherwise delete mail it never matched).
    return utf8.Valid() && regexec(&expression, text, 0, nullptr, 0) == 0;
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
