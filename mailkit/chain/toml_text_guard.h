// Keeps chain file text away from a fault of the TOML library (Debian's 3.3.0): where it looks
// for white space (between tokens, and after a line-ending backslash in a multi-line string)
// it takes most non-ASCII code points for impossible and reaches undefined behaviour.
#pragma once

#include <string>

struct TomlGuardError {
    int line = 0;   // 1-based
    int column = 0; // 1-based, in code points
};

// Copies `text` into `out` for the parser. A non-ASCII character outside every string and
// comment is invalid TOML in any case and is refused: false, with its place in `where`. One
// that follows a line-ending backslash in a multi-line basic string is written as its \u or
// \U escape, which reads as the same character.
bool GuardTomlText(const std::string& text, std::string* out, TomlGuardError* where);
