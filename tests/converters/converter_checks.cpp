/*
 * Builds the byte strings that typed attributes are stored as, and compares a file's raw
 * attributes with an expected map; the three named builders all go through RawAttr.
 */
#include "tests/converters/converter_checks.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/testing.h"

namespace convertertest {

std::string RawAttr(type_code type, const std::string& data) {
    std::string raw;
    for (int shift = 24; shift >= 0; shift -= 8)
        raw += static_cast<char>((type >> shift) & 0xFF);
    return raw + data;
}

std::string StringAttr(const std::string& text) {
    return RawAttr(B_STRING_TYPE, text + std::string(1, '\0'));
}

std::string TimeAttr(int32 seconds) {
    char bytes[sizeof(seconds)];
    memcpy(bytes, &seconds, sizeof(seconds));
    return RawAttr(B_TIME_TYPE, std::string(bytes, sizeof(bytes)));
}

std::string MailTypeAttr() {
    // The text has 12 characters, so a length of 13 takes in its closing NUL.
    return RawAttr(B_MIME_STRING_TYPE, std::string("text/x-email", 13));
}

void ExpectAttributes(const std::string& path, const std::map<std::string, std::string>& attrs) {
    SCOPED_TRACE(path);
    std::vector<std::string> names;
    // A map runs in key order, so the names line up with the sorted ones from ListAttrNames.
    for (const auto& [name, value] : attrs)
        names.push_back(name);
    EXPECT_EQ(quilltest::ListAttrNames(path), names);
    for (const auto& [name, value] : attrs) {
        std::string raw;
        EXPECT_TRUE(quilltest::ReadRawAttr(path, name, &raw)) << name;
        EXPECT_EQ(raw, value) << name;
    }
}

} // namespace convertertest
