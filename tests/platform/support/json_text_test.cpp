// JsonString under the rule that reads bytes that are not UTF-8 as Windows-1252, with the
// controls (DEL too) as \u00XX. The replacement rule's cases are mailattr's (mailattr_test).
#include <gtest/gtest.h>

#include "platform/support/json_text.h"

namespace {

TEST(JsonString, Windows1252RuleKeepsEveryByteAndEscapesEveryControl) {
    const JsonStringRules rules = {.nonUtf8 = JsonStringRules::NonUtf8::kWindows1252,
                                   .shortBackspaceAndFormFeed = false,
                                   .escapeDelete = true};
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Caf\xe9 cr\xe8me", "\"Caf\xc3\xa9 cr\xc3\xa8me\""},
        // The code page's own characters, and an undefined byte kept as its C1 control.
        {"\x80 \x9f \x81", "\"\xe2\x82\xac \xc5\xb8 \xc2\x81\""},
        // Well-formed UTF-8 beside a stray byte stays as it is; a cut sequence is read byte
        // by byte.
        {"\xc3\xa9\xe9", "\"\xc3\xa9\xc3\xa9\""},
        {"a\xe2\x82", "\"a\xc3\xa2\xe2\x80\x9a\""},
        {"\b\f\x7f\n\"\\", "\"\\u0008\\u000c\\u007f\\n\\\"\\\\\""},
    };
    for (const Case& c : cases) {
        bool lossy = false;
        EXPECT_EQ(JsonString(c.in, rules, &lossy), c.out) << c.in;
        EXPECT_FALSE(lossy) << c.in;
    }
}

} // namespace
