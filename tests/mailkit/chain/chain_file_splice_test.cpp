// Saving a chain into a hand-written file: only the changed settings are written into its text.
#include <functional>

#include <gtest/gtest.h>

#include "mailkit/chain/chain_config.h"
#include "mailkit/chain/chain_store.h"
#include "tests/common/chain_test_util.h"

namespace {

using quilltest::TempDir;

// Writes a chain file by hand, loads it, changes the loaded chain, saves it to the same path and
// looks at the resulting text. The first test takes its cases from SpliceCases, changes the
// settings of one stage and compares the whole file byte for byte. The second makes changes or
// uses layouts that lead to a full rewrite, where the old comments go, and loads the file again to
// compare what it means. Both build their files on this head, whose comments and odd number and
// string forms show whether the text was kept.
const std::string kHead = "# my chain\n"
                          "name = \"Home\"   # as the list shows it\n"
                          "id = 0x10\n"
                          "inbox = 'mail/in'\n";

// `change` is handed the settings of one stage only, so a case cannot touch the rest of the chain.
// `stage` counts from 0 in file order: with Header Reader first, Rule Sieve is 1.
struct SpliceCase {
    const char* what;
    std::string before;
    size_t stage; // the stage whose settings change
    std::function<void(BMessage*)> change;
    std::string after; // the file after the save
};

// The pieces each start with a line break, so they can be joined in any order after kHead. In the
// expected text unchanged pieces are reused as they are and the changed stage is written out in
// full.
std::vector<SpliceCase> SpliceCases() {
    const std::string reader = "\n[[addon]]\nname = \"Header Reader\"\n";
    const std::string herald = "\n[[addon]]   # at the end\nname = \"Arrival Herald\"\n"
                               "[addon.settings]\nnotification_method = 0x20  # log line\n";
    // The quotes, the binary zero and the spacing before the comment would be lost if the values
    // were written afresh, so the comparison shows that they were left alone.
    const std::string sieveTable = "\n[[addon]]\nname = \"Rule Sieve\"\n"
                                   "[addon.settings]\n"
                                   "# the rule\n"
                                   "regex = \"*spam*\"      # the pattern\n"
                                   "attribute = 'Subject'\n"
                                   "do_what = 0b0\n"
                                   "argument = \"~/mail/spam\"\n";
    const std::string sieveInline =
        "\n[[addon]]\nname = \"Rule Sieve\"\n"
        "settings = {attribute = 'From', regex = \"*@example.com\", do_what = 0x1, "
        "argument = \"work\"}  # flags\n";
    // An array over several lines with a comment inside, an octal number, a digit separator and
    // non-ASCII text: forms that must survive when another stage is saved.
    const std::string several = "\n[[addon]]\nname = \"Answer Stage\"\n"
                                "[addon.settings]\n"
                                "several = [\n  1,\n  0o2, # two\n]\n"
                                "wide = { int64 = 1_000 }\n"
                                "text = \"\"\"Gr\u00fc\u00dfe\"\"\"\n";
    // Replaces the value if the key is there and adds it otherwise, so one helper serves both the
    // changed "regex" and the new "name_field". The pointers are captured as they are, so pass
    // string literals, which outlive the returned function.
    auto setString = [](const char* key, const char* value) {
        return [key, value](BMessage* m) {
            if (m->ReplaceString(key, value) != B_OK)
                m->AddString(key, value);
        };
    };
    // A changed value takes the plain form while its comment stays: 0x20 becomes 3. In an inline
    // table the braces gain inner spaces, yet 0x1 and 'From' stay as typed. In the last case the
    // file ends without a line break, so one is added before the new table, and the added lines
    // end in CRLF like the rest.
    return {
        {"a changed value in a table: its line only, its comment and every other byte stay",
         kHead + reader + sieveTable + several + herald, 1, setString("regex", "*[Ss]pam*"),
         kHead + reader +
             "\n[[addon]]\nname = \"Rule Sieve\"\n[addon.settings]\n# the rule\n"
             "regex = \"*[Ss]pam*\"      # the pattern\nattribute = 'Subject'\ndo_what = 0b0\n"
             "argument = \"~/mail/spam\"\n" +
             several + herald},
        {"a changed value in an inline table: the others keep their forms",
         kHead + sieveInline + herald, 0, setString("argument", "work, urgent"),
         kHead +
             "\n[[addon]]\nname = \"Rule Sieve\"\n"
             "settings = { attribute = 'From', regex = \"*@example.com\", do_what = 0x1, "
             "argument = \"work, urgent\" }  # flags\n" +
             herald},
        {"a key removed and a key added", kHead + sieveTable + herald, 0,
         [](BMessage* m) {
             // Three edits in one save: the "argument" line goes, 0b0 becomes 4 in its place, and
             // "note" is added at the end of the table, ahead of the blank line before the next
             // stage.
             m->RemoveName("argument");
             m->ReplaceInt32("do_what", 4);
             m->AddString("note", "read it");
         },
         kHead +
             "\n[[addon]]\nname = \"Rule Sieve\"\n[addon.settings]\n# the rule\n"
             "regex = \"*spam*\"      # the pattern\nattribute = 'Subject'\ndo_what = 4\n"
             "note = \"read it\"\n" +
             herald},
        {"a stage without settings gets its table after its name", kHead + reader + herald, 0,
         setString("name_field", "Reply-To"),
         kHead +
             "\n[[addon]]\nname = \"Header Reader\"\n[addon.settings]\n"
             "name_field = \"Reply-To\"\n" +
             herald},
        {"non-ASCII text, multi-line values and an unchanged stage's odd forms stay",
         kHead + several + herald, 1,
         [](BMessage* m) { m->ReplaceInt32("notification_method", 3); },
         kHead + several +
             "\n[[addon]]   # at the end\nname = \"Arrival Herald\"\n"
             "[addon.settings]\nnotification_method = 3  # log line\n"},
        {"line breaks of CRLF, no break at the end, a byte-order mark dropped",
         "\xef\xbb\xbfname = \"Home\"\r\nid = 1\r\ninbox = \"in\"\r\n\r\n[[addon]]\r\n"
         "name = \"Header Reader\"",
         0, setString("name_field", "To"),
         "name = \"Home\"\r\nid = 1\r\ninbox = \"in\"\r\n\r\n[[addon]]\r\n"
         "name = \"Header Reader\"\r\n[addon.settings]\r\nname_field = \"To\"\r\n"},
    };
}

TEST(ChainFileSpliceTest, SavingAStageChangesOnlyItsSettingsInTheText) {
    for (const SpliceCase& c : SpliceCases()) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir / "home.toml";
        quilltest::WriteFile(path, c.before);
        ChainConfig config;
        std::string error;
        ASSERT_EQ(LoadChainConfig(path.c_str(), &config, &error), B_OK) << error;
        // Guards the index on the next line against a case that names a stage the file does not
        // have.
        ASSERT_LT(c.stage, config.stages.size());
        c.change(&config.stages[c.stage].settings);
        ASSERT_EQ(SaveChainConfig(&config, path.c_str(), &error), B_OK) << error;
        EXPECT_EQ(quilltest::ReadFile(path), c.after);
    }
}

