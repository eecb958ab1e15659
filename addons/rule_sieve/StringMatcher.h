// StringMatcher: decides whether one header value matches a rule's pattern. Wildcard patterns
// are translated to an anchored POSIX basic expression and compiled once; Match only runs it.
// Patterns and values are UTF-8 text: the expression works on characters, not bytes. A
// wildcard pattern of plain text and `*` only is matched without the engine, as the same
// expression would match it. The matching itself is the mail kit's (mailkit/pattern_matcher.h),
// which queries share; this class adds the rule's cut of long values.
#pragma once

#include "mailkit/pattern_matcher.h"

class StringMatcher {
  public:
    StringMatcher();
    // Sets `pattern` with the wildcard translation.
    explicit StringMatcher(const char* pattern);

    StringMatcher(const StringMatcher&) = delete;
    StringMatcher& operator=(const StringMatcher&) = delete;

    // Compiles `pattern`, translated when `wildcard` is true, else as written. The expression
    // held before is released first, so a failed compile leaves none. True when it compiled.
    bool SetPattern(const char* pattern, bool wildcard);
    // True when `text` matches; a text longer than 1024 bytes is judged on its first 1023, less
    // a character that the cut would split. A text that is not UTF-8 is read as Windows-1252.
    bool Match(const char* text) const;

  private:
    PatternMatcher matcher;
};
