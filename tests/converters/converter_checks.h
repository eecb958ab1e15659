// Checks shared by the converters' end-to-end tests: raw attribute values and their types.
#pragma once

#include <map>
#include <string>

#include "platform/support/types.h"

namespace convertertest {

// The raw stored value of a typed attribute: the type code, most significant byte first, then
// the data bytes.
std::string RawAttr(type_code type, const std::string& data);
std::string StringAttr(const std::string& text); // 'CSTR', the text and its NUL
std::string TimeAttr(int32 seconds);             // 'TIME', 4 bytes in host order
std::string MailTypeAttr();                      // 'MIMS' "text/x-email" and its NUL

// Expects the file to carry exactly these attributes (name to raw value).
void ExpectAttributes(const std::string& path, const std::map<std::string, std::string>& attrs);

} // namespace convertertest
