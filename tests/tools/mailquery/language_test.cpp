// The query language end to end on a fixture store: every operator and type, answered by the
// index and by --scan alike (byte for byte, in every output format), the examples of
// docs/queries.md, and queries that are refused.
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "tests/tools/mailquery/query_store.h"

namespace {

using querytest::QueryStore;
using quilltest::RunResult;

// One query with the result it must give. Two tests read these cases: one runs each query against
// the store, the other compares the queries marked inDocs with the examples in the documentation.
struct LanguageCase {
    const char* query;
    // An empty list means that nothing matches, and the run is then expected to end with status 1.
    std::vector<std::string> expected; // under ~/mail, in path order
    // The documentation test compares whole lists, so a marked case that is moved, reworded or
    // dropped here must change in docs/queries.md too.
    bool inDocs = false;               // one of the examples of docs/queries.md, in order
};

// The relative times are measured from the clock at the time of the run, while the fixture's dates
// are fixed in the past. That is why `when > -7d` finds nothing and `when < -1w` finds each
// message that has a date; a fixture message dated near today would upset both.
const std::vector<LanguageCase>& Cases() {
    // Several cases only make sense side by side. `status != New` leaves out in/bare, which
    // `!(status == New)` includes, because a comparison on a missing attribute fails whichever
    // operator it uses. `flags has 2` finds three messages but `flags has 3` only in/jonas, since
    // `has` wants every bit of the number set. In the precedence case archive/old has status Sent,
    // so it would drop out if `||` bound tighter than `&&`.
    static const std::vector<LanguageCase> cases = {
        // The examples of docs/queries.md.
        {"status == New", {"in/lists/list-1", "in/marta-1", "in/nodate", "in/odd"}, true},
        {"from ~= *marta* && when >= 2024-03-01", {"in/marta-1", "in/marta-2"}, true},
        {"subject ~= '*invoice*'", {"in/marta-1", "in/marta-2"}, true},
        {"subject =~ /^(re|aw|fwd?):/i", {"in/marta-2"}, true},
        {"when > -7d", {}, true},
        {"when == 2024-02-29", {"in/jonas"}, true},
        {"flags has 2", {"archive/old", "in/jonas", "in/marta-2"}, true},
        {"!exists(when)", {"in/bare", "in/nodate"}, true},
        {"in ~/mail/in/lists && status == New", {"in/lists/list-1"}, true},
        {"status == Sent || status == Error", {"archive/old"}, true},
        {"(from == '*@example.org*' || from == '*@example.com*') && !(status == Read)",
         {"archive/old", "in/marta-1", "in/odd"},
         true},
        {"filter_flags == list", {"in/lists/list-1"}, true},
        // Text: whole-value wildcards, case, expressions, absence.
        {"MAIL:subject == 'Invoice*'", {"in/marta-1"}},
        {"subject == invoice*", {}},
        {"subject == 'Caf? cr*'", {"in/latin1"}},
        {"subject == '*B[\xc3\xbcu]ro'", {"in/jonas"}},
        // A piece looked for natively first: ASCII in either case, other letters as they are,
        // LIKE's own wildcards and brackets as plain characters.
        {"subject ~= '*INVOICE*'", {"in/marta-1", "in/marta-2"}},
        {"subject ~= '*b\xc3\xbcro'", {"in/jonas"}},
        {"subject ~= '*B\xc3\x9cRO'", {}},
        {"subject == '*v_ice*'", {}},
        {"subject ~= '*re:*'", {"in/marta-2"}},
        {"subject ~= '\\[dev\\] *'", {"in/lists/list-1"}},
        {"from == 'marta@example.org'", {"in/marta-2"}},
        {"from == \"*\\\"*\"", {}},
        {"subject =~ \"[0-9]\"", {}},
        {"subject =~ /build|news/", {"archive/old", "in/lists/list-1"}},
        {"subject =~ /^\\[dev\\]/", {"in/lists/list-1"}},
        {"status != New", {"archive/old", "in/jonas", "in/latin1", "in/marta-2"}},
        {"!(status == New)", {"archive/old", "in/bare", "in/jonas", "in/latin1", "in/marta-2"}},
        {"subject != '*r*'", {"archive/old"}},
        {"exists(subject) && !exists(flags)", {"in/latin1", "in/lists/list-1", "in/nodate"}},
        // Times: spans of a day, a minute, a second.
        {"when >= 2024-03-01 && when < 2024-03-03", {"in/marta-1", "in/marta-2", "in/odd"}},
        {"when <= 2024-02-29", {"archive/old", "in/jonas"}},
        {"when > 2024-03-02T10:29", {"in/latin1", "in/lists/list-1", "in/marta-2"}},
        {"when == 2024-03-01T09:00", {"in/marta-1"}},
        {"when == 2024-03-01T09:01:00", {"in/odd"}},
        {"when != 2024-03-01",
         {"archive/old", "in/jonas", "in/latin1", "in/lists/list-1", "in/marta-2"}},
        {"when < -1w",
         {"archive/old", "in/jonas", "in/latin1", "in/lists/list-1", "in/marta-1", "in/marta-2",
          "in/odd"}},
        // Integers.
        {"flags == 0", {"in/marta-1"}},
        {"flags > 2 || reply_with >= 5", {"archive/old", "in/jonas"}},
        {"flags <= 0x2 && flags != 0", {"archive/old", "in/marta-2"}},
        {"flags has 3", {"in/jonas"}},
        // Without the attribute, a comparison fails and its negation holds.
        {"!(flags < 1)",
         {"archive/old", "in/bare", "in/jonas", "in/latin1", "in/lists/list-1", "in/marta-2",
          "in/nodate", "in/odd"}},
        // Folders and precedence: && binds tighter than ||.
        {"in ~/mail/archive || from == pieter* && status == New", {"archive/old", "in/nodate"}},
        {"in ~/mail/in && !in ~/mail/in/lists && subject == '*r*'",
         {"in/jonas", "in/latin1", "in/marta-1", "in/marta-2", "in/nodate"}},
    };
    return cases;
}

// Builds the output expected from a run without a format option: one full path per line, each
// ended by a newline. No names give an empty string, which is what a query without matches must
// print.
std::string Paths(const QueryStore& store, const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names)
        out += store.Home() + "/mail/" + name + "\n";
    return out;
}

