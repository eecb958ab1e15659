// Conversions of header bytes to UTF-8, shared by the header decoders of the kit.
#pragma once

#include <cstddef>
#include <string>

namespace mailkit {

// Appends `length` bytes to `out` as UTF-8: well-formed UTF-8 sequences are kept as they are,
// every other byte is read as Windows-1252. Nothing is dropped.
void AppendRawAsUtf8(const char* data, size_t length, std::string& out);

// True when every byte is below 0x80.
bool IsAscii(const char* data, size_t length);

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF), the form in which the kit hands on every header text.
bool IsUtf8(const char* data, size_t length);
// The length of the longest prefix of the bytes that IsUtf8 accepts: where the first byte
// that is not UTF-8 starts.
size_t Utf8PrefixLength(const char* data, size_t length);

// Appends `bytes`, written in `charset` (a MIME charset name, any letter case), to `out` as
// UTF-8. False, leaving `out` unchanged, when the charset is unknown or the bytes are not
// valid in it.
bool AppendCharsetAsUtf8(const std::string& charset, const std::string& bytes, std::string& out);

} // namespace mailkit
