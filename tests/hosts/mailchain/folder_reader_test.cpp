// The folder reader of mailchain run: every visible regular file once, in name order, however
// small the chunk; the other entries reported once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "hosts/mailchain/folder_reader.h"
#include "tests/common/testing.h"

namespace {

using quilltest::TempDir;
using quilltest::WriteFile;

// Goes on from wherever the reader stands, so after an earlier Next call it returns only the
// remaining names.
std::vector<std::string> ReadAll(FolderReader& reader) {
    std::vector<std::string> names;
    std::string name;
    while (reader.Next(&name))
        names.push_back(name);
    return names;
}

TEST(FolderReader, EveryRegularFileOnceInNameOrderAtEveryChunkSize) {
    TempDir dir;
    std::vector<std::string> want;
    for (const char* name : {"b", "a", "c 1", "c", "Z", "a0", "\xc3\xa9t\xc3\xa9", "m"})
        WriteFile(dir.path() + "/" + name, "x");
    WriteFile(dir.path() + "/.hidden", "x");
    mkdir((dir.path() + "/sub").c_str(), 0755);
    ASSERT_EQ(symlink("a", (dir.path() + "/link").c_str()), 0);
    mkfifo((dir.path() + "/pipe").c_str(), 0644);
    // The order is by byte value: "Z" comes before "a", a name before its longer forms ("c", then
    // "c 1"), and the UTF-8 name, starting with 0xc3, comes last.
    const std::vector<std::string> sorted = {"Z", "a",   "a0", "b",
                                             "c", "c 1", "m",  "\xc3\xa9t\xc3\xa9"};
    // Eight files are visible, so 1 needs a chunk for each name, 7 leaves one name over, 8 fits
    // exactly and 100 has room to spare.
    for (size_t chunk : {1, 2, 3, 7, 8, 100}) {
        SCOPED_TRACE(chunk);
        FolderReader reader(chunk);
        std::vector<std::pair<std::string, mode_t>> skipped;
        ASSERT_TRUE(reader.Open(dir.path(), &skipped));
        EXPECT_EQ(ReadAll(reader), sorted);
        // Collected in a map because the order of the skipped entries does not matter. The hidden
        // file must be missing here too: it is neither read nor reported.
        std::map<std::string, bool> others;
        for (const auto& [name, mode] : skipped)
            others[name] = S_ISDIR(mode) || S_ISLNK(mode) || S_ISFIFO(mode);
        EXPECT_EQ(others,
                  (std::map<std::string, bool>{{"link", true}, {"pipe", true}, {"sub", true}}));
    }
}

TEST(FolderReader, FilesThatComeAndGoMeanwhile) {
    TempDir dir;
    for (const char* name : {"1", "2", "3", "4", "5"})
        WriteFile(dir.path() + "/" + name, "x");
    // With chunks of two, the first holds "1" and "2", so "3" has not been taken up when it is
    // removed below.
    FolderReader reader(2);
    ASSERT_TRUE(reader.Open(dir.path(), nullptr));
    std::string name;
    ASSERT_TRUE(reader.Next(&name));
    EXPECT_EQ(name, "1");
    EXPECT_FALSE(reader.Rereading());
    unlink((dir.path() + "/3").c_str()); // gone before its chunk is read
    WriteFile(dir.path() + "/0", "x");   // before the last name given: not given
    WriteFile(dir.path() + "/6", "x");   // after it: given
    std::vector<std::string> rest = ReadAll(reader);
    EXPECT_EQ(rest, (std::vector<std::string>{"2", "4", "5", "6"}));
    EXPECT_TRUE(reader.Rereading());
}

TEST(FolderReader, AFolderThatCannotBeRead) {
    FolderReader reader;
    EXPECT_FALSE(reader.Open("/nonexistent/folder", nullptr));
    // Checked right after Open, before another call can change errno.
    EXPECT_EQ(errno, ENOENT);
    std::string name;
    EXPECT_FALSE(reader.Next(&name));
}

} // namespace
