// The pattern matcher of rules and queries: wildcard patterns (translated to an anchored POSIX
// basic expression) and POSIX expressions as written, compiled once and matched against UTF-8
// values. The Rule Sieve add-on's StringMatcher and the query language both match with it, so
// that a rule's pattern means the same in a query.
#pragma once

#include <regex.h>
#include <string>
#include <vector>

#include "platform/support/bstring.h"

class PatternMatcher {
  public:
    enum Syntax {
        kWildcard, // `*`, `?`, `[...]`, alternatives; the whole value
        // A wildcard pattern whose ASCII letters match either case, as MakeRegexCaseInsensitive
        // makes it (other letters keep their case).
        kWildcardAsciiCase,
        kBasic,    // a POSIX basic expression, found anywhere in the value
        kExtended, // a POSIX extended expression, found anywhere in the value
    };

    PatternMatcher();
    ~PatternMatcher();
    // The compiled expression is owned: a copy would free it twice.
    PatternMatcher(const PatternMatcher&) = delete;
    PatternMatcher& operator=(const PatternMatcher&) = delete;

    // Compiles `pattern` in `syntax`; `ignoreCase` folds case in the expression engine (every
    // letter, not only ASCII). The expression held before is released first, so a failed
    // compile leaves none. True when it compiled; Error() then says why not.
    bool SetPattern(const char* pattern, Syntax syntax, bool ignoreCase = false);
    // True when the `length` bytes of `text` (with text[length] == '\0') match. A text that is
    // not UTF-8 is read as Windows-1252. Safe to call from several threads at once, though the
    // expression engine may serialise them: a thread of its own wants a matcher of its own.
    bool Match(const char* text, size_t length) const;
    // The same for a text known to be UTF-8 already (a value that was read as Match reads it).
    bool MatchUtf8(const char* text, size_t length) const;

    bool Compiled() const { return compiled; }
    // The engine's reason when SetPattern failed; empty otherwise.
    const std::string& Error() const { return error; }
    // For a plain wildcard pattern (no `?`, brackets or alternatives): the texts between its
    // stars, one when it has none; null for any other pattern.
    const std::vector<std::string>* PlainPieces() const {
        return plain && !foldAscii ? &pieces : nullptr;
    }

  private:
    void Release();

    bool compiled;
    regex_t expression;
    bool plain;
    bool foldAscii = false; // a plain pattern of kWildcardAsciiCase: its pieces in lower case
    std::vector<std::string> pieces;
    std::string error;
};

// The texts between the stars of a wildcard pattern that holds nothing else but plain
// characters (escaped tokens included), into `pieces`; false for any other pattern, and for
// one that is not UTF-8.
bool SplitPlainWildcardPattern(const char* pattern, std::vector<std::string>* pieces);
// Whether `text` (`length` bytes, UTF-8) matches the plain wildcard pattern of `pieces`.
bool MatchPlainWildcard(const std::vector<std::string>& pieces, const char* text, size_t length);

// The anchored basic expression that a wildcard pattern stands for: `*` any run, `?` one
// character, `,` and `|` alternatives, `(` `)` a group, `.` itself, `\` escapes the next byte.
std::string TranslateWildcardPattern(const char* pattern);

// Helpers on pattern strings. The tokens are the nine bytes ( ) * , ? [ \ ] |.
bool IsRegexToken(char c);
// Puts a backslash before every token.
void EscapeRegexTokens(BString& s);
bool HasRegexTokens(const char* s);
// Turns every ASCII letter into a bracket of both cases (`A` into `[Aa]`); true when it did.
bool MakeRegexCaseInsensitive(BString& s);
