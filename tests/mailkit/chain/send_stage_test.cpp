// The sending stage: what the command receives on its standard input, and how its end
// becomes the message's result.
#include <algorithm>
#include <cstring>
#include <memory>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mailkit/chain/chain_config.h"
#include "mailkit/chain/chain_file.h"
#include "mailkit/chain/send_stage.h"
#include "platform/support/data_io.h"
#include "tests/common/chain_text.h"
#include "tests/common/testing.h"

namespace {

using quilltest::Contains;
using quilltest::ReadFile;
using quilltest::TempDir;

// A stream of `good` bytes of 'x', after which every read fails.
class BreaksAfter : public BPositionIO {
  public:
    explicit BreaksAfter(off_t good) : fGood(good) {}
    ssize_t ReadAt(off_t position, void* buffer, size_t size) override {
        if (position >= fGood)
            return B_IO_ERROR;
        // The difference is positive here, because position is below fGood, so the cast cannot
        // wrap. A read across the limit is cut short before one fails: with fGood 100, 64 bytes
        // asked at 80 give 20, and the next read, at 100, gets B_IO_ERROR.
        size_t n = std::min(size, (size_t)(fGood - position));
        memset(buffer, 'x', n);
        return (ssize_t)n;
    }
    ssize_t WriteAt(off_t, const void*, size_t) override { return B_NOT_ALLOWED; }
    off_t Seek(off_t position, uint32 mode) override {
        // Seeking relative to the end or to the current position is refused, so a caller cannot
        // learn a length from this stream.
        if (mode != SEEK_SET)
            return B_BAD_VALUE;
        return fPosition = position;
    }
    off_t Position() const override { return fPosition; }

