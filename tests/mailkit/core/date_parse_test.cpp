/*
 * Checks ParseDateWithTimeZone, which turns a date text into seconds since 1970 in UTC, or -1 when
 * the text is no date. Rows that describe the same clock reading in another zone or form are
 * written as a distance from one base instant, which keeps the zone arithmetic visible. The tests
 * cover accepted shapes, zone names and refused texts in turn.
 */
#include <gtest/gtest.h>

#include <string>

#include "mailkit/mail_util.h"

namespace {

// 1996-01-03 01:05:34 UTC
constexpr time_t kBase = 820631134;

struct Case {
    const char* input;
    time_t expected;
};

TEST(ParseDate, ShapesThatMailCarries) {
    // A zone's offset is subtracted to reach UTC, so -0800 adds 8 hours. Short years map as 05 to
    // 2005, 49 to 2049, 50 to 1950 and 104 to 1900 + 104 = 2004. With "1:05:34 PM -0800" the clock
    // reads 13:05:34, 12 hours past the base, and the zone adds 8 more, hence 20. Midnight lies
    // 3600 + 5 * 60 + 34 = 3934 seconds before the base.
    const Case cases[] = {
        {"Wed, 3 Jan 1996 01:05:34 +0000", kBase},
        {"Wed, 03 Jan 1996 01:05:34 -0800", kBase + 8 * 3600},
        {"Wed, 3 Jan 1996 01:05:34 +0530", kBase - 5 * 3600 - 30 * 60},
        {"3 Jan 1996 01:05:34 GMT", kBase},
        {"Wed 3 Jan 1996 01:05:34 PST", kBase + 8 * 3600},
        {"Wednesday, 3 January 1996 01:05:34 UT", kBase},
        {"Wed, 3 Jan 96 01:05:34 EST", kBase + 5 * 3600},
        {"Mon, 3 Jan 05 01:05:34 +0000", 1104714334},
        {"Sat, 3 Jan 104 01:05:34 +0000", 1073091934},
        {"Fri, 31 Dec 49 23:59:59 +0000", 2524607999},
        {"Sun, 1 Jan 50 00:00:00 +0000", -631152000},
        {"Wed, 3 Jan 1996 01:05 +0000", kBase - 34},
        {"Wed, 3 JAN 1996 01:05:34 +0000 (PST)", kBase},
        {"  Wed,   3   jan    1996  01:05:34    +0000  ", kBase},
        {"Wed, 3 Jan 1996 01:05:34 -0800 (Pacific Standard Time)", kBase + 8 * 3600},
        {"Wed, 3-Jan-1996 01:05:34 Z", kBase},
        {"Wed, 3 Jan 1996 01:05:34 GMT+0100", kBase - 3600},
        {"Wed, 3 Jan 1996 01:05:34 +01:00", kBase - 3600},
        {"Wed Jan  3 01:05:34 1996", kBase},
        {"Wed Jan 3 01:05:34 PST 1996", kBase + 8 * 3600},
        {"Jan 3, 1996 01:05:34", kBase},
        {"Wed, 3 Jan 1996 1:05:34 PM -0800", kBase + 20 * 3600},
        {"Wed, 3 Jan 1996 12:05:34 AM", kBase - 3600},
        {"Wed, 3 Jan 1996 01:05:34", kBase},      // no zone: UTC
        {"Wed, 3 Jan 1996 01:05:34 A", kBase},    // military letter
        {"Wed, 3 Jan 1996 01:05:34 CEST", kBase}, // unknown zone
        {"Wed, 3 Jan 1996", kBase - 3934},        // no time: midnight
        {"Thu, 29 Feb 2024 12:00:00 +0000", 1709208000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseDateWithTimeZone(c.input), c.expected) << c.input;
}

TEST(ParseDate, ZoneNames) {
    const std::pair<const char*, int> zones[] = {
        {"UT", 0},   {"UTC", 0},  {"GMT", 0},  {"Z", 0},    {"EST", -5}, {"EDT", -4}, {"CST", -6},
        {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}, {"pdt", -7}};
    for (const auto& [zone, hours] : zones) {
        std::string date = std::string("Wed, 3 Jan 1996 01:05:34 ") + zone;
        // The offsets are negative west of Greenwich, so the minus sign moves the result later:
        // EST gives kBase + 18000. The lower-case "pdt" must match as well.
        EXPECT_EQ(ParseDateWithTimeZone(date.c_str()), kBase - hours * 3600) << date;
    }
}

// Numbers out of range are refused, not carried over: 29 Feb 2023 does not become 1 March, and
// neither 99 zone minutes nor 13 PM is accepted. A missing year is not filled in either.
TEST(ParseDate, TextsThatAreNoDate) {
    const char* const cases[] = {
        "",
        "   ",
        "garbage",
        "yesterday at noon",
        "Wed, 3 Foo 1996 01:05:34 +0000",
        "Wed, 32 Jan 1996 01:05:34 +0000",
        "Wed, 0 Jan 1996 01:05:34 +0000",
        "Thu, 29 Feb 2023 12:00:00 +0000",
        "Wed, 3 Jan 1996 25:00:00 +0000",
        "Wed, 3 Jan 1996 01:60:00 +0000",
        "Wed, 3 Jan",
        "Jan 3 01:05:34",
        "1996-13-01 00:00:00",
        "Wed, 3 Jan 1996 01:05:34 +0099",
        "Wed, 3 Jan 1996 13:05:34 PM",
    };
    // Compare with -1 exactly, not with "less than zero": dates before 1970 are valid and
    // negative, as the 1950 row above shows.
    for (const char* input : cases)
        EXPECT_EQ(ParseDateWithTimeZone(input), -1) << '"' << input << '"';
    EXPECT_EQ(ParseDateWithTimeZone(nullptr), -1);
}

} // namespace
