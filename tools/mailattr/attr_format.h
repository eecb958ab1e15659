// Readable and plain forms of attribute types and values.
#pragma once

#include <string>

#include "platform/support/types.h"

// One attribute as read from a file: its name, type code and data bytes.
struct Attribute {
    std::string name;
    type_code type = 0;
    std::string data;
};

// The type code as its four characters, or as 0x%08x when any of them is not printable.
std::string format_type(type_code type);

// The value as a person reads it: text for strings, a number for integers, the number and the
// local date for a time, true/false for a boolean, hex bytes for the rest. Control characters
// are escaped, so that one value stays on one line and cannot drive the terminal.
std::string format_value(type_code type, const std::string& data);

// The value as a script reads it (-0): a string's bytes up to its first NUL, unescaped; an
// integer or a time in decimal (seconds); true/false; hex digits without spaces for the rest.
std::string plain_value(type_code type, const std::string& data);

// The data of a string type without its terminating NUL.
std::string text_of(const std::string& data);

// A LONG, TIME or BOOL value that has the size of its type, as a number (BOOL: 0 or 1).
bool number_of(type_code type, const std::string& data, int64_t* value);

// Hex digits of `data`, with `separator` between bytes (or none).
std::string hex_bytes(const std::string& data, const char* separator);
