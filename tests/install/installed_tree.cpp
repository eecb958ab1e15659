#include "tests/install/installed_tree.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/common/host_run.h"
#include "tests/install/file_trace.h"

namespace quilltest {

namespace {

const char kLunchDate[] = " 20261220120000 Ann Example";

bool IsUnder(const std::string& path, const std::string& dir) {
    return path == dir || path.rfind(dir + "/", 0) == 0;
}

std::string WithSubject(const std::string& message, const std::string& subject) {
    std::string text = message;
    size_t at = text.find("Subject: ");
    size_t end = text.find('\n', at);
    return text.replace(at, end - at, "Subject: " + subject);
}

class InstalledTree {
  public:
    InstalledTree(const std::string& prefix, const std::string& sandbox)
        : fPrefix(std::filesystem::canonical(prefix).string()),
          fSandbox(std::filesystem::canonical(sandbox).string()), fHome(fSandbox + "/home"),
          fWork(fSandbox + "/work") {
        for (const char* dir : {"home", "work", "config/chains", "data", "xdg-config", "cache",
                                "state", "runtime", "tmp"})
            std::filesystem::create_directories(fSandbox + "/" + dir);
        chmod((fSandbox + "/runtime").c_str(), 0700);
        // The host environment with no add-on folder of its own, so that the programs find
        // their add-ons by themselves; nothing inherited points at the build.
        fEnv = HostEnv(fSandbox, fHome, "");
        for (const std::string& extra :
             {"XDG_CONFIG_HOME=" + fSandbox + "/xdg-config",
              "XDG_CACHE_HOME=" + fSandbox + "/cache", "XDG_STATE_HOME=" + fSandbox + "/state",
              "XDG_RUNTIME_DIR=" + fSandbox + "/runtime", "TMPDIR=" + fSandbox + "/tmp",
              "PATH=" + Bin("") + ":/usr/bin:/bin", std::string("LD_LIBRARY_PATH="),
              std::string("LD_PRELOAD="), std::string("MANWIDTH=80")})
            fEnv.push_back(extra);
    }

    std::string Bin(const std::string& program) const {
        return fPrefix + "/" QUILL_INSTALL_BINDIR "/" + program;
    }
    std::string Installed(const std::string& relative) const { return fPrefix + "/" + relative; }

    RunResult Use(const std::vector<std::string>& argv, const std::string& input = "") {
        RunOptions options;
        options.env = fEnv;
        options.workDir = fWork;
        options.stdinText = input;
        return RunTraced(argv, options, fSandbox + "/traces", &fTrace);
    }

    void Inbound();
    void Outbound();
    void Converters();
    void Panels();
    void ManPages();
    void CheckTrace();

