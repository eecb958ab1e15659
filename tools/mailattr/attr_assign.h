// mailattr --set: an assignment NAME[:TYPE]=VALUE made into the typed attribute it writes.
#pragma once

#include <string>

#include "platform/support/status.h"
#include "tools/mailattr/attr_format.h"

// Parses `text`. The name ends at the first "="; when it ends in ":CSTR", ":MIMS", ":LONG",
// ":TIME" or ":BOOL", that is the type and the rest the name. Otherwise the type is the one
// the mail programs give that name (BEOS:TYPE MIMS, MAIL:when TIME, MAIL:flags and
// MAIL:reply_with LONG), and CSTR for every other name. The value is stored in that type's
// form: a string and its terminating NUL; a decimal 32-bit integer (a TIME in seconds since
// 1970); true, false, 1 or 0. B_BAD_VALUE with a one-line reason in `error` when it does not
// fit.
status_t parse_assignment(const std::string& text, Attribute* attribute, std::string* error);
