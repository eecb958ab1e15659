// Chain files that fuzzing found the reader to mishandle.
#include <gtest/gtest.h>

#include "mailkit/chain/chain_config.h"
#include "mailkit/chain/chain_file.h"
#include "tests/common/testing.h"

namespace {

std::string Fixture(const char* name) {
    return quilltest::ReadFile(std::string(QUILL_FIXTURE_DIR) + "/reliability/" + name);
}

// The TOML library (Debian's 3.3.0) asks whether a non-ASCII code point is white space before
// a value and after a line-ending backslash; for most code points of U+00A1-U+0499,
// U+2C5E-U+3057 and U+FB26-U+FEFE that question reaches __builtin_unreachable. The reader keeps
// such text away from it: refused with its place where it is invalid anyway, escaped where it
// is part of a multi-line string.
TEST(ChainFileRegression, NonAsciiWhereTheParserLooksForWhiteSpace) {
    ChainConfig config;
    std::string error;
    EXPECT_NE(ParseChainConfig(Fixture("toml-nonascii-before-value.toml"), "before.toml", &config,
                               &error),
              B_OK);
    EXPECT_NE(error.find("before.toml:1:7:"), std::string::npos) << error;

    ChainConfig continued;
    ASSERT_EQ(ParseChainConfig(Fixture("toml-nonascii-after-line-continuation.toml"),
                               "continued.toml", &continued, &error),
              B_OK)
        << error;
    EXPECT_EQ(continued.name, "a\xC3\xA9"
                              "b");

    // Non-ASCII text inside strings and comments reads as it stands.
    ChainConfig plain;
    const std::string text = "# Caf\xC3\xA9\n"
                             "name = \"L\xC3\xA9"
                             "a\" # \xE2\x9C\x89\n"
                             "id = 1\n"
                             "inbox = '\xC3\xA9t\xC3\xA9'\n"
                             "spool = \"\"\"x\\\n   \xF0\x9F\x93\xAE"
                             "\"\"\"\n";
    ASSERT_EQ(ParseChainConfig(text, "plain.toml", &plain, &error), B_OK) << error;
    EXPECT_EQ(plain.name, "L\xC3\xA9"
                          "a");
    EXPECT_EQ(plain.spool, "x\xF0\x9F\x93\xAE");

    // Literal strings keep their value, backslashes and quotes included.
    ChainConfig literal;
    const std::string literalText = "name = 'C:\\caf\xC3\xA9 \"x\"'\n"
                                    "id = 1\n"
                                    "inbox = '''\n\xC3\xA9\\''''\n";
    ASSERT_EQ(ParseChainConfig(literalText, "literal.toml", &literal, &error), B_OK) << error;
    EXPECT_EQ(literal.name, "C:\\caf\xC3\xA9 \"x\"");
    EXPECT_EQ(literal.inbox.substr(literal.inbox.size() - 4), "\xC3\xA9\\'");

    // Bytes that are not UTF-8, and an escape of a non-ASCII character, are refused with
    // their place.
    for (const char* bad : {"name = \"\xE9t\xE9\"\nid = 1\n", "name = \"a\\\xC3\xA9\"\nid = 1\n"}) {
        ChainConfig refused;
        EXPECT_EQ(ParseChainConfig(bad, "bad.toml", &refused, &error), B_BAD_DATA);
        EXPECT_EQ(error.rfind("bad.toml:1:", 0), 0u) << error;
    }

    // Inputs with which the fuzzer still reached the fault through text that the library
    // reads otherwise than a string (after a number, say): the library sees ASCII only.
    for (const char* name :
         {"toml-fuzz-1.toml", "toml-fuzz-2.toml", "toml-fuzz-3.toml", "toml-fuzz-4.toml"}) {
        SCOPED_TRACE(name);
        ChainConfig fuzzed;
        EXPECT_EQ(ParseChainConfig(Fixture(name), name, &fuzzed, &error), B_BAD_DATA);
        EXPECT_FALSE(error.empty());
    }
}

// The TOML library writes a key that holds a tab, a line feed or an apostrophe bare, without
// quotes: trailing tabs would read back as white space (the key "tabs\t\t" as "tabs"), and the
// others give a file that does not read. Such setting names are refused by name instead.
TEST(ChainFileRegression, KeysWithTabsLineFeedsOrApostrophesAreRefusedByName) {
    for (const char* key : {"tabs\t\t", "tab\there", "two\nlines", "it's"}) {
        SCOPED_TRACE(key);
        ChainConfig config;
        config.name = "Home";
        config.id = 1;
        config.inbox = "in";
        config.stages.push_back({"A", BMessage()});
        config.stages[0].settings.AddInt32(key, 1);
        std::string formatted, error;
        EXPECT_EQ(FormatChainConfig(config, &formatted, &error), B_BAD_VALUE);
        EXPECT_NE(error.find(key), std::string::npos) << error;

        // Inside a nested message too.
        BMessage inner;
        inner.AddInt32(key, 1);
        config.stages[0].settings.MakeEmpty();
        config.stages[0].settings.AddMessage("nested", &inner);
        EXPECT_EQ(FormatChainConfig(config, &formatted, &error), B_BAD_VALUE);
    }
}

} // namespace