// GoogleTest constructs a new fixture object for each test, so every test has its own QueryStore,
// filled before its body runs.
class LanguageTest : public ::testing::Test {
  protected:
    void SetUp() override { store.WriteFixture(); }
    QueryStore store;
};

// Only the plain run is held against the expected paths. The option sets after it are checked by
// comparing the index's answer with that of --scan, so a mistake shared by both would pass here;
// OutputFormats pins the exact text.
TEST_F(LanguageTest, EveryOperatorAndTypeAnswersAlikeFromTheIndexAndTheFiles) {
    for (const LanguageCase& c : Cases()) {
        SCOPED_TRACE(c.query);
        RunResult indexed = store.Mailquery({c.query});
        // The status tells the outcomes apart: 0 for matches, 1 for none, and 2 for a refused
        // query or command line, as the later tests check.
        EXPECT_EQ(indexed.exitStatus, c.expected.empty() ? 1 : 0) << indexed.err;
        EXPECT_EQ(indexed.err, "");
        EXPECT_EQ(indexed.out, Paths(store, c.expected));
        // The first element spells out its type because the braced lists after it have none from
        // which the loop could deduce one. Being empty, it also compares the default output.
        for (const std::vector<std::string>& options : {std::vector<std::string>{},
                                                        {"--format", "table"},
                                                        {"--format", "json", "--sort", "-when"},
                                                        {"-0", "--sort", "subject", "--limit", "2"},
                                                        {"--count"},
                                                        {"--sort", "from"}}) {
            std::vector<std::string> args = options;
            args.push_back(c.query);
            RunResult fromIndex = store.Mailquery(args);
            // Goes in front so that the rest of the arguments stay identical between the two runs.
            args.insert(args.begin(), "--scan");
            RunResult scanned = store.Mailquery(args);
            // With --scan at index 0, args[1] is the first option, or the query itself when the
            // option set is empty, so it exists in each round.
            EXPECT_EQ(scanned.out, fromIndex.out) << args[1];
            EXPECT_EQ(scanned.exitStatus, fromIndex.exitStatus);
        }
    }
}

