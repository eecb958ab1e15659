/*
 * Pins down the string class through small literal cases, many of them tables of input and
 * expected text. The editing calls change the object and return it, so a case can build a
 * temporary, edit it and compare in one line. Content is counted in bytes and may hold NULs; such
 * cases compare whole byte strings, because a C string comparison would stop too early. Positions
 * out of range and null text are tried along with ordinary values.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/support/bstring.h"

namespace {

// Takes the full content, bytes after a NUL included.
std::string Bytes(const BString& s) {
    return s.Std();
}

TEST(BStringTest, CapitalizeEachWordTable) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A letter starts a word when the byte before it is not a letter, so a digit, dot or
    // underscore starts one too: "x-spam2level" gives "X-Spam2Level". The other letters become
    // lower case, and the two bytes of the accented character pass unchanged.
    const Case cases[] = {
        {"", ""},
        {"subject", "Subject"},
        {"REPLY-TO", "Reply-To"},
        {"x-spam-FLAG", "X-Spam-Flag"},
        {"message-id", "Message-Id"},
        {"mime-version", "Mime-Version"},
        {"x-spam2level", "X-Spam2Level"},
        {"  two  words ", "  Two  Words "},
        {"caf\xc3\xa9-au-lait", "Caf\xc3\xa9-Au-Lait"},
        {"a_b.c", "A_B.C"},
    };
    for (const Case& c : cases) {
        BString s(c.in);
        s.CapitalizeEachWord();
        EXPECT_STREQ(c.out, s.String()) << "input: " << c.in;
    }
}

TEST(BStringTest, CaseChangesAndTrim) {
    BString s("hELLo World");
    // Each line works on a copy, because the calls change the string in place.
    EXPECT_STREQ("Hello world", BString(s).Capitalize().String());
    EXPECT_STREQ("hello world", BString(s).ToLower().String());
    EXPECT_STREQ("HELLO WORLD", BString(s).ToUpper().String());
    EXPECT_STREQ("a b", BString(" \t a b\r\n").Trim().String());
    EXPECT_STREQ("", BString(" \t\n").Trim().String());
}

TEST(BStringTest, AppendKeepsEmbeddedBytes) {
    const char raw[] = {'a', '\0', 'b', '\xff', 'c'};
    BString s;
    // The array has no terminator, so the length must be given.
    s.Append(raw, 5);
    EXPECT_EQ(5, s.Length());
    EXPECT_EQ(std::string(raw, 5), Bytes(s));
    // A terminator follows the content even when the content holds a NUL of its own.
    EXPECT_EQ('\0', s.String()[5]);

    s.Append('\0', 2).Append("tail");
    // 5 bytes, 2 NULs and 4 letters make 11.
    EXPECT_EQ(11, s.Length());
    EXPECT_TRUE(s.EndsWith("tail"));
    EXPECT_EQ(2, s.FindFirst('b'));

    s.Prepend("\0x", 2);
    EXPECT_EQ(std::string("\0x", 2) + std::string(raw, 5), Bytes(s).substr(0, 7));

    // Text forms stop at the NUL and never read past maxLength.
    EXPECT_STREQ("ab", BString("ab\0cd", 5).String());
    EXPECT_EQ(2, BString("abc", 2).Length());
    EXPECT_EQ(3, BString("abc", 100).Length());
    EXPECT_EQ(0, BString(nullptr).Length());
    s.Append(nullptr).Append(nullptr, 4);
    // The two prepended bytes bring 11 to 13, and the null appends add nothing.
    EXPECT_EQ(13, s.Length());
}

TEST(BStringTest, FindFamily) {
    BString s("one two one Two");
    EXPECT_EQ(0, s.FindFirst("one"));
    // The search starts at byte 1, so the match at 0 is passed over and the one at 8 is found.
    EXPECT_EQ(8, s.FindFirst("one", 1));
    EXPECT_EQ(8, s.FindLast("one"));
    EXPECT_EQ(-1, s.FindFirst("three"));
    EXPECT_EQ(-1, s.FindFirst("one", 100));
    EXPECT_EQ(4, s.FindFirst(BString("two")));
    EXPECT_EQ(14, s.FindLast('o'));
    EXPECT_EQ(-1, s.FindLast('z'));
    EXPECT_EQ(4, s.IFindFirst("TWO"));
    EXPECT_EQ(12, s.IFindFirst("TWO", 5));
    EXPECT_EQ(-1, s.IFindFirst("twox"));
    EXPECT_EQ(-1, s.FindFirst(static_cast<const char*>(nullptr)));
    EXPECT_TRUE(s.StartsWith("one "));
    EXPECT_FALSE(s.StartsWith("two"));
    EXPECT_TRUE(s.EndsWith("Two"));
}

TEST(BStringTest, ReplaceTable) {
    EXPECT_STREQ("a-b c", BString("a b c").ReplaceFirst(' ', '-').String());
    // The last argument is a start position, not a count: the space at 1 stays and the one at 3 is
    // replaced.
    EXPECT_STREQ("a b-c", BString("a b c").ReplaceAll(' ', '-', 2).String());
    EXPECT_STREQ("xyz b a", BString("a b a").ReplaceFirst("a", "xyz").String());
    // Inserted text is not searched again; otherwise "aa" would keep matching "a".
    EXPECT_STREQ("aa b aa", BString("a b a").ReplaceAll("a", "aa").String());
    EXPECT_STREQ("a b X", BString("a b a").ReplaceAll("a", "X", 1).String());
    // An empty pattern matches nowhere and leaves the text as it was.
    EXPECT_STREQ("a b a", BString("a b a").ReplaceAll("", "X").String());
    // Bytes of the set are replaced one by one, so a tab and a newline side by side give two
    // marks.
    EXPECT_STREQ("a__b_", BString("a\t\nb ").ReplaceSet(" \t\n", '_').String());
    EXPECT_STREQ("a<><>b<>", BString("a\t\nb ").ReplaceSet(" \t\n", "<>").String());
}

TEST(BStringTest, RemoveTable) {
    EXPECT_STREQ("ab", BString("a--b").RemoveFirst("--").String());
    EXPECT_STREQ("x-y-z", BString("x-y--z").RemoveLast("-").String());
    EXPECT_STREQ("xyz", BString("x-y--z").RemoveAll("-").String());
    EXPECT_STREQ("hello", BString("h e,l l,o").RemoveSet(" ,").String());
    // Takes out bytes 3 to 9, "lo worl", leaving "hel" and "d".
    EXPECT_STREQ("held", BString("hello world").Remove(3, 7).String());
    // A count that runs past the end is cut there, while a start outside the text, as in the next
    // two lines, changes nothing.
    EXPECT_STREQ("hel", BString("hello").Remove(3, 100).String());
    EXPECT_STREQ("hello", BString("hello").Remove(9, 1).String());
    EXPECT_STREQ("hello", BString("hello").Remove(-1, 1).String());
    EXPECT_STREQ("he", BString("hello").Truncate(2).String());
    EXPECT_STREQ("hello", BString("hello").Truncate(9).String());
}

TEST(BStringTest, InsertCopyMove) {
    BString s("hld");
    s.Insert("ello wor", 1);
    EXPECT_STREQ("hello world", s.String());
    // The length itself is a valid position and appends; 99 below is beyond it and is ignored.
    s.Insert('!', 2, s.Length());
    EXPECT_STREQ("hello world!!", s.String());
    s.Insert("x", 99);
    EXPECT_STREQ("hello world!!", s.String());

    BString part;
    s.CopyInto(part, 6, 5);
    EXPECT_STREQ("world", part.String());
    s.MoveInto(part, 0, 6);
    EXPECT_STREQ("hello ", part.String());
    EXPECT_STREQ("world!!", s.String());

    char buffer[8];
    memset(buffer, '#', sizeof buffer);
    // Only two bytes remain from position 5, so two are moved. The "#" right after them shows that
    // no terminator is written to a plain buffer.
    s.MoveInto(buffer, 5, 10);
    EXPECT_EQ(std::string("!!######"), std::string(buffer, 8));
    EXPECT_STREQ("world", s.String());
}

TEST(BStringTest, CompareAndFormat) {
    BString s("Abc");
    EXPECT_EQ(0, s.Compare("Abc"));
    EXPECT_LT(s.Compare("Abd"), 0);
    EXPECT_GT(s.Compare("Ab"), 0);
    // The limit of 2 compares only "Ab" with "Ab".
    EXPECT_EQ(0, s.Compare("Abx", 2));
    EXPECT_EQ(0, s.ICompare("aBC"));
    EXPECT_LT(s.ICompare("abcd"), 0);
    EXPECT_GT(s.ICompare("AB"), 0);
    EXPECT_EQ(0, s.ICompare("ABZ", 2));
    EXPECT_TRUE(s == "Abc");
    EXPECT_TRUE(BString() == nullptr);
    EXPECT_EQ('c', s.ByteAt(2));
    EXPECT_EQ('\0', s.ByteAt(3));

    BString f;
    f.SetToFormat("%s=%d/%05.1f", "n", -42, 3.25);
    // The value 3.25 lies exactly halfway and rounds to the even digit, 3.2, then is padded with
    // zeros to five characters.
    EXPECT_STREQ("n=-42/003.2", f.String());
    std::string big(5000, 'q');
    f.SetToFormat("<%s>", big.c_str());
    // 5000 letters and two brackets: long output must not be cut.
    EXPECT_EQ(5002, f.Length());

    BString n;
    // The values lie beyond the next smaller type: 4000000000 does not fit int32, nor
    // 18000000000000000000 int64, so a wrong conversion would show.
    n << "v" << int32(-7) << ' ' << uint32(4000000000u) << ' ' << int64(-9000000000LL) << ' '
      << uint64(18000000000000000000ull);
    EXPECT_STREQ("v-7 4000000000 -9000000000 18000000000000000000", n.String());
    EXPECT_STREQ("xxx", BString().SetTo('x', 3).String());
}

TEST(BStringTest, LockBuffer) {
    BString s("keep");
    char* buffer = s.LockBuffer(10);
    EXPECT_EQ(0, memcmp(buffer, "keep", 4));
    // Ten digits and a NUL take 11 bytes, so the size asked for does not count the terminator.
    // UnlockBuffer without a length then finds the end by that NUL.
    strcpy(buffer, "0123456789");
    s.UnlockBuffer();
    EXPECT_STREQ("0123456789", s.String());

    buffer = s.LockBuffer(3);
    buffer[0] = 'x';
    // Keeps two bytes: the new "x" and the "1" left from before.
    s.UnlockBuffer(2);
    EXPECT_STREQ("x1", s.String());

    buffer = s.LockBuffer(4);
    memcpy(buffer, "a\0b", 3);
    s.UnlockBuffer(3);
    EXPECT_EQ(std::string("a\0b", 3), s.Std());
}

TEST(BStringTest, MoveLeavesSourceEmpty) {
    BString a("text");
    BString b(std::move(a));
    EXPECT_STREQ("text", b.String());
    EXPECT_TRUE(a.IsEmpty()); // NOLINT(bugprone-use-after-move): the moved-from state is checked
    a = std::move(b);
    EXPECT_STREQ("text", a.String());
    // Self-assignment must not clear the text it is about to copy.
    a = a;
    EXPECT_STREQ("text", a.String());
}

} // namespace
