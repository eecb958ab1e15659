// mailattr's JSON output: one object per file and line, with typed values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/mailattr/attr_format.h"

// `bytes` as a JSON string literal (json_text.h, its default rules): quote, backslash and the
// controls below 0x20 escaped (\n, \r, \t, \b, \f, \u00XX). A byte that is not part of valid
// UTF-8 becomes U+FFFD, so the output is always valid UTF-8; `lossy` (may be null) is set when
// that happened, and the caller adds the exact bytes as "*_hex".
std::string json_string(std::string_view bytes, bool* lossy = nullptr);

// {"file":...,"attributes":[{"name":...,"type":...,"value":...},...]} for one file, without a
// line feed. A value is a string for CSTR and MIMS, a number for LONG and TIME (seconds), true
// or false for BOOL, and a string of hex digits for the rest (and for a LONG, TIME or BOOL of
// the wrong size). A file name, name or value that is not valid UTF-8 also gets "file_hex",
// "name_hex" or "value_hex", its exact bytes as hex digits.
std::string json_file_record(const std::string& path, const std::vector<Attribute>& attributes);
