/*
 * Runs the built joiner as a separate program on small folders and checks the mailbox it writes,
 * its report lines and its exit status. Most tests go through Join, which fixes the time zone;
 * those that need redirections or limits start the program from a shell. Separators that the
 * joiner makes up carry the current time, so WithoutDates takes those dates out for the text
 * comparison and returns them for separate checks. The order in which a folder is listed is not
 * known, so tests with several files sort, search, or take the order from the report lines. The
 * last test chains the splitter and the joiner.
 */
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/testing.h"

using namespace std::string_literals;
using quilltest::ListDir;
using quilltest::ReadFile;
using quilltest::RunResult;
using quilltest::SplitLines;
using quilltest::TempDir;
using quilltest::WriteFile;

namespace {

const char kGeneratedPrefix[] = "From unknown@placeholder.invalid ";

// The time zone is set to UTC so that the dates in generated separators can be turned back into
// times with timegm.
RunResult Join(const std::vector<std::string>& args) {
    std::vector<std::string> argv{quilltest::BinPath("spooljoin")};
    argv.insert(argv.end(), args.begin(), args.end());
    quilltest::RunOptions options;
    options.env = {"TZ=UTC"};
    return quilltest::Run(argv, options);
}

// The time of a generated separator line (ctime form, UTC), -1 when the line is none.
time_t GeneratedTime(const std::string& line) {
    // Searching backwards from position 0 can match only at the very start of the line.
    if (line.rfind(kGeneratedPrefix, 0) != 0)
        return -1;
    // The array size counts the closing NUL, hence the one taken off.
    std::string date = line.substr(sizeof(kGeneratedPrefix) - 1);
    struct tm parsed = {};
    const char* end = strptime(date.c_str(), "%a %b %e %H:%M:%S %Y", &parsed);
    // strptime is lenient about white space, so the length is checked too: "Wed Jan  3 01:05:34
    // 1996" has 24 characters, with the day padded to two places.
    if (end == nullptr || *end != '\0' || date.size() != 24)
        return -1;
    return timegm(&parsed);
}

// Replaces the date of each generated separator with "DATE", keeping the times in order.
std::string WithoutDates(const std::string& mailbox, std::vector<time_t>* times) {
    std::string result;
    size_t position = 0;
    while (position < mailbox.size()) {
        size_t newline = mailbox.find('\n', position);
        size_t end = newline == std::string::npos ? mailbox.size() : newline;
        std::string line = mailbox.substr(position, end - position);
        time_t when = GeneratedTime(line);
        if (when != -1) {
            times->push_back(when);
            result += std::string(kGeneratedPrefix) + "DATE";
        } else {
            result += line;
        }
        // A last line without a line feed stays without one, so the result still shows whether the
        // mailbox ended properly.
        if (newline != std::string::npos)
            result += "\n";
        // Without a line feed, end is the size of the mailbox, and this step puts the position
        // past it and ends the loop.
        position = end + 1;
    }
    return result;
}

std::string Processing(const std::string& path) {
    return "Now processing: \"" + path + "\"";
}

// A folder with one file, so that the listing order is known.
struct OneFile {
    // Members are initialised in the order they are declared, and each of these is built from the
    // one before, so the order must stay.
    TempDir work;
    std::string dir = work / "in";
    std::string path = dir + "/message";
    explicit OneFile(const std::string& bytes) {
        mkdir(dir.c_str(), 0755);
        WriteFile(path, bytes);
    }
};

TEST(Spooljoin, FileWithItsOwnSeparator) {
    // Blank lines before the separator go, and CR LF becomes LF. Only the first line with text is
    // tested as a separator: "From the start, body." causes no false alarm, and the line from bob
    // stays in the same message. The count is therefore 1.
    OneFile folder("\r\n\r\nFrom alice Wed Jan  3 01:05:34 1996\r\nSubject: hi\r\n\r\n"
                   "From the start, body.\r\nFrom bob Thu Jan  4 10:00:00 1996\r\n\r\n\r\n");
    RunResult run = Join({folder.dir});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, "From alice Wed Jan  3 01:05:34 1996\nSubject: hi\n\n"
                       "From the start, body.\nFrom bob Thu Jan  4 10:00:00 1996\n\n\n");
    EXPECT_EQ(SplitLines(run.err),
              (std::vector<std::string>{Processing(folder.path), "Did 1 messages successfully."}));
}

