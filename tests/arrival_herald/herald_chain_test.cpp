// Arrival Herald at the end of a real chain: `mailchain run` over a batch of messages, the
// add-on's log line in the status output and the daemon's own alert for its request.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/common/host_run.h"

namespace {

using quilltest::ListDir;
using quilltest::RunResult;

const char* const kFixtures = QUILL_FIXTURE_DIR "/arrival_herald/incoming";

class HeraldChain : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(mkdir((root / "incoming").c_str(), 0755), 0);
        quilltest::CopyFiles(kFixtures, root / "incoming");
        // "Log Window" (0x20) and "Central Alert" (0x08).
        quilltest::WriteFileIn(root / "config/chains/home.toml", "name = \"Home\"\n"
                                                                 "id = 5\n"
                                                                 "inbox = \"" +
                                                                     root.path() +
                                                                     "/mail/inbox\"\n"
                                                                     "\n"
                                                                     "[[addon]]\n"
                                                                     "name = \"Header Reader\"\n"
                                                                     "\n"
                                                                     "[[addon]]\n"
                                                                     "name = \"Arrival Herald\"\n"
                                                                     "[addon.settings]\n"
                                                                     "notification_method = 40\n");
    }

    RunResult Mailchain(const std::vector<std::string>& args) {
        return quilltest::Mailchain(args, root.path(), root.path());
    }

    quilltest::TempDir root;
};

TEST_F(HeraldChain, EachRunEndsWithTheCountInTheStatusAndTheDaemonsAlert) {
    const RunResult batch = Mailchain({"run", "Home", root / "incoming"});
    ASSERT_EQ(batch.exitStatus, 0) << batch.out << batch.err;
    EXPECT_EQ(ListDir(root / "mail/inbox").size(), 3u);
    EXPECT_EQ(quilltest::SplitLines(batch.out), std::vector<std::string>{"3 new messages"});
    EXPECT_EQ(batch.err, "[Mail Daemon] 3 new messages on Home [OK]\n");

    // A run of its own counts from zero, and one message takes no plural.
    quilltest::WriteFile(root / "incoming/04-late.eml",
                         "From: Dan <dan@example.org>\nSubject: Late\n\nSorry.\n");
    const RunResult single = Mailchain({"run", "Home", root / "incoming/04-late.eml"});
    ASSERT_EQ(single.exitStatus, 0) << single.out << single.err;
    EXPECT_EQ(quilltest::SplitLines(single.out), std::vector<std::string>{"1 new message"});
    EXPECT_EQ(single.err, "[Mail Daemon] 1 new message on Home [OK]\n");
}

} // namespace