// Collects the queries from the table under "## Examples" and requires the same queries in the
// same order as the marked cases.
TEST_F(LanguageTest, TheDocumentedExamplesAreTheCasesHere) {
    std::ifstream docs(QUILL_SOURCE_DIR "/docs/queries.md");
    std::string line;
    std::vector<std::string> documented;
    bool inExamples = false;
    while (std::getline(docs, line)) {
        // Each second-level heading sets the flag anew, so the next section ends the examples. A
        // "### " heading does not match the prefix and leaves the flag alone.
        if (line.rfind("## ", 0) == 0)
            inExamples = line == "## Examples";
        if (inExamples && line.rfind("| `", 0) == 0) {
            // For a row starting "| `flags has 2` |" the query begins at index 3 and the closing
            // backtick is at 14, so 11 characters are taken.
            size_t end = line.find("` |");
            ASSERT_NE(end, std::string::npos) << line;
            std::string query = line.substr(3, end - 3);
            // Markdown writes a bar in a table as \|.
            for (size_t at; (at = query.find("\\|")) != std::string::npos;)
                query.erase(at, 1);
            documented.push_back(query);
        }
    }
    std::vector<std::string> here;
    for (const LanguageCase& c : Cases()) {
        if (c.inDocs)
            here.push_back(c.query);
    }
    // Keeps two empty lists from passing as equal, for instance if the documentation cannot be
    // opened and no case is marked.
    EXPECT_GE(here.size(), 10u);
    EXPECT_EQ(documented, here);
}

TEST_F(LanguageTest, OutputFormats) {
    // Each column is as wide as its widest cell plus two spaces, the last one unpadded. Dates take
    // 16 characters, so DATE is followed by 14 spaces. A longer sender or subject among the
    // fixture's matches would shift the expected text.
    RunResult table = store.Mailquery({"--format", "table", "--sort", "when", "from == *marta*"});
    EXPECT_EQ(
        table.out,
        "DATE              STATUS  FROM                              SUBJECT            PATH\n"
        "2023-12-31 12:00  Sent    Marta <marta@example.org>         Old news           " +
            store.Home() +
            "/mail/archive/old\n"
            "2024-03-01 09:00  New     Marta Keller <marta@example.org>  Invoice March      " +
            store.Home() +
            "/mail/in/marta-1\n"
            "2024-03-02 10:30  Read    marta@example.org                 Re: invoice march  " +
            store.Home() + "/mail/in/marta-2\n");
    // Pins one object per line, a missing date as null, and accented letters written as UTF-8
    // bytes, not as escapes.
    RunResult json = store.Mailquery({"--format", "json", "from == pieter* || subject == Caf*"});
    EXPECT_EQ(json.out,
              "[\n{\"path\": \"" + store.Home() +
                  "/mail/in/latin1\", \"from\": \"lea@example.net\", \"subject\": "
                  "\"Caf\xc3\xa9 cr\xc3\xa8me\", \"date\": \"2024-03-05T09:00:00+00:00\", "
                  "\"status\": \"Replied\"},\n{\"path\": \"" +
                  store.Home() +
                  "/mail/in/nodate\", \"from\": \"pieter@example.nl\", \"subject\": "
                  "\"Printer\", \"date\": null, \"status\": \"New\"}\n]\n");
    RunResult counted = store.Mailquery({"--count", "exists(from)"});
    EXPECT_EQ(counted.out, "8\n");
    // A folder after the query narrows the search: four messages are New, but just one lies under
    // in/lists.
    RunResult folder = store.Mailquery({"-0", "status == New", store.Home() + "/mail/in/lists"});
    // The NUL is built by count because a "\0" literal would convert to an empty string.
    EXPECT_EQ(folder.out, store.Home() + "/mail/in/lists/list-1" + std::string(1, '\0'));
}

// The query is a std::string since some are assembled at run time. The column counts from 1, and
// the message is only a fragment to be found in the error text.
struct ErrorCase {
    std::string query;
    size_t column;
    const char* message;
};

