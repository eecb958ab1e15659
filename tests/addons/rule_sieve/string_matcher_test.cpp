#include <gtest/gtest.h>

#include <locale.h>
#include <regex.h>

#include <random>
#include <string>
#include <vector>

#include "addons/rule_sieve/StringMatcher.h"
#include "tests/common/testing.h"

namespace {

std::string Repeat(char c, size_t count) {
    return std::string(count, c);
}

std::string RepeatText(const char* text, size_t count) {
    std::string result;
    for (size_t i = 0; i < count; i++)
        result += text;
    return result;
}

struct MatcherCase {
    const char* pattern;
    bool wildcard;
    const char* expression; // the translation; null when nothing is built
    bool compiles;
    std::vector<std::string> matching;
    std::vector<std::string> notMatching;
};

const std::vector<MatcherCase>& MatcherCases() {
    static const std::vector<MatcherCase> cases = {
        {"", true, "^\\(\\)$", true, {""}, {"a", " "}},
        {"*", true, "^\\(.*\\)$", true, {"", "any text at all"}, {}},
        {"*spam*",
         true,
         "^\\(.*spam.*\\)$",
         true,
         {"cheap spam here", "spam"},
         {"cheap SPAM here", "Spam", "spa m"}},
        // The pieces between stars are taken in order and never overlap, at the ends either.
        {"ab*b", true, "^\\(ab.*b\\)$", true, {"abb", "ab b"}, {"ab", "b"}},
        {"*aba*aba*", true, nullptr, true, {"abaaba", "xabayabaz"}, {"ababa", "aba"}},
        {"a,b", true, "^\\(a\\|b\\)$", true, {"a", "b"}, {"ab", "", "a,b"}},
        {"a|b", true, "^\\(a\\|b\\)$", true, {"a", "b"}, {"ab", "a|b"}},
        {"a.b", true, "^\\(a\\.b\\)$", true, {"a.b"}, {"axb"}},
        {"h?llo", true, "^\\(h.llo\\)$", true, {"hello", "hallo"}, {"hllo", "heello"}},
        {"(re|fwd)*",
         true,
         "^\\(\\(re\\|fwd\\).*\\)$",
         true,
         {"re: lunch", "fwd"},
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
        {"*xyz",
         true,
         "^\\(.*xyz\\)$",
         true,
         {Repeat('a', 1020) + "xyz" + Repeat('b', 974) + "xyz", Repeat('a', 1021) + "xyz"},
         {Repeat('a', 1997) + "xyz", Repeat('a', 1022) + "xyz"}},
        {"*z", true, "^\\(.*z\\)$", true, {Repeat('a', 1023) + "z"}, {Repeat('a', 1024) + "z"}},
        // Values are UTF-8: `?`, `*` and brackets stand for characters, not bytes.
        {"Caf?", true, "^\\(Caf.\\)$", true, {"Caf\xc3\xa9", "Cafe"}, {"Caf\xc3\xa9s", "Caf"}},
        {"Gr[\xc3\xbcu]\xc3\x9f"
         "e",
         true,
         nullptr,
         true,
         {"Gr\xc3\xbc\xc3\x9f"
          "e",
          "Gru\xc3\x9f"
          "e"},
         {"Gr\xc3\xa4\xc3\x9f"
          "e",
          "Grosse"}},
        {"*[\xc3\xa4\xc3\xb6\xc3\xbc]*",
         true,
         nullptr,
         true,
         {"T\xc3\xbcr", "\xc3\xb6"},
         {"Stra\xc3\x9f"
          "e gesperrt",
          "Caf\xc3\xa9", ""}},
        {"[^a]?",
         true,
         nullptr,
         true,
         {"\xc3\xa9\xe2\x82\xac", "b\xf0\x9f\x93\xa7"},
         {"\xc3\xa9", "a\xc3\xa9"}},
        {"[[:alpha:]]", true, nullptr, true, {"\xc3\xa9", "a"}, {"1", "\xe2\x82\xac"}},
        // The engine refuses a range with a non-ASCII end, rather than taking it byte-wise.
        {"[\xc3\xa0-\xc3\xbf]", true, nullptr, false, {}, {"\xc3\xa9", "\xa0"}},
        // A cut at 1023 bytes never splits a character: the partial one is left out.
        {"*\xc3\xa9", true, nullptr, true, {RepeatText("\xc3\xa9", 1000)}, {}},
        // Bytes that are no UTF-8 are read as Windows-1252, as the header parser reads them.
        {"*spam*", true, nullptr, true, {"spam \xe9t\xe9", "\xff spam"}, {"\xe9t\xe9"}},
        {"Caf\xc3\xa9", true, nullptr, true, {"Caf\xe9"}, {"Caf\xc3"}},
        // As written: no translation, no anchors.
        {"sp.m", false, nullptr, true, {"spam", "this spam too", "sp-m"}, {"sp", "Spam"}},
        {"^a\\|b$", false, nullptr, true, {"abc", "cab"}, {"cac"}},
        {"a[", false, nullptr, false, {}, {"a[", "a"}},
        {"^Caf.$", false, nullptr, true, {"Caf\xc3\xa9", "Cafe"}, {"Caf\xc3\xa9!"}},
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
        ASSERT_TRUE(matcher.Match("anything"));
        EXPECT_EQ(matcher.SetPattern(c.pattern, c.wildcard), c.compiles);
        for (const std::string& text : c.matching)
            EXPECT_TRUE(matcher.Match(text.c_str())) << "should match: " << text.substr(0, 40);
        for (const std::string& text : c.notMatching)
            EXPECT_FALSE(matcher.Match(text.c_str())) << "should not match: " << text.substr(0, 40);
    }
}

// Every case holds whatever locale the process or the calling thread is in, none of them UTF-8,
// and the matcher leaves both as they were.
TEST(StringMatcherTest, CasesHoldOutsideAUtf8LocaleAndTheLocalesStay) {
    const std::string before = setlocale(LC_ALL, nullptr);
    const locale_t plainC = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    ASSERT_NE(plainC, static_cast<locale_t>(0));
    struct Setting {
        const char* process;
        bool threadLocale; // the thread in a locale of its own, "C"
    } settings[] = {{"C", false}, {"POSIX", false}, {"C", true}};
    for (const Setting& setting : settings) {
        SCOPED_TRACE(std::string(setting.process) + (setting.threadLocale ? ", thread C" : ""));
        const char* set = setlocale(LC_ALL, setting.process);
        ASSERT_NE(set, nullptr);
        const std::string process = set; // as the C library names it
        const locale_t thread = setting.threadLocale ? plainC : LC_GLOBAL_LOCALE;
        uselocale(thread);
        ASSERT_EQ(MB_CUR_MAX, 1u) << "not a one-byte locale";
        for (const MatcherCase& c : MatcherCases()) {
            SCOPED_TRACE(c.pattern);
            StringMatcher matcher;
            EXPECT_EQ(matcher.SetPattern(c.pattern, c.wildcard), c.compiles);
            for (const std::string& text : c.matching)
                EXPECT_TRUE(matcher.Match(text.c_str())) << text.substr(0, 40);
            for (const std::string& text : c.notMatching)
                EXPECT_FALSE(matcher.Match(text.c_str())) << text.substr(0, 40);
        }
        EXPECT_EQ(uselocale(static_cast<locale_t>(0)), thread);
        EXPECT_EQ(setlocale(LC_ALL, nullptr), process);
        uselocale(LC_GLOBAL_LOCALE);
    }
    freelocale(plainC);
    setlocale(LC_ALL, before.c_str());
}

// The `code` spans of one table cell.
std::vector<std::string> CodeSpans(const std::string& cell) {
    std::vector<std::string> spans;
    size_t open = cell.find('`');
    while (open != std::string::npos) {
        const size_t close = cell.find('`', open + 1);
        if (close == std::string::npos)
            break;
        spans.push_back(cell.substr(open + 1, close - open - 1));
        open = cell.find('`', close + 1);
    }
    return spans;
}

// The cells of a table row; a bar inside a code span belongs to the span.
std::vector<std::string> TableCells(const std::string& row) {
    std::vector<std::string> cells;
    std::string cell;
    bool inCode = false;
    for (size_t i = 1; i < row.size(); i++) {
        if (row[i] == '`')
            inCode = !inCode;
        if (row[i] == '|' && !inCode) {
            cells.push_back(cell);
            cell.clear();
        } else {
            cell += row[i];
        }
    }
    return cells;
}

// The table of examples in the user's documentation holds: every pattern matches what the
// page says it matches, and nothing of what it says it does not.
TEST(StringMatcherTest, TheDocumentedExamplesHold) {
    const std::vector<std::string> lines =
        quilltest::SplitLines(quilltest::ReadFile(QUILL_SOURCE_DIR "/docs/rule-sieve.md"));
    size_t row = 0;
    while (row < lines.size() && lines[row].rfind("| pattern | matches | does not match |", 0) != 0)
        row++;
    ASSERT_LT(row, lines.size()) << "docs/rule-sieve.md has no table of examples";
    row += 2; // the head and its rule

    int examples = 0;
    for (; row < lines.size() && lines[row].rfind('|', 0) == 0; row++) {
        SCOPED_TRACE(lines[row]);
        const std::vector<std::string> cells = TableCells(lines[row]);
        ASSERT_EQ(cells.size(), 3u);
        const std::vector<std::string> pattern = CodeSpans(cells[0]);
        ASSERT_EQ(pattern.size(), 1u);
        StringMatcher matcher;
        ASSERT_TRUE(matcher.SetPattern(pattern[0].c_str(), true));
        for (const std::string& text : CodeSpans(cells[1]))
            EXPECT_TRUE(matcher.Match(text.c_str())) << "should match: " << text;
        for (const std::string& text : CodeSpans(cells[2]))
            EXPECT_FALSE(matcher.Match(text.c_str())) << "should not match: " << text;
        examples++;
    }
    EXPECT_GT(examples, 0);
}

// The engine on the translation of a wildcard pattern, in the locale that the matcher gives it.
class Engine {
  public:
    explicit Engine(const std::string& pattern) {
        const locale_t previous = uselocale(Utf8());
        compiled = regcomp(&expression, TranslateWildcardPattern(pattern.c_str()).c_str(), 0) == 0;
        uselocale(previous);
    }
    ~Engine() {
        if (compiled)
            regfree(&expression);
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    bool Matches(const std::string& text) const {
        const locale_t previous = uselocale(Utf8());
        const bool matches = compiled && regexec(&expression, text.c_str(), 0, nullptr, 0) == 0;
        uselocale(previous);
        return matches;
    }

  private:
    static locale_t Utf8() {
        static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        EXPECT_NE(utf8, static_cast<locale_t>(0));
        return utf8;
    }

    bool compiled = false;
    regex_t expression{};
};

// A plain wildcard pattern is matched without the engine: every pattern of this kind must
// decide every text as the engine decides it, and the others must be left to the engine.
TEST(StringMatcherTest, PlainPatternsMatchAsTheEngineDoes) {
    struct SplitCase {
        const char* pattern;
        bool plain;
    };
    const SplitCase splits[] = {
        {"", true},
        {"*", true},
        {"**", true},
        {"*spam*", true},
        {"1*", true},
        {"\\[mbox-users\\]*", true},
        {"*@lists.example.net*", true},
        {"a.b*c", true},
        {"\\(\\)\\,\\?\\|\\.\\*\\\\\\^\\$", true},
        {"caf\xc3\xa9*", true},
        {"ab\\", true},
        {"1+1 <a@b> x=y", true},
        {"a?b", false},
        {"a,b", false},
        {"a|b", false},
        {"(a)", false},
        {"[ab]", false},
        {"a]", false},
        {"^a", false},
        {"a$", false},
        {"a{2}", false},
        {"\\w", false},
        {"\\{", false},
        {"\\1", false},
        {"caf\xe9", false},
    };
    for (const SplitCase& c : splits) {
        std::vector<std::string> pieces;
        EXPECT_EQ(SplitPlainWildcardPattern(c.pattern, &pieces), c.plain) << c.pattern;
    }

    // Patterns and texts drawn from the same small alphabet, so that pieces overlap, repeat
    // and sit at both ends.
    const std::vector<std::string> atoms = {"a", "b",  "ab", "\xc3\xa9", ".", "[",
                                            "]", "\\", "^",  "$",        " ", "\n"};
    const std::vector<std::string> patternAtoms = {"a",   "b",   "ab",  "\xc3\xa9", ".",
                                                   "*",   "*",   "\\[", "\\]",      "\\\\",
                                                   "\\^", "\\$", "\\*", "\\."};
    std::mt19937 random(16);
    auto draw = [&random](const std::vector<std::string>& from, size_t most) {
        std::string result;
        const size_t count = random() % (most + 1);
        for (size_t i = 0; i < count; i++)
            result += from[random() % from.size()];
        return result;
    };
    for (int p = 0; p < 2000; p++) {
        const std::string pattern = draw(patternAtoms, 6);
        std::vector<std::string> pieces;
        ASSERT_TRUE(SplitPlainWildcardPattern(pattern.c_str(), &pieces)) << pattern;
        StringMatcher matcher;
        ASSERT_TRUE(matcher.SetPattern(pattern.c_str(), true));
        const Engine engine(pattern);
        for (int t = 0; t < 40; t++) {
            const std::string text = draw(atoms, 7);
            EXPECT_EQ(matcher.Match(text.c_str()), engine.Matches(text))
                << "pattern \"" << pattern << "\", text \"" << text << "\"";
        }
        // Texts made of the pattern's own pieces, and every start and end of them (cut between
        // characters), so that matches are common and the pieces overlap at both ends.
        std::string built;
        for (const std::string& piece : pieces)
            built += piece + draw(atoms, 1);
        for (size_t cut = 0; cut <= built.size(); cut++) {
            if (cut < built.size() && (static_cast<unsigned char>(built[cut]) & 0xC0) == 0x80)
                continue;
            for (const std::string& text : {built.substr(0, cut), built.substr(cut)}) {
                EXPECT_EQ(matcher.Match(text.c_str()), engine.Matches(text))
                    << "pattern \"" << pattern << "\", text \"" << text << "\"";
            }
        }
    }
}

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
        BString folded(c.input);
        EXPECT_EQ(MakeRegexCaseInsensitive(folded), c.rewritten);
        EXPECT_STREQ(folded.String(), c.caseInsensitive);
    }
}

} // namespace