  private:
    off_t fGood;
    // Moved by Seek alone; ReadAt works at the position it is given and leaves this one as it is.
    off_t fPosition = 0;
};

// The script travels as one argument of sh -c, so a path inside it needs its own quotes, which the
// callers below add.
std::vector<std::string> Shell(const std::string& script) {
    return {"/bin/sh", "-c", script};
}

TEST(SendStageTest, TheCommandReceivesTheStreamFromItsFirstByteUnchanged) {
    TempDir dir;
    // CR LF line ends, a NUL byte and more than a pipe holds: all arrive as they are stored.
    const char text[] = "Subject: hi\r\nTo: bob@example.net\r\n\r\nline\0one\r\n";
    // The explicit length keeps the NUL inside the text; built from the pointer alone, the string
    // would stop after "line". The minus one drops the literal's own terminator, which leaves 46
    // bytes.
    std::string message(text, sizeof text - 1);
    message += std::string(300000, 'b');
    BMemoryIO io(message.data(), message.size());
    // Offset 17 is the "b" of "bob", after 13 bytes of subject line and the 4 of "To: ". A send
    // that began at the current position would lose those 17 bytes and fail the comparison below.
    io.Seek(17, SEEK_SET);
    std::string reason;
    status_t status = RunSendCommand(Shell("cat > '" + (dir / "got") + "'"), &io, &reason);
    EXPECT_EQ(status, B_OK) << reason;
    EXPECT_EQ(ReadFile(dir / "got"), message);
}

TEST(SendStageTest, HowTheCommandEndsDecidesTheResult) {
    TempDir dir;
    struct Case {
        std::vector<std::string> command;
        bool ok;
        // Matched as a substring, so the signal's description after the open parenthesis may be
        // worded as the system likes. It is not looked at when ok is true.
        std::string reason;
    } cases[] = {
        {Shell("cat >/dev/null; exit 0"), true, ""},
        {Shell("cat >/dev/null; exit 75"), false, "\"/bin/sh\" exited with status 75"},
        {Shell("kill -9 $$"), false, "\"/bin/sh\" was killed by signal 9 ("},
        {{dir / "no-such-sendmail", "-t"},
         false,
         "cannot run \"" + (dir / "no-such-sendmail") + "\": No such file or directory"},
        {{"no-such-sendmail-on-the-path"}, false, "No such file or directory"},
        // Stops reading at once: the unread rest is no failure of ours, and no SIGPIPE ends
        // this process.
        {Shell("exit 0"), true, ""},
    };
    // The body of 1 MiB is more than a pipe takes in by default, so the command that exits without
    // reading does leave bytes that cannot be delivered.
    std::string message = "Subject: hi\n\n" + std::string(1 << 20, 'b');
    for (const Case& c : cases) {
        // A new stream per case, so that no case depends on where the one before stopped reading.
        BMemoryIO io(message.data(), message.size());
        std::string reason;
        status_t status = RunSendCommand(c.command, &io, &reason);
        if (c.ok) {
            EXPECT_EQ(status, B_OK) << c.command.back() << ": " << reason;
        } else {
            EXPECT_LT(status, 0) << c.command.back();
            EXPECT_TRUE(Contains(reason, c.reason)) << c.command.back() << ": " << reason;
        }
    }
}

// The "&&" lets touch run only after cat has seen a normal end of input and succeeded. The file
// "accepted" therefore shows that a command took a broken message for a complete one, which
// closing its input after a read error would bring about.
TEST(SendStageTest, AMessageThatCannotBeReadWholeIsNeverSent) {
    TempDir dir;
    // The command would report success for whatever reaches the end of its input.
    std::vector<std::string> command =
        Shell("cat > '" + (dir / "got") + "' && touch '" + (dir / "accepted") + "'");
    struct Case {
        const char* what;
        off_t good; // bytes readable before the stream breaks; -1: it never breaks
        std::string reason;
    } cases[] = {
        {"empty", -1, "the message is empty"},
        {"breaks at once", 0, "cannot read the message: "},
        {"breaks after a megabyte", 1 << 20, "cannot read the message: "},
    };
    for (const Case& c : cases) {
        // Held through the base class, as the cases need two kinds of stream: one that ends at
        // once and one that fails at the given offset.
        std::unique_ptr<BPositionIO> io;
        if (c.good < 0)
            io = std::make_unique<BMemoryIO>("", 0);
        else
            io = std::make_unique<BreaksAfter>(c.good);
        std::string reason;
        EXPECT_LT(RunSendCommand(command, io.get(), &reason), 0) << c.what;
        EXPECT_TRUE(Contains(reason, c.reason)) << c.what << ": " << reason;
        // Checked apart from the status: a negative result is not enough if the command has
        // already accepted the partial text.
        EXPECT_NE(access((dir / "accepted").c_str(), F_OK), 0) << c.what;
    }
}

TEST(SendStageTest, TheChainNamesItsCommand) {
    // Without the key the default command applies. A list is taken argument by argument, so "a b"
    // stays one argument, and a plain string names a program without arguments.
    struct Case {
        const char* line;
        status_t status;
        std::vector<std::string> command;
    } cases[] = {
        {"", B_OK, {"/usr/sbin/sendmail", "-t", "-oi"}},
        {"send_command = [\"/opt/mta/bin/sendmail\", \"-t\", \"-oi\", \"a b\"]",
         B_OK,
         {"/opt/mta/bin/sendmail", "-t", "-oi", "a b"}},
        {"send_command = \"/usr/bin/msmtp-wrapper\"", B_OK, {"/usr/bin/msmtp-wrapper"}},
        {"send_command = 5", B_BAD_TYPE, {}},
        {"send_command = [\"\", \"-t\"]", B_BAD_VALUE, {}},
    };
    for (const Case& c : cases) {
        std::string text = quilltest::ChainText("Work", 2).Queue("mail/out").Text() + c.line + "\n";
        ChainConfig config;
        std::string error;
        // Parsing has to succeed even for the rows with a bad send_command: the wrong type and the
        // empty program name are reported by ChainSendCommand, not by the parser.
        ASSERT_EQ(ParseChainConfig(text, "work.toml", &config, &error), B_OK) << error;
        std::vector<std::string> command;
        EXPECT_EQ(ChainSendCommand(config, &command, &error), c.status) << c.line;
        if (c.status == B_OK)
            EXPECT_EQ(command, c.command) << c.line;
        else
            EXPECT_TRUE(Contains(error, "\"send_command\"")) << error;
    }
}

} // namespace
