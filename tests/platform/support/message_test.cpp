/*
 * Checks BMessage in memory: adding, finding, replacing, removing and renaming fields, copying and
 * moving whole messages, and printing them. Each test builds its own message and shares nothing
 * with the others. Within a test the order of calls matters, because later checks depend on the
 * values and indexes that earlier calls left behind. Besides the results, the tests pin down which
 * status code belongs to which kind of failure.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/support/message.h"

namespace {

TEST(MessageTest, TypedFieldsHoldSeveralValues) {
    BMessage m('abcd');
    EXPECT_EQ(uint32('abcd'), m.what);
    EXPECT_TRUE(m.IsEmpty());
    ASSERT_EQ(B_OK, m.AddString("to", "a@example.org"));
    ASSERT_EQ(B_OK, m.AddString("to", BString("b@example.org")));
    ASSERT_EQ(B_OK, m.AddInt32("count", -5));
    ASSERT_EQ(B_OK, m.AddBool("flag", true));
    // The first value added under a name settles its type. The refused calls leave nothing behind,
    // as the counts below show.
    EXPECT_EQ(B_BAD_TYPE, m.AddInt32("to", 1));
    EXPECT_EQ(B_BAD_TYPE, m.AddString("count", "x"));

    type_code type = 0;
    int32 count = 0;
    EXPECT_EQ(B_OK, m.GetInfo("to", &type, &count));
    EXPECT_EQ(B_STRING_TYPE, type);
    EXPECT_EQ(2, count);
    // The type of the third argument selects the overload: int32 for the number of values, bool
    // for the fixed-size flag. It starts as true so that false must have been written.
    bool fixed = true;
    EXPECT_EQ(B_OK, m.GetInfo("to", &type, &fixed));
    EXPECT_FALSE(fixed);
    EXPECT_EQ(B_OK, m.GetInfo("count", &type, &fixed));
    EXPECT_TRUE(fixed);
    EXPECT_EQ(B_NAME_NOT_FOUND, m.GetInfo("nothing", &type, &count));

    EXPECT_STREQ("b@example.org", m.FindString("to", 1));
    // Two values have the indexes 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(nullptr, m.FindString("to", 2));
    EXPECT_EQ(-5, m.FindInt32("count"));
    EXPECT_TRUE(m.FindBool("flag"));
    EXPECT_TRUE(m.HasString("to", 1));
    EXPECT_FALSE(m.HasString("to", 2));
    EXPECT_FALSE(m.HasInt32("to"));
    EXPECT_TRUE(m.HasData("count", B_ANY_TYPE));
    EXPECT_EQ(3, m.CountNames(B_ANY_TYPE));
    // "to" holds two strings but is a single name, so it counts once.
    EXPECT_EQ(1, m.CountNames(B_STRING_TYPE));
    EXPECT_EQ(0, m.CountNames(B_DOUBLE_TYPE));
}

TEST(MessageTest, StatusFormsReportWhyAValueIsAbsent) {
    BMessage m;
    m.AddInt32("n", 7);
    m.AddString("s", "text");
    int32 n = 0;
    // Given a value so that the later check for null proves that a failed FindString clears the
    // pointer.
    const char* s = "unchanged";
    BString b;

    EXPECT_EQ(B_OK, m.FindInt32("n", &n));
    EXPECT_EQ(7, n);
    EXPECT_EQ(B_NAME_NOT_FOUND, m.FindInt32("missing", &n));
    EXPECT_EQ(B_BAD_TYPE, m.FindInt32("s", &n));
    EXPECT_EQ(B_BAD_INDEX, m.FindInt32("n", 1, &n));
    // A negative index is refused like one past the end; it does not count from the back.
    EXPECT_EQ(B_BAD_INDEX, m.FindInt32("n", -1, &n));
    EXPECT_EQ(B_BAD_VALUE, m.FindInt32(nullptr, &n));
    // The cast picks the overload that takes a pointer to the result.
    EXPECT_EQ(B_BAD_VALUE, m.FindInt32("n", static_cast<int32*>(nullptr)));
    EXPECT_EQ(B_BAD_VALUE, m.AddString(nullptr, "x"));
    EXPECT_EQ(B_BAD_VALUE, m.AddString("x", static_cast<const char*>(nullptr)));
    EXPECT_EQ(B_BAD_VALUE, m.AddMessage("x", nullptr));

    EXPECT_EQ(B_OK, m.FindString("s", &s));
    EXPECT_STREQ("text", s);
    EXPECT_EQ(B_BAD_TYPE, m.FindString("n", &s));
    EXPECT_EQ(nullptr, s);
    EXPECT_EQ(B_OK, m.FindString("s", &b));
    EXPECT_STREQ("text", b.String());
    EXPECT_EQ(B_NAME_NOT_FOUND, m.FindString("none", 0, &b));

    // Value forms give the neutral value for every kind of absence.
    EXPECT_EQ(0, m.FindInt32("s"));
    // Numbers are not converted between types: the int32 7 is neither found as an int64 nor taken
    // as true.
    EXPECT_EQ(0, m.FindInt64("n"));
    EXPECT_FALSE(m.FindBool("n"));
    EXPECT_EQ(nullptr, m.FindString("n"));
}

TEST(MessageTest, StringsKeepTheirNulAndEmbeddedBytes) {
    BMessage m;
    BString raw;
    // The length is needed because the text contains a NUL, at which a plain C string would end.
    raw.Append("a\0b", 3);
    m.AddString("raw", raw);
    m.AddString("empty", "");

    const void* data;
    ssize_t size;
    ASSERT_EQ(B_OK, m.FindData("raw", B_STRING_TYPE, &data, &size));
    // The stored size includes the closing NUL: three bytes of text take four, and the empty
    // string below takes one.
    EXPECT_EQ(4, size);
    EXPECT_EQ(0, memcmp(data, "a\0b\0", 4));
    BString back;
    ASSERT_EQ(B_OK, m.FindString("raw", &back));
    // Compares the whole strings; a C string comparison would stop after the "a".
    EXPECT_EQ(raw.Std(), back.Std());
    ASSERT_EQ(B_OK, m.FindData("empty", B_STRING_TYPE, &data, &size));
    EXPECT_EQ(1, size);

    // AddData of a string without its NUL stores one; wrong widths are refused.
    ASSERT_EQ(B_OK, m.AddData("bare", B_STRING_TYPE, "xy", 2));
    ASSERT_EQ(B_OK, m.FindData("bare", B_STRING_TYPE, &data, &size));
    EXPECT_EQ(3, size);
    // Two bytes offered for a type that needs four.
    int16 small = 1;
    EXPECT_EQ(B_BAD_VALUE, m.AddData("wide", B_INT32_TYPE, &small, sizeof small));
}

TEST(MessageTest, ReplaceChangesInPlaceAddAppends) {
    BMessage m;
    m.AddString("k", "one");
    m.AddString("k", "two");
    EXPECT_EQ(B_OK, m.ReplaceString("k", 1, "TWO"));
    // Without an index the first value is replaced.
    EXPECT_EQ(B_OK, m.ReplaceString("k", BString("ONE")));
    EXPECT_STREQ("ONE", m.FindString("k", 0));
    EXPECT_STREQ("TWO", m.FindString("k", 1));
    int32 count;
    type_code type;
    m.GetInfo("k", &type, &count);
    EXPECT_EQ(2, count);

    // Index 2 equals the number of values. Replace does not append there, nor does it create a
    // missing name, which the check on "absent" confirms.
    EXPECT_EQ(B_BAD_INDEX, m.ReplaceString("k", 2, "x"));
    EXPECT_EQ(B_NAME_NOT_FOUND, m.ReplaceInt32("absent", 1));
    EXPECT_EQ(B_BAD_TYPE, m.ReplaceInt32("k", 1));
    EXPECT_FALSE(m.HasInt32("absent"));

    m.AddInt32("i", 1);
    m.AddInt64("l", 2);
    m.AddBool("b", false);
    // Only its address is used, so it needs no value.
    int marker;
    m.AddPointer("p", nullptr);
    EXPECT_EQ(B_OK, m.ReplaceInt32("i", 10));
    EXPECT_EQ(B_OK, m.ReplaceInt64("l", 20));
    EXPECT_EQ(B_OK, m.ReplaceBool("b", true));
    EXPECT_EQ(B_OK, m.ReplacePointer("p", &marker));
    EXPECT_EQ(10, m.FindInt32("i"));
    EXPECT_EQ(20, m.FindInt64("l"));
    EXPECT_TRUE(m.FindBool("b"));
    void* p = nullptr;
    EXPECT_EQ(B_OK, m.FindPointer("p", &p));
    EXPECT_EQ(&marker, p);

    BMessage inner('innr'), other('othr');
    inner.AddInt32("x", 1);
    m.AddMessage("m", &inner);
    EXPECT_EQ(B_OK, m.ReplaceMessage("m", &other));
    BMessage found;
    EXPECT_EQ(B_OK, m.FindMessage("m", &found));
    EXPECT_EQ(uint32('othr'), found.what);
    // The nested message is exchanged as a whole and not merged, so the "x" of the old one is
    // gone.
    EXPECT_TRUE(found.IsEmpty());
}

TEST(MessageTest, RemoveRenameAndMakeEmpty) {
    BMessage m('what');
    m.AddInt32("a", 1);
    m.AddInt32("a", 2);
    m.AddInt32("a", 3);
    m.AddString("b", "x");

    // Later values move down: 1, 2, 3 becomes 1, 3, so index 1 now gives 3 and index 2 is out of
    // range.
    EXPECT_EQ(B_OK, m.RemoveData("a", 1));
    EXPECT_EQ(3, m.FindInt32("a", 1));
    EXPECT_EQ(B_BAD_INDEX, m.RemoveData("a", 2));
    // Without an index the first value goes. Two calls remove the remaining 1 and 3, and the name
    // disappears with its last value.
    EXPECT_EQ(B_OK, m.RemoveData("a"));
    EXPECT_EQ(B_OK, m.RemoveData("a"));
    EXPECT_FALSE(m.HasData("a", B_ANY_TYPE));
    EXPECT_EQ(B_NAME_NOT_FOUND, m.RemoveData("a"));
    // The name is free again, for any type.
    EXPECT_EQ(B_OK, m.AddString("a", "now a string"));

    // Renaming onto an existing name is refused and does not merge the two fields.
    EXPECT_EQ(B_NAME_IN_USE, m.Rename("a", "b"));
    EXPECT_EQ(B_OK, m.Rename("b", "c"));
    EXPECT_STREQ("x", m.FindString("c"));
    EXPECT_EQ(B_NAME_NOT_FOUND, m.Rename("b", "d"));

    EXPECT_EQ(B_OK, m.RemoveName("c"));
    EXPECT_EQ(B_NAME_NOT_FOUND, m.RemoveName("c"));
    EXPECT_EQ(B_OK, m.MakeEmpty());
    EXPECT_TRUE(m.IsEmpty());
    // Emptying removes the fields but keeps the what code.
    EXPECT_EQ(uint32('what'), m.what);
}

TEST(MessageTest, GetInfoByTypeWalksInOrderOfAddition) {
    BMessage m;
    m.AddString("s1", "a");
    m.AddInt32("i1", 1);
    m.AddString("s2", "b");
    m.AddString("s2", "c");
    // Adding to an existing name does not move it: the order stays s1, i1, s2.
    m.AddString("s1", "later");

    char* name;
    type_code type;
    int32 count;
    // The index counts only names of the requested type. Among the strings s1 is 0 and s2 is 1,
    // while among all types 1 is i1.
    ASSERT_EQ(B_OK, m.GetInfo(B_STRING_TYPE, 1, &name, &type, &count));
    EXPECT_STREQ("s2", name);
    EXPECT_EQ(2, count);
    ASSERT_EQ(B_OK, m.GetInfo(B_ANY_TYPE, 1, &name, &type, &count));
    EXPECT_STREQ("i1", name);
    EXPECT_EQ(B_INT32_TYPE, type);
    EXPECT_EQ(B_BAD_INDEX, m.GetInfo(B_STRING_TYPE, 2, &name, &type, &count));
    // A type that no field has gives B_BAD_TYPE even at index 0, whereas an index too high for a
    // type that is present gives B_BAD_INDEX.
    EXPECT_EQ(B_BAD_TYPE, m.GetInfo(B_DOUBLE_TYPE, 0, &name, &type, &count));
}

TEST(MessageTest, CopiesAreDeep) {
    BMessage inner('in  ');
    inner.AddString("deep", "value");
    BMessage m('out ');
    m.AddMessage("inner", &inner);
    m.AddString("s", "orig");

    BMessage copy(m);
    BMessage assigned;
    assigned = m;
    // The source is changed after both copies were made, and so is the message once added to it. A
    // copy that shared storage with either would show "changed" or lose "inner".
    m.ReplaceString("s", "changed");
    m.RemoveName("inner");
    inner.ReplaceString("deep", "changed");

    for (const BMessage* c : {&copy, &assigned}) {
        EXPECT_EQ(uint32('out '), c->what);
        EXPECT_STREQ("orig", c->FindString("s"));
        BMessage found;
        ASSERT_EQ(B_OK, c->FindMessage("inner", &found));
        EXPECT_STREQ("value", found.FindString("deep"));
    }
}

TEST(MessageTest, MovesTakeTheFieldsAndLeaveTheSourceEmpty) {
    BMessage m('mov ');
    m.AddString("a", "one");
    m.AddInt32("b", 7);

    BMessage moved(std::move(m));
    BMessage assigned('old ');
    // Assignment must discard what the target held, so a field is put there that has to vanish.
    assigned.AddString("stale", "x");
    assigned = std::move(moved);

    EXPECT_EQ(uint32('mov '), assigned.what);
    EXPECT_STREQ("one", assigned.FindString("a"));
    EXPECT_EQ(7, assigned.FindInt32("b"));
    EXPECT_FALSE(assigned.HasString("stale"));
    // The names still find their fields after the move, and new ones are added after them.
    EXPECT_EQ(B_OK, assigned.AddString("c", "three"));
    EXPECT_EQ(B_OK, assigned.AddString("a", "two"));
    // The new value follows "one", which keeps index 0.
    EXPECT_STREQ("two", assigned.FindString("a", 1));

    // What was moved from is empty and usable.
    // NOLINTNEXTLINE(bugprone-use-after-move): the moved-from state is checked
    for (BMessage* from : {&m, &moved}) {
        EXPECT_TRUE(from->IsEmpty());
        EXPECT_FALSE(from->HasString("a"));
        EXPECT_EQ(B_OK, from->AddString("a", "fresh"));
        EXPECT_STREQ("fresh", from->FindString("a"));
    }
}

TEST(MessageTest, ToStringShowsEveryFieldReadably) {
    BMessage inner('in  ');
    inner.AddBool("ok", false);
    BMessage m('numg');
    m.AddString("Subject", "say \"hi\"\n");
    m.AddInt32("count", -3);
    m.AddInt32("count", 4);
    m.AddBool("flag", true);
    // A fixed address makes the printed text predictable; it is never dereferenced.
    m.AddPointer("ptr", reinterpret_cast<const void*>(uintptr_t(0xbeef)));
    m.AddMessage("inner", &inner);
    m.AddData("raw", B_RAW_TYPE, "\x01\x02", 2);

    // Each value gets its own line with its index, so "count" appears twice. Quotes and line feeds
    // are escaped, and a nested message is indented by four more spaces.
    const std::string expected = "BMessage('numg') {\n"
                                 "    \"Subject\" 'CSTR' [0] = \"say \\\"hi\\\"\\n\"\n"
                                 "    \"count\" 'LONG' [0] = -3\n"
                                 "    \"count\" 'LONG' [1] = 4\n"
                                 "    \"flag\" 'BOOL' [0] = true\n"
                                 "    \"ptr\" 'PNTR' [0] = 0xbeef\n"
                                 "    \"inner\" 'MSGG' [0] = BMessage('in  ') {\n"
                                 "        \"ok\" 'BOOL' [0] = false\n"
                                 "    }\n"
                                 "    \"raw\" 'RAWT' [0] = <2 bytes> 01 02\n"
                                 "}\n";
    EXPECT_EQ(expected, m.ToString());
    // A zero what code has no printable characters and is shown as a hexadecimal number.
    EXPECT_EQ("BMessage(0x00000000) {\n}\n", BMessage().ToString());

    // Capturing has to begin before the printing and is ended by GetCapturedStdout, which returns
    // the text collected in between.
    testing::internal::CaptureStdout();
    m.PrintToStream();
    EXPECT_EQ(expected, testing::internal::GetCapturedStdout());
}

} // namespace
