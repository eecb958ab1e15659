/*
 * Checks the two in-memory streams. BMemoryIO works directly on a buffer the caller owns and can
 * never grow past it, while BMallocIO has its own storage that grows as needed. Both share one
 * seek test, since positions must behave alike: Read and Write move the position, ReadAt and
 * WriteAt do not.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/support/data_io.h"

namespace {

TEST(MemoryIOTest, ConstBufferIsReadOnly) {
    const char text[] = "read me";
    // The length 7 leaves out the terminator.
    BMemoryIO io(static_cast<const void*>(text), 7);
    EXPECT_EQ(B_NOT_ALLOWED, io.Write("x", 1));
    EXPECT_EQ(B_NOT_ALLOWED, io.WriteAt(0, "x", 1));
    EXPECT_EQ(B_NOT_ALLOWED, io.SetSize(2));
    EXPECT_STREQ("read me", text);
    EXPECT_EQ(0, io.Position());

    char buffer[16] = {};
    EXPECT_EQ(4, io.Read(buffer, 4));
    EXPECT_EQ(4, io.Position());
    // Only three bytes are left, so ten asked for give 3, and the next read gives 0.
    EXPECT_EQ(3, io.Read(buffer + 4, 10));
    EXPECT_EQ(7, io.Position());
    EXPECT_EQ(0, io.Read(buffer, 1));
    EXPECT_STREQ("read me", buffer);
    off_t size = -1;
    EXPECT_EQ(B_OK, io.GetSize(&size));
    EXPECT_EQ(7, size);
}

TEST(MemoryIOTest, ReadsTheCallersBytesWithoutCopying) {
    char text[] = "abcdef";
    BMemoryIO io(text, 6);
    // Changed after the stream was made, so reading "Z" proves that it looks at this array.
    text[0] = 'Z';
    char c;
    EXPECT_EQ(1, io.ReadAt(0, &c, 1));
    EXPECT_EQ('Z', c);
    EXPECT_EQ(2, io.WriteAt(4, "XY", 2));
    EXPECT_STREQ("ZbcdXY", text);
}

TEST(MemoryIOTest, WritesNeverGrowPastTheBuffer) {
    char buffer[8];
    memset(buffer, '.', sizeof buffer);
    // The stream gets 6 of the 8 bytes; the last two dots show any write beyond its end.
    BMemoryIO io(buffer, 6);
    // Four bytes fit from position 2, so the count is short. Where none fit, as at 6, the result
    // is an error and not 0.
    EXPECT_EQ(4, io.WriteAt(2, "123456", 6));
    EXPECT_EQ(std::string("..1234.."), std::string(buffer, 8));
    EXPECT_EQ(B_DEVICE_FULL, io.WriteAt(6, "x", 1));
    EXPECT_EQ(B_DEVICE_FULL, io.WriteAt(100, "x", 1));
    EXPECT_EQ(std::string("..1234.."), std::string(buffer, 8));

    // Shrink, then grow back within the buffer; the regained bytes read as zeros.
    EXPECT_EQ(B_OK, io.SetSize(3));
    off_t size;
    io.GetSize(&size);
    EXPECT_EQ(3, size);
    EXPECT_EQ(B_NOT_ALLOWED, io.SetSize(7));
    // The size is 3, so this write clears bytes 3 and 4, which still held "23", before storing at
    // 5.
    EXPECT_EQ(1, io.WriteAt(5, "Q", 1));
    EXPECT_EQ(std::string("..1\0\0Q..", 8), std::string(buffer, 8));
}

// Needs an empty stream at position 0 with room for ten bytes.
template <typename IO> void CheckSeekModes(IO& io) {
    ASSERT_EQ(10, io.Write("0123456789", 10));
    EXPECT_EQ(10, io.Position());
    EXPECT_EQ(3, io.Seek(3, SEEK_SET));
    EXPECT_EQ(5, io.Seek(2, SEEK_CUR));
    EXPECT_EQ(4, io.Seek(-1, SEEK_CUR));
    EXPECT_EQ(8, io.Seek(-2, SEEK_END));
    char two[2];
    EXPECT_EQ(2, io.Read(two, 2));
    EXPECT_EQ(0, memcmp(two, "89", 2));
    EXPECT_EQ(10, io.Position());
    EXPECT_EQ(B_BAD_VALUE, io.Seek(-11, SEEK_END));
    EXPECT_EQ(B_BAD_VALUE, io.Seek(-1, SEEK_SET));
    EXPECT_EQ(B_BAD_VALUE, io.Seek(0, 77));
    // The refused seeks leave the position alone.
    EXPECT_EQ(10, io.Position());
    // Seeking past the end is allowed; reading there gives 0 bytes.
    EXPECT_EQ(12, io.Seek(12, SEEK_SET));
    EXPECT_EQ(0, io.Read(two, 2));
    EXPECT_EQ(B_BAD_VALUE, io.ReadAt(-1, two, 1));
}

TEST(MemoryIOTest, SeekModes) {
    char buffer[10];
    BMemoryIO io(buffer, sizeof buffer);
    CheckSeekModes(io);
}

TEST(MallocIOTest, SeekModes) {
    BMallocIO io;
    CheckSeekModes(io);
}

TEST(MallocIOTest, GrowsAndFillsGaps) {
    BMallocIO io;
    EXPECT_EQ(0u, io.BufferLength());
    // Five zeros fill the gap, and the position stays 0, so the next Write replaces the first
    // three.
    EXPECT_EQ(3, io.WriteAt(5, "abc", 3));
    EXPECT_EQ(std::string("\0\0\0\0\0abc", 8),
              std::string(static_cast<const char*>(io.Buffer()), io.BufferLength()));
    EXPECT_EQ(0, io.Position());
    EXPECT_EQ(3, io.Write("xyz", 3));
    EXPECT_EQ(3, io.Position());
    EXPECT_EQ(std::string("xyz\0\0abc", 8),
              std::string(static_cast<const char*>(io.Buffer()), io.BufferLength()));

    EXPECT_EQ(B_OK, io.SetSize(4));
    off_t size;
    EXPECT_EQ(B_OK, io.GetSize(&size));
    EXPECT_EQ(4, size);
    EXPECT_EQ(B_BAD_VALUE, io.SetSize(-1));
    EXPECT_EQ(B_BAD_VALUE, io.WriteAt(-1, "x", 1));

    std::string big(100000, 'm');
    io.Seek(0, SEEK_END);
    EXPECT_EQ(100000, io.Write(big.data(), big.size()));
    // The 4 bytes kept by SetSize plus 100000.
    EXPECT_EQ(100004u, io.BufferLength());
    char last;
    EXPECT_EQ(1, io.ReadAt(100003, &last, 1));
    EXPECT_EQ('m', last);
}

} // namespace