// What cannot be spliced safely is written whole, and still reads as the chain that was saved.
TEST(ChainFileSpliceTest, OddlySpreadSettingsAndOtherChangesRewriteTheWholeFile) {
    // Here `change` gets the whole chain, since some cases alter more than a stage's settings.
    struct Case {
        const char* what;
        std::string text;
        std::function<void(ChainConfig*)> change;
    };
    // The setting is a dotted key inside the stage's own table, with no [addon.settings] heading.
    const std::string dotted = std::string(kHead) + "\n[[addon]]\nname = \"Rule Sieve\"\n"
                                                    "settings.regex = \"*spam*\" # dotted\n";
    const Case cases[] = {
        {"dotted settings keys", dotted,
         [](ChainConfig* c) { c->stages[0].settings.ReplaceString("regex", "*ham*"); }},
        {"a stage removed", dotted, [](ChainConfig* c) { c->stages.clear(); }},
        {"a top-level key changed", dotted, [](ChainConfig* c) { c->inbox = "mail/other"; }},
        {"stages as an array of inline tables",
         std::string(kHead) + "addon = [{ name = \"Rule Sieve\", settings = { regex = \"a\" } }]\n",
         [](ChainConfig* c) { c->stages[0].settings.ReplaceString("regex", "b"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir / "home.toml";
        quilltest::WriteFile(path, c.text);
        ChainConfig config, saved;
        std::string error;
        ASSERT_EQ(LoadChainConfig(path.c_str(), &config, &error), B_OK) << error;
        c.change(&config);
        ASSERT_EQ(SaveChainConfig(&config, path.c_str(), &error), B_OK) << error;
        const std::string text = quilltest::ReadFile(path);
        // The file now opens with the heading of a full rewrite, and the comment from kHead is
        // gone.
        EXPECT_EQ(text.rfind("# A mail chain", 0), 0u) << text;
        EXPECT_EQ(text.find("# my chain"), std::string::npos) << text;
        // Loaded into a second object, so that the comparison sees what the file holds and not
        // what was in memory.
        ASSERT_EQ(LoadChainConfig(path.c_str(), &saved, &error), B_OK) << error;
        EXPECT_EQ(saved.inbox, config.inbox);
        ASSERT_EQ(saved.stages.size(), config.stages.size());
        // The case that removes the stage leaves none to index.
        if (!saved.stages.empty()) {
            // Wrapped in std::string to compare characters, not pointers. A case that keeps a
            // stage must therefore have a "regex" in it.
            EXPECT_EQ(std::string(saved.stages[0].settings.FindString("regex")),
                      config.stages[0].settings.FindString("regex"));
        }
    }
}

} // namespace
