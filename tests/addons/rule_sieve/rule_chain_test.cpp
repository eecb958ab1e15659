// Rule Sieve stages in a real chain: `mailchain run` over a small batch of messages, with
// Header Reader in front, and the host's filing stage acting on what the rules leave.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/common/chain_text.h"
#include "tests/common/host_run.h"

namespace {

using quilltest::ListDir;
using quilltest::RawAttr;
using quilltest::RunResult;

const char* const kFixtures = QUILL_FIXTURE_DIR "/rule_sieve/inbox";

using quilltest::Cstr;
using quilltest::Long;

// The subject of every file in `folder`, with the file's path.
std::map<std::string, std::string> FilesBySubject(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const std::string& name : ListDir(folder)) {
        const std::string path = folder + "/" + name;
        std::string subject = RawAttr(path, "MAIL:subject");
        // Strip the type code and the NUL of the 'CSTR' value.
        if (subject.size() > 5 && subject.compare(0, 4, "CSTR") == 0)
            subject = subject.substr(4, subject.size() - 5);
        files[subject] = path;
    }
    return files;
}

std::set<std::string> Keys(const std::map<std::string, std::string>& files) {
    std::set<std::string> keys;
    for (const auto& [key, value] : files)
        keys.insert(key);
    return keys;
}

class RuleChainTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(mkdir((root / "incoming").c_str(), 0755), 0);
        quilltest::CopyFiles(kFixtures, root / "incoming");
        const std::string mail = root.path() + "/mail";
        // The two "Move To" rules both match the list's spam digest: the later one wins.
        quilltest::ChainText chain("Sieve", 3);
        chain.Inbox(mail + "/inbox").Stage("Header Reader");
        Rule(&chain, "Subject", "*spam*", 0, mail + "/spam");
        Rule(&chain, "from", "*@lists.example.org>", 0, mail + "/lists");
        Rule(&chain, "List-Id", "*announce*", 4, "");
        Rule(&chain, "X-Spam-Flag", "YES", 1, "junk");
        Rule(&chain, "Subject", "Lunch*", 3, 7);
        Rule(&chain, "From", "*@blocked.example", 2, "");
        chain.Write(root / "config/chains/sieve.toml");
    }

    // A Rule Sieve stage; its argument is a folder or a text, or a number for a status.
    template <typename Argument>
    static void Rule(quilltest::ChainText* chain, const char* attribute, const char* regex,
                     int doWhat, const Argument& argument) {
        chain->Stage("Rule Sieve").Set("attribute", attribute).Set("regex", regex);
        chain->Set("do_what", doWhat).Set("argument", argument);
    }

    RunResult Mailchain(const std::vector<std::string>& args) {
        return quilltest::Mailchain(args, root.path(), root.path());
    }

    quilltest::TempDir root;
};

TEST_F(RuleChainTest, RulesDecideWhereEachMessageIsFiledAndWhatItCarries) {
    const RunResult run = Mailchain({"run", "Sieve", root / "incoming"});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;

    // Every message left the incoming folder: filed, or deleted by its rule.
    EXPECT_EQ(ListDir(root / "incoming"), std::vector<std::string>{});
    EXPECT_EQ(ListDir(root / "mail"), (std::vector<std::string>{"inbox", "lists", "spam"}));

    const auto inbox = FilesBySubject(root / "mail/inbox");
    const auto spam = FilesBySubject(root / "mail/spam");
    const auto lists = FilesBySubject(root / "mail/lists");
    // "SPAM is a food" stays in the inbox: matching is case-sensitive. "Deals" is gone.
    EXPECT_EQ(Keys(inbox), (std::set<std::string>{"Lunch on Friday?", "SPAM is a food"}));
    EXPECT_EQ(Keys(spam), (std::set<std::string>{"cheap spam here"}));
    EXPECT_EQ(Keys(lists), (std::set<std::string>{"spam digest"}));
    // Nor is a copy of the deleted one kept anywhere else (a spool, say).
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path()))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 5u) << "the four filed messages and the chain file";

    struct {
        const std::map<std::string, std::string>& folder;
        const char* subject;
        std::string status;
        std::string filterFlags;
        std::string replyWith;
    } expected[] = {
        {spam, "cheap spam here", Cstr("New"), Cstr("junk"), "(absent)"},
        {lists, "spam digest", Cstr("Read"), "(absent)", "(absent)"},
        {inbox, "Lunch on Friday?", Cstr("New"), "(absent)", Long(7)},
        {inbox, "SPAM is a food", Cstr("New"), "(absent)", "(absent)"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.subject);
        const auto file = e.folder.find(e.subject);
        ASSERT_NE(file, e.folder.end());
        EXPECT_EQ(RawAttr(file->second, "MAIL:status"), e.status);
        EXPECT_EQ(RawAttr(file->second, "MAIL:filter_flags"), e.filterFlags);
        EXPECT_EQ(RawAttr(file->second, "MAIL:reply_with"), e.replyWith);
        EXPECT_EQ(RawAttr(file->second, "BEOS:TYPE"), std::string("MIMS") + "text/x-email" + '\0');
    }
}

