/*
 * Checks the flattened byte form of BMessage in both directions. EveryType builds a sample
 * message, FlatOf turns it into bytes, and ExpectEveryType compares a message that was read back
 * with the values the sample was given. Other tests cut those bytes short or alter them, and Raw
 * supplies input assembled by hand, to see which status Unflatten returns. EveryType and
 * ExpectEveryType have to change together, since the second repeats the names, the order of values
 * and the number of fields of the first.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <string>

#include "platform/support/data_io.h"
#include "platform/support/message.h"

namespace {

// Uses EXPECT because a gtest ASSERT returns without a value and so compiles only in a void
// function. The buffer has exactly FlattenedSize bytes, so Flatten must manage with the size it
// announced.
std::string FlatOf(const BMessage& m) {
    ssize_t size = m.FlattenedSize();
    EXPECT_GT(size, 0);
    std::string bytes(static_cast<size_t>(size), '\0');
    EXPECT_EQ(B_OK, m.Flatten(bytes.data(), size));
    return bytes;
}

// The integers sit at the limits of their types, so that a lost sign or a narrowed width shows.
// "s", "i32" and "b" hold two different values each, so that a changed order shows too.
BMessage EveryType() {
    BMessage inner('innr');
    inner.AddString("name", "inside");
    BMessage m('full');
    m.AddString("s", "first");
    m.AddString("s", "");
    m.AddInt8("i8", -128);
    m.AddInt16("i16", -32768);
    m.AddInt32("i32", INT32_MIN);
    m.AddInt32("i32", INT32_MAX);
    m.AddUInt32("u32", 0xFFFFFFFFu);
    m.AddInt64("i64", INT64_MIN);
    m.AddBool("b", true);
    m.AddBool("b", false);
    m.AddFloat("f", FLT_MIN);
    m.AddDouble("d", -DBL_MAX);
    // The address is never dereferenced; only its bits have to come back.
    m.AddPointer("p", reinterpret_cast<const void*>(uintptr_t(0x1234)));
    m.AddMessage("m", &inner);
    // The length is passed because the data begins with a NUL. The last argument becomes the
    // fixed-size flag that ExpectEveryType reads through GetInfo.
    m.AddData("raw", B_RAW_TYPE, "\0\xff\x7f", 3, false);
    // An empty name is a valid name and counts as a field of its own.
    m.AddData("", 'USER', "x", 1, true);
    return m;
}

// Returns void so that ASSERT can be used. A failed ASSERT leaves only this helper; the calling
// test goes on.
void ExpectEveryType(const BMessage& m) {
    EXPECT_EQ(uint32('full'), m.what);
    // Names are counted, not values: the sample has 16 values under 13 names.
    EXPECT_EQ(13, m.CountNames(B_ANY_TYPE));
    EXPECT_STREQ("first", m.FindString("s", 0));
    // An empty string must come back as a string, not as the null pointer that FindString returns
    // when there is no value.
    EXPECT_STREQ("", m.FindString("s", 1));
    int8 i8;
    int16 i16;
    int32 i32;
    uint32 u32;
    int64 i64;
    bool b;
    float f;
    double d;
    void* p;
    ASSERT_EQ(B_OK, m.FindInt8("i8", 0, &i8));
    EXPECT_EQ(-128, i8);
    ASSERT_EQ(B_OK, m.FindInt16("i16", 0, &i16));
    EXPECT_EQ(-32768, i16);
    ASSERT_EQ(B_OK, m.FindInt32("i32", 1, &i32));
    EXPECT_EQ(INT32_MAX, i32);
    // Without an index the first value is read, here the minimum; index 1 above gave the maximum.
    EXPECT_EQ(INT32_MIN, m.FindInt32("i32"));
    ASSERT_EQ(B_OK, m.FindUInt32("u32", 0, &u32));
    EXPECT_EQ(0xFFFFFFFFu, u32);
    ASSERT_EQ(B_OK, m.FindInt64("i64", &i64));
    EXPECT_EQ(INT64_MIN, i64);
    ASSERT_EQ(B_OK, m.FindBool("b", 1, &b));
    EXPECT_FALSE(b);
    EXPECT_TRUE(m.FindBool("b"));
    ASSERT_EQ(B_OK, m.FindFloat("f", 0, &f));
    EXPECT_EQ(FLT_MIN, f);
    ASSERT_EQ(B_OK, m.FindDouble("d", 0, &d));
    EXPECT_EQ(-DBL_MAX, d);
    ASSERT_EQ(B_OK, m.FindPointer("p", &p));
    EXPECT_EQ(reinterpret_cast<void*>(uintptr_t(0x1234)), p);
    BMessage inner;
    ASSERT_EQ(B_OK, m.FindMessage("m", &inner));
    EXPECT_EQ(uint32('innr'), inner.what);
    EXPECT_STREQ("inside", inner.FindString("name"));
    const void* data;
    ssize_t size;
    ASSERT_EQ(B_OK, m.FindData("raw", B_RAW_TYPE, &data, &size));
    EXPECT_EQ(std::string("\0\xff\x7f", 3), std::string(static_cast<const char*>(data), 3));
    // Starts as the opposite of the expected answer, so the check passes only if GetInfo writes to
    // it. The second call relies on the false left by the first.
    bool fixed = true;
    ASSERT_EQ(B_OK, m.GetInfo("raw", nullptr, &fixed));
    EXPECT_FALSE(fixed);
    ASSERT_EQ(B_OK, m.GetInfo("", nullptr, &fixed));
    EXPECT_TRUE(fixed);
}

TEST(MessageFlattenTest, EveryTypeSurvivesTheRoundTrip) {
    const BMessage original = EveryType();
    // Checked before flattening, so that a fault in adding or finding is not mistaken for one in
    // the byte form.
    ExpectEveryType(original);
    const std::string flat = FlatOf(original);

    BMessage sized;
    ASSERT_EQ(B_OK, sized.Unflatten(flat.data(), static_cast<ssize_t>(flat.size())));
    ExpectEveryType(sized);
    // Flattening what was read gives identical bytes, so field order and flags survive as well as
    // values.
    EXPECT_EQ(flat, FlatOf(sized));
    EXPECT_EQ(original.ToString(), sized.ToString());

    // Without a length, the end of the message has to come from the size stated in its header.
    BMessage unsized;
    ASSERT_EQ(B_OK, unsized.Unflatten(flat.data()));
    ExpectEveryType(unsized);

    // Through a stream, with bytes after the message left unread.
    BMallocIO io;
    ssize_t written = 0;
    ASSERT_EQ(B_OK, original.Flatten(&io, &written));
    EXPECT_EQ(static_cast<ssize_t>(flat.size()), written);
    io.Write("tail", 4);
    // Writing left the position at the end, so the stream is rewound before reading.
    io.Seek(0, SEEK_SET);
    BMessage streamed;
    ASSERT_EQ(B_OK, streamed.Unflatten(&io));
    ExpectEveryType(streamed);
    EXPECT_EQ(written, io.Position());
}

TEST(MessageFlattenTest, FlattenRefusesAShortBuffer) {
    const BMessage m = EveryType();
    // One byte too few is the closest miss; a check that is off by one would let it through.
    std::string buffer(static_cast<size_t>(m.FlattenedSize()) - 1, '\0');
    EXPECT_EQ(B_BAD_VALUE, m.Flatten(buffer.data(), static_cast<ssize_t>(buffer.size())));
    EXPECT_EQ(B_BAD_VALUE, m.Flatten(static_cast<char*>(nullptr), 100));

    // Eight bytes cannot hold even the 16-byte header, so writing to the stream must fail.
    char small[8];
    BMemoryIO io(small, sizeof small);
    EXPECT_NE(B_OK, m.Flatten(&io));
}

TEST(MessageFlattenTest, EveryTruncationIsRefused) {
    const std::string flat = FlatOf(EveryType());
    // Covers each proper prefix, from no bytes at all to all but the last one.
    for (size_t length = 0; length < flat.size(); length++) {
        BMessage m('keep');
        m.AddInt32("kept", 1);
        EXPECT_EQ(B_BAD_DATA, m.Unflatten(flat.data(), static_cast<ssize_t>(length)))
            << "length " << length;
        // A failed Unflatten leaves the message as it was.
        EXPECT_EQ(uint32('keep'), m.what);
        EXPECT_EQ(1, m.FindInt32("kept"));

        BMemoryIO io(static_cast<const void*>(flat.data()), length);
        EXPECT_EQ(B_BAD_DATA, m.Unflatten(&io)) << "stream length " << length;
    }
}

TEST(MessageFlattenTest, EverySingleByteCorruptionIsSafe) {
    const std::string flat = FlatOf(EveryType());
    for (size_t at = 0; at < flat.size(); at++) {
        // Flips the lowest bit, the highest bit or all bits. No mask is zero, so the byte really
        // changes.
        for (unsigned char mask : {0x01, 0x80, 0xFF}) {
            std::string garbled = flat;
            garbled[at] = static_cast<char>(garbled[at] ^ mask);
            BMessage m;
            status_t status = m.Unflatten(garbled.data(), static_cast<ssize_t>(garbled.size()));
            if (status == B_OK) {
                // Whatever is accepted is a well-formed message that flattens to the same bytes.
                EXPECT_EQ(garbled.substr(0, static_cast<size_t>(m.FlattenedSize())), FlatOf(m));
                m.ToString();
            } else {
                EXPECT_EQ(B_BAD_DATA, status) << "byte " << at;
            }
        }
    }
}

// Builds flattened bytes by hand, so that each malformation can be aimed at one rule.
class Raw {
  public:
    Raw& U8(uint8 v) {
        fBytes.push_back(static_cast<char>(v));
        return *this;
    }
    // Writes the lowest byte first: 17 becomes 11 00 00 00 in hexadecimal.
    Raw& U32(uint32 v) {
        for (int i = 0; i < 4; i++)
            U8(static_cast<uint8>(v >> (8 * i)));
        return *this;
    }
    Raw& Text(const std::string& s) {
        fBytes += s;
        return *this;
    }
    // The header: magic, total size (patched by Done unless given), what, field count.
    Raw& Header(uint32 fieldCount, uint32 size = 0) {
        // Zero means "not given", so a stated size of zero cannot be made through Header.
        fSizeGiven = size != 0;
        return U32(0x47534D51).U32(size).U32('test').U32(fieldCount);
    }
    // The name is preceded by its length and has no NUL after it. valueCount is only written down;
    // the caller must append as many Value calls, unless the mismatch is the point of the case.
    Raw& Field(type_code type, const std::string& name, uint32 valueCount, uint8 flags = 1) {
        return U32(type).U8(flags).U32(static_cast<uint32>(name.size())).Text(name).U32(valueCount);
    }
    Raw& Value(const std::string& bytes) {
        return U32(static_cast<uint32>(bytes.size())).Text(bytes);
    }
    // Patches a copy, so fBytes stays as built. The size goes into bytes 4 to 7, lowest byte
    // first, and counts the header too: one int32 field named "n" with one value takes 16 + 14 + 8
    // = 38 bytes.
    std::string Done() {
        std::string out = fBytes;
        if (!fSizeGiven && out.size() >= 8) {
            uint32 size = static_cast<uint32>(out.size());
            for (int i = 0; i < 4; i++)
                out[4 + static_cast<size_t>(i)] = static_cast<char>(size >> (8 * i));
        }
        return out;
    }

  private:
    std::string fBytes;
    bool fSizeGiven = false;
};

// Copies the value in the byte order of the host.
std::string Int32Bytes(int32 v) {
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

TEST(MessageFlattenTest, HandMadeBuffers) {
    struct Case {
        const char* what;
        std::string bytes;
        status_t expected;
    };
    // Each round wraps the previous bytes as the single value of a new message, giving 40 levels
    // around an empty one. Done runs each time, so all the stated sizes are right and only the
    // depth can be refused.
    std::string deep = Raw().Header(0).Done();
    for (int i = 0; i < 40; i++)
        deep = Raw().Header(1).Field(B_MESSAGE_TYPE, "m", 1, 0).Value(deep).Done();
    std::string shallow = Raw().Header(0).Done();
    for (int i = 0; i < 5; i++)
        shallow = Raw().Header(1).Field(B_MESSAGE_TYPE, "m", 1, 0).Value(shallow).Done();

    // Apart from the two size cases, Done fills in the true length, so each buffer gets past the
    // size check and fails on the rule it names. "Bytes left over", for example, states 20 bytes,
    // but its zero fields end at byte 16.
    const Case cases[] = {
        {"well formed", Raw().Header(1).Field(B_INT32_TYPE, "n", 1).Value(Int32Bytes(9)).Done(),
         B_OK},
        {"empty message", Raw().Header(0).Done(), B_OK},
        {"nested five deep", shallow, B_OK},
        {"bad magic", Raw().U32(0x12345678).U32(16).U32(0).U32(0).Done(), B_BAD_DATA},
        {"size below header", Raw().Header(0, 8).Done(), B_BAD_DATA},
        {"size past the buffer", Raw().Header(0, 17).Done(), B_BAD_DATA},
        {"huge field count", Raw().Header(0xFFFFFFFF).Done(), B_BAD_DATA},
        {"huge name length",
         Raw().Header(1).U32(B_INT32_TYPE).U8(1).U32(0xFFFFFFF0).Text("n").Done(), B_BAD_DATA},
        {"huge value count", Raw().Header(1).Field(B_INT32_TYPE, "n", 0x7FFFFFFF).Done(),
         B_BAD_DATA},
        {"huge value length",
         Raw().Header(1).Field(B_RAW_TYPE, "r", 1, 0).U32(0xFFFFFFFF).Text("abc").Done(),
         B_BAD_DATA},
        {"no values", Raw().Header(1).Field(B_INT32_TYPE, "n", 0).Done(), B_BAD_DATA},
        {"unknown flags", Raw().Header(1).Field(B_RAW_TYPE, "r", 1, 0x42).Value("x").Done(),
         B_BAD_DATA},
        {"duplicate name",
         Raw()
             .Header(2)
             .Field(B_INT32_TYPE, "n", 1)
             .Value(Int32Bytes(1))
             .Field(B_STRING_TYPE, "n", 1, 0)
             .Value(std::string("s\0", 2))
             .Done(),
         B_BAD_DATA},
        {"name with a NUL",
         Raw().Header(1).Field(B_INT32_TYPE, std::string("a\0b", 3), 1).Value(Int32Bytes(1)).Done(),
         B_BAD_DATA},
        {"int32 of 3 bytes", Raw().Header(1).Field(B_INT32_TYPE, "n", 1).Value("abc").Done(),
         B_BAD_DATA},
        {"string without NUL", Raw().Header(1).Field(B_STRING_TYPE, "s", 1, 0).Value("abc").Done(),
         B_BAD_DATA},
        {"bool of 2", Raw().Header(1).Field(B_BOOL_TYPE, "b", 1).Value("\x02").Done(), B_BAD_DATA},
        {"garbage nested message",
         Raw().Header(1).Field(B_MESSAGE_TYPE, "m", 1, 0).Value("not a message").Done(),
         B_BAD_DATA},
        {"nesting too deep", deep, B_BAD_DATA},
        {"bytes left over inside the stated size", Raw().Header(0).Text("junk").Done(), B_BAD_DATA},
    };
    for (const Case& c : cases) {
        BMessage m;
        EXPECT_EQ(c.expected, m.Unflatten(c.bytes.data(), static_cast<ssize_t>(c.bytes.size())))
            << c.what;
    }
    BMessage m;
    // A null source is a mistake of the caller and gives B_BAD_VALUE, unlike the B_BAD_DATA for
    // malformed bytes. The casts choose between the overloads.
    EXPECT_EQ(B_BAD_VALUE, m.Unflatten(nullptr, 10));
    EXPECT_EQ(B_BAD_VALUE, m.Unflatten(static_cast<const char*>(nullptr)));
    EXPECT_EQ(B_BAD_VALUE, m.Unflatten(static_cast<BDataIO*>(nullptr)));
}

TEST(MessageFlattenTest, StreamNeverTrustsTheStatedSize) {
    // A header that claims 4 GiB over a stream of a few bytes fails without a large allocation.
    const std::string bytes = Raw().Header(0, 0xFFFFFFFF).Done();
    // The stream holds just the 16 bytes of the header. Because a size was given, Done leaves it
    // alone.
    BMemoryIO io(static_cast<const void*>(bytes.data()), bytes.size());
    BMessage m;
    EXPECT_EQ(B_BAD_DATA, m.Unflatten(&io));
}

} // namespace

namespace {

TEST(MessageFlattenTest, NestingIsRefusedBeforeItBecomesUnreadable) {
    BMessage current('leaf');
    current.AddInt32("level", 0);
    int32 level = 1;
    // Wraps the message once more per round until AddMessage refuses. The bound of 64 only ends
    // the loop if no refusal comes, and the check after it then fails.
    for (; level < 64; level++) {
        BMessage holder('hold');
        holder.AddInt32("level", level);
        if (holder.AddMessage("inner", &current) != B_OK)
            break;
        current = holder;
    }
    EXPECT_LT(level, 64);
    // The deepest message that could be built still comes back whole.
    std::string flat(static_cast<size_t>(current.FlattenedSize()), '\0');
    ASSERT_EQ(B_OK, current.Flatten(flat.data(), static_cast<ssize_t>(flat.size())));
    BMessage back;
    ASSERT_EQ(B_OK, back.Unflatten(flat.data(), static_cast<ssize_t>(flat.size())));
    int32 depth = 0;
    // Unwraps one level per round, counting the steps down to the message without "inner".
    BMessage walk = back;
    while (walk.HasMessage("inner")) {
        BMessage next;
        ASSERT_EQ(B_OK, walk.FindMessage("inner", &next));
        walk = next;
        depth++;
    }
    // The holder numbered level was refused, so level - 1 holders surround the leaf: a refusal at
    // 5 would leave 4. Finding 0 in "level" shows that the walk ended at the leaf.
    EXPECT_EQ(level - 1, depth);
    EXPECT_EQ(0, walk.FindInt32("level"));
}

} // namespace
