// The pieces of the query language below the program: the spans that time literals name,
// the matcher's expression modes, and how stored attribute bytes become query values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "mailkit/query/mail_record.h"
#include "mailkit/query/query.h"

namespace {

// Sets TZ for the life of the object.
class Zone {
  public:
    // The old value is copied into a string because setenv may invalidate the pointer that getenv
    // returned. The C library's local time functions follow the new zone once tzset has read it.
    explicit Zone(const char* zone) {
        const char* old = getenv("TZ");
        fOld = old ? old : "";
        fHad = old != nullptr;
        setenv("TZ", zone, 1);
        tzset();
    }
    // fHad tells a TZ that was unset from one that was empty. The two can mean different zones, so
    // an unset variable is removed again instead of being set to an empty string.
    ~Zone() {
        if (fHad)
            setenv("TZ", fOld.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    std::string fOld;
    bool fHad = false;
};

// Each literal is parsed as the right side of `when ==`, which leaves its span in the root of the
// query: low is the first second and high the one just after the last. A minute such as 09:00
// therefore gives now to now + 60, while a literal with seconds or a relative one spans a single
// second. A day runs to the next local midnight, so its length depends on the zone.
TEST(QueryTimes, LiteralsNameTheirSpanInTheLocalZone) {
    const int64_t now = 1709283600; // 2024-03-01T09:00:00Z
    struct Case {
        const char* zone;
        const char* literal;
        int64_t low, high;
    };
    const Case cases[] = {
        {"UTC", "2024-03-01", 1709251200, 1709337600},
        {"UTC", "2024-02-29", 1709164800, 1709251200}, // a leap day
        {"UTC", "2024-03-01T09:00", now, now + 60},
        {"UTC", "2024-03-01T09:00:30", now + 30, now + 31},
        {"UTC", "-7d", now - 7 * 86400, now - 7 * 86400 + 1},
        {"UTC", "-12h", now - 12 * 3600, now - 12 * 3600 + 1},
        {"UTC", "-2w", now - 14 * 86400, now - 14 * 86400 + 1},
        // The day the clocks go forward has 23 hours.
        {"Europe/Berlin", "2024-03-31", 1711839600, 1711839600 + 23 * 3600},
        {"Europe/Berlin", "2024-03-01T10:00", now, now + 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.literal);
        // Must be in place before the parse, which reads the literal in local time. It lives for
        // one round of the loop and restores TZ even when a failed ASSERT leaves the test early.
        Zone zone(c.zone);
        Query query;
        QueryError error;
        ASSERT_EQ(ParseQuery(std::string("when == ") + c.literal, now, &query, &error), B_OK)
            << error.message;
        EXPECT_EQ(query.root->low, c.low);
        EXPECT_EQ(query.root->high, c.high);
    }
    Query query;
    // Covers a month and a day that do not exist, hour 24, fields without padding, an unknown
    // unit, a missing count, second 60 and a doubled sign. No QueryError is passed, so a failed
    // parse must also cope with a null pointer there.
    for (const char* bad : {"2024-13-01", "2023-02-29", "2024-03-01T24:00", "2024-3-1", "-7y", "-d",
                            "2024-03-01T09:00:60", "--7d"}) {
        EXPECT_NE(ParseQuery(std::string("when < ") + bad, now, &query, nullptr), B_OK) << bad;
    }
}

// An expression may match anywhere in the text unless it is anchored, but a wildcard pattern has
// to cover the whole value: "*SPAM*" finds "cheap spam" and "SPAM" does not. kWildcardAsciiCase
// folds ASCII letters by itself, which is why its cases leave ignoreCase false.
TEST(QueryMatcher, ExpressionsAndFoldedCase) {
    struct Case {
        const char* pattern;
        PatternMatcher::Syntax syntax;
        bool ignoreCase;
        const char* text;
        bool matches;
    };
    const Case cases[] = {
        {"^(re|aw):", PatternMatcher::kExtended, false, "re: lunch", true},
        {"^(re|aw):", PatternMatcher::kExtended, false, "Re: lunch", false},
        {"^(re|aw):", PatternMatcher::kExtended, true,
         "AW: Gr\xc3\xbc\xc3\x9f"
         "e",
         true},
        {"b+", PatternMatcher::kExtended, false, "abbc", true},
        {"b+", PatternMatcher::kBasic, false, "abbc", false}, // `+` is itself in basic syntax
        {"^caf.$", PatternMatcher::kExtended, false, "caf\xc3\xa9", true},
        // Case folded beyond ASCII by the engine.
        {"\xc3\xa9t\xc3\xa9", PatternMatcher::kExtended, true, "\xc3\x89T\xc3\x89", true},
        // A wildcard pattern with folded case goes through the engine, whole value.
        {"*SPAM*", PatternMatcher::kWildcard, true, "cheap spam", true},
        {"SPAM", PatternMatcher::kWildcard, true, "cheap spam", false},
        // ASCII letters of either case, plain or through the engine; other letters keep theirs.
        {"*SPAM*", PatternMatcher::kWildcardAsciiCase, false, "cheap Spam", true},
        {"*Sp?M*", PatternMatcher::kWildcardAsciiCase, false, "cheap sPaM", true},
        {"*\xc3\x89T\xc3\x89*", PatternMatcher::kWildcardAsciiCase, false, "\xc3\xa9t\xc3\xa9",
         false},
        {"*\xc3\xa9T\xc3\xa9*", PatternMatcher::kWildcardAsciiCase, false, "\xc3\xa9t\xc3\xa9",
         true},
        // Text that is not UTF-8 reads as Windows-1252.
        {"caf\xc3\xa9", PatternMatcher::kExtended, false, "caf\xe9", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        PatternMatcher matcher;
        ASSERT_TRUE(matcher.SetPattern(c.pattern, c.syntax, c.ignoreCase)) << matcher.Error();
        EXPECT_EQ(matcher.Match(c.text, strlen(c.text)), c.matches) << c.text;
    }
    // A pattern that does not compile leaves an error text and a matcher that matches nothing, not
    // even text equal to the pattern.
    PatternMatcher broken;
    EXPECT_FALSE(broken.SetPattern("a(", PatternMatcher::kExtended));
    EXPECT_FALSE(broken.Error().empty());
    EXPECT_FALSE(broken.Match("a(", 2));
}

// A value is present only when the stored type suits the attribute and the bytes can form a value.
// Text ends at the first nul or at the end of the data, so "cut\0here" becomes "cut"; a number
// needs a whole int32, so two bytes under the flags are absent. Zero is refused for the date,
// while a negative date is kept.
TEST(QueryValues, StoredBytesBecomeTheValuesThatQueriesSee) {
    struct Case {
        int attribute;
        uint32_t type;
        std::string data;
        bool present;
        std::string text;
        int64_t number;
    };
    // Gives the int32 in the machine's own byte order, as it lies in memory. The length is passed
    // because the bytes of a small number such as 5 include nuls, which would otherwise end the
    // string.
    auto bytes = [](int32_t value) { return std::string((const char*)&value, sizeof value); };
    const Case cases[] = {
        {kAttrSubject, B_STRING_TYPE, std::string("Hi\0", 3), true, "Hi", 0},
        {kAttrSubject, B_STRING_TYPE, "no terminator", true, "no terminator", 0},
        {kAttrSubject, B_STRING_TYPE, std::string("cut\0here", 8), true, "cut", 0},
        {kAttrSubject, B_STRING_TYPE, "Caf\xe9", true, "Caf\xc3\xa9", 0},
        {kAttrSubject, B_INT32_TYPE, bytes(5), false, "", 0},
        {kAttrWhen, B_TIME_TYPE, bytes(1709283600), true, "", 1709283600},
        {kAttrWhen, B_TIME_TYPE, bytes(0), false, "", 0}, // "no date"
        {kAttrWhen, B_TIME_TYPE, bytes(-5), true, "", -5},
        {kAttrWhen, B_INT32_TYPE, bytes(7), false, "", 0},
        {kAttrFlags, B_INT32_TYPE, bytes(-1), true, "", -1},
        {kAttrFlags, B_INT32_TYPE, "\x01\x02", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kQueryAttributes[c.attribute].name + (" " + c.data));
        QueryValue value = MakeQueryValue(c.attribute, c.type, c.data.data(), c.data.size());
        EXPECT_EQ(value.present, c.present);
        // For an absent value the text and number in the table are fillers and are not compared.
        if (c.present) {
            EXPECT_EQ(value.text, c.text);
            EXPECT_EQ(value.number, c.number);
        }
    }
    // The prefix is optional, but case matters: "from" is found and "From" gives -1.
    EXPECT_EQ(FindQueryAttribute("MAIL:from"), kAttrFrom);
    EXPECT_EQ(FindQueryAttribute("from"), kAttrFrom);
    EXPECT_EQ(FindQueryAttribute("From"), -1);
}

} // namespace
