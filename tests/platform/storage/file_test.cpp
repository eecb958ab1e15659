// BFile: open modes, failures with their real reasons, and the stream operations.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/storage/directory.h"
#include "platform/storage/file.h"
#include "tests/common/testing.h"

namespace {

using quilltest::ReadFile;
using quilltest::TempDir;
using quilltest::WriteFile;

TEST(FileOpen, ModesMapToTheirOpenFlags) {
    TempDir dir;
    std::string existing = dir / "existing";
    WriteFile(existing, "old text");
    // One row for each open: the mode, the status it must give, and the access the object then
    // reports. A failed open must report neither readable nor writable.
    struct Case {
        const char* name;
        uint32 mode;
        status_t status;
        std::string contentAfter; // of the file once opened
        bool readable, writable;
    } cases[] = {
        {"existing", B_READ_ONLY, B_OK, "old text", true, false},
        {"existing", B_WRITE_ONLY, B_OK, "old text", false, true},
        {"existing", B_READ_WRITE | B_ERASE_FILE, B_OK, "", true, true},
        {"existing", B_READ_WRITE | B_CREATE_FILE, B_OK, "old text", true, true},
        {"existing", B_READ_WRITE | B_CREATE_FILE | B_FAIL_IF_EXISTS, B_FILE_EXISTS, "old text",
         false, false},
        {"fresh1", B_READ_WRITE | B_CREATE_FILE | B_FAIL_IF_EXISTS, B_OK, "", true, true},
        {"fresh2", B_WRITE_ONLY | B_CREATE_FILE, B_OK, "", false, true},
        {"fresh3", B_READ_ONLY, B_ENTRY_NOT_FOUND, "", false, false},
        {"existing", B_ACCESS_MODE_MASK, B_BAD_VALUE, "old text", false, false},
    };
    for (const Case& c : cases) {
        std::string path = dir / c.name;
        // Written anew before each row on this name, because the B_ERASE_FILE row empties the
        // file. The fresh names are left alone, since their rows depend on the file not being
        // there.
        if (std::string(c.name) == "existing")
            WriteFile(path, "old text");
        BFile file(path.c_str(), c.mode);
        EXPECT_EQ(file.InitCheck(), c.status) << c.name << " mode " << std::hex << c.mode;
        EXPECT_EQ(file.IsReadable(), c.readable) << c.name << " mode " << std::hex << c.mode;
        EXPECT_EQ(file.IsWritable(), c.writable) << c.name << " mode " << std::hex << c.mode;
        // The content is read while the BFile is still open, so it shows what opening alone did.
        // Rows with other statuses skip this; fresh3, for one, leaves no file to read.
        if (c.status == B_OK || c.status == B_FILE_EXISTS) {
            EXPECT_EQ(ReadFile(path), c.contentAfter) << c.name;
        }
    }
    // Pins the number itself. The literal is above the largest positive 32-bit int, hence the cast
    // before comparing.
    EXPECT_EQ(B_FILE_EXISTS, static_cast<status_t>(0x80006002));
}

TEST(FileOpen, FailuresCarryTheRealReason) {
    TempDir dir;
    WriteFile(dir / "plain", "x");
    // A path through a regular file: ENOTDIR, for root as for anyone.
    BFile under((dir / "plain/child").c_str(), B_READ_WRITE | B_CREATE_FILE);
    EXPECT_EQ(errno_from_status(under.InitCheck()), ENOTDIR);
    EXPECT_STREQ(status_text(under.InitCheck()), "Not a directory");

    // A directory is not a file, even for reading.
    BFile directory(dir.path().c_str(), B_READ_ONLY);
    EXPECT_EQ(errno_from_status(directory.InitCheck()), EISDIR);

    // The stream of a file that failed to open reports that failure.
    char buffer[4];
    // Read and Write return either a byte count or a status in the same value, so the open failure
    // comes back where the count would be.
    EXPECT_EQ(under.Read(buffer, sizeof buffer), under.InitCheck());
    EXPECT_EQ(under.Write("x", 1), under.InitCheck());
    // A BFile that was never given a path has no open failure to repeat and answers B_NO_INIT
    // instead.
    BFile never;
    EXPECT_EQ(never.Read(buffer, sizeof buffer), B_NO_INIT);
}

TEST(FileOpen, PermissionDeniedReadsAsSuch) {
    TempDir dir;
    std::string path = dir / "locked";
    WriteFile(path, "x");
    // The directory must be open to other users. Otherwise the refusal could come from the
    // directory, and the test would pass without the file's own mode 0 being tried.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    // Gives a plain bool so that the same check can run in this process or in the child, which can
    // hand back only an exit code.
    auto check = [&] {
        BFile file(path.c_str(), B_READ_ONLY);
        return file.InitCheck() == B_PERMISSION_DENIED &&
               strcmp(status_text(file.InitCheck()), "Permission denied") == 0;
    };
    if (geteuid() != 0) {
        EXPECT_TRUE(check());
        return;
    }
    // Root is never refused: ask as an unprivileged user in a child process.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once setuid has given up root, the process may no longer change
        // its group.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        // _exit ends the child at once, without running the destructor of its copy of dir or the
        // exit handlers inherited from the test program.
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit code 2 means the child could not change its user, so nothing was tested; 0 is a correct
    // refusal and 1 a wrong result.
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "cannot become an unprivileged user";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FileOpen, RelativeToADirectory) {
    TempDir dir;
    BDirectory directory(dir.path().c_str());
    ASSERT_EQ(directory.InitCheck(), B_OK);
    BFile file(&directory, "msg", B_READ_WRITE | B_CREATE_FILE | B_FAIL_IF_EXISTS);
    ASSERT_EQ(file.InitCheck(), B_OK);
    EXPECT_EQ(std::string(file.PathName()), dir / "msg");
    ASSERT_EQ(file.Write("text", 4), 4);
    EXPECT_EQ(ReadFile(dir / "msg"), "text");

    // The second exclusive create must fail, yet PathName still names the file that was asked for.
    BFile again(&directory, "msg", B_READ_WRITE | B_CREATE_FILE | B_FAIL_IF_EXISTS);
    EXPECT_EQ(again.InitCheck(), B_FILE_EXISTS);
    EXPECT_EQ(std::string(again.PathName()), dir / "msg");

    BDirectory unset;
    // A directory that was never set passes its own B_NO_INIT on to the file.
    BFile noDir(&unset, "msg", B_READ_ONLY);
    EXPECT_EQ(noDir.InitCheck(), B_NO_INIT);
}

TEST(FileStream, ReadWriteSeekAndSize) {
    TempDir dir;
    std::string path = dir / "f";
    BFile file(path.c_str(), B_READ_WRITE | B_CREATE_FILE);
    ASSERT_EQ(file.InitCheck(), B_OK);
    ASSERT_EQ(file.Write("hello world", 11), 11);
    EXPECT_EQ(file.Position(), 11);
    EXPECT_EQ(file.Seek(6, SEEK_SET), 6);
    char buffer[16] = {};
    // From position 6 of 11 bytes five remain, so a request for 16 returns 5, and the next one
    // returns 0 for the end of the file. The zeroed buffer supplies the terminator for the string
    // comparison.
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "world");
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0);

    // The positional calls leave the position alone.
    EXPECT_EQ(file.WriteAt(0, "J", 1), 1);
    EXPECT_EQ(file.ReadAt(0, buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), "Jello");
    EXPECT_EQ(file.Position(), 11);
    // Five back from the end of 11 bytes is 6.
    EXPECT_EQ(file.Seek(-5, SEEK_END), 6);
    EXPECT_EQ(file.Seek(0, 99), B_BAD_VALUE);

    off_t size = 0;
    ASSERT_EQ(file.SetSize(5), B_OK);
    ASSERT_EQ(file.GetSize(&size), B_OK);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(ReadFile(path), "Jello");

    // Writing past the end leaves a hole of zeros.
    EXPECT_EQ(file.WriteAt(7, "!", 1), 1);
    // The file has 5 bytes and the write lands at 7, so bytes 5 and 6 become zeros and the size 8.
    // The explicit length keeps the expected string from ending at its first NUL.
    EXPECT_EQ(ReadFile(path), std::string("Jello\0\0!", 8));
}

