// mailchain processes side by side, as cron, a fetcher and a mail transfer agent start them:
// every message filed exactly once, byte for byte, with no false report and counts of its own.
#include <atomic>
#include <filesystem>
#include <regex>
#include <thread>

#include "tests/reliability/mailchain_fixture.h"

namespace {

using quilltest::Contains;
using quilltest::ListDir;
using quilltest::RunResult;
using reliabilitytest::MailchainFixture;
using reliabilitytest::MessageText;

class MailchainConcurrency : public MailchainFixture {
  protected:
    // Chain "Home" with the herald's log line: "N new messages" on standard output.
    void WriteCountingChain() {
        HomeChain().Stage("Arrival Herald").Set("notification_method", 32).Write(ChainFile());
    }

    // The count of the herald's line in a run's output; 0 when there is none.
    static int HeraldCount(const std::string& out) {
        std::smatch match;
        if (!std::regex_search(out, match, std::regex("(\\d+) new messages?")))
            return 0;
        return std::stoi(match[1]);
    }
};

TEST_F(MailchainConcurrency, TwoRunsOverOneFolderFileEachMessageOnce) {
    const int kCount = 300;
    WriteCountingChain();
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        WriteSource(kCount);
        RunResult runs[2];
        std::thread other([&] { runs[1] = Mailchain({"run", "Home", Source()}); });
        runs[0] = Mailchain({"run", "Home", Source()});
        other.join();
        int counted = 0;
        for (const RunResult& run : runs) {
            EXPECT_EQ(run.exitStatus, 0) << run.err;
            EXPECT_FALSE(Contains(run.err, "not filed")) << run.err;
            counted += HeraldCount(run.out);
        }
        EXPECT_EQ(counted, kCount) << runs[0].out << runs[1].out;
        EXPECT_EQ(ListDir(Source()), std::vector<std::string>{});
        EXPECT_EQ(Census({Inbox()}, kCount), EachOnce(kCount));
        std::filesystem::remove_all(Inbox());
    }
}

TEST_F(MailchainConcurrency, DeliveriesBesideARunOverTheSpoolFolder) {
    // The run that the old advice put in cron, over the spool, while mail arrives.
    const int kSenders = 4, kEach = 30;
    HomeChain().Write(ChainFile());
    std::filesystem::create_directories(Spool());
    std::atomic<bool> delivering{true};
    std::vector<RunResult> runs;
    std::thread runner([&] {
        while (delivering) {
            RunResult run = Mailchain({"run", "Home", Spool()});
            if (run.exitStatus != 0 || !run.err.empty())
                runs.push_back(run);
        }
    });
    std::vector<std::vector<RunResult>> delivered(kSenders);
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; s++) {
        senders.emplace_back([&, s] {
            for (int i = 0; i < kEach; i++)
                delivered[s].push_back(
                    Mailchain({"deliver", "Home"}, {}, MessageText(s * kEach + i)));
        });
    }
    for (std::thread& sender : senders)
        sender.join();
    delivering = false;
    runner.join();

    for (const std::vector<RunResult>& results : delivered)
        for (const RunResult& result : results)
            EXPECT_EQ(result.exitStatus, 0) << result.err;
    for (const RunResult& run : runs)
        ADD_FAILURE() << "run over the spool: status " << run.exitStatus << ": " << run.err;
    EXPECT_EQ(Census({Inbox(), Spool()}, kSenders * kEach), EachOnce(kSenders * kEach));
}

} // namespace
