/*
 * Builds a mail store on disk for tests and runs the mailquery and mailchain programs on it.
 * Constructing a store writes the chain file; tests then add message files with Write or
 * WriteFixture. Options hands both programs the same root and home, so each works on the files the
 * other left. Status, date and the real subject reach a message only as attributes, not through
 * its header.
 */
#include "tests/tools/mailquery/query_store.h"

#include <gtest/gtest.h>

#include "platform/storage/node.h"

namespace querytest {

QueryStore::QueryStore() {
    WriteChain();
}

void QueryStore::WriteChain(const std::vector<Rule>& rules) {
    quilltest::ChainText chain("Home", 1);
    chain.Inbox("~/mail/in").Stage("Header Reader");
    AddRule(chain, {"Subject", "*archive me*", 0, "~/mail/archive"});
    for (const Rule& rule : rules)
        AddRule(chain, rule);
    chain.Write(fRoot / "config/chains/home.toml");
}

void QueryStore::Write(const StoredMessage& message) {
    const std::string path = Home() + "/" + message.path;
    // The header says "Subject: x" whatever the attribute holds, so a result that shows the
    // message's subject must have taken it from the attribute.
    quilltest::WriteFileIn(path, "From: " + message.from + "\r\nSubject: x\r\n\r\nbody\r\n");
    BNode node(path.c_str());
    ASSERT_EQ(node.InitCheck(), B_OK) << path;
    // ASSERT_GT returns from the lambda alone, so after a failed write the remaining attributes
    // are still tried. The size + 1 stores the terminating NUL with the text.
    auto text = [&](const char* name, const std::string& value) {
        if (!value.empty()) {
            ASSERT_GT(node.WriteAttr(name, B_STRING_TYPE, 0, value.c_str(), value.size() + 1), 0);
        }
    };
    auto number = [&](const char* name, type_code type, int64_t value) {
        int32 stored = (int32)value;
        // Zero is a value and is written; only a negative number leaves the attribute out. Times
        // are stored in 32 bits too.
        if (value >= 0) {
            ASSERT_GT(node.WriteAttr(name, type, 0, &stored, sizeof stored), 0);
        }
    };
    text("MAIL:from", message.from);
    text("MAIL:subject", message.subject);
    text("MAIL:status", message.status);
    text("MAIL:filter_flags", message.filterFlags);
    number("MAIL:when", B_TIME_TYPE, message.when);
    number("MAIL:flags", B_INT32_TYPE, message.flags);
    number("MAIL:reply_with", B_INT32_TYPE, message.replyWith);
}

void QueryStore::WriteFixture() {
    // 2024-03-01T09:00:00Z is 1709283600.
    const int64_t march1 = 1709283600;
    Write(
        {"mail/in/marta-1", "Marta Keller <marta@example.org>", "Invoice March", "New", march1, 0});
    // 91800 s is 25.5 hours, which makes this 2024-03-02T10:30:00Z.
    Write({"mail/in/marta-2", "marta@example.org", "Re: invoice march", "Read", march1 + 91800, 2});
    // 32401 s before march1 is 2024-02-29T23:59:59Z, the last second of a leap day. The subject
    // literal is split because the "e" would otherwise be read as another hex digit of \x9f.
    Write({"mail/in/jonas", "Jonas Brandt <jonas@example.com>",
           "Gr\xc3\xbc\xc3\x9f"
           "e aus dem B\xc3\xbcro",
           "Read", march1 - 32401, 3});
    // The 0 is still written as MAIL:when; "bare" below is the message that has no MAIL:when at
    // all.
    Write({"mail/in/nodate", "pieter@example.nl", "Printer", "New", 0});
    // Not UTF-8: read as Windows-1252, as the matcher reads it.
    Write({"mail/in/latin1", "lea@example.net", "Caf\xe9 cr\xe8me", "Replied", march1 + 4 * 86400});
    Write({"mail/in/lists/list-1", "list@lists.example.org", "[dev] build broken", "New",
           march1 + 2 * 86400, -1, "list"});
    // 1704024000 is 2023-12-31T12:00:00Z, in the year before march1.
    Write({"mail/archive/old", "Marta <marta@example.org>", "Old news", "Sent", 1704024000, 2, "",
           5});
    Write({"mail/in/bare", "", "", ""});
    // An attribute of the wrong type counts as absent.
    Write({"mail/in/odd", "odd@example.org", "", "New", march1 + 60});
    {
        // Write left MAIL:subject out because the subject was empty, so this integer is the only
        // value under that name.
        BNode node((Home() + "/mail/in/odd").c_str());
        int32 notText = 7;
        ASSERT_GT(node.WriteAttr("MAIL:subject", B_INT32_TYPE, 0, &notText, sizeof notText), 0);
    }
}

quilltest::RunOptions QueryStore::Options(const std::string& input) const {
    return quilltest::HostRunOptions(Root(), Home(), input);
}

quilltest::RunResult QueryStore::Mailquery(const std::vector<std::string>& args,
                                           const std::string& input) const {
    return quilltest::RunProgram("mailquery", args, Options(input));
}

quilltest::RunResult QueryStore::Mailchain(const std::vector<std::string>& args,
                                           const std::string& input) const {
    return quilltest::RunProgram("mailchain", args, Options(input));
}

void AddRule(quilltest::ChainText& chain, const Rule& rule) {
    chain.Stage("Rule Sieve")
        .Set("attribute", rule.attribute)
        .Set("regex", rule.pattern)
        .Set("do_what", rule.doWhat)
        .Set("argument", rule.argument);
}

std::string MessageText(const std::string& from, const std::string& subject,
                        const std::string& date) {
    // The Message-ID is a hash of the three fields: within one run, equal arguments give an equal
    // ID.
    return "From: " + from + "\r\nTo: me@example.org\r\nSubject: " + subject + "\r\nDate: " + date +
           "\r\nMessage-ID: <" + std::to_string(std::hash<std::string>()(from + subject + date)) +
           "@example.org>\r\n\r\nHello.\r\n";
}

} // namespace querytest
