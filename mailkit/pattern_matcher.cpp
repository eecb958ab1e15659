#include "mailkit/pattern_matcher.h"

#include <cstdio>
#include <cstring>
#include <locale.h>

#include "mailkit/charset_convert.h"

namespace {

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

void AsciiLower(std::string* text) {
    for (char& c : *text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
    }
}

} // namespace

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

bool SplitPlainWildcardPattern(const char* pattern, std::vector<std::string>* pieces) {
    pieces->assign(1, std::string());
    bool escaped = false;
    for (const char* p = pattern; *p != '\0'; p++) {
        const char c = *p;
        if (escaped) {
            escaped = false;
            // The escapes that stand for the byte itself, in the translation and in basic
            // syntax; any other (`\w`, `\{`, a back-reference) is the engine's.
            if (strchr("(),?|.*[]\\^$", c) == nullptr)
                return false;
            pieces->back() += c;
            continue;
        }
        if (c == '*') {
            pieces->emplace_back();
        } else if (c == '\\') {
            escaped = true;
        } else if (strchr("?,|()[]^${}", c) != nullptr) {
            return false;
        } else {
            pieces->back() += c;
        }
    }
    return mailkit::IsUtf8(pattern, strlen(pattern));
}

bool MatchPlainWildcard(const std::vector<std::string>& pieces, const char* text, size_t length) {
    const std::string& first = pieces.front();
    if (pieces.size() == 1)
        return length == first.size() && memcmp(text, first.data(), length) == 0;
    // Anchored at both ends; the pieces between are taken leftmost, each after the one before.
    // Bytes decide, since a UTF-8 piece found in UTF-8 text starts on a character.
    const std::string& last = pieces.back();
    if (length < first.size() + last.size() || memcmp(text, first.data(), first.size()) != 0 ||
        memcmp(text + length - last.size(), last.data(), last.size()) != 0)
        return false;
    const char* at = text + first.size();
    const char* const end = text + length - last.size();
    for (size_t i = 1; i + 1 < pieces.size(); i++) {
        const std::string& piece = pieces[i];
        if (piece.empty())
            continue;
        const void* found = memmem(at, static_cast<size_t>(end - at), piece.data(), piece.size());
        if (found == nullptr)
            return false;
        at = static_cast<const char*>(found) + piece.size();
    }
    return true;
}

PatternMatcher::PatternMatcher() : compiled(false), expression(), plain(false) {}

PatternMatcher::~PatternMatcher() {
    Release();
}

void PatternMatcher::Release() {
    if (compiled && !plain)
        regfree(&expression);
    compiled = false;
    plain = false;
    foldAscii = false;
    pieces.clear();
    error.clear();
}

bool PatternMatcher::SetPattern(const char* pattern, Syntax syntax, bool ignoreCase) {
    Release();
    if (pattern == nullptr) {
        error = "no pattern";
        return false;
    }
    // No engine and no locale for a plain pattern; in either case of ASCII, its pieces and the
    // text compare in lower case, as the brackets of MakeRegexCaseInsensitive would.
    const bool wildcard = syntax == kWildcard || syntax == kWildcardAsciiCase;
    if (wildcard && !ignoreCase && SplitPlainWildcardPattern(pattern, &pieces)) {
        plain = true;
        compiled = true;
        foldAscii = syntax == kWildcardAsciiCase;
        if (foldAscii) {
            for (std::string& piece : pieces)
                AsciiLower(&piece);
        }
        return true;
    }
    pieces.clear();

    std::string built;
    if (syntax == kWildcardAsciiCase) {
        BString folded(pattern);
        MakeRegexCaseInsensitive(folded);
        built = TranslateWildcardPattern(folded.String());
    } else if (syntax == kWildcard) {
        built = TranslateWildcardPattern(pattern);
    }

    const InUtf8Locale utf8;
    if (!utf8.Valid()) {
        error = "the system has no C.UTF-8 locale";
        return false;
    }
    int flags = REG_NOSUB;
    if (syntax == kExtended)
        flags |= REG_EXTENDED;
    if (ignoreCase)
        flags |= REG_ICASE;
    const int code = regcomp(&expression, built.empty() ? pattern : built.c_str(), flags);
    compiled = code == 0;
    if (!compiled) {
        char text[256];
        regerror(code, &expression, text, sizeof text);
        error = text;
    }
    return compiled;
}

bool PatternMatcher::Match(const char* text, size_t length) const {
    if (!compiled)
        return false;
    // The kit hands on UTF-8 only; any other text is read the way the header parser reads raw
    // bytes (as Windows-1252), so that a stray byte does not stop `*` short.
    std::string converted;
    if (!mailkit::IsUtf8(text, length)) {
        mailkit::AppendRawAsUtf8(text, length, converted);
        text = converted.c_str();
        length = converted.size();
    }
    return MatchUtf8(text, length);
}

bool PatternMatcher::MatchUtf8(const char* text, size_t length) const {
    if (!compiled)
        return false;
    if (plain && foldAscii) {
        // Values come one after another on a thread: one buffer serves them all.
        thread_local std::string lower;
        lower.assign(text, length);
        AsciiLower(&lower);
        return MatchPlainWildcard(pieces, lower.data(), lower.size());
    }
    if (plain)
        return MatchPlainWildcard(pieces, text, length);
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
