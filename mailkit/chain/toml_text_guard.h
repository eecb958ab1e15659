// Keeps chain file text away from a fault of the TOML library (Debian's 3.3.0): where it looks
// for white space it takes most non-ASCII code points for impossible and reaches undefined
// behaviour. The library is therefore handed text in plain ASCII that reads as the same
// document.
#pragma once

#include <string>

struct TomlGuardError {
    int line = 0;   // 1-based
    int column = 0; // 1-based, in code points
    const char* reason = "";
};

// Copies `text` into `out` in ASCII: inside basic strings every non-ASCII character becomes its
// \u or \U escape; a literal string that holds one becomes the basic string of the same value;
// in comments it becomes '?'. Refused (false, with the place in `where`): a non-ASCII character
// outside every string and comment, which TOML never allows, and bytes that are not UTF-8.
bool GuardTomlText(const std::string& text, std::string* out, TomlGuardError* where);