TEST(FileStream, OpenAtEndStartsAtTheEndWithoutForcingAppends) {
    TempDir dir;
    std::string path = dir / "f";
    WriteFile(path, "abc");
    BFile file(path.c_str(), B_READ_WRITE | B_OPEN_AT_END);
    ASSERT_EQ(file.InitCheck(), B_OK);
    EXPECT_EQ(file.Position(), 3);
    ASSERT_EQ(file.Write("d", 1), 1);
    // Tells a start at the end from a true append mode: under O_APPEND, Linux adds even positioned
    // writes at the end, which would give "abcdA" here.
    ASSERT_EQ(file.WriteAt(0, "A", 1), 1);
    EXPECT_EQ(ReadFile(path), "Abcd");
}

TEST(FileStream, WritingToAReadOnlyFileFails) {
    TempDir dir;
    std::string path = dir / "f";
    WriteFile(path, "abc");
    BFile file(path.c_str(), B_READ_ONLY);
    ASSERT_EQ(file.InitCheck(), B_OK);
    // The open itself succeeds and only the write is refused, with the system's EBADF. The cast
    // turns the byte-count type back into a status.
    EXPECT_EQ(errno_from_status(static_cast<status_t>(file.Write("x", 1))), EBADF);
    EXPECT_EQ(ReadFile(path), "abc");
}

} // namespace
