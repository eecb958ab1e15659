// The delivery log's line: what became of a message, in quoted values.
#include <gtest/gtest.h>

#include "mailkit/chain/delivery_log.h"

namespace {

// Builds one line per outcome and compares it whole, so the order of the keys and the spacing are
// fixed as well as the values.
TEST(DeliveryLogText, SaysWhatBecameOfTheMessageInQuotedValues) {
    DeliveryFacts facts{"<1@example.org>", "Ann \"A\" <ann@example.org>", "two\nlines \\ here"};
    const std::string head = "chain=\"Home\" message-id=\"<1@example.org>\" "
                             "from=\"Ann \\\"A\\\" <ann@example.org>\" "
                             "subject=\"two\\\\nlines \\\\ here\"";
    struct Case {
        MessageOutcome outcome;
        // The word for success. A failure puts "not-" before it, giving "not-filed" or "not-sent",
        // while a deleted message does not use it.
        const char* handled;
        std::string expected;
    } cases[] = {
        {MessageOutcome::kDone, "filed", head + " outcome=filed folder=\"/m/in\" name=\"a b\""},
        {MessageOutcome::kDone, "sent", head + " outcome=sent folder=\"/m/in\" name=\"a b\""},
        {MessageOutcome::kDeleted, "filed", head + " outcome=deleted by=\"Rule Sieve\""},
        {MessageOutcome::kFailed, "filed",
         head + " outcome=not-filed reason=\"disk \\\"full\\\"\""},
        {MessageOutcome::kFailed, "sent", head + " outcome=not-sent reason=\"disk \\\"full\\\"\""},
    };
    for (const Case& c : cases) {
        MessageResult result;
        result.outcome = c.outcome;
        // Each outcome fills in just the field its line reports. The path is split at its last
        // slash: "/m/in/a b" gives folder "/m/in" and name "a b".
        result.where = c.outcome == MessageOutcome::kDone ? "/m/in/a b" : "";
        result.stage = c.outcome == MessageOutcome::kDeleted ? "Rule Sieve" : "";
        result.reason = c.outcome == MessageOutcome::kFailed ? "disk \"full\"" : "";
        EXPECT_EQ(DeliveryLogText("Home", facts, result, c.handled), c.expected);
    }
}

} // namespace
