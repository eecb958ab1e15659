// Which chain takes an address: own entries, "+detail", "*@domain", "*", the default.
#include <gtest/gtest.h>

#include "hosts/mailchain/lmtp_recipients.h"

namespace {

// Fills two tables by hand and asks them for addresses: the first checks which kind of entry wins,
// the second what an empty table, a repeated address or a malformed entry leads to.
TEST(LmtpRecipients, MostSpecificEntryWins) {
    RecipientTable table;
    std::vector<std::string> warnings;
    // Each chain holds an exact address in one domain and the wildcard of the other, so a right
    // answer cannot come from the order of the Add calls alone.
    table.Add({"marta@example.org", "*@example.net"}, 0, "Home", &warnings);
    table.Add({"*@example.org", "jo@example.net"}, 1, "Work", &warnings);
    table.Add({"*"}, 2, "Rest", &warnings);
    EXPECT_TRUE(warnings.empty());
    struct Case {
        const char* address;
        int chain;
    } cases[] = {
        {"marta@example.org", 0},     {"MARTA@Example.Org", 0}, {"marta+lists@example.org", 0},
        {"jo@example.org", 1},        {"jo@example.net", 1},    {"ann@example.net", 0},
        {"ann+x@sub.example.net", 2}, {"postmaster", 2},        {"marta@example.org.evil", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(table.Find(c.address), c.chain);
    }
}

TEST(LmtpRecipients, DefaultAndConflictsAndBadEntries) {
    RecipientTable table;
    std::vector<std::string> warnings;
    EXPECT_EQ(table.Find("a@b.example"), -1); // no entry, no default: refused
    table.SetDefault(3);
    EXPECT_EQ(table.Find("a@b.example"), 3);

    table.Add({"a@b.example"}, 0, "Home", &warnings);
    table.Add({"A@B.example", "nodomain", "a*@b.example", "*@", "@b.example"}, 1, "Work",
              &warnings);
    EXPECT_EQ(table.Find("a@b.example"), 0); // the first chain keeps it
    // One warning for the repeated address, which differs only in case, and one for each of the
    // four malformed entries: 1 + 4 = 5.
    ASSERT_EQ(warnings.size(), 5u);
    EXPECT_NE(warnings[0].find("\"Home\""), std::string::npos) << warnings[0];
    for (size_t i = 1; i < warnings.size(); i++)
        EXPECT_NE(warnings[i].find("left out"), std::string::npos) << warnings[i];
}

} // namespace
