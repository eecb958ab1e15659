/*
 * Checks the user log when it is kept in a file: where the file lies, the form of its lines, its
 * permissions and how it is rotated. The fixture points the environment at a temporary folder, so
 * user_log, user_log_file and user_log_stream work on a path that the test can read back. The
 * rotation and failure tests call append_log_line directly with a path and a small limit of their
 * own. Since the path comes from environment variables, these must be set before the log is used.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "platform/app/user_log.h"
#include "tests/common/testing.h"

namespace {

using quilltest::ReadFile;
using quilltest::SplitLines;

class UserLog : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("QUILLMAIL_LOG", "file", 1);
        setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_STATE_HOME");
        // HOME is put back because one test redirects it into the temporary folder, which is gone
        // afterwards.
        setenv("HOME", home.c_str(), 1);
    }

    quilltest::TempDir dir;
    // Read when the fixture is constructed, before a test can change HOME. The fallback is needed
    // because a std::string cannot be built from a null pointer.
    std::string home = getenv("HOME") ? getenv("HOME") : "/";
};

TEST_F(UserLog, LinesGoToAPrivateFileUnderTheStateFolder) {
    const std::string path = dir / "state/quillmail/deliveries.log";
    EXPECT_FALSE(user_log_to_journal());
    EXPECT_EQ(user_log_file(), path);
    ASSERT_EQ(user_log(LogPriority::kNotice, "first"), B_OK);
    ASSERT_EQ(user_log(LogPriority::kWarning, "two\nlines\tin one"), B_OK);

    std::vector<std::string> lines = SplitLines(ReadFile(path));
    ASSERT_EQ(lines.size(), 2u);
    // A line starts with local time and its numeric UTC offset, then the program name, the process
    // id in brackets and a colon. The newline and the tab of the second message must each have
    // become one space, or it would not match as a single line.
    const std::string prefix = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4} )" +
                               std::string(program_invocation_short_name) + R"(\[)" +
                               std::to_string(getpid()) + R"(\]: )";
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(prefix + "first"))) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(prefix + "two lines in one"))) << lines[1];
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask leaves only the permission bits, since st_mode also holds the file type.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((dir / "state/quillmail").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(UserLog, WithoutAnAbsoluteStateFolderTheLogIsUnderHome) {
    setenv("HOME", (dir / "home").c_str(), 1);
    // An empty value and a relative one are both treated like an unset variable: the path falls
    // back to .local/state under HOME.
    for (const char* state : {"", "relative/state"}) {
        setenv("XDG_STATE_HOME", state, 1);
        EXPECT_EQ(user_log_file(), dir / "home/.local/state/quillmail/deliveries.log") << state;
    }
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(user_log_file(), dir / "home/.local/state/quillmail/deliveries.log");
    ASSERT_EQ(user_log(LogPriority::kInfo, "at home"), B_OK);
    EXPECT_TRUE(ReadFile(user_log_file()).ends_with("]: at home\n"));
}

// Past its limit the file becomes the one older file, replacing the one before.
TEST_F(UserLog, AFullFileIsRotatedToOneOlderFile) {
    const std::string path = dir / "log/deliveries.log";
    const std::string line(40, 'a');
    // Each line is 42 bytes: 40 letters, a digit and a newline. The file holds 0, 42 and 84 bytes
    // before the three writes, all below 100, so the third goes in whole and passes the limit
    // without rotating.
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(append_log_line(path, line + std::to_string(i) + "\n", 100), B_OK);
    EXPECT_EQ(SplitLines(ReadFile(path)).size(), 3u); // 123 bytes: rotated at the next line
    EXPECT_EQ(access((path + ".1").c_str(), F_OK), -1);

    ASSERT_EQ(append_log_line(path, "fourth\n", 100), B_OK);
    EXPECT_EQ(ReadFile(path), "fourth\n");
    EXPECT_EQ(SplitLines(ReadFile(path + ".1")).size(), 3u);

    // The file grows from 7 bytes to 48, 89 and 130. Rotation looks at the size before a write, so
    // it happens only for "last", and the numbered lines in the older file are replaced.
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(append_log_line(path, line + "\n", 100), B_OK);
    ASSERT_EQ(append_log_line(path, "last\n", 100), B_OK);
    EXPECT_EQ(ReadFile(path), "last\n");
    EXPECT_EQ(ReadFile(path + ".1"), "fourth\n" + line + "\n" + line + "\n" + line + "\n");
}

TEST_F(UserLog, AStreamLogsEachLineItIsGiven) {
    FILE* stream = user_log_stream(LogPriority::kWarning);
    ASSERT_NE(stream, nullptr);
    fprintf(stream, "warning: one\nwarning: ");
    // Completes the line begun by the previous call; an entry is made per finished line, not per
    // fprintf. The flush below is needed before reading because stdio may still hold the text in
    // its buffer.
    fprintf(stream, "two\n");
    fflush(stream);
    std::vector<std::string> lines = SplitLines(ReadFile(user_log_file()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with("]: warning: one"));
    EXPECT_TRUE(lines[1].ends_with("]: warning: two"));
}

TEST_F(UserLog, AFolderThatCannotBeMadeIsAnError) {
    // A regular file stands where a folder is needed, so making the folders below it fails
    // whatever rights the user has.
    quilltest::WriteFile(dir / "file", "in the way");
    EXPECT_NE(append_log_line(dir / "file/quillmail/deliveries.log", "x\n", 100), B_OK);
}

} // namespace