TEST_F(LanguageTest, BadQueriesPointAtTheirColumnAndWriteNothing) {
    // Columns count characters, not bytes: in the query with Grüße, x is at 21 although it is the
    // 23rd byte. That literal is split because the hex escape would otherwise swallow the
    // following e. When the text ends too early the column may be one past its end, as 13 for the
    // 12 characters of `from == x &&`. Both `!` and `(` count as nesting, so 150 and 100 of them
    // fail at 201. The tripled bound of 200 would stand for 8,000,000 copies.
    const std::vector<ErrorCase> cases = {
        {"", 1, "the query is empty"},
        {"form == x", 1, "unknown attribute \"form\""},
        {"from = x", 6, "expected an operator"},
        {"from == x &&", 13, "the query ends where a comparison was expected"},
        {"from == x & to == y", 11, "expected `&&`, `||` or the end of the query"},
        {"(from == x", 1, "`(` is not closed"},
        {"(from == x y", 12, "expected `)`"},
        {"from < x", 6, "`<` does not apply to MAIL:from, a text attribute"},
        {"flags ~= 2", 7, "`~=` does not apply to MAIL:flags"},
        {"when > 2024-02-30", 8, "\"2024-02-30\" is not a time"},
        {"when > yesterday", 8, "is not a time"},
        {"flags has 2x", 11, "is not a 32-bit number"},
        {"flags == 0x100000000", 10, "is not a 32-bit number"},
        {"subject == '[abc'", 12, "the pattern does not compile"},
        {"subject =~ /a(/", 12, "the pattern does not compile"},
        {"subject =~ /abc", 12, "the expression is not closed"},
        // Expressions whose automaton would grow past any memory before a value is seen.
        {"subject =~ /^(re|aw)++++:/i", 12, "a quantifier follows another"},
        {"subject =~ /a{1000}/", 12, "a bound above 255"},
        {"subject =~ /((a{200}){200}){200}/", 12, "a bound on a group that holds a bound"},
        {"subject == 'abc", 12, "the string is not closed"},
        {"exists(subject", 15, "expected `)`"},
        {"subject == Gr\xc3\xbc\xc3\x9f"
         "e && x",
         21, "unknown attribute \"x\""},
        {"subject == \"a\xff\"", 14, "the query is not UTF-8 text"},
        {std::string(300, '(') + "from == x" + std::string(300, ')'), 201, "nested more than 200"},
        {std::string(150, '!') + std::string(100, '(') + "x", 201, "nested more than 200"},
        {"subject == '" + std::string(1 << 20, 'a') + "'", 65537, "longer than 65536 bytes"},
    };
    for (const ErrorCase& c : cases) {
        // Cut short because one of the queries is over a megabyte long.
        SCOPED_TRACE(c.query.substr(0, 80));
        // Read from standard input: a command line holds no argument of 1 MB.
        RunResult result = store.Mailquery({"-"}, c.query);
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_EQ(result.out, "");
        // The colon and space after the number keep column 1 from matching 12.
        EXPECT_NE(result.err.find("bad query, column " + std::to_string(c.column) + ": "),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        RunResult scanned = store.Mailquery({"--scan", "-"}, c.query);
        EXPECT_EQ(scanned.exitStatus, 2);
        EXPECT_EQ(scanned.err, result.err);
    }
    // Refused before anything is read or made: no index.
    struct stat st;
    // Must follow the loop and precede any accepted query on this store, since stat fails only
    // while no index exists.
    EXPECT_NE(stat(store.Index().c_str(), &st), 0);
    // The mark stands under the column.
    RunResult marked = store.Mailquery({"from == x && frum == y"});
    // The query is echoed with an indent of two; frum starts at column 14, so the mark has 2 + 13
    // = 15 spaces before it.
    EXPECT_NE(marked.err.find("  from == x && frum == y\n               ^\n"), std::string::npos)
        << marked.err;
}

// Covers a missing query, bad option values, an unknown option, a folder that does not exist and
// an unknown word after index. Status 2 and an empty standard output are required; the wording of
// the message is left open.
TEST_F(LanguageTest, CommandLineErrors) {
    for (std::vector<std::string> args : {std::vector<std::string>{},
                                          {"--format", "xml", "from == x"},
                                          {"--sort", "size", "x"},
                                          {"--limit", "-1", "from == x"},
                                          {"--bogus", "from == x"},
                                          {"-j", "0", "from == x"},
                                          {"from == x", "/nonexistent/folder"},
                                          {"index", "frobnicate"}}) {
        RunResult result = store.Mailquery(args);
        // The first set has no arguments, so args[0] may be read only after the check.
        EXPECT_EQ(result.exitStatus, 2) << (args.empty() ? "" : args[0]);
        EXPECT_EQ(result.out, "");
    }
}

} // namespace