// Rules see header values as Header Reader leaves them: unfolded and decoded to UTF-8, so that
// a pattern stands for characters, whatever the message's encoding or line folding.
TEST_F(RuleChainTest, RulesMatchDecodedAndUnfoldedFields) {
    const std::string mail = root.path() + "/mail";
    quilltest::ChainText chain("Words", 4);
    chain.Inbox(mail + "/inbox").Stage("Header Reader");
    Rule(&chain, "Subject", "*spam*", 0, mail + "/spam");
    Rule(&chain, "Subject", "Caf?", 4, "");
    Rule(&chain, "From", "Jos? <*>", 1, "friend");
    Rule(&chain, "Subject", "*[\xc3\xa4\xc3\xb6\xc3\xbc]*", 2, "");
    chain.Write(root / "config/chains/words.toml");
    const std::string words = root / "words";
    ASSERT_EQ(mkdir(words.c_str(), 0755), 0);
    // Folded, after a tab and after a space.
    quilltest::WriteFile(words + "/1", "From: a@example.org\r\nSubject: a long\r\n\tsp"
                                       "am offer\r\n\r\nbody\r\n");
    quilltest::WriteFile(words + "/2", "From: a@example.org\r\nSubject: a long\r\n spam offer"
                                       "\r\n\r\nbody\r\n");
    // Encoded words, one character split across two of them on two lines.
    quilltest::WriteFile(words + "/3", "From: =?utf-8?Q?Jos=C3=A9?= <jose@example.org>\r\n"
                                       "Subject: =?utf-8?B?Q2Fmw6k=?=\r\n\r\nbody\r\n");
    quilltest::WriteFile(words + "/4",
                         "From: b@example.org\r\n"
                         "Subject: =?utf-8?Q?Stra=C3?=\r\n =?utf-8?Q?=9Fe_gesperrt?=\r\n"
                         "\r\nbody\r\n");
    quilltest::WriteFile(words + "/5", "From: b@example.org\r\n"
                                       "Subject: =?iso-8859-1?Q?T=FCr?= zu\r\n\r\nbody\r\n");

    const RunResult run = Mailchain({"run", "Words", words});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_EQ(ListDir(words), std::vector<std::string>{});

    const auto inbox = FilesBySubject(mail + "/inbox");
    const auto spam = FilesBySubject(mail + "/spam");
    // "T\xc3\xbcr zu" is deleted by the umlaut rule; "Stra\xc3\x9f" "e" has none and stays.
    EXPECT_EQ(Keys(spam), (std::set<std::string>{"a long\tspam offer", "a long spam offer"}));
    EXPECT_EQ(Keys(inbox), (std::set<std::string>{"Caf\xc3\xa9", "Stra\xc3\x9f"
                                                                 "e gesperrt"}));
    const auto cafe = inbox.find("Caf\xc3\xa9");
    ASSERT_NE(cafe, inbox.end());
    EXPECT_EQ(RawAttr(cafe->second, "MAIL:status"), Cstr("Read"));
    EXPECT_EQ(RawAttr(cafe->second, "MAIL:filter_flags"), Cstr("friend"));
    const auto street = inbox.find("Stra\xc3\x9f"
                                   "e gesperrt");
    ASSERT_NE(street, inbox.end());
    EXPECT_EQ(RawAttr(street->second, "MAIL:status"), Cstr("New"));
}

TEST_F(RuleChainTest, ListShowsEachRuleSummary) {
    const RunResult list = Mailchain({"list"});
    ASSERT_EQ(list.exitStatus, 0) << list.err;
    EXPECT_NE(list.out.find("Match \"Subject\" against \"*spam*\""), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("Match \"from\" against \"*@lists.example...\""), std::string::npos)
        << list.out;
}

} // namespace
