// mailchain run's progress line: on standard error when that is a terminal, cleared before any
// other line goes there, and absent everywhere else.
#include <cerrno>
#include <cstdlib>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/common/chain_text.h"
#include "tests/common/host_run.h"

namespace {

using quilltest::Contains;
using quilltest::TempDir;
using quilltest::WriteFileIn;

// Runs mailchain with `args` in `env` on a terminal of its own (all three standard streams);
// what it wrote there, and its exit status in `status`.
std::string RunOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& env,
                          int* status) {
    std::vector<std::string> argv = {quilltest::BinPath("mailchain")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& arg : argv)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    std::vector<std::string> settings = env;

    int terminal = -1;
    pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        for (std::string& setting : settings)
            putenv(setting.data());
        execv(pointers[0], pointers.data());
        _exit(127);
    }
    std::string written;
    if (pid < 0) {
        *status = -1;
        return written;
    }
    char buffer[4096];
    for (;;) {
        ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got > 0)
            written.append(buffer, (size_t)got);
        else if (got < 0 && errno == EINTR)
            continue;
        else
            break; // EIO once the program and its terminal are gone
    }
    close(terminal);
    int waitStatus = 0;
    waitpid(pid, &waitStatus, 0);
    *status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
    return written;
}

class RunProgressTest : public ::testing::Test {
  protected:
    // The chain "Home" with an Answer Stage that answers `answer`, and 20 messages to run on.
    void WriteChainAndMessages(int64_t answer) {
        quilltest::ChainText("Home", 1)
            .Inbox("mail/in")
            .Stage("Answer Stage")
            .Set("answer", answer)
            .Write(root / "config/chains/home.toml");
        for (int i = 1; i <= 20; i++)
            WriteFileIn(root / ("incoming/" + std::to_string(i)),
                        "From: a@example.org\nSubject: note " + std::to_string(i) + "\n\nhi\n");
    }
    std::vector<std::string> Env() const {
        return quilltest::HostEnv(root.path(), root / "home", CHAIN_TEST_MODULE_DIR);
    }

    TempDir root;
};

TEST_F(RunProgressTest, ATerminalSeesTheCountAndTheRateAndNothingElseDoes) {
    WriteChainAndMessages(0);
    int status = -1;
    const std::string shown = RunOnTerminal({"run", "Home", root / "incoming"}, Env(), &status);
    EXPECT_EQ(status, 0) << shown;
    EXPECT_TRUE(Contains(shown, "\rmailchain: 1/20 messages (5%)")) << shown;
    const size_t last = shown.rfind("\rmailchain: 20/20 messages (100%), ");
    ASSERT_NE(last, std::string::npos) << shown;
    EXPECT_NE(shown.find("/s\x1b[K", last), std::string::npos) << shown;
    EXPECT_EQ(quilltest::ListDir(root / "home/mail/in").size(), 20u);

    // Not on a terminal: not a byte of it.
    WriteChainAndMessages(0);
    quilltest::RunResult piped = quilltest::Mailchain(
        {"run", "Home", root / "incoming"}, root.path(), root / "home", "", CHAIN_TEST_MODULE_DIR);
    EXPECT_EQ(piped.exitStatus, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(quilltest::ListDir(root / "home/mail/in").size(), 40u);
}

TEST_F(RunProgressTest, ALineOnStandardErrorStartsOnAClearedLine) {
    WriteChainAndMessages(-1);
    int status = -1;
    const std::string shown = RunOnTerminal({"run", "Home", root / "incoming"}, Env(), &status);
    EXPECT_EQ(status, 1) << shown;
    EXPECT_TRUE(
        Contains(shown, "\r\x1b[Kmailchain: " + root / "incoming/1" + ": not filed, left in "))
        << shown;
}

} // namespace
