/*
 * Feeds address header values to extract_address_name, which replaces the string it is given with
 * a name for the first address in it. The table fixes where that name comes from: the text before
 * the angle brackets, else the comment in parentheses, else the address itself. Quotes,
 * backslashes, encoded words and runs of spaces are resolved on the way, and malformed input still
 * gives a defined result.
 */
#include <gtest/gtest.h>

#include "mailkit/mail_util.h"

namespace {

struct Case {
    const char* address;
    const char* name;
};

TEST(ExtractAddressName, FirstAddressToName) {
    const Case cases[] = {
        {"\"Doe, Jane\" <jane@example.com>", "Doe, Jane"},
        {"Jane Doe <jane@example.com>", "Jane Doe"},
        {"jane@example.com (Jane Doe)", "Jane Doe"},
        {"<jane@example.com>", "jane@example.com"},
        {"jane@example.com", "jane@example.com"},
        {"  Jane    Doe   <jane@example.com>  ", "Jane Doe"},
        {"\"Jane \\\"JD\\\" Doe\" <jane@example.com>", "Jane \"JD\" Doe"},
        {"\"back\\\\slash\" <b@example.com>", "back\\slash"},
        {"Jane \"JD\" Doe <jane@example.com>", "Jane JD Doe"},
        {"Jane Doe (work) <jane@example.com>", "Jane Doe"},
        {"jane@example.com (Jane (the) Doe)", "Jane (the) Doe"},
        {"jane@example.com ()", "jane@example.com"},
        {"\"\" <jane@example.com>", "jane@example.com"},
        {"'Jane Doe' <jane@example.com>", "Jane Doe"},
        {"Doe, Jane <jane@example.com>", "Doe, Jane"}, // unquoted, as some programs write it
        {"Jane <jane@example.com>, Bob <bob@example.com>", "Jane"},
        {"a@example.com, b@example.com", "a@example.com"},
        {"\"Smith, Bob\" <b@example.com>, Jane <j@example.com>", "Smith, Bob"},
        {"=?utf-8?Q?J=C3=BCrgen_M=C3=BCller?= <j@example.com>", "J\xC3\xBCrgen M\xC3\xBCller"},
        {"\"=?utf-8?Q?J=C3=BCrgen?=\" <j@example.com>", "J\xC3\xBCrgen"},
        {"j@example.com (=?iso-8859-1?Q?Andr=E9?=)", "Andr\xC3\xA9"},
        // Structure inside an encoded word is text, not syntax.
        {"=?utf-8?Q?Re:_J=C3=BCrgen?= <j@example.com>", "Re: J\xC3\xBCrgen"},
        {"=?utf-8?Q?=22a=40b=22_=3Cc=3E?= <j@example.com>", "\"a@b\" <c>"},
        {"Team: a@example.com, b@example.com;", "a@example.com"},
        {"undisclosed-recipients:;", "undisclosed-recipients"},
        {"Jane Doe <jane@example.com", "Jane Doe"},
        {"\"unterminated <x@example.com>", "unterminated <x@example.com>"},
        {"", ""},
        {"   ", ""},
    };
    for (const Case& c : cases) {
        // The function edits its argument, so it works on a copy and c.address stays intact for
        // the failure text.
        BString s(c.address);
        extract_address_name(s);
        EXPECT_STREQ(s.String(), c.name) << c.address;
    }
}

} // namespace
