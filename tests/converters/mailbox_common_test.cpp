/*
 * Checks the two separator recognisers and the error message printer by their results and by the
 * exact text they print. A table pairs each candidate line with its verdict and the one diagnostic
 * it must cause, and one test walks that table with the diagnostic stream turned into memory. The
 * error printer takes its stream as an argument, so its tests hand it a memory stream and compare
 * the whole text, including how an overlong message is shortened.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "converters/mailbox_common.h"
#include "platform/support/status.h"
#include "tests/common/testing.h"

namespace {

enum class Recogniser { Mail, Article };

// A null diagnostic occurs both with accepted lines and with lines that lack the keyword, so the
// verdict has to be given separately.
struct SeparatorCase {
    Recogniser recogniser;
    const char* line;
    bool accepted;
    // The "False alarm" format that must be printed with the line, null for none.
    const char* diagnostic;
    // The line as the diagnostic shows it, when that differs: control characters escaped.
    const char* shown = nullptr;
};

// Each format holds one %s for the line and ends in a line feed, because the captured text is
// compared whole and not searched.
const char kDay[] = "False alarm, not a valid day of the week in \"%s\".\n";
const char kMonth[] = "False alarm, not a valid month name in \"%s\".\n";
const char kMonthDay[] = "False alarm, not a valid day of the month number in \"%s\".\n";
const char kTime[] = "False alarm, not a valid time value in \"%s\".\n";
const char kYear[] = "False alarm, not a valid 4 digit year in \"%s\".\n";
const char kExtra[] = "False alarm, extra stuff after the year/time zone in \"%s\".\n";
const char kNumber[] = "False alarm, not a valid article number in \"%s\".\n";
const char kOf[] = "False alarm, article line \"of\" misssing in \"%s\".\n";
const char kColon[] = "False alarm, article doesn't end with a colon in \"%s\".\n";

constexpr Recogniser M = Recogniser::Mail;
constexpr Recogniser A = Recogniser::Article;

// A rejected line has one diagnostic, that of the first step that fails: "From alice Wed Foo  3
// 01:05:34 1996" passes the day and stops at the month. The accepted rows also pin how lenient the
// steps are: day 0, time 99:99:99 and "MonJan3" without spaces all pass.
const SeparatorCase kSeparatorCases[] = {
    // Accepted mailbox separators.
    {M, "From alice@example.com Wed Jan  3 01:05:34 1996", true, nullptr},
    {M, "From alice Wed Jan  3 01:05:34 EST 1996", true, nullptr},
    {M, "From alice Wed Jan  3 01:05:34 1996 +0100", true, nullptr},
    {M, "From alice Wed Jan  3 01:05:34 PST 1996 -0800   ", true, nullptr},
    {M, "From alice Sun Jan 0 99:99:99 0000", true, nullptr},
    {M, "From a\tb Sat Dec 31 23:59:59 2022", true, nullptr},
    {M, "From    alice   Mon   Feb   28   12:00:00   2000", true, nullptr},
    {M, "From alice MonJan3 01:05:34 1996", true, nullptr},
    {M, "From alice Thu Oct 123 01:05:34 1996", true, nullptr},
    // Silent rejections: the keyword is not there.
    {M, "From: alice@example.com", false, nullptr},
    {M, ">From alice Wed Jan  3 01:05:34 1996", false, nullptr},
    {M, "Fromage Wed Jan  3 01:05:34 1996", false, nullptr},
    {M, "From", false, nullptr},
    {M, "from alice Wed Jan  3 01:05:34 1996", false, nullptr},
    {M, "", false, nullptr},
    // One failure per step.
    {M, "From ", false, kDay},
    {M, "From    ", false, kDay},
    {M, "From alice", false, kDay},
    {M, "From alice wed Jan  3 01:05:34 1996", false, kDay},
    {M, "From alice We", false, kDay},
    {M, "From the desk of Bob", false, kDay},
    {M, "From alice Wed Foo  3 01:05:34 1996", false, kMonth},
    {M, "From alice Wed Ja", false, kMonth},
    {M, "From alice Wed Jan x 01:05:34 1996", false, kMonthDay},
    {M, "From alice Wed Jan ", false, kMonthDay},
    {M, "From alice Wed Jan  3 01:05 1996", false, kTime},
    {M, "From alice Wed Jan  3 1:05:34 1996", false, kTime},
    {M, "From alice Wed Jan  3 01:05:3", false, kTime},
    {M, "From alice Wed Jan  3 01:05:34 96", false, kYear},
    {M, "From alice Wed Jan  3 01:05:34 +0100 1996", false, kYear},
    {M, "From alice Wed Jan  3 01:05:34 CEST 1996", false, kYear},
    {M, "From alice Wed Jan  3 01:05:34 EST", false, kYear},
    {M, "From alice Wed Jan  3 01:05:34 199", false, kYear},
    {M, "From alice Wed Jan  3 01:05:34 1996 remote from bob", false, kExtra},
    {M, "From alice Wed Jan  3 01:05:34 1996 +01", false, kExtra},
    {M, "From alice Wed Jan  3 01:05:34 1996\r", false, kExtra,
     "From alice Wed Jan  3 01:05:34 1996\\r"},
    {M, "From \x1b[2Jalice Wed Jan  3 01:05:34 1996 \a", false, kExtra,
     "From \\x1b[2Jalice Wed Jan  3 01:05:34 1996 \\x07"},
    {M, "From alice Wed Jan  3 01:05:34 1996 +0100 EST", false, kExtra},
    // Saved-article separators.
    {A, "Article 12 of comp.mail.misc:", true, nullptr},
    {A, "Article   12   of   comp.mail.misc:", true, nullptr},
    {A, "Article 12of comp.mail.misc:", true, nullptr},
    {A, "Article 12 of :", true, nullptr},
    {A, "Article", false, nullptr},
    {A, "Articles 12 of comp.mail.misc:", false, nullptr},
    {A, "article 12 of comp.mail.misc:", false, nullptr},
    {A, "Article ", false, kNumber},
    {A, "Article x12 of comp.mail.misc:", false, kNumber},
    {A, "Article 12 in comp.mail.misc:", false, kOf},
    {A, "Article 12 of", false, kOf},
    {A, "Article 12 of comp.mail.misc: ", false, kColon},
    {A, "Article 12 of comp:mail:", false, kColon},
    {A, "Article 12 of comp.mail.misc", false, kColon},
    {A, "Article 12 of comp mail:", false, kColon},
};

// Captures what the recognisers write to their diagnostic stream.
class DiagnosticCapture {
  public:
    // The stream is a member, so it is already open when the constructor body hands it to the
    // recognisers.
    DiagnosticCapture() { SetDiagnosticStream(fOut.stream()); }
    // The destructor body runs before the member stream is destroyed, so the recognisers are back
    // on stdout before the memory stream closes. Without this a later diagnostic would go to a
    // closed stream.
    ~DiagnosticCapture() { SetDiagnosticStream(stdout); }
    std::string Text() { return fOut.Text(); }

  private:
    quilltest::MemoryStream fOut;
};

// Fills one of the formats above with a line. A result past 511 characters would be cut, so table
// lines have to stay well below that.
std::string Format(const char* format, const char* line) {
    char buffer[512];
    snprintf(buffer, sizeof(buffer), format, line);
    return buffer;
}

TEST(SeparatorRecognition, EveryStepAndDiagnostic) {
    for (const SeparatorCase& c : kSeparatorCases) {
        SCOPED_TRACE(c.line);
        // An exact-size heap copy, so that a read past the line's end is caught.
        std::vector<char> line(c.line, c.line + strlen(c.line) + 1);
        // A new capture for each row keeps the text of one call apart from that of the row before.
        DiagnosticCapture capture;
        bool accepted = c.recogniser == M ? IsStartOfMailMessage(line.data())
                                          : IsStartOfUsenetArticle(line.data());
        EXPECT_EQ(accepted, c.accepted);
        // The line shown in the diagnostic is the input itself unless the row gives an escaped
        // form, as for a carriage return, which must appear as a backslash and an r.
        EXPECT_EQ(capture.Text(),
                  c.diagnostic ? Format(c.diagnostic, c.shown ? c.shown : c.line) : "");
        // The recogniser gets a writable buffer and must leave it as it was.
        EXPECT_STREQ(line.data(), c.line);
    }
}

// A line that belongs to the other recogniser lacks the keyword, so it is turned down without a
// diagnostic. One capture serves both calls since neither may print.
TEST(SeparatorRecognition, EachRecogniserIgnoresTheOthersKeyword) {
    DiagnosticCapture capture;
    char article[] = "Article 12 of comp.mail.misc:";
    char mail[] = "From alice Wed Jan  3 01:05:34 1996";
    EXPECT_FALSE(IsStartOfMailMessage(article));
    EXPECT_FALSE(IsStartOfUsenetArticle(mail));
    EXPECT_EQ(capture.Text(), "");
}

// Returns what the printer writes for these arguments. With a null title the heading is "Error
// Message:".
std::string Reported(const char* message, int code, const char* title = nullptr) {
    quilltest::MemoryStream out;
    DisplayErrorMessage(message, code, title, out.stream());
    return out.Text();
}

TEST(DisplayErrorMessage, TitleMessageAndCode) {
    struct Case {
        const char* message;
        int code;
        const char* title;
        const char* expected;
    };
    // The code is expected in hexadecimal and then in signed decimal: ENAMETOOLONG gives $24/36,
    // and the negative B_ERROR gives $FFFFFFFF/-1. Code 0 means that no code part is printed at
    // all.
    const Case cases[] = {
        {nullptr, 0, nullptr, "Error Message:\nNo error, no message, why bother?\n"},
        {nullptr, EIO, nullptr,
         "Error Message:\nSomething went wrong, error code $5/5 (Input/output error) has "
         "occured.\n"},
        {"Unable to open file", 0, nullptr, "Error Message:\nUnable to open file\n"},
        {"Unable to open file", ENOENT, nullptr,
         "Error Message:\nUnable to open file, error code $2/2 (No such file or directory) has "
         "occured.\n"},
        {"Save", B_ERROR, nullptr,
         "Error Message:\nSave, error code $FFFFFFFF/-1 (General error) has occured.\n"},
        {"Save", B_FILE_EXISTS, nullptr,
         "Error Message:\nSave, error code $80006002/-2147459070 (File exists) has occured.\n"},
        {"Save", B_DEVICE_FULL, nullptr,
         "Error Message:\nSave, error code $80006007/-2147459065 (No space left on device) has "
         "occured.\n"},
        {"Save", ENAMETOOLONG,
         "Trouble:", "Trouble:\nSave, error code $24/36 (File name too long) has occured.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(Reported(c.message, c.code, c.title), c.expected);
    }
}

// With a code, the message and code part together are held to 1,183 bytes, and it is the message
// that gives way. The code part here has 58 bytes, so 1,125 of the 3,000 letters remain.
TEST(DisplayErrorMessage, LongMessageKeepsTheWholeCodePart) {
    const std::string suffix = ", error code $2/2 (No such file or directory) has occured.";
    std::string message(3000, 'a');
    std::string text = Reported(message.c_str(), ENOENT);
    ASSERT_EQ(text, "Error Message:\n" + std::string(1183 - suffix.size(), 'a') + suffix + "\n");

    // A cut never splits a UTF-8 sequence: two-byte characters leave an even count.
    std::string accents;
    for (int i = 0; i < 1500; i++)
        accents += "\xC3\xA9";
    // The 1,125 bytes left for the message are an odd number, so the last two-byte character does
    // not fit: 1,124 bytes are kept and the composed text has 1,182.
    text = Reported(accents.c_str(), ENOENT);
    // Takes off the 15 bytes of heading with its line feed, and the one line feed at the end.
    std::string composed = text.substr(15, text.size() - 16);
    ASSERT_LE(composed.size(), 1183u);
    ASSERT_GT(composed.size(), 1183u - 2);
    std::string kept = composed.substr(0, composed.size() - suffix.size());
    EXPECT_EQ(kept.size() % 2, 0u);
    // The kept part must be an unchanged beginning of the message, not merely one of even length.
    EXPECT_EQ(kept, accents.substr(0, kept.size()));

    // Without a code the message is printed whole.
    EXPECT_EQ(Reported(message.c_str(), 0), "Error Message:\n" + message + "\n");
}

} // namespace
