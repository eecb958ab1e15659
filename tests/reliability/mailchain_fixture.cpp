/*
 * Lays out a scratch root, fills a source folder with numbered messages, runs mailchain there
 * under a fault and counts where the messages ended up. Census knows a message only by its exact
 * MessageText, so any changed byte makes a file count as no message.
 */
#include "tests/reliability/mailchain_fixture.h"

#include <cstdio>
#include <sys/stat.h>

namespace reliabilitytest {

using quilltest::ListDir;
using quilltest::ReadFile;
using quilltest::WriteFile;

std::string MessageText(int i) {
    return "From: Sender " + std::to_string(i) + " <s" + std::to_string(i) +
           "@example.org>\nSubject: batch message " + std::to_string(i) +
           "\nDate: Mon, 1 Jan 2001 12:00:00 +0000\n\nbody of message " + std::to_string(i) + "\n" +
           std::string(200, 'b') + "\n";
}

void MailchainFixture::SetUp() {
    // A parent stands before its child, as mkdir makes one level at a time.
    for (const char* dir : {"home", "config", "config/chains", "data", "incoming", "modules"})
        mkdir((fRoot / dir).c_str(), 0755);
}

quilltest::ChainText MailchainFixture::HomeChain(const std::string& inbox) {
    quilltest::ChainText chain("Home", 1);
    chain.Inbox(inbox).Stage("Header Reader");
    return chain;
}

void MailchainFixture::WriteSource(int count) {
    for (int i = 0; i < count; i++) {
        char name[32];
        // Zero padding keeps name order equal to number order up to 9999: 7 gives 0007.eml.
        snprintf(name, sizeof name, "%04d.eml", i);
        WriteFile(Source() + "/" + name, MessageText(i));
    }
}

quilltest::RunResult MailchainFixture::Mailchain(const std::vector<std::string>& args,
                                                 const Fault& fault, const std::string& input) {
    return RunUnder(fault, "mailchain", args,
                    quilltest::HostRunOptions(fRoot.path(), Home(), input, fRoot / "modules"));
}

std::map<int, int> MailchainFixture::Census(const std::vector<std::string>& dirs, int count) {
    std::map<std::string, int> byText;
    for (int i = 0; i < count; i++)
        byText[MessageText(i)] = i;
    std::map<int, int> seen;
    for (const std::string& dir : dirs) {
        for (const std::string& name : ListDir(dir)) {
            // Hidden names, such as the leftovers of killed processes, do not count as messages.
            if (name[0] == '.')
                continue;
            auto found = byText.find(ReadFile(dir + "/" + name));
            if (found == byText.end())
                ADD_FAILURE() << dir << "/" << name << " is no whole message";
            else
                seen[found->second]++;
        }
    }
    // A lost message has no key here, and one found twice, even in two folders, has the value 2,
    // so either makes the map differ from EachOnce.
    return seen;
}

std::map<int, int> MailchainFixture::EachOnce(int count) {
    std::map<int, int> once;
    for (int i = 0; i < count; i++)
        once[i] = 1;
    return once;
}

} // namespace reliabilitytest