TEST(Spooljoin, GeneratedSeparatorAndLineHandling) {
    // The s suffix keeps the bytes after the embedded NUL in the string. Trailing tabs and control
    // bytes are trimmed while trailing spaces stay, and a line ends at its NUL. The 102,399 x's
    // fill the line buffer, so their line feed arrives as a piece of its own, which must not
    // become a blank line. The three blank lines at the end come out as two.
    OneFile folder("\n\nSubject: bytes\r\n\r\ntabs\t\t\r\nspaces  \r\ncontrol\x01\n"
                   "caf\xe9\n\nmiddle\ncut\0after the NUL\n"s +
                   std::string(102399, 'x') + "\nend\n\n\n\n");
    // The clock is read on both sides of the run, because the generated date can only be checked
    // as lying between the two.
    time_t before = time(nullptr);
    RunResult run = Join({folder.dir + "/"});
    time_t after = time(nullptr);
    ASSERT_EQ(run.exitStatus, 0) << run.err;

    std::vector<time_t> times;
    EXPECT_EQ(WithoutDates(run.out, &times), std::string(kGeneratedPrefix) +
                                                 "DATE\nSubject: bytes\n\ntabs\nspaces  \ncontrol\n"
                                                 "caf\xe9\n\nmiddle\ncut\n" +
                                                 std::string(102399, 'x') + "\nend\n\n\n");
    ASSERT_EQ(times.size(), 1u);
    EXPECT_GE(times[0], before);
    EXPECT_LE(times[0], after);
    // The path is the same with or without the trailing slash.
    EXPECT_EQ(SplitLines(run.err),
              (std::vector<std::string>{Processing(folder.path), "Did 1 messages successfully."}));
}

// Without a NUL byte, a line longer than the line buffer still comes in its pieces: after
// lines that came whole, and as the first line.
TEST(Spooljoin, LongLinesWithoutNulComeInPieces) {
    // A piece holds at most 102,399 bytes. The 102,400 y's therefore come as one full piece and a
    // second line with a single y, while the 102,399 z's fit one piece and leave just a line end,
    // which adds no line.
    OneFile folder("\r\nFrom alice Wed Jan  3 01:05:34 1996\r\nshort\r\n" +
                   std::string(102400, 'y') + "\r\n" + std::string(102399, 'z') + "\nend\r\n");
    RunResult run = Join({folder.dir});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, "From alice Wed Jan  3 01:05:34 1996\nshort\n" + std::string(102399, 'y') +
                           "\ny\n" + std::string(102399, 'z') + "\nend\n\n\n");

    // Here the first line itself is cut. Its first piece is no separator, so one is generated, and
    // the remaining w follows as a line of the body.
    OneFile first(std::string(102400, 'w') + "\nbody\r\n");
    run = Join({first.dir});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    std::vector<time_t> times;
    EXPECT_EQ(WithoutDates(run.out, &times), std::string(kGeneratedPrefix) + "DATE\n" +
                                                 std::string(102399, 'w') + "\nw\nbody\n\n\n");
}

