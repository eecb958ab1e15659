// Every program started with one of its standard descriptors closed. Each writes exactly the
// files it writes when all three are open (with standard input empty in place of a closed
// one): no message or output file takes the place of a closed descriptor and receives what
// the program prints.
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/common/chain_text.h"
#include "tests/common/host_run.h"
#include "tests/reliability/fault_run.h"

namespace {

using quilltest::ChainText;
using quilltest::ReadFile;
using quilltest::RunResult;
using quilltest::TempDir;
using quilltest::WriteFile;
using quilltest::WriteFileIn;
using reliabilitytest::Fault;
using reliabilitytest::RunUnder;

// A subject too long for any attribute: storing "MAIL:subject" fails and a warning is printed
// while the message file is open, read-write; the other attributes still fit.
std::string WarningMessage() {
    return "From: ann@example.org\nTo: bob@example.org\nSubject: " + std::string(4200, 's') +
           "\nDate: Mon, 1 Jan 2001 12:00:00 +0000\n\nthe text\n";
}

const char kPlainMessage[] = "From: cat@example.org\nTo: dan@example.org\nSubject: sieved\n"
                             "Date: Tue, 2 Jan 2001 12:00:00 +0000\n\nplain text\n";

// A root with the chains, a folder of messages, a mailbox and one queued message.
void MakeWorld(const std::string& root) {
    for (const char* dir : {"home", "config/chains", "data", "seen", "incoming", "join"})
        std::filesystem::create_directories(root + "/" + dir);
    ChainText("Home", 1)
        .Inbox("mail/in")
        .Stage("Header Reader")
        .Write(root + "/config/chains/home.toml");
    // A rule whose action is unknown: the stage prints a complaint for every message.
    ChainText("Sieve", 3)
        .Inbox("mail/sieved")
        .Stage("Header Reader")
        .Stage("Rule Sieve")
        .Set("attribute", "Subject")
        .Set("regex", "*")
        .Set("do_what", 99)
        .Set("argument", "")
        .Write(root + "/config/chains/sieve.toml");
    ChainText("Work", 2)
        .Queue(root + "/queue")
        .ListKey("send_command", {"/bin/sh", "-c", "cat >>\"$SEEN/sent\""})
        .Stage("Outbox")
        .Write(root + "/config/chains/work.toml");
    WriteFile(root + "/incoming/1.eml", WarningMessage());
    WriteFile(root + "/incoming/2.eml", kPlainMessage);
    WriteFile(root + "/join/1",
              "From ann@example.org Mon Jan  1 12:00:00 2001\n" + WarningMessage());
    WriteFile(root + "/in.mbox", "From ann@example.org Mon Jan  1 12:00:00 2001\n" +
                                     WarningMessage() +
                                     "\nFrom cat@example.org Tue Jan  2 "
                                     "12:00:00 2001\n" +
                                     kPlainMessage);
}

std::vector<std::string> Env(const std::string& root) {
    std::vector<std::string> env = quilltest::HostEnv(root, root + "/home");
    env.push_back("SEEN=" + root + "/seen");
    return env;
}

std::string WithoutRoot(std::string text, const std::string& root) {
    for (size_t at; (at = text.find(root)) != std::string::npos;)
        text.replace(at, root.size(), "ROOT");
    return text;
}

// Every visible file under `root` (hidden temporaries have random names) with its bytes and
// attributes.
std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    namespace fs = std::filesystem;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
        std::string name = it->path().filename().string();
        if (name[0] == '.') {
            if (it->is_directory())
                it.disable_recursion_pending();
            continue;
        }
        std::string relative = it->path().string().substr(root.size());
        if (!it->is_regular_file()) {
            files[relative] = "(folder)";
            continue;
        }
        std::string entry = WithoutRoot(ReadFile(it->path().string()), root);
        for (const std::string& attr : quilltest::ListAttrNames(it->path().string()))
            entry += "\n[" + attr + "] " + quilltest::RawAttr(it->path().string(), attr);
        files[relative] = entry;
    }
    return files;
}

// The files that differ, each with the start of both versions; empty when none does.
std::string Differences(const std::map<std::string, std::string>& expected,
                        const std::map<std::string, std::string>& got) {
    auto head = [](const std::map<std::string, std::string>& files, const std::string& name) {
        auto found = files.find(name);
        return found == files.end() ? std::string("(missing)") : found->second.substr(0, 100);
    };
    std::set<std::string> names;
    for (const auto& file : expected)
        names.insert(file.first);
    for (const auto& file : got)
        names.insert(file.first);
    std::string report;
    for (const std::string& name : names) {
        if (head(expected, name) != head(got, name) ||
            (expected.count(name) && got.count(name) && expected.at(name) != got.at(name)))
            report += name.substr(0, 60) + ":\n  expected: " + head(expected, name) +
                      "\n  got:      " + head(got, name) + "\n";
    }
    return report;
}

struct Outcome {
    RunResult run;
    std::map<std::string, std::string> files;
};

struct Case {
    const char* what;
    std::string program;
    std::function<std::vector<std::string>(const std::string& root)> args;
    std::string input;
    bool queueFirst = false; // one message is queued (all descriptors open) before the run
};

