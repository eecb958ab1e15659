// UTF-8 as this system checks it, and the one reading it gives bytes that are not UTF-8:
// Windows-1252, as mail readers take 8-bit text that names no charset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The length of the well-formed UTF-8 sequence at the start of `text` (1 to 4), or 0 when
// none starts there: no overlong forms, no surrogates, nothing above U+10FFFF.
size_t Utf8SequenceLength(std::string_view text);

// Appends the code point `cp` (below U+10000) in UTF-8.
void AppendUtf8(uint32_t cp, std::string& out);

// Appends `byte` read as Windows-1252, in UTF-8. The five bytes that the code page leaves
// undefined become the C1 control of the same value, so that no byte is ever lost.
void AppendWindows1252Byte(unsigned char byte, std::string& out);