// A first line that has the keyword but fails a later step is not lost: it is reported, a
// separator is generated, and the line becomes the first one of the message.
TEST(Spooljoin, FalseAlarmFirstLine) {
    OneFile folder("From the desk of Bob\nhello\n");
    RunResult run = Join({folder.dir});
    ASSERT_EQ(run.exitStatus, 0);
    std::vector<time_t> times;
    EXPECT_EQ(WithoutDates(run.out, &times),
              std::string(kGeneratedPrefix) + "DATE\nFrom the desk of Bob\nhello\n\n\n");
    EXPECT_EQ(times.size(), 1u);
    EXPECT_EQ(SplitLines(run.err),
              (std::vector<std::string>{
                  Processing(folder.path),
                  "False alarm, not a valid day of the week in \"From the desk of Bob\".",
                  "Did 1 messages successfully."}));
}

// The file named with three dots is passed over although it holds a message, while ".x" is read.
// An empty file and one of blank lines both count as messages, and each gives three line feeds
// with no separator, hence six in all.
TEST(Spooljoin, EmptyFilesAndSkippedNames) {
    TempDir work;
    std::string dir = work / "in";
    mkdir(dir.c_str(), 0755);
    WriteFile(dir + "/...", "From x Mon Jan  1 12:00:00 2001\nskipped\n");
    WriteFile(dir + "/.x", "");
    WriteFile(dir + "/blank", "\n\r\n\n");
    RunResult run = Join({dir});
    ASSERT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, "\n\n\n\n\n\n");
    std::vector<std::string> err = SplitLines(run.err);
    ASSERT_EQ(err.size(), 3u);
    // The two report lines may come in either order, so they are sorted; the closing count has to
    // be last and is left in place.
    std::sort(err.begin(), err.begin() + 2);
    EXPECT_EQ(err, (std::vector<std::string>{Processing(dir + "/.x"), Processing(dir + "/blank"),
                                             "Did 2 messages successfully."}));
}

TEST(Spooljoin, GeneratedDatesAreConsecutive) {
    TempDir work;
    std::string dir = work / "in";
    mkdir(dir.c_str(), 0755);
    for (const char* name : {"one", "two", "three"})
        WriteFile(dir + "/" + name, std::string("Subject: ") + name + "\n\nbody\n");
    WriteFile(dir + "/own", "From alice Wed Jan  3 01:05:34 1996\nSubject: own\n");
    time_t before = time(nullptr);
    RunResult run = Join({dir});
    ASSERT_EQ(run.exitStatus, 0);

    std::vector<time_t> times;
    std::string text = WithoutDates(run.out, &times);
    ASSERT_EQ(times.size(), 3u);
    EXPECT_GE(times[0], before);
    // Each generated separator is one second later than the one before, so three messages get t,
    // t+1 and t+2 even when the run takes no time. The file with its own separator uses up none of
    // these seconds.
    EXPECT_EQ(times[1], times[0] + 1);
    EXPECT_EQ(times[2], times[0] + 2);
    for (const char* name : {"one", "two", "three"})
        EXPECT_NE(
            text.find(std::string(kGeneratedPrefix) + "DATE\nSubject: " + name + "\n\nbody\n\n\n"),
            std::string::npos);
    EXPECT_NE(text.find("\nFrom alice Wed Jan  3 01:05:34 1996\nSubject: own\n\n\n"),
              std::string::npos);
    EXPECT_EQ(SplitLines(run.err).back(), "Did 4 messages successfully.");
}

TEST(Spooljoin, EmptyFolderAndArguments) {
    TempDir work;
    // A folder without files is no error: nothing is written and the count is 0.
    RunResult empty = Join({work.path()});
    EXPECT_EQ(empty.exitStatus, 0);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, "Did 0 messages successfully.\n");

    std::string program = quilltest::BinPath("spooljoin");
    // With no argument or with two, the usage text goes to standard output and standard error
    // stays empty.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{work.path(), work.path()}}) {
        RunResult usage = Join(args);
        EXPECT_EQ(usage.exitStatus, 246);
        EXPECT_EQ(usage.err, "");
        // The text starts with the path the program was run by. Only this beginning is compared
        // word for word; the rest is covered by the number of lines.
        EXPECT_EQ(usage.out.rfind(program + " is a utility for converting Postrider e-mail\n"
                                            "files to Unix Pine style e-mail files.  It could "
                                            "well\nwork with other Unix style mailbox files.  "
                                            "Each message in\nthe input directory is converted "
                                            "and sent to the standard\noutput.  Usage:\n\n"
                                            "spooljoin InputDirectory >OutputFile\n\n",
                                  0),
                  0u);
        EXPECT_EQ(SplitLines(usage.out).size(), 11u);
    }
}

