// Text printed for a person: control characters escaped, everything else as it was.
#include <gtest/gtest.h>

#include "platform/support/printable_text.h"

namespace {

TEST(PrintableText, EscapesControlsAndOnlyThem) {
    struct Case {
        std::string in;
        const char* text;  // PrintableText
        const char* value; // PrintableValue with '"'
    };
    const Case cases[] = {
        {"plain words", "plain words", "plain words"},
        {"", "", ""},
        {"line\nforged: yes", "line\\nforged: yes", "line\\nforged: yes"},
        {"a\rb\tc", "a\\rb\\tc", "a\\rb\\tc"},
        {"\x1b[31mred\x1b[0m\a", "\\x1b[31mred\\x1b[0m\\x07", "\\x1b[31mred\\x1b[0m\\x07"},
        {std::string("nul\0x", 5), "nul\\x00x", "nul\\x00x"},
        {"del\x7f", "del\\x7f", "del\\x7f"},
        // C1 controls in UTF-8 (here CSI and NEL); the letters around them stay.
        {"\xc2\x9b"
         "2J\xc2\x85",
         "\\xc2\\x9b2J\\xc2\\x85", "\\xc2\\x9b2J\\xc2\\x85"},
        {"Caf\xc3\xa9 \xc2\xa0 Stra\xc3\x9f"
         "e",
         "Caf\xc3\xa9 \xc2\xa0 Stra\xc3\x9f"
         "e",
         "Caf\xc3\xa9 \xc2\xa0 Stra\xc3\x9f"
         "e"},
        {"\xc2", "\xc2", "\xc2"},
        {"a\\b \"q\"", "a\\b \"q\"", "a\\\\b \\\"q\\\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(PrintableText(c.in), c.text);
        EXPECT_EQ(PrintableValue(c.in, '"'), c.value);
    }
    EXPECT_EQ(PrintableValue("a\\b \"q\""), "a\\\\b \"q\"");
}

} // namespace
