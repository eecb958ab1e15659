// A temporary root for running mailchain end to end under faults: chain "Home" filing into
// ~/mail/in, a folder of numbered batch messages, and a census of where each message is.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/chain_text.h"
#include "tests/common/host_run.h"
#include "tests/reliability/fault_run.h"

namespace reliabilitytest {

// Batch message `i`: a few hundred bytes, its number in the sender, subject and body.
std::string MessageText(int i);

class MailchainFixture : public ::testing::Test {
  protected:
    std::string Home() const { return fRoot / "home"; }
    std::string Inbox() const { return Home() + "/mail/in"; }
    std::string Spool() const { return fRoot / "data/quillmail/spool"; }
    std::string Source() const { return fRoot / "incoming"; }

    void SetUp() override;

    // Chain "Home": Header Reader, filing into `inbox`; a test adds its stages and writes it to
    // ChainFile().
    static quilltest::ChainText HomeChain(const std::string& inbox = "mail/in");
    std::string ChainFile() const { return fRoot / "config/chains/home.toml"; }
    // Messages 0 to count-1 as files "0000.eml"... of the source folder.
    void WriteSource(int count);

    quilltest::RunResult Mailchain(const std::vector<std::string>& args, const Fault& fault = {},
                                   const std::string& input = "");

    // How often each message text of 0 to count-1 is found in the visible files of `dirs`;
    // a file that is no whole message of the batch fails the test.
    std::map<int, int> Census(const std::vector<std::string>& dirs, int count);
    // Census's map for each of 0 to count-1 found once.
    static std::map<int, int> EachOnce(int count);

    quilltest::TempDir fRoot;
};

} // namespace reliabilitytest