TEST(Spooljoin, ErrorExits) {
    TempDir work;
    RunResult missing = Join({work / "nope"});
    // The exit status is the error code itself, which fits the 8 bits a status has.
    EXPECT_EQ(missing.exitStatus, ENOENT);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "Error Message:\nProblems opening directory named \"" + work / "nope" +
                               "\"., error code $2/2 (No such file or directory) has occured.\n");

    // A name longer than the directory buffer is refused rather than cut.
    std::string tooLong = work.path() + "/";
    // Fills the path up to 1,030 characters in all, however long the name of the temporary folder
    // is.
    tooLong += std::string(1030 - tooLong.size(), 'd');
    RunResult overlong = Join({tooLong});
    EXPECT_EQ(overlong.exitStatus, ENAMETOOLONG);
    EXPECT_EQ(overlong.err, "Error Message:\nProblems opening directory named \"" + tooLong +
                                "\"., error code $24/36 (File name too long) has occured.\n");

    // A symbolic link to nothing still appears in the folder's listing, so the joiner reports it
    // and then fails to open it. Two error messages follow: one for the file, and one for the run
    // that stops because of it.
    OneFile dangling("");
    unlink(dangling.path.c_str());
    ASSERT_EQ(symlink("nowhere", dangling.path.c_str()), 0);
    RunResult unopenable = Join({dangling.dir});
    EXPECT_EQ(unopenable.exitStatus, ENOENT);
    EXPECT_EQ(SplitLines(unopenable.err),
              (std::vector<std::string>{
                  Processing(dangling.path), "Error Message:",
                  "Unable to open file, error code $2/2 (No such file or directory) has occured.",
                  "Error Message:",
                  "Stopping early because an error occured, error code $2/2 (No such file or "
                  "directory) has occured."}));
}

// A folder can be opened for reading like a file, but reading from it fails with EISDIR. The error
// is thus one of reading, not of opening, and it comes after the report line for the folder.
TEST(Spooljoin, SubdirectoryStopsTheRunAfterWhatCameBefore) {
    TempDir work;
    std::string dir = work / "in";
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/sub").c_str(), 0755);
    const std::vector<std::string> names = {"a", "b", "c"};
    for (const std::string& name : names)
        WriteFile(dir + "/" + name, "From x Mon Jan  1 12:00:00 2001\nSubject: " + name + "\n");
    RunResult run = Join({dir});
    EXPECT_EQ(run.exitStatus, EISDIR);

    // Whatever the listing order, the files listed before the folder were written, in order.
    std::vector<std::string> err = SplitLines(run.err);
    // The fewest lines possible are five, when the folder is listed first: its own report line and
    // four lines of error text.
    ASSERT_GE(err.size(), 5u);
    std::string expectedOut;
    size_t line = 0;
    // The report lines before the folder's own tell which files were joined and in what order, so
    // the expected mailbox is built from them. Afterwards the index stands at the folder's line,
    // where the error lines begin.
    for (; line < err.size() && err[line] != Processing(dir + "/sub"); line++) {
        // Cuts the file name out of the report line: first what precedes it, then the closing
        // quote.
        std::string name = err[line].substr(("Now processing: \"" + dir + "/").size());
        name.pop_back();
        expectedOut += "From x Mon Jan  1 12:00:00 2001\nSubject: " + name + "\n\n\n";
    }
    EXPECT_EQ(run.out, expectedOut);
    EXPECT_EQ(std::vector<std::string>(err.begin() + static_cast<long>(line), err.end()),
              (std::vector<std::string>{
                  Processing(dir + "/sub"), "Error Message:",
                  "Error while reading from \"" + dir +
                      "/sub\", error code $15/21 (Is a directory) has occured.",
                  "Error Message:",
                  "Stopping early because an error occured, error code $15/21 (Is a directory) "
                  "has occured."}));
}

