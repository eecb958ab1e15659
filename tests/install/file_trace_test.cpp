// The trace that the install tests judge "nothing written outside" by: that it sees every
// kind of change, and reads strace's lines right.
#include <algorithm>

#include <gtest/gtest.h>

#include "tests/install/file_trace.h"

namespace {

using quilltest::FileTrace;

// Gives the parser single lines with "/w" as the working folder and compares what it adds, order
// included. Relative names are joined to the descriptor's folder where there is one: 4</w/y> with
// "c" gives /w/y/c, while mkdir("x") gives /w/x. Failed calls must add nothing.
TEST(FileTrace, ReadsEachFormOfCall) {
    struct Case {
        const char* line;
        std::vector<std::string> written;
        std::vector<std::string> opened;
    } cases[] = {
        {"openat(AT_FDCWD</w>, \"x/b\", O_WRONLY|O_CREAT|O_TRUNC, 0666) = 3</w/x/b>",
         {"/w/x/b"},
         {"/w/x/b"}},
        {"openat(AT_FDCWD</w>, \"/etc/hostname\", O_RDONLY|O_CLOEXEC) = 3</etc/hostname>",
         {},
         {"/etc/hostname"}},
        {"openat(AT_FDCWD</w>, \"gone\", O_RDONLY) = -1 ENOENT (No such file or directory)",
         {},
         {}},
        {"mkdir(\"x\", 0777)                  = 0", {"/w/x"}, {}},
        {"mkdir(\"/tmp\", 0700)               = -1 EEXIST (File exists)", {}, {}},
        {"renameat2(AT_FDCWD</w>, \"x/b\", 4</w/y>, \"c\", RENAME_NOREPLACE) = 0",
         {"/w/x/b", "/w/y/c"},
         {}},
        {"unlinkat(3</w/x>, \"\\303\\251\", 0) = 0", {"/w/x/\xc3\xa9"}, {}},
        {"setxattr(\"/a/f\", \"user.MAIL:subject\", \"CSTR\\x68i\\0\", 7, 0) = 0", {"/a/f"}, {}},
        {"fsetxattr(5</a/g>, \"user.a\", \"1\", 1, 0) = 0", {"/a/g"}, {}},
        {"utimensat(6</a/h>, NULL, [UTIME_NOW, UTIME_NOW], 0) = 0", {"/a/h"}, {}},
        {"symlinkat(\"/target\", AT_FDCWD</w>, \"link\") = 0", {"/w/link"}, {}},
        {"link(\"/a/one\", \"/b/two\") = 0", {"/b/two"}, {}},
        {"linkat(AT_FDCWD</w>, \"/proc/self/fd/6\", 7</a>, \"name\", AT_SYMLINK_FOLLOW) = 0",
         {"/a/name"},
         {}},
    };
    for (const Case& c : cases) {
        // A new trace for each case, because the parser appends to what it is given.
        FileTrace trace;
        quilltest::ParseTraceLine(c.line, "/w", &trace);
        EXPECT_TRUE(trace.errors.empty()) << c.line;
        EXPECT_EQ(trace.written, c.written) << c.line;
        EXPECT_EQ(trace.opened, c.opened) << c.line;
    }
}

// Covers the way from strace's command line to the parsed result, with relative paths and with
// tools that the shell starts as processes of their own.
TEST(FileTrace, SeesWhatAProgramAndItsChildrenChange) {
    quilltest::TempDir root;
    quilltest::RunOptions options;
    options.workDir = root.path();
    FileTrace trace;
    quilltest::RunResult result = quilltest::RunTraced(
        {"/bin/sh", "-c", "mkdir d && echo x > d/f && mv d/f d/g && rm d/g && rmdir d"}, options,
        root / "traces", &trace);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(trace.errors.empty()) << trace.errors[0];
    std::string d = root / "d";
    // Looks each path up instead of comparing lists: the tools may touch more than these, and the
    // order depends on how the per-process trace files are listed.
    for (const std::string& path : {d, d + "/f", d + "/g"})
        EXPECT_NE(std::find(trace.written.begin(), trace.written.end(), path), trace.written.end())
            << path;
}

} // namespace
