// Readable forms of attribute types and values.
#pragma once

#include <string>

#include "platform/support/types.h"

// The type code as its four characters, or as 0x%08x when any of them is not printable.
std::string format_type(type_code type);

// The value as a person reads it: text for strings, a number for integers, the number and the
// local date for a time, true/false for a boolean, hex bytes for the rest. Control characters
// are escaped, so that one value stays on one line and cannot drive the terminal.
std::string format_value(type_code type, const std::string& data);