TEST(Spooljoin, WriteFailureIsReported) {
    // Writes to /dev/full fail with ENOSPC. A shell is needed for the redirection; exec puts the
    // joiner in its place, so the status is the joiner's own. The paths travel in the environment
    // and need no quoting within the script.
    OneFile folder("Subject: x\n\nbody\n");
    quilltest::RunOptions options;
    options.env = {"SPOOLJOIN=" + quilltest::BinPath("spooljoin"), "DIR=" + folder.dir};
    RunResult run =
        quilltest::Run({"/bin/sh", "-c", "exec \"$SPOOLJOIN\" \"$DIR\" >/dev/full"}, options);
    EXPECT_EQ(run.exitStatus, ENOSPC);
    EXPECT_EQ(SplitLines(run.err),
              (std::vector<std::string>{
                  Processing(folder.path), "Error Message:",
                  "Error while writing the message, error code $1C/28 (No space left on device) "
                  "has occured.",
                  "Error Message:",
                  "Stopping early because an error occured, error code $1C/28 (No space left on "
                  "device) has occured."}));
}

// A folder of `count` messages, each with its own separator line, and the mailbox that a
// joiner makes of them in the folder's listing order (taken from a run's report lines).
struct Messages {
    TempDir work;
    std::string dir = work / "in";
    std::vector<std::string> order;  // paths, in listing order
    std::vector<std::string> joined; // each message as the mailbox holds it
    explicit Messages(int count) {
        mkdir(dir.c_str(), 0755);
        for (int i = 0; i < count; i++)
            WriteFile(dir + "/m" + std::to_string(i), Text(i));
        RunResult run = Join({dir});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        for (const std::string& line : SplitLines(run.err)) {
            if (line.rfind("Now processing: ", 0) != 0)
                continue; // the closing count
            // An empty path gives 18 characters, the last of them the closing quote, so the path
            // starts at position 17.
            std::string path = line.substr(Processing("").size() - 1);
            path.pop_back();
            order.push_back(path);
            // Skips the folder, the slash and the m to reach the number, from which the text is
            // made again. The two line feeds are the blank lines that the joiner puts after a
            // message.
            joined.push_back(Text(std::stoi(path.substr(dir.size() + 2))) + "\n\n");
        }
        EXPECT_EQ(order.size(), static_cast<size_t>(count));
    }
    // Each message has a body of its own letter, so a swapped or repeated message shows up in the
    // comparison. The letter is 'a' plus the number, which gives letters up to 25.
    static std::string Text(int i) {
        return "From x Mon Jan  1 12:00:00 2001\nSubject: m" + std::to_string(i) + "\n\n" +
               std::string(600, static_cast<char>('a' + i)) + "\n";
    }
    // Runs the script in the folder above the input folder, so that the files it creates are not
    // listed as messages.
    RunResult InShell(const std::string& script) const {
        quilltest::RunOptions options;
        options.workDir = work.path();
        options.env = {"TZ=UTC", "SPOOLJOIN=" + quilltest::BinPath("spooljoin"), "DIR=" + dir};
        return quilltest::Run({"/bin/sh", "-c", script}, options);
    }
};

// With both streams one file, each message follows its own report line.
TEST(Spooljoin, OutputAndErrorIntoOneFile) {
    // With 2>&1 both streams share one file position, and the file shows the order of the actual
    // writes. A message held back in memory must therefore be written before the next report line,
    // or the two would change places.
    Messages folder(5);
    RunResult run = folder.InShell("exec \"$SPOOLJOIN\" \"$DIR\" >all 2>&1");
    EXPECT_EQ(run.exitStatus, 0);
    std::string expected;
    for (size_t i = 0; i < folder.order.size(); i++)
        expected += Processing(folder.order[i]) + "\n" + folder.joined[i];
    expected += "Did 5 messages successfully.\n";
    EXPECT_EQ(ReadFile(folder.work / "all"), expected);
}

