// StringMatcher: decides whether one header value matches a rule's pattern. Wildcard patterns
// are translated to an anchored POSIX basic expression and compiled once; Match only runs it.
// Patterns and values are UTF-8 text: the expression works on characters, not bytes. A
// wildcard pattern of plain text and `*` only is matched without the engine, as the same
// expression would match it.
#pragma once

#include <regex.h>
#include <string>
#include <vector>

#include "platform/support/bstring.h"

class StringMatcher {
  public:
    StringMatcher();
    // Sets `pattern` with the wildcard translation.
    explicit StringMatcher(const char* pattern);
    ~StringMatcher();

    // The compiled expression is owned: a copy would free it twice.
    StringMatcher(const StringMatcher&) = delete;
    StringMatcher& operator=(const StringMatcher&) = delete;

    // Compiles `pattern`, translated when `wildcard` is true, else as written. The expression
    // held before is released first, so a failed compile leaves none. True when it compiled.
    bool SetPattern(const char* pattern, bool wildcard);
    // True when `text` matches; a text longer than 1024 bytes is judged on its first 1023, less
    // a character that the cut would split. A text that is not UTF-8 is read as Windows-1252.
    bool Match(const char* text) const;

  private:
    void Release();

    bool compiled;
    regex_t expression;
    // Set for a plain wildcard pattern: the texts between its stars (one when it has none).
    bool plain;
    std::vector<std::string> pieces;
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
