// What the programs print for a person carries no control character of a subject, a pattern,
// a chain name or an attribute name: each is shown escaped, on its own line.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include "tests/common/chain_text.h"
#include "tests/common/host_run.h"

namespace {

using quilltest::Contains;
using quilltest::ListDir;
using quilltest::RunResult;
using quilltest::TempDir;

// The subject holds two control characters, ESC (0x1b), which starts a terminal sequence, and BEL
// (0x07). Escaping turns each into a backslash, an x and two hex digits, and leaves the printable
// "[2J" as it is.
const char kMessage[] = "From: Ann <ann@example.org>\nSubject: Hi \x1b[2J there\a\n\nbody\n";
const char kSubjectShown[] = "Hi \\x1b[2J there\\x07";

// The first control character of `text` other than the line feeds that end its lines, or -1.
long ControlAt(const std::string& text) {
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // In UTF-8 the controls U+0080 to U+009F are 0xc2 followed by 0x80 to 0x9f. The mask keeps
        // the top three bits: 0x9b gives 0x80 and counts, 0xa0 (no-break space) stays 0xa0 and
        // does not.
        bool c1 = c == 0xc2 && i + 1 < text.size() &&
                  (static_cast<unsigned char>(text[i + 1]) & 0xe0) == 0x80;
        // Tab and carriage return count too. A line feed passes even when it comes from printed
        // data, so only a case's expected text can show that one was escaped.
        if ((c < 0x20 && c != '\n') || c == 0x7f || c1)
            return static_cast<long>(i);
    }
    return -1;
}

TEST(PrintedText, NoControlCharacterReachesTheTerminal) {
    TempDir root;
    const std::string home = root / "home";
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    quilltest::ChainText("Home\x1b[7m", 1)
        .Inbox("mail/in")
        .Stage("Header Reader")
        .Stage("Rule Sieve")
        .Set("attribute", "Subject")
        .Set("regex", "*\a*")
        .Set("do_what", 4)
        .Set("argument", "")
        .Write(root / "config/chains/home.toml");
    // The command reads the whole message and prints nothing, so what the send case checks is
    // mailchain's own output.
    quilltest::ChainText("Out", 2)
        .Queue("mail/out")
        .ListKey("send_command", {"/bin/sh", "-c", "cat > /dev/null"})
        .Stage("Outbox")
        .Write(root / "config/chains/out.toml");
    quilltest::RunOptions options;
    options.env = quilltest::HostEnv(root.path(), home);
    auto run = [&](const std::string& program, const std::vector<std::string>& args,
                   const std::string& input = "") {
        quilltest::RunOptions with = options;
        with.stdinText = input;
        return quilltest::RunProgram(program, args, with);
    };
    // These two runs prepare the cases: one files the message whose attributes mailattr reads, the
    // other queues the message that the send case reports.
    ASSERT_EQ(run("mailchain", {"deliver", "home"}, kMessage).exitStatus, 0);
    ASSERT_EQ(run("mailchain", {"queue", "Out"}, kMessage).exitStatus, 0);
    std::vector<std::string> inbox = ListDir(home + "/mail/in");
    ASSERT_EQ(inbox.size(), 1u);
    const std::string filed = home + "/mail/in/" + inbox[0];
    // Printed raw, the line feed in this name would start a second line that looks like a genuine
    // MAIL:status attribute.
    const char kForged[] = "user.forged\nMAIL:status";
    // The length is explicit because the value ends in a NUL: 4 bytes "CSTR", 4 bytes "Sent" and
    // the NUL make 9.
    const std::string value("CSTR"
                            "Sent\0",
                            9);
    ASSERT_EQ(setxattr(filed.c_str(), kForged, value.data(), value.size(), 0), 0);

    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string input;
        std::string shown; // what the output holds instead of the control characters
    };
    const Case cases[] = {
        {"mailchain", {"deliver", "-v", "home"}, kMessage, std::string("filed ") + home},
        {"mailchain", {"deliver", "-v", "home"}, kMessage, kSubjectShown},
        {"mailchain", {"list"}, "", "Home\\x1b[7m (id 1, inbound)"},
        {"mailchain", {"list"}, "", "Match \"Subject\" against \"*\\x07*\""},
        {"mailchain", {"send", "Out"}, "", std::string("sent ") + kSubjectShown},
        {"mailattr", {filed}, "", "forged\\nMAIL:status  CSTR  Sent\n"},
        {"mailattr", {"-n", "no\x1bsuch", filed}, "", "no attribute \"no\\x1bsuch\""},
        {"mailprefs", {"show", "home"}, "", "chain \"Home\\x1b[7m\" (id 1, inbound)"},
        {"mailprefs", {"show", "home", "Rule Sieve"}, "", "text \"*\\x07*\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args[0] + " -> " + c.shown);
        RunResult result = run(c.program, c.args, c.input);
        // The expected text may be on either stream, but each stream is searched for control
        // characters by itself.
        EXPECT_TRUE(Contains(result.out + result.err, c.shown)) << result.out << result.err;
        EXPECT_EQ(ControlAt(result.out), -1) << result.out;
        EXPECT_EQ(ControlAt(result.err), -1) << result.err;
    }
}

} // namespace