// Several messages are held for one write when it fails part-way: the mailbox holds what the
// file could take, and the report lines are those of the messages up to the one the write hit.
TEST(Spooljoin, WriteFailureAfterSeveralHeldMessages) {
    Messages folder(8);
    // 2,048 bytes: in the fourth message (each is 638 bytes in the mailbox).
    RunResult run = folder.InShell("ulimit -f 4; trap '' XFSZ; exec \"$SPOOLJOIN\" \"$DIR\" >out");
    EXPECT_EQ(run.exitStatus, EFBIG);
    std::string mailbox;
    for (const std::string& message : folder.joined)
        mailbox += message;
    EXPECT_EQ(ReadFile(folder.work / "out"), mailbox.substr(0, 2048));
    std::vector<std::string> expected;
    size_t end = 0;
    // Collects report lines up to the message that crosses the limit. A message is 648 bytes with
    // its two blank lines: three make 1,944, which is still within 2,048, and the fourth brings it
    // to 2,592 and ends the loop.
    for (size_t i = 0; i < folder.order.size() && end <= 2048; i++) {
        expected.push_back(Processing(folder.order[i]));
        end += folder.joined[i].size();
    }
    ASSERT_EQ(expected.size(), 4u);
    for (const char* line :
         {"Error Message:",
          "Error while writing the message, error code $1B/27 (File too large) has occured.",
          "Error Message:",
          "Stopping early because an error occured, error code $1B/27 (File too large) has "
          "occured."})
        expected.push_back(line);
    EXPECT_EQ(SplitLines(run.err), expected);
}

// Splits a mailbox, joins the resulting files and splits the result again. The two folders must
// then agree in file names, contents and raw attributes, so whatever the joiner dropped or altered
// would show as a difference from the first split.
TEST(Converters, RoundTripKeepsEveryMessage) {
    TempDir work;
    const std::string fixture = std::string(QUILL_FIXTURE_DIR) + "/converters/basic.mbox";
    quilltest::RunOptions options;
    options.workDir = work.path();
    options.env = {"TZ=UTC"};
    RunResult split = quilltest::Run({quilltest::BinPath("spoolsplit"), fixture, "first"}, options);
    ASSERT_EQ(split.exitStatus, 0) << split.err;

    RunResult join = quilltest::Run({quilltest::BinPath("spooljoin"), "first"}, options);
    ASSERT_EQ(join.exitStatus, 0) << join.err;
    // The joiner writes to standard output, so the mailbox has to be saved in the working folder
    // for the second split to find it by its relative name.
    WriteFile(work / "joined.mbox", join.out);

    RunResult again =
        quilltest::Run({quilltest::BinPath("spoolsplit"), "joined.mbox", "second"}, options);
    ASSERT_EQ(again.exitStatus, 0) << again.err;

    std::vector<std::string> names = ListDir(work / "first");
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(ListDir(work / "second"), names);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadFile(work / "second/" + name), ReadFile(work / "first/" + name));
        std::vector<std::string> attrs = quilltest::ListAttrNames(work / "first/" + name);
        // The names are compared before the values, so an attribute missing from the second file,
        // or an extra one there, is noticed as well.
        EXPECT_EQ(quilltest::ListAttrNames(work / "second/" + name), attrs);
        for (const std::string& attr : attrs) {
            std::string first, second;
            quilltest::ReadRawAttr(work / "first/" + name, attr, &first);
            quilltest::ReadRawAttr(work / "second/" + name, attr, &second);
            EXPECT_EQ(second, first) << attr;
        }
    }
}

} // namespace