Case Make(const char* what, const std::string& program,
          std::function<std::vector<std::string>(const std::string&)> args,
          const std::string& input = "", bool queueFirst = false) {
    return Case{what, program, std::move(args), input, queueFirst};
}

Outcome RunCase(const Case& c, int closedFd) {
    TempDir root;
    MakeWorld(root.path());
    quilltest::RunOptions options;
    options.env = Env(root.path());
    if (c.queueFirst) {
        options.stdinText = kPlainMessage;
        RunResult queued = RunUnder({}, "mailchain", {"queue", "Work"}, options);
        EXPECT_EQ(queued.exitStatus, 0) << queued.err;
    }
    Fault fault;
    if (closedFd >= 0)
        fault.execOptions = {"--close-fd", std::to_string(closedFd)};
    // A closed standard input reads as an empty one.
    options.stdinText = closedFd == 0 ? "" : c.input;
    Outcome outcome;
    outcome.run = RunUnder(fault, c.program, c.args(root.path()), options);
    outcome.run.out = WithoutRoot(outcome.run.out, root.path());
    outcome.files = Snapshot(root.path());
    // The user's log: its lines begin with the time and the process id, which differ.
    auto log = outcome.files.find("/state/quillmail/deliveries.log");
    if (log != outcome.files.end())
        log->second = std::regex_replace(
            log->second, std::regex("^[^ ]+ mailchain\\[[0-9]+\\]: ", std::regex::multiline), "");
    return outcome;
}

TEST(ClosedDescriptors, NoProgramWritesWhatItPrintsIntoAFile) {
    using Args = std::vector<std::string>;
    const Case cases[] = {
        Make("spoolsplit", "spoolsplit",
             [](const std::string& r) {
                 return Args{r + "/in.mbox", r + "/out"};
             }),
        Make("spooljoin", "spooljoin", [](const std::string& r) { return Args{r + "/join"}; }),
        Make(
            "mailchain deliver", "mailchain",
            [](const std::string&) {
                return Args{"deliver", "Home"};
            },
            WarningMessage()),
        Make("mailchain run", "mailchain",
             [](const std::string& r) {
                 return Args{"run", "Home", r + "/incoming"};
             }),
        Make(
            "mailchain deliver, unknown rule action", "mailchain",
            [](const std::string&) {
                return Args{"deliver", "Sieve"};
            },
            kPlainMessage),
        Make(
            "mailchain queue", "mailchain",
            [](const std::string&) {
                return Args{"queue", "Work"};
            },
            WarningMessage()),
        Make(
            "mailchain send", "mailchain",
            [](const std::string&) {
                return Args{"send", "Work"};
            },
            "", true),
        Make("mailprefs edit", "mailprefs",
             [](const std::string&) {
                 return Args{"edit", "Sieve", "2", "--set", "attr=To"};
             }),
        Make("mailattr", "mailattr", [](const std::string& r) { return Args{r + "/join/1"}; }),
    };
    for (const Case& c : cases) {
        for (int fd : {0, 1, 2}) {
            SCOPED_TRACE(std::string(c.what) + ", descriptor " + std::to_string(fd) + " closed");
            Case reference = c;
            if (fd == 0)
                reference.input.clear();
            Outcome expected = RunCase(reference, -1);
            Outcome got = RunCase(c, fd);
            EXPECT_EQ(got.run.exitStatus, expected.run.exitStatus) << got.run.err;
            if (fd != 1) {
                EXPECT_EQ(got.run.out, expected.run.out);
            }
            std::string differences = Differences(expected.files, got.files);
            EXPECT_TRUE(differences.empty()) << differences;
        }
    }
}

// A closed descriptor that cannot be given /dev/null ends the program before it does anything.
// mailchain, a delivery agent and the queue of mail programs, asks to be tried again (75): 71
// would make a transfer agent bounce the message. The others end with 71.
TEST(ClosedDescriptors, WithoutDevNullEachProgramEndsWithItsStatus) {
    struct Program {
        std::string name;
        std::vector<std::string> args;
        int status;
    };
    const Program programs[] = {
        {"mailchain", {"deliver", "Home"}, 75},
        {"mailchain", {"queue", "Work"}, 75},
        {"spoolsplit", {"in.mbox", "out"}, 71},
        {"spooljoin", {"join"}, 71},
        {"mailprefs", {"list"}, 71},
        {"mailattr", {"join/1"}, 71},
    };
    for (const Program& program : programs) {
        SCOPED_TRACE(program.name + " " + program.args[0]);
        TempDir root;
        MakeWorld(root.path());
        quilltest::RunOptions options;
        options.env = Env(root.path());
        options.workDir = root.path();
        options.stdinText = kPlainMessage;
        Fault fault;
        fault.execOptions = {"--no-dev-null", "--close-fd", "0"};
        RunResult run = RunUnder(fault, program.name, program.args, options);
        if (run.exitStatus == 95)
            GTEST_SKIP() << "no mount namespace here: " << run.err;
        EXPECT_EQ(run.exitStatus, program.status) << run.err;
        TempDir untouched;
        MakeWorld(untouched.path());
        std::string differences = Differences(Snapshot(untouched.path()), Snapshot(root.path()));
        EXPECT_TRUE(differences.empty()) << differences;
    }
}

} // namespace
