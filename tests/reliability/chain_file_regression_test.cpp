// Chain files that fuzzing found the reader to mishandle.
#include <gtest/gtest.h>

#include "mailkit/chain/chain_config.h"
#include "tests/common/testing.h"

namespace {

std::string Fixture(const char* name) {
    return quilltest::ReadFile(std::string(QUILL_FIXTURE_DIR) + "/reliability/" + name);
}

// The TOML library (Debian's 3.3.0) asks whether a non-ASCII code point is white space before
// a value and after a line-ending backslash; for most code points of U+00A1-U+0499,
// U+2C5E-U+3057 and U+FB26-U+FEFE that question reaches __builtin_unreachable, which the
// undefined-behaviour sanitizer stops at and an optimised build may turn into anything.
// Disabled until chain_config.cpp (ParseChainConfig, the call of toml::parse) keeps such text
// away from the library or the library is mended.
TEST(ChainFileRegression, DISABLED_NonAsciiWhereTheParserLooksForWhiteSpace) {
    ChainConfig config;
    std::string error;
    EXPECT_NE(ParseChainConfig(Fixture("toml-nonascii-before-value.toml"), "before.toml",
                               &config, &error),
              B_OK);
    EXPECT_NE(error.find("before.toml:1:"), std::string::npos) << error;

    ChainConfig continued;
    ASSERT_EQ(ParseChainConfig(Fixture("toml-nonascii-after-line-continuation.toml"),
                               "continued.toml", &continued, &error),
              B_OK)
        << error;
    EXPECT_EQ(continued.name, "a\xC3\xA9"
                              "b");
}

// The TOML library writes a key that holds a tab, a line feed or an apostrophe bare, without
// quotes: trailing tabs are then read back as white space (the key "tabs\t\t" comes back as
// "tabs"), and a tab inside, a line feed or an apostrophe give a file that does not read.
// Disabled until FormatChainConfig (chain_config.cpp, where the table is handed to
// toml::toml_formatter) quotes such keys itself or refuses them by name.
TEST(ChainFileRegression, DISABLED_KeysWithTabsLineFeedsOrApostrophesSurviveAFormat) {
    for (const char* key : {"tabs\t\t", "tab\there", "two\nlines", "it's"}) {
        SCOPED_TRACE(key);
        ChainConfig config;
        config.name = "Home";
        config.id = 1;
        config.inbox = "in";
        config.stages.push_back({"A", BMessage()});
        config.stages[0].settings.AddInt32(key, 1);
        std::string formatted, error;
        ASSERT_EQ(FormatChainConfig(config, &formatted, &error), B_OK) << error;
        ChainConfig again;
        if (ParseChainConfig(formatted, "again.toml", &again, &error) != B_OK) {
            ADD_FAILURE() << error << "\n" << formatted;
            continue;
        }
        ASSERT_EQ(again.stages.size(), 1u);
        EXPECT_EQ(again.stages[0].settings.FindInt32(key), 1) << formatted;
    }
}

} // namespace