  private:
    std::string fPrefix, fSandbox, fHome, fWork;
    std::vector<std::string> fEnv;
    FileTrace fTrace;
};

void InstalledTree::Inbound() {
    // The example chain as shipped: spam to ~/mail/spam, the rest to ~/mail/in, and a count.
    WriteFile(fSandbox + "/config/chains/home.toml",
              ReadFile(Installed(QUILL_INSTALL_DOCDIR "/examples/example-inbox.toml")));
    std::string lunch = ReadFile(QUILL_FIXTURE_DIR "/chain/lunch.eml");
    WriteFileIn(fWork + "/incoming/lunch.eml", lunch);
    WriteFileIn(fWork + "/incoming/offer.eml", WithSubject(lunch, "Cheap spam today"));
    RunResult result = Use({Bin("mailchain"), "run", "Home", fWork + "/incoming"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "2 new messages\n") << result.err;
    EXPECT_EQ(ListDir(fHome + "/mail/spam"),
              std::vector<std::string>{std::string("Cheap spam today") + kLunchDate});

    result = Use({Bin("mailchain"), "deliver", "Home"}, WithSubject(lunch, "Dinner"));
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "1 new message\n") << result.err;
    EXPECT_EQ(ListDir(fHome + "/mail/in"),
              (std::vector<std::string>{std::string("Dinner") + kLunchDate,
                                        std::string("Lunch plans") + kLunchDate}));
}

void InstalledTree::Outbound() {
    // Sent with a command that keeps the message where the test can read it.
    WriteFile(fSandbox + "/config/chains/work.toml",
              "name = \"Work\"\nid = 2\ndirection = \"outbound\"\nqueue = \"~/mail/out\"\n"
              "send_command = [\"/bin/sh\", \"-c\", \"cat > \\\"$HOME/sent.eml\\\"\"]\n\n"
              "[[addon]]\nname = \"Outbox\"\n[addon.settings]\npath = \"~/mail/out\"\n");
    std::string message = WithSubject(ReadFile(QUILL_FIXTURE_DIR "/chain/lunch.eml"), "Out");
    RunResult result = Use({Bin("mailchain"), "queue", "Work"}, message);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    result = Use({Bin("mailchain"), "send", "Work"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(Contains(ReadFile(fHome + "/sent.eml"), "Subject: Out")) << result.err;
    std::vector<std::string> queued = ListDir(fHome + "/mail/out");
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(RawAttr(fHome + "/mail/out/" + queued[0], "MAIL:status"), Cstr("Sent"));
}

void InstalledTree::Converters() {
    WriteFile(fWork + "/box.mbox", ReadFile(QUILL_FIXTURE_DIR "/converters/basic.mbox"));
    RunResult result = Use({Bin("spoolsplit"), "box.mbox", "split"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    std::vector<std::string> files = ListDir(fWork + "/split");
    ASSERT_FALSE(files.empty()) << result.err;

    result = Use({Bin("spooljoin"), "split"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    size_t separators = 0;
    for (const std::string& line : SplitLines(result.out))
        separators += line.rfind("From unknown@placeholder.invalid ", 0) == 0;
    EXPECT_EQ(separators, files.size()) << result.out;

    result = Use({Bin("mailattr"), "-n", "MAIL:subject", "split/" + files[0]});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_FALSE(result.out.empty());
}

void InstalledTree::Panels() {
    RunResult result = Use({Bin("mailprefs"), "show", "Home", "Rule Sieve"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(Contains(result.out, "text \"*spam*\"")) << result.out;
}

void InstalledTree::ManPages() {
    std::string dir = Installed(QUILL_INSTALL_MANDIR "/man1");
    std::vector<std::string> pages = ListDir(dir);
    EXPECT_EQ(pages, (std::vector<std::string>{"mailattr.1", "mailchain.1", "mailprefs.1",
                                               "mailquery.1", "spooljoin.1", "spoolsplit.1"}));
    for (const std::string& page : pages) {
        RunResult result = Use({"/usr/bin/man", "-P", "cat", "-l", dir + "/" + page});
        EXPECT_EQ(result.exitStatus, 0) << page << ": " << result.err;
        std::string title = page.substr(0, page.size() - 2);
        std::transform(title.begin(), title.end(), title.begin(), ::toupper);
        EXPECT_TRUE(Contains(result.out, title + "(1)")) << page << ":\n" << result.out;
        EXPECT_TRUE(Contains(result.out, "NAME")) << page;
    }
}

void InstalledTree::CheckTrace() {
    EXPECT_TRUE(fTrace.errors.empty()) << "not understood: " << fTrace.errors[0];
    EXPECT_FALSE(fTrace.written.empty()) << "the trace saw no writes at all";
    for (const std::string& path : fTrace.written)
        EXPECT_TRUE(IsUnder(path, fSandbox) || path == "/dev/null") << "written: " << path;
    for (const std::string& path : fTrace.opened) {
        EXPECT_FALSE(IsUnder(path, QUILL_BUILD_DIR)) << "read from the build tree: " << path;
        EXPECT_FALSE(IsUnder(path, QUILL_SOURCE_DIR)) << "read from the source tree: " << path;
    }
    for (const char* addon : {"Header Reader", "Rule Sieve", "Arrival Herald", "Outbox"}) {
        std::string installed = Installed(QUILL_ADDON_INSTALL_DIR "/") + addon;
        EXPECT_NE(std::find(fTrace.opened.begin(), fTrace.opened.end(), installed),
                  fTrace.opened.end())
            << "not loaded from the installed tree: " << installed;
    }
}

} // namespace

void ExpectInstalledTreeWorks(const std::string& prefix, const std::string& sandbox) {
    ASSERT_EQ(access("/usr/bin/strace", X_OK), 0) << "needs strace (Debian package strace)";
    ASSERT_EQ(access("/usr/bin/man", X_OK), 0) << "needs man (Debian package man-db)";
    InstalledTree tree(prefix, sandbox);
    tree.Inbound();
    tree.Outbound();
    tree.Converters();
    tree.Panels();
    tree.ManPages();
    tree.CheckTrace();
}

} // namespace quilltest
