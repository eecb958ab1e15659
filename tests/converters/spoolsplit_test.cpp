/*
 * Runs the spoolsplit program as a child process on small mailboxes and checks what it leaves
 * behind: exit status, printed text, the split message files and their attributes. Every test
 * writes into a TempDir and starts the program there through Split or SplitInShell, so relative
 * names in arguments and in expected messages refer to that folder. Working and ErrorReport build
 * the fixed parts of the expected output, and the tests add the varying rest. The run comes first
 * in each check, then the exit status, then the files, because a listing means little after a
 * failed run. Both runners pass TZ=UTC so that the machine's own zone does not enter into the
 * result.
 */
#include <cerrno>
#include <cstdint>
#include <linux/fs.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/testing.h"
#include "tests/converters/converter_checks.h"

using namespace convertertest;
using namespace std::string_literals;
using quilltest::ListDir;
using quilltest::ReadFile;
using quilltest::RunResult;
using quilltest::TempDir;
using quilltest::WriteFile;

namespace {

// The child runs in another working directory, so a relative QUILL_FIXTURE_DIR would be looked up
// in the wrong place. The final slash lets tests append a bare file name.
const std::string kFixtures = std::string(QUILL_FIXTURE_DIR) + "/converters/";

// Puts the program path in front of the given arguments and runs it inside the temporary folder.
// The arguments go over as a list, with no shell between, so empty names, spaces and slashes
// arrive exactly as written.
RunResult Split(const TempDir& work, const std::vector<std::string>& args) {
    std::vector<std::string> argv{quilltest::BinPath("spoolsplit")};
    argv.insert(argv.end(), args.begin(), args.end());
    quilltest::RunOptions options;
    options.workDir = work.path();
    options.env = {"TZ=UTC"};
    return quilltest::Run(argv, options);
}

// The line printed before any message is handled. It has no line end, because progress dots and
// the closing count follow on the same line. The directory is expected as the program prints it,
// without trailing slashes, not as it was typed.
std::string Working(const std::string& input, const std::string& dir, bool keep) {
    return "Input file: \"" + input + "\", Output directory: \"" + dir + "\", " +
           (keep ? "" : "not ") + "saving separator text line at the top of each message.  Working";
}

// Standard error is expected to hold this heading, the message and one line end, and nothing else,
// wherever a test compares it whole.
std::string ErrorReport(const std::string& message) {
    return "Error Message:\n" + message + "\n";
}

// File names are made of subject, date as YYYYMMDDhhmmss and sender, joined by spaces. For the
// first message, 3 Jan 1996 01:05:34 gives 19960103010534.
const char kFirstName[] = "Lunch plans 19960103010534 Alice Example";
// The subject of this message is "Re: Lunch plans", but the reply prefix is left out of the name.
// Its From field has no display name, so the bare address takes that place.
const char kSecondName[] = "Lunch plans 19960104100000 bob@example.org";

// Expected text of the first file. Lines end in CR LF, the separator line is gone, and the quoted
// ">From" stays quoted.
const char kFirstBody[] = "From: Alice Example <alice@example.com>\r\n"
                          "To: bob@example.org\r\n"
                          "Subject: Lunch plans\r\n"
                          "Date: Wed, 3 Jan 1996 01:05:34 +0000\r\n"
                          "X-Priority: 1\r\n"
                          "\r\n"
                          "Shall we meet at noon?\r\n"
                          ">From the kitchen, with love.\r\n";
// The last line begins with "From " like a separator, yet must stay in this message and not start
// a third one.
const char kSecondBody[] = "From: bob@example.org\r\n"
                           "To: Alice Example <alice@example.com>\r\n"
                           "Cc: carol@example.net\r\n"
                           "Reply-To: Bob <bob@lists.example.org>\r\n"
                           "Subject: Re: Lunch plans\r\n"
                           "Date: Thu, 4 Jan 1996 10:00:00 +0000\r\n"
                           "\r\n"
                           "Noon works.\r\n"
                           "From the desk of Bob: see you there.\r\n";

TEST(Spoolsplit, SplitsMessagesWithTheirAttributes) {
    TempDir work;
    std::string input = kFixtures + "basic.mbox";
    RunResult run = Split(work, {input, "out"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The order of the dots shows when they are printed. The first comes before the false alarm,
    // which is raised inside the second message, and the second comes after it, so a dot marks a
    // finished message, not a started one.
    EXPECT_EQ(run.out, Working(input, "out", false) +
                           ".False alarm, not a valid day of the week in \"From the desk of "
                           "Bob: see you there.\".\n.  Did 2 messages.\n");

    ASSERT_EQ(ListDir(work / "out"), (std::vector<std::string>{kFirstName, kSecondName}));
    std::string first = work / ("out/" + std::string(kFirstName));
    std::string second = work / ("out/" + std::string(kSecondName));
    EXPECT_EQ(ReadFile(first), kFirstBody);
    EXPECT_EQ(ReadFile(second), kSecondBody);

    // The time is in seconds since 1970 in UTC: 1 Jan 1996 is 820454400, two days add 172800 and
    // 01:05:34 adds 3934, which makes 820631134.
    ExpectAttributes(first, {{"BEOS:TYPE", MailTypeAttr()},
                             {"MAIL:when", TimeAttr(820631134)},
                             {"MAIL:from", StringAttr("Alice Example <alice@example.com>")},
                             {"MAIL:to", StringAttr("bob@example.org")},
                             {"MAIL:subject", StringAttr("Lunch plans")},
                             {"MAIL:priority", StringAttr("1")},
                             {"MAIL:status", StringAttr("Read")},
                             {"MAIL:thread", StringAttr("Lunch plans")},
                             {"MAIL:name", StringAttr("Alice Example")}});
    // MAIL:subject keeps the "Re:" while MAIL:thread drops it, so both messages share the thread
    // "Lunch plans". MAIL:name falls back to the address, as the file name does.
    ExpectAttributes(second, {{"BEOS:TYPE", MailTypeAttr()},
                              {"MAIL:when", TimeAttr(820749600)},
                              {"MAIL:from", StringAttr("bob@example.org")},
                              {"MAIL:to", StringAttr("Alice Example <alice@example.com>")},
                              {"MAIL:cc", StringAttr("carol@example.net")},
                              {"MAIL:reply", StringAttr("Bob <bob@lists.example.org>")},
                              {"MAIL:subject", StringAttr("Re: Lunch plans")},
                              {"MAIL:status", StringAttr("Read")},
                              {"MAIL:thread", StringAttr("Lunch plans")},
                              {"MAIL:name", StringAttr("bob@example.org")}});
}

TEST(Spoolsplit, KeepsSeparatorLinesWithS) {
    TempDir work;
    std::string input = kFixtures + "basic.mbox";
    // The directory is typed with a trailing slash here, but the expected progress line and
    // listing use plain "out".
    RunResult run = Split(work, {"-s", input, "out/"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // Only the beginning is compared, so the dots and any false alarm text after it do not matter
    // to this test.
    EXPECT_EQ(run.out.substr(0, Working(input, "out", true).size()), Working(input, "out", true));
    // The blank line after the second separator stays, and so ends its header block at once:
    // that message has no header fields.
    const std::string headerless = "No Subject 19700101000000 ";
    ASSERT_EQ(ListDir(work / "out"), (std::vector<std::string>{kFirstName, headerless}));
    // The kept separator gets a CR LF end like the other lines and is followed directly by the
    // header.
    EXPECT_EQ(ReadFile(work / ("out/" + std::string(kFirstName))),
              std::string("From alice@example.com Wed Jan  3 01:05:34 1996\r\n") + kFirstBody);
    // The extra CR LF is the blank line after the separator. Without -s it is dropped, which is
    // why the previous test finds kSecondBody alone for the same mailbox.
    EXPECT_EQ(ReadFile(work / ("out/" + headerless)),
              std::string("From bob@example.org Thu Jan  4 10:00:00 1996\r\n\r\n") + kSecondBody);
    // With no header fields the defaults apply: time 0, the thread "No Subject", and an empty
    // sender, which leaves the file name ending in a space.
    ExpectAttributes(work / ("out/" + headerless), {{"BEOS:TYPE", MailTypeAttr()},
                                                    {"MAIL:when", TimeAttr(0)},
                                                    {"MAIL:status", StringAttr("Read")},
                                                    {"MAIL:thread", StringAttr("No Subject")}});
}

TEST(Spoolsplit, NamesCollisionsSubjectsAndDates) {
    TempDir work;
    RunResult run = Split(work, {kFixtures + "names.mbox", "out"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // Three messages reduce to this one name. The first to arrive takes it as it is and later ones
    // get " 1" and " 2" added, so no message overwrites another.
    const std::string same = "Same 20010101120000 Dana";
    const std::string noSubject = "No Subject 19700101000000 Erin";
    // Comes from the subject .plans/"draft" <v2> it's done! A leading dot gets an underscore put
    // in front, and the slash, quotes, angle brackets, apostrophe and exclamation mark each become
    // one. The slash and the quote after it therefore give two in a row.
    const std::string dotted = "_.plans__draft_ _v2_ it_s done_ 19700101000000 Erin";
    // The expected names stand in byte order, where capitals come before the underscore, not in
    // the order of the mailbox.
    EXPECT_EQ(ListDir(work / "out"),
              (std::vector<std::string>{noSubject, same, same + " 1", same + " 2", dotted}));
    // This message has the subject "Re: Same", which shows that the reply prefix is removed before
    // names are compared for collisions.
    EXPECT_EQ(ReadFile(work / ("out/" + same + " 1")),
              "From: Dana <dana@example.com>\r\nSubject: Re: Same\r\n"
              "Date: Mon, 1 Jan 2001 12:00:00 +0000\r\n\r\ntwo\r\n");

    // An unparseable date and a missing one both store 0.
    const std::map<std::string, std::string> erin = {
        {"BEOS:TYPE", MailTypeAttr()},
        {"MAIL:when", TimeAttr(0)},
        {"MAIL:from", StringAttr("Erin <erin@example.com>")},
        {"MAIL:status", StringAttr("Read")},
        {"MAIL:name", StringAttr("Erin")}};
    // Works on a copy of the shared attributes, so one expectation cannot leak into the next.
    auto withSubject = [&](const std::string& subject, const std::string& thread) {
        auto attrs = erin;
        attrs["MAIL:subject"] = StringAttr(subject);
        attrs["MAIL:thread"] = StringAttr(thread);
        return attrs;
    };
    // A subject of only "Re:" has nothing left once the prefix is removed, so name and thread use
    // "No Subject", while MAIL:subject still stores the text as received.
    ExpectAttributes(work / ("out/" + std::string(noSubject)), withSubject("Re:", "No Subject"));
    // The replacement of characters is for the file name alone; subject and thread keep the
    // original ones.
    ExpectAttributes(
        work / ("out/" + std::string(dotted)),
        withSubject(".plans/\"draft\" <v2> it's done!", ".plans/\"draft\" <v2> it's done!"));
}

TEST(Spoolsplit, LineTrimmingLongLinesAndEightBitBytes) {
    TempDir work;
    // Ten bytes more than one piece of a line can hold, so it must come out as a line of 102399
    // bytes and a line of 10.
    std::string longLine(102399 + 10, 'x');
    // The s suffix matters: it makes a string with a known length, so the text after the embedded
    // NUL reaches the file. A plain literal would end at "cut".
    WriteFile(work / "in.mbox", "From a Mon Jan  1 12:00:00 2001\n"
                                "Subject: bytes\n\n"
                                "tabs\t\t\n"
                                "spaces  \r\n"
                                "control\x01\x1f\n"
                                "caf\xe9 \xc3\xa9t\xe9\n"
                                "cut\0after the NUL\n"s +
                                    longLine + "\nend\n\n\n");
    RunResult run = Split(work, {"in.mbox", "out"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    std::vector<std::string> files = ListDir(work / "out");
    ASSERT_EQ(files.size(), 1u);
    // Trailing tabs and control characters are trimmed but trailing spaces stay. Bytes above 127
    // pass through unchanged whether or not they are valid UTF-8, a line ends at its NUL, and the
    // empty lines at the end of the message are dropped.
    EXPECT_EQ(ReadFile(work / ("out/" + std::string(files[0]))),
              "Subject: bytes\r\n\r\ntabs\r\nspaces  \r\ncontrol\r\ncaf\xe9 \xc3\xa9t\xe9\r\n"
              "cut\r\n" +
                  std::string(102399, 'x') + "\r\n" + std::string(10, 'x') + "\r\nend\r\n");
}

// "MAIL:when" keeps its 4 bytes: a date that they cannot hold is stored as 0, "no date", never
// as another date; the file name carries the real date.
TEST(Spoolsplit, DatesOutsideTheAttributesRange) {
    // The stamp is the date as it appears in the file name, and when is the value expected in the
    // attribute.
    struct Case {
        const char* date;
        const char* stamp;
        int32 when;
    };
    // The rows sit one second apart on both sides of each limit: 03:14:07 on 19 Jan 2038 is the
    // last second that fits and 03:14:08 gives 0, and likewise 20:45:52 and 20:45:51 on 13 Dec
    // 1901. The 1950 row shows that an ordinary negative time is kept: 7305 days of 86400 seconds
    // before 1970.
    const Case cases[] = {
        {"Mon, 1 Jan 2040 00:00:00 +0000", "20400101000000", 0},
        {"Tue, 19 Jan 2038 03:14:08 +0000", "20380119031408", 0},
        {"Tue, 19 Jan 2038 03:14:07 +0000", "20380119031407", INT32_MAX},
        {"Fri, 13 Dec 1901 20:45:52 +0000", "19011213204552", INT32_MIN},
        {"Fri, 13 Dec 1901 20:45:51 +0000", "19011213204551", 0},
        {"Mon, 1 Jan 1900 00:00:00 +0000", "19000101000000", 0},
        {"Sun, 1 Jan 1950 00:00:00 +0000", "19500101000000", -631152000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        // A new folder for each case, so that the listing below holds exactly one file.
        TempDir work;
        WriteFile(work / "in.mbox", "From a Mon Jan  1 12:00:00 2001\nSubject: dated\nDate: "s +
                                        c.date + "\n\nbody\n");
        RunResult run = Split(work, {"in.mbox", "out"});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        // The message has no From field, so the sender part is empty and the name ends in a space.
        // The "a" of the separator line is not used in its place.
        const std::string name = "dated "s + c.stamp + " ";
        EXPECT_EQ(ListDir(work / "out"), (std::vector<std::string>{name}));
        EXPECT_EQ(quilltest::RawAttr(work / ("out/" + name), "MAIL:when"), TimeAttr(c.when));
    }
}

// A line of exactly the buffer's length ends in a piece that holds only its line end (with a
// CR LF end, one byte shorter): that piece is no empty line of its own.
TEST(Spoolsplit, LineOfTheBufferLengthGainsNoEmptyLine) {
    TempDir work;
    const std::string full(102399, 'x');
    // The first long line fills a piece with 102399 bytes and leaves only its LF. The second has
    // 102398 bytes, so its CR fills the piece and again only the LF is left. The blank line before
    // "end" is real and must survive, so dropping every empty piece would fail here too.
    WriteFile(work / "in.mbox", "From a Mon Jan  1 12:00:00 2001\nSubject: full\n\n" + full + "\n" +
                                    full.substr(1) + "\r\n\nend\n");
    RunResult run = Split(work, {"in.mbox", "out"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    std::vector<std::string> files = ListDir(work / "out");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(ReadFile(work / ("out/" + files[0])),
              "Subject: full\r\n\r\n" + full + "\r\n" + full.substr(1) + "\r\n\r\nend\r\n");
}

TEST(Spoolsplit, InputsWithoutMessages) {
    TempDir work;
    WriteFile(work / "empty.mbox", "");
    // "From:" with a colon is a header field and not a separator, so this text holds no message.
    WriteFile(work / "plain.txt", "no separator here\nFrom: someone\n");
    for (const char* input : {"empty.mbox", "plain.txt"}) {
        SCOPED_TRACE(input);
        // Without a second argument the output directory is ".", the folder that also holds the
        // inputs. The listing at the end would show any file written by mistake.
        RunResult run = Split(work, {input});
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.out, Working(input, ".", false) + "  Did 0 messages.\n");
    }
    EXPECT_EQ(ListDir(work.path()), (std::vector<std::string>{"empty.mbox", "plain.txt"}));
}

TEST(Spoolsplit, ArgumentCases) {
    TempDir work;
    WriteFile(work / "in.mbox", "From a Mon Jan  1 12:00:00 2001\nSubject: hi\n\nbody\n");

    RunResult usage = Split(work, {});
    EXPECT_EQ(usage.exitStatus, 246);
    std::string program = quilltest::BinPath("spoolsplit");
    // rfind with position 0 can match only at the very start, so a result of 0 means that the text
    // begins this way. The same test for a prefix is used further down.
    EXPECT_EQ(usage.out.rfind(program + " is a utility for converting Pine e-mail\nfiles (mbox", 0),
              0u);
    EXPECT_NE(usage.out.find("is to lose it.\n\nUsage:\n\nspoolsplit [-s] InputFile "
                             "[OutputDirectory]\n\n"),
              std::string::npos);
    EXPECT_EQ(quilltest::SplitLines(usage.out).size(), 18u);

    // The option is taken first, which leaves no input name. The run stops before the progress
    // line, so standard output stays empty.
    RunResult missing = Split(work, {"-s"});
    EXPECT_EQ(missing.exitStatus, 236);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, ErrorReport("Missing the input file (mbox file) name argument."));

    // "-s" after the input names the output directory; a third argument is ignored.
    RunResult late = Split(work, {"in.mbox", "-s", "ignored"});
    EXPECT_EQ(late.exitStatus, 0) << late.err;
    EXPECT_EQ(ListDir(work / "-s"), (std::vector<std::string>{"hi 19700101000000 "}));
    EXPECT_EQ(ReadFile(work / "-s/hi 19700101000000 "), "Subject: hi\r\n\r\nbody\r\n");

    // Trailing slashes go; an existing directory is used as it is.
    mkdir((work / "kept").c_str(), 0755);
    WriteFile(work / "kept/other", "x");
    RunResult slashes = Split(work, {"in.mbox", "kept///"});
    EXPECT_EQ(slashes.exitStatus, 0);
    EXPECT_EQ(slashes.out, Working("in.mbox", "kept", false) + ".  Did 1 messages.\n");
    // The file that was already there must still be listed beside the new message.
    EXPECT_EQ(ListDir(work / "kept"), (std::vector<std::string>{"hi 19700101000000 ", "other"}));

    // Only slashes: the root folder, which is a folder like any other. A mailbox without
    // messages, so that nothing is written there.
    WriteFile(work / "empty.mbox", "");
    // Removing every slash would leave an empty name, which is refused below; one slash has to
    // remain.
    RunResult root = Split(work, {"empty.mbox", "///"});
    EXPECT_EQ(root.exitStatus, 0) << root.err;
    EXPECT_EQ(root.out, Working("empty.mbox", "/", false) + "  Did 0 messages.\n");

    // The empty name is no folder.
    RunResult empty = Split(work, {"in.mbox", ""});
    EXPECT_EQ(empty.exitStatus, ENOENT);
    EXPECT_EQ(empty.err.rfind("Error Message:\nUnable to set output BDirectory to \"\", error ", 0),
              0u)
        << empty.err;
}

TEST(Spoolsplit, ErrorExits) {
    TempDir work;
    WriteFile(work / "in.mbox", "From a Mon Jan  1 12:00:00 2001\nSubject: hi\n\nbody\n");
    WriteFile(work / "plainfile", "x");
    mkdir((work / "adir").c_str(), 0755);
    // The arguments, the exit status and the message text without the heading that ErrorReport
    // adds.
    struct Case {
        std::vector<std::string> args;
        int exitStatus;
        std::string err;
    };
    // Error codes are printed in hexadecimal and then as a signed decimal: $15 is 21, and
    // $80006005 read as 32 bits with a sign is -2147459067. The exit status is the errno value in
    // each row, even where the printed code is a different number. A directory given as input can
    // be opened for reading, so that failure appears only at the first read.
    const Case cases[] = {
        {{"nope.mbox"},
         ENOENT,
         "Unable to open file \"nope.mbox\" for reading, error code $2/2 (No such file or "
         "directory) has occured."},
        {{"in.mbox", "missing/out"},
         ENOENT,
         "Unable to make output directory \"missing/out\", error code $2/2 (No such file or "
         "directory) has occured."},
        {{"in.mbox", "plainfile"},
         ENOTDIR,
         "Unable to set output BDirectory to \"plainfile\", error code $80006005/-2147459067 "
         "(Not a directory) has occured."},
        {{"adir", "out"},
         EISDIR,
         "Error while reading from \"adir\", error code $15/21 (Is a directory) has occured."},
    };
    for (const Case& c : cases) {
        // The first case has a single argument, so the second is looked at only when it exists.
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        RunResult run = Split(work, c.args);
        EXPECT_EQ(run.exitStatus, c.exitStatus);
        EXPECT_EQ(run.err, ErrorReport(c.err));
        // The closing count must not appear after a failure.
        EXPECT_EQ(run.out.find("Did"), std::string::npos);
    }
}

TEST(Spoolsplit, RefusedAttributesLeaveTheFilesAndTheRunGoesOn) {
    TempDir work;
    // A To list beyond the attribute space of one file (about 4 KiB on ext4).
    std::string to = "To: ";
    // 400 addresses with their separators come to 9088 bytes, more than twice the 4 KiB.
    for (int i = 0; i < 400; i++)
        to += (i ? ", " : "") + std::string("reader") + std::to_string(i) + "@example.org";
    std::string mbox;
    // Two messages, each with the same oversized field, so that a repeated warning would be
    // noticed.
    for (const char* subject : {"first", "second"})
        mbox += "From a Mon Jan  1 12:00:00 2001\nSubject: " + std::string(subject) + "\n" + to +
                "\n\nbody\n";
    WriteFile(work / "in.mbox", mbox);
    RunResult run = Split(work, {"in.mbox", "out"});
    // A refused attribute is not an error of the run: status 0, and both messages are counted.
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, Working("in.mbox", "out", false) + "..  Did 2 messages.\n");
    ASSERT_EQ(ListDir(work / "out"),
              (std::vector<std::string>{"first 19700101000000 ", "second 19700101000000 "}));
    std::string raw;
    // Where the large value was stored, nothing was refused and the checks below do not apply.
    // Those above hold on any file system and have already run.
    if (quilltest::ReadRawAttr(work / "out/first 19700101000000 ", "MAIL:to", &raw))
        GTEST_SKIP() << "this file system stores large attributes";
    for (const std::string subject : {"first", "second"}) {
        std::string path = work / ("out/" + subject + " 19700101000000 ");
        EXPECT_EQ(ReadFile(path), "Subject: " + subject + "\r\n" + to + "\r\n\r\nbody\r\n");
        // Only the oversized attribute is lost; a small one on the same file is still written.
        EXPECT_TRUE(quilltest::ReadRawAttr(path, "MAIL:status", &raw));
        EXPECT_EQ(raw, StringAttr("Read"));
    }
    // One line for the cause, not one per file.
    std::vector<std::string> warnings = quilltest::SplitLines(run.err);
    ASSERT_EQ(warnings.size(), 1u) << run.err;
    EXPECT_NE(warnings[0].find("MAIL:to"), std::string::npos);
}

// A path of exactly `length` bytes under `root` (relative), its folders made; the last
// component is left for the caller.
std::string DeepPath(const std::string& root, size_t length) {
    // Each round adds 101 bytes, 100 letters and a slash, and runs only while more than 101 are
    // left, so 1 to 101 bytes always remain for the last component. For 1023 that makes ten
    // folders and a name of 13 bytes. Single components stay short, so it is the length of the
    // whole path that is tested.
    std::string path;
    while (length - path.size() > 101) {
        path += std::string(100, 'd');
        mkdir((root + "/" + path).c_str(), 0755);
        path += "/";
    }
    return path + std::string(length - path.size(), 'f');
}

TEST(Spoolsplit, OverlongPathsAreRefusedRatherThanCut) {
    TempDir work;
    const std::string mbox = "From a Mon Jan  1 12:00:00 2001\nSubject: hi\n\nbody\n";

    // The first 1,023 bytes of the argument name an existing mailbox: a cut would split it.
    std::string cut = DeepPath(work.path(), 1023);
    WriteFile(work / cut, mbox);
    // One byte more than the existing mailbox's path, 1024 in all.
    RunResult input = Split(work, {cut + "x", "out"});
    EXPECT_EQ(input.exitStatus, ENAMETOOLONG);
    EXPECT_EQ(input.err, ErrorReport("Unable to open file \"" + cut +
                                     "x\" for reading, error code $24/36 "
                                     "(File name too long) has occured."));
    // Only the top folder of the deep path is there, so "out" was not made for an input that could
    // not be opened.
    EXPECT_EQ(ListDir(work.path()), std::vector<std::string>{std::string(100, 'd')});

    // Cut to 1,022 bytes, this directory name would end in a slash and name its parent.
    WriteFile(work / "in.mbox", mbox);
    // The ten folders exist from the first half, and making them again fails without harm. The
    // last component has 11 bytes here instead of 13, so it does not clash with the mailbox file.
    std::string parent = DeepPath(work.path(), 1021);
    mkdir((work / parent).c_str(), 0755);
    std::string dir = parent + "/sub";
    RunResult output = Split(work, {"in.mbox", dir});
    EXPECT_EQ(output.exitStatus, ENAMETOOLONG);
    EXPECT_EQ(output.err, ErrorReport("Unable to make output directory \"" + dir +
                                      "\", error code $24/36 (File name too long) has occured."));
    // A message in here would mean that the name had been cut back to the parent.
    EXPECT_EQ(ListDir(work / parent), std::vector<std::string>{});
}

// Runs spoolsplit through the shell, for limits that only a shell sets up.
RunResult SplitInShell(const TempDir& work, const std::string& script) {
    quilltest::RunOptions options;
    options.workDir = work.path();
    // The program path travels in a variable, so scripts can quote it and need no escaping of
    // their own.
    options.env = {"TZ=UTC", "SPOOLSPLIT=" + quilltest::BinPath("spoolsplit")};
    return quilltest::Run({"/bin/sh", "-c", script}, options);
}

TEST(Spoolsplit, FileWriteAndCreateFailures) {
    TempDir work;
    WriteFile(work / "in.mbox", "From a Mon Jan  1 12:00:00 2001\nSubject: hi\n\nbody\n");

    // No room for the text: the report names the file that the message would have been, and
    // nothing of it is left under any name.
    RunResult full =
        SplitInShell(work, "ulimit -f 0; trap '' XFSZ; exec \"$SPOOLSPLIT\" in.mbox out");
    EXPECT_EQ(full.exitStatus, EFBIG);
    // The beginning and the end of the report are checked separately, which leaves the printed
    // error number between them open.
    EXPECT_EQ(full.err.rfind("Error Message:\nError while writing file \"hi 19700101000000 \", "
                             "error code $",
                             0),
              0u)
        << full.err;
    EXPECT_TRUE(full.err.ends_with("(File too large) has occured.\n")) << full.err;
    EXPECT_EQ(ListDir(work / "out"), std::vector<std::string>{});

    // A folder that refuses new entries (immutable; root ignores permission bits).
    mkdir((work / "locked").c_str(), 0755);
    // Declared outside the block so that the result outlives the immutable object, whose scope
    // ends before the checks.
    RunResult refused;
    {
        quilltest::InodeFlag immutable(work / "locked", FS_IMMUTABLE_FL);
        // Setting this flag needs a privilege and support from the file system. Without them this
        // half is skipped, after the write failure above has been checked.
        if (!immutable.Set())
            GTEST_SKIP() << immutable.Why();
        refused = Split(work, {"in.mbox", "locked"});
    }
    // An immutable folder answers EPERM, even to root, and not the EACCES of missing permission
    // bits.
    EXPECT_EQ(refused.exitStatus, EPERM);
    EXPECT_EQ(refused.err.rfind("Error Message:\nUnable to create file \"hi 19700101000000 \" for "
                                "writing a message to, error code $",
                                0),
              0u)
        << refused.err;
    EXPECT_TRUE(refused.err.ends_with("(Operation not permitted) has occured.\n")) << refused.err;
}

} // namespace
