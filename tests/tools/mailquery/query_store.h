// A small store of message files for the mailquery tests, written attribute by attribute in
// a temporary root: chain "Home" files into ~/mail/in, a Rule Sieve rule moves into
// ~/mail/archive, and mailquery runs in that root's environment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/chain_text.h"
#include "tests/common/host_run.h"

namespace querytest {

// A Rule Sieve rule: matches `attribute` against `pattern` and does `doWhat` with `argument`.
struct Rule {
    std::string attribute;
    std::string pattern;
    int doWhat;
    std::string argument;
};

// One message file: its path under the home folder and its attributes; an empty text and a
// negative number leave the attribute out.
struct StoredMessage {
    std::string path; // "mail/in/marta-1"
    std::string from;
    std::string subject;
    std::string status;
    int64_t when = -1;
    int64_t flags = -1;
    std::string filterFlags = {};
    int64_t replyWith = -1;
};

class QueryStore {
  public:
    QueryStore();

    const std::string& Root() const { return fRoot.path(); }
    std::string Home() const { return fRoot / "home"; }
    std::string Index() const { return fRoot / "data/quillmail/index.sqlite"; }

    // Writes the chain file of "Home": Header Reader, the archive rule, then `rules`.
    void WriteChain(const std::vector<Rule>& rules = {});
    // Writes the message file with a small header and its attributes.
    void Write(const StoredMessage& message);
    // The fixture messages of the language tests.
    void WriteFixture();

    quilltest::RunResult Mailquery(const std::vector<std::string>& args,
                                   const std::string& input = "") const;
    quilltest::RunResult Mailchain(const std::vector<std::string>& args,
                                   const std::string& input = "") const;
    quilltest::RunOptions Options(const std::string& input = "") const;

  private:
    quilltest::TempDir fRoot;
};

// Appends `rule` to `chain` as a Rule Sieve stage.
void AddRule(quilltest::ChainText& chain, const Rule& rule);

// A message text with these header fields.
std::string MessageText(const std::string& from, const std::string& subject,
                        const std::string& date = "Fri, 01 Mar 2024 09:00:00 +0000");

} // namespace querytest
