/*
 * Checks a pattern matcher and its related string functions, mostly from tables. One table pairs a
 * pattern with the basic regular expression it should become, whether that compiles, and texts on
 * both sides of the match; a single loop takes each row through translation, SetPattern and Match.
 * Match answers for the last pattern set, so the order of calls counts, and a pattern that failed
 * to compile leaves nothing matching. The other tests cover a matcher without a pattern, the set
 * of token bytes, and the functions that edit a pattern in place.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "addons/rule_sieve/StringMatcher.h"

namespace {

std::string Repeat(char c, size_t count) {
    return std::string(count, c);
}

struct MatcherCase {
    const char* pattern;
    // Second argument of SetPattern: true has the pattern translated and anchored to the whole
    // text, false compiles it as it stands, so "sp.m" is found inside "this spam too".
    bool wildcard;
    const char* expression; // the translation; null when nothing is built
    // The result SetPattern must return; where it is false, `matching` is empty because a failed
    // pattern matches nothing.
    bool compiles;
    std::vector<std::string> matching;
    std::vector<std::string> notMatching;
};

// The length rows sit on both sides of the cut. For "*xyz", 1020 + 3 + 974 + 3 = 2000 bytes match,
// as the first 1023 end in the first "xyz"; 1022 + 3 = 1025 bytes fail, as the cut leaves only its
// "x".
const std::vector<MatcherCase>& MatcherCases() {
    static const std::vector<MatcherCase> cases = {
        {"", true, "^\\(\\)$", true, {""}, {"a", " "}},
        {"*", true, "^\\(.*\\)$", true, {"", "any text at all"}, {}},
        {"*spam*", true, "^\\(.*spam.*\\)$", true, {"cheap spam here", "spam"},
         {"cheap SPAM here", "Spam", "spa m"}},
        {"a,b", true, "^\\(a\\|b\\)$", true, {"a", "b"}, {"ab", "", "a,b"}},
        {"a|b", true, "^\\(a\\|b\\)$", true, {"a", "b"}, {"ab", "a|b"}},
        {"a.b", true, "^\\(a\\.b\\)$", true, {"a.b"}, {"axb"}},
        {"h?llo", true, "^\\(h.llo\\)$", true, {"hello", "hallo"}, {"hllo", "heello"}},
        {"(re|fwd)*", true, "^\\(\\(re\\|fwd\\).*\\)$", true, {"re: lunch", "fwd"},
         {"xre", "(re|fwd)"}},
        // Escaped: these five become plain characters.
        {"\\(\\)\\,\\?\\|", true, "^\\((),?|\\)$", true, {"(),?|"}, {"", "()"}},
        // Escaped: every other byte keeps its backslash and its meaning in basic syntax.
        {"\\*", true, "^\\(\\*\\)$", true, {"*"}, {"", "a", "\\*"}},
        {"\\.", true, "^\\(\\.\\)$", true, {"."}, {"x"}},
        {"\\\\", true, "^\\(\\\\\\)$", true, {"\\"}, {"", "\\\\"}},
        {"\\w", true, "^\\(\\w\\)$", true, {"a", "7"}, {"-", "ab", "\\w"}},
        // Passed through as they stand.
        {"[0-9]*", true, "^\\([0-9].*\\)$", true, {"7 days", "0"}, {"x7", ""}},
        {"1+1", true, "^\\(1+1\\)$", true, {"1+1"}, {"11", "111"}},
        {"a^b$c{2}", true, "^\\(a^b$c{2}\\)$", true, {"a^b$c{2}"}, {"abcc"}},
        {"caf\xc3\xa9*", true, "^\\(caf\xc3\xa9.*\\)$", true, {"caf\xc3\xa9 noir"}, {"cafe"}},
        // A trailing backslash is dropped.
        {"ab\\", true, "^\\(ab\\)$", true, {"ab"}, {"ab\\"}},
        // Rejected by the engine: nothing matches, not even what the pattern before matched.
        {"[abc", true, "^\\([abc\\)$", false, {}, {"", "a", "[abc", "anything"}},
        // Texts over 1024 bytes are judged on their first 1023; 1024 bytes are judged whole.
        {"*xyz", true, "^\\(.*xyz\\)$", true,
         {Repeat('a', 1020) + "xyz" + Repeat('b', 974) + "xyz", Repeat('a', 1021) + "xyz"},
         {Repeat('a', 1997) + "xyz", Repeat('a', 1022) + "xyz"}},
        {"*z", true, "^\\(.*z\\)$", true, {Repeat('a', 1023) + "z"}, {Repeat('a', 1024) + "z"}},
        // As written: no translation, no anchors.
        {"sp.m", false, nullptr, true, {"spam", "this spam too", "sp-m"}, {"sp", "Spam"}},
        {"^a\\|b$", false, nullptr, true, {"abc", "cab"}, {"cac"}},
        {"a[", false, nullptr, false, {}, {"a[", "a"}},
    };
    return cases;
}

TEST(StringMatcherTest, TranslatesCompilesAndMatchesEveryCase) {
    for (const MatcherCase& c : MatcherCases()) {
        SCOPED_TRACE(std::string("pattern \"") + c.pattern + "\"" +
                     (c.wildcard ? "" : " (as written)"));
        if (c.expression != nullptr) {
            EXPECT_EQ(TranslateWildcardPattern(c.pattern), c.expression);
        }

        // Start from a pattern that matches everything, so that the case also shows that the
        // new pattern replaces the old one, a failed one included.
        StringMatcher matcher("*");
        // If "*" did not match here, a later mismatch could not show that the old pattern is gone.
        ASSERT_TRUE(matcher.Match("anything"));
        EXPECT_EQ(matcher.SetPattern(c.pattern, c.wildcard), c.compiles);
        for (const std::string& text : c.matching)
            EXPECT_TRUE(matcher.Match(text.c_str())) << "should match: " << text.substr(0, 40);
        for (const std::string& text : c.notMatching)
            EXPECT_FALSE(matcher.Match(text.c_str())) << "should not match: " << text.substr(0, 40);
    }
}

// A matcher without a pattern rejects even the empty text, unlike one set to the empty pattern,
// which accepts it. The failed "[" is not taken literally either, and a good pattern set
// afterwards works normally.
TEST(StringMatcherTest, EmptyMatcherAndRecoveryAfterFailedCompile) {
    StringMatcher matcher;
    EXPECT_FALSE(matcher.Match(""));
    EXPECT_FALSE(matcher.SetPattern("[", true));
    EXPECT_FALSE(matcher.Match("["));
    EXPECT_TRUE(matcher.SetPattern("*spam*", true));
    EXPECT_TRUE(matcher.Match("more spam"));
}

TEST(StringMatcherTest, IsRegexTokenHoldsForExactlyNineBytes) {
    const std::string tokens = "()*,?[\\]|";
    // The counter is an int because a char could not reach 256. Byte 0 must not be a token: find()
    // looks only at the nine characters, not at the terminating NUL.
    for (int b = 0; b < 256; b++) {
        const char c = static_cast<char>(b);
        EXPECT_EQ(IsRegexToken(c), tokens.find(c) != std::string::npos) << "byte " << b;
    }
}

struct PatternStringCase {
    const char* input;
    const char* escaped;
    bool hasTokens;
    const char* caseInsensitive;
    bool rewritten;
};

// Folding turns an ASCII letter into a bracket pair with the written case first, so "Re: 1"
// becomes "[Rr][eE]: 1"; the bytes of a UTF-8 letter stay as they are.
TEST(StringMatcherTest, PatternStringFunctions) {
    const PatternStringCase cases[] = {
        {"", "", false, "", false},
        {"a*b(c)", "a\\*b\\(c\\)", true, "[aA]*[bB]([cC])", true},
        {"a.b", "a.b", false, "[aA].[bB]", true},
        {"a,b", "a\\,b", true, "[aA],[bB]", true},
        {"[x]|\\?", "\\[x\\]\\|\\\\\\?", true, "[[xX]]|\\?", true},
        {"Re: 1", "Re: 1", false, "[Rr][eE]: 1", true},
        {"123 +^$.{}", "123 +^$.{}", false, "123 +^$.{}", false},
        {"Z\xc3\xa9", "Z\xc3\xa9", false, "[Zz]\xc3\xa9", true},
    };
    for (const PatternStringCase& c : cases) {
        SCOPED_TRACE(c.input);
        BString escaped(c.input);
        EscapeRegexTokens(escaped);
        EXPECT_STREQ(escaped.String(), c.escaped);
        EXPECT_EQ(HasRegexTokens(c.input), c.hasTokens);
        // A second copy of the input, because EscapeRegexTokens has already changed the first one.
        BString folded(c.input);
        EXPECT_EQ(MakeRegexCaseInsensitive(folded), c.rewritten);
        EXPECT_STREQ(folded.String(), c.caseInsensitive);
    }
}

} // namespace
