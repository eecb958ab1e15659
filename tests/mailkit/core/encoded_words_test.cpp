#include <gtest/gtest.h>

#include <string>

#include "mailkit/charset_convert.h"
#include "mailkit/mail_util.h"

namespace {

struct Case {
    const char* input;
    const char* expected;
};

std::string Decoded(const char* input) {
    BString text(input);
    DecodeHeaderText(text);
    return text.String();
}

TEST(DecodeHeaderText, EncodedWords) {
    const Case cases[] = {
        {"=?UTF-8?B?SGVsbG8gV29ybGQ=?=", "Hello World"},
        {"=?utf-8?b?SGVsbG8gV29ybGQ?=", "Hello World"}, // padding left out
        {"=?utf-8?q?Caf=C3=A9_au_lait?=", "Caf\xC3\xA9 au lait"},
        {"=?ISO-8859-1?Q?Andr=E9?= Pirard", "Andr\xC3\xA9 Pirard"},
        {"Hi =?iso-8859-1?q?J=FCrgen?=, welcome", "Hi J\xC3\xBCrgen, welcome"},
        {"=?koi8-r?B?8NLJ18XU?=", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"=?Shift_JIS?B?k/qWe4zq?=", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {"=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {"=?US-ASCII*EN?Q?Keith_Moore?=", "Keith Moore"},
        // Latin-1 labels are read as Windows-1252, whose quotes real mail uses.
        {"=?iso-8859-1?Q?=93hi=94?=", "\xE2\x80\x9Chi\xE2\x80\x9D"},
        // A UTF-8 label on bytes that are not UTF-8 falls back to Windows-1252.
        {"=?utf-8?Q?Caf=E9?=", "Caf\xC3\xA9"},
        // A NUL would cut the value short.
        {"=?utf-8?Q?a=00b?=", "a\xEF\xBF\xBD"
                              "b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Decoded(c.input), c.expected) << c.input;
}

TEST(DecodeHeaderText, WhiteSpaceBetweenWords) {
    const Case cases[] = {
        {"=?utf-8?Q?a?= =?utf-8?Q?b?=", "ab"},
        {"=?utf-8?Q?a?=\r\n\t=?utf-8?Q?b?=", "ab"},
        {"=?utf-8?Q?a?= =?iso-8859-1?Q?b?=", "ab"},
        {"(=?ISO-8859-1?Q?a?= b)", "(a b)"},
        {"plain =?utf-8?Q?word?= plain", "plain word plain"},
        {"x=?utf-8?Q?y?=z", "xyz"},
        // One character split over two words.
        {"=?utf-8?Q?=C3?= =?utf-8?Q?=A9?=", "\xC3\xA9"},
        {"=?utf-8?B?w6k=?=  =?UTF-8?B?w6k=?=", "\xC3\xA9\xC3\xA9"},
        // Next to a word that stays undecoded the space is kept.
        {"=?utf-8?Q?a?= =?x-no-such-charset?Q?b?=", "a =?x-no-such-charset?Q?b?="},
        {"=?euc-jp?B?pKI=?= =?euc-jp?B?/w==?= =?euc-jp?B?pKI=?=",
         "\xE3\x81\x82 =?euc-jp?B?/w==?= \xE3\x81\x82"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Decoded(c.input), c.expected) << c.input;
}

TEST(DecodeHeaderText, UndecodableTextStaysAsItWas) {
    const char* const cases[] = {
        "=?x-no-such-charset?Q?abc?=",
        "=?utf-8?B?@@@@?=",
        "=?utf-8?B?QUJDR?=", // a dangling sextet
        "=?utf-8?X?abc?=",
        "=?utf-8?Q?abc",
        "=?utf-8?Q?=ZZ?=",
        "=?utf-8?Q?=4?=",
        "=??Q?abc?=",
        "=?utf-8//TRANSLIT?Q?abc?=",
        "=?euc-jp?B?pKI=?= plus =?euc-jp?B?/w==?=", // second word is no EUC-JP
        "a =? b ?= c",
        "",
    };
    for (const char* input : cases) {
        std::string expected = input;
        size_t broken = expected.find(" plus ");
        if (broken != std::string::npos)
            expected = "\xE3\x81\x82" + expected.substr(broken);
        EXPECT_EQ(Decoded(input), expected) << input;
    }
}

TEST(DecodeHeaderText, RawEightBitBytes) {
    const Case cases[] = {
        {"Caf\xE9 \x93quoted\x94 \x80", "Caf\xC3\xA9 \xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x82\xAC"},
        {"Caf\xC3\xA9 \xE2\x82\xAC", "Caf\xC3\xA9 \xE2\x82\xAC"},
        {"\xC3\xA9 and \xE9", "\xC3\xA9 and \xC3\xA9"},
        {"\x81\x8D", "\xC2\x81\xC2\x8D"},                 // undefined in the code page: kept as C1
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                 // overlong form is no UTF-8
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"}, // nor is a surrogate
        {"end \xC3", "end \xC3\x83"},                     // cut sequence at the end
        {"plain ascii", "plain ascii"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Decoded(c.input), c.expected) << c.input;
}

// Rules match header values as UTF-8 text, so every value that the kit hands on must be UTF-8,
// whatever bytes the message held: decoded fields, thread names and sender names.
TEST(DecodeHeaderText, EveryResultIsUtf8) {
    const char* inputs[] = {
        "Caf\xE9 \x81\x8D\xFF\xFE",
        "\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xF5 end \xC3",
        "=?utf-8?Q?=E9t=E9?=", // a UTF-8 label on Latin-1 bytes
        "=?utf-8?B?/w==?= =?UTF-8?Q?=C3?= =?utf-8?Q?=A9?=",
        "=?iso-2022-jp?B?GyRCJCIbKEI=?= =?iso-2022-jp?B?GyRC?=", // a shift left open
        "=?x-unknown?Q?=E9?= =?utf-16?B?2D0=?=", // unknown charset; a lone surrogate
        "=?utf-8?Q?a=00b?= Re: [list] \xE9",
        "\"Jos\xE9 \xC3\" <jose@example.com>, =?utf-8?Q?=FF?= <b@example.com>",
    };
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        BString text(input);
        DecodeHeaderText(text);
        EXPECT_TRUE(mailkit::IsUtf8(text.String(), static_cast<size_t>(text.Length())));
        BString thread(text);
        SubjectToThread(thread);
        EXPECT_TRUE(mailkit::IsUtf8(thread.String(), static_cast<size_t>(thread.Length())));
        BString name(input);
        extract_address_name(name);
        EXPECT_TRUE(mailkit::IsUtf8(name.String(), static_cast<size_t>(name.Length())));
    }
}

} // namespace
