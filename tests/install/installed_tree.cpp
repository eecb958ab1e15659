/*
 * Uses an installed copy of the programs as a user would and checks what they do and which files
 * they touch. ExpectInstalledTreeWorks makes one InstalledTree, whose scenario methods run
 * programs through Use, under strace, in a sandbox with its own home and XDG folders. Those runs
 * add to one trace, which CheckTrace judges at the end. Later scenarios read files that earlier
 * ones left behind, so the order of calls matters. Completions run outside the trace, through
 * InstalledCompletion, and the remaining free functions help callers compare the ELF files found
 * with those expected.
 */
#include "tests/install/installed_tree.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/common/chain_text.h"
#include "tests/common/host_run.h"
#include "tests/install/file_trace.h"

namespace quilltest {

namespace {

// What follows the subject in the name of a delivered file. It is the same for each message here,
// because they are made from one fixture and differ in the subject alone.
const char kLunchDate[] = " 20261220120000 Ann Example";

// Compares text, not files, so both paths must already be resolved. The added slash keeps /a/bc
// from counting as under /a/b.
bool IsUnder(const std::string& path, const std::string& dir) {
    return path == dir || path.rfind(dir + "/", 0) == 0;
}

// Replaces the first "Subject: " up to its line end and keeps the newline. The message must have
// such a line: without one, replace throws.
std::string WithSubject(const std::string& message, const std::string& subject) {
    std::string text = message;
    size_t at = text.find("Subject: ");
    size_t end = text.find('\n', at);
    return text.replace(at, end - at, "Subject: " + subject);
}

class InstalledTree {
  public:
    // Both folders must exist, or canonical throws. They are resolved because strace reports
    // descriptors by their resolved paths, and CheckTrace compares those with fSandbox and fPrefix
    // as text.
    InstalledTree(const std::string& prefix, const std::string& sandbox)
        : fPrefix(std::filesystem::canonical(prefix).string()),
          fSandbox(std::filesystem::canonical(sandbox).string()), fHome(fSandbox + "/home"),
          fWork(fSandbox + "/work") {
        for (const char* dir : {"home", "work", "config/chains", "data", "xdg-config", "cache",
                                "state", "runtime", "tmp"})
            std::filesystem::create_directories(fSandbox + "/" + dir);
        // The XDG base directory rules ask for a runtime folder that its owner alone can access.
        chmod((fSandbox + "/runtime").c_str(), 0700);
        // The host environment with no add-on folder of its own, so that the programs find
        // their add-ons by themselves; nothing inherited points at the build.
        fEnv = HostEnv(fSandbox, fHome, "");
        // The empty LD_ variables give the loader no extra places to look, so that the project's
        // libraries have to be found through the run paths. MANWIDTH keeps the layout of the
        // manual pages independent of the terminal.
        for (const std::string& extra :
             {"XDG_CONFIG_HOME=" + fSandbox + "/xdg-config",
              "XDG_CACHE_HOME=" + fSandbox + "/cache", "XDG_STATE_HOME=" + fSandbox + "/state",
              "XDG_RUNTIME_DIR=" + fSandbox + "/runtime", "TMPDIR=" + fSandbox + "/tmp",
              "PATH=" + Bin("") + ":/usr/bin:/bin", std::string("LD_LIBRARY_PATH="),
              std::string("LD_PRELOAD="), std::string("MANWIDTH=80")})
            fEnv.push_back(extra);
    }

    // An empty program name gives the folder itself, which the constructor puts at the front of
    // PATH.
    std::string Bin(const std::string& program) const {
        return fPrefix + "/" QUILL_INSTALL_BINDIR "/" + program;
    }
    std::string Installed(const std::string& relative) const { return fPrefix + "/" + relative; }

    // Runs argv in fWork, so relative arguments such as "box.mbox" name files there, and adds the
    // files it touched to fTrace. A program started by other means escapes CheckTrace.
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
    void Completion();
    void CheckTrace();

  private:
    // Members are initialized in this order, and fHome and fWork are built from fSandbox, so they
    // must stay after it.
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
    // Same message but for the subject, so the subject alone decides that this one goes to the
    // spam folder.
    WriteFileIn(fWork + "/incoming/offer.eml", WithSubject(lunch, "Cheap spam today"));
    RunResult result = Use({Bin("mailchain"), "run", "Home", fWork + "/incoming"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "2 new messages\n") << result.err;
    EXPECT_EQ(ListDir(fHome + "/mail/spam"),
              std::vector<std::string>{std::string("Cheap spam today") + kLunchDate});

    // Takes one message from standard input instead of a folder. The inbox then holds this one and
    // the lunch message from the run before.
    result = Use({Bin("mailchain"), "deliver", "Home"}, WithSubject(lunch, "Dinner"));
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "1 new message\n") << result.err;
    EXPECT_EQ(ListDir(fHome + "/mail/in"),
              (std::vector<std::string>{std::string("Dinner") + kLunchDate,
                                        std::string("Lunch plans") + kLunchDate}));
}

// Queues a message and sends it in two separate runs, so the second has to find it in the folder
// where the first left it. The copy in sent.eml shows that the send command ran.
void InstalledTree::Outbound() {
    // Sent with a command that keeps the message where the test can read it.
    quilltest::ChainText("Work", 2)
        .Queue("~/mail/out")
        .ListKey("send_command", {"/bin/sh", "-c", "cat > \"$HOME/sent.eml\""})
        .Stage("Outbox")
        .Set("path", "~/mail/out")
        .Write(fSandbox + "/config/chains/work.toml");
    std::string message = WithSubject(ReadFile(QUILL_FIXTURE_DIR "/chain/lunch.eml"), "Out");
    RunResult result = Use({Bin("mailchain"), "queue", "Work"}, message);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    result = Use({Bin("mailchain"), "send", "Work"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(Contains(ReadFile(fHome + "/sent.eml"), "Subject: Out")) << result.err;
    std::vector<std::string> queued = ListDir(fHome + "/mail/out");
    // Sending leaves the message in the queue folder and marks it there. The assertion also guards
    // queued[0] below.
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(RawAttr(fHome + "/mail/out/" + queued[0], "MAIL:status"), Cstr("Sent"));
}

// Splits a mailbox into one file per message and joins them again, so the separators in the joined
// output must be as many as the files. The box.mbox written here is also what Completion later
// expects for "b".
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

// Reads the chain that Inbound put into the configuration folder, so it has to run after it.
void InstalledTree::Panels() {
    RunResult result = Use({Bin("mailprefs"), "show", "Home", "Rule Sieve"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(Contains(result.out, "text \"*spam*\"")) << result.out;
}

void InstalledTree::ManPages() {
    std::string dir = Installed(QUILL_INSTALL_MANDIR "/man1");
    std::vector<std::string> pages = ListDir(dir);
    // Compressed, as Debian keeps them; man reads them so.
    EXPECT_EQ(pages,
              (std::vector<std::string>{"mailattr.1.gz", "mailchain.1.gz", "mailprefs.1.gz",
                                        "mailquery.1.gz", "spooljoin.1.gz", "spoolsplit.1.gz"}));
    for (const std::string& page : pages) {
        // With -l man formats this very file instead of searching its own path for the name, and
        // cat keeps it from waiting in a pager.
        RunResult result = Use({"/usr/bin/man", "-P", "cat", "-l", dir + "/" + page});
        EXPECT_EQ(result.exitStatus, 0) << page << ": " << result.err;
        // The heading is the upper-case name with the section: mailattr.1.gz must show
        // MAILATTR(1).
        std::string title = page.substr(0, page.find('.'));
        std::transform(title.begin(), title.end(), title.begin(), ::toupper);
        EXPECT_TRUE(Contains(result.out, title + "(1)")) << page << ":\n" << result.out;
        EXPECT_TRUE(Contains(result.out, "NAME")) << page;
    }
}

void InstalledTree::Completion() {
    // After Inbound and Outbound, the chains folder holds home.toml and work.toml.
    struct Case {
        // The command line as bash splits it: the program first and the word being completed last,
        // which is empty when nothing has been typed yet.
        std::vector<std::string> words;
        std::vector<std::string> expected; // among the candidates
        // Words that would show a completion offered in the wrong place, such as a subcommand
        // where a chain is due.
        std::vector<std::string> absent;
    } cases[] = {
        {{"mailchain", ""},
         {"deliver", "init", "list", "lmtp", "queue", "run", "send"},
         {"--help"}},
        {{"mailchain", "deliver", ""}, {"home", "work"}, {"deliver"}},
        // lmtp takes options: a chain only after --chain.
        {{"mailchain", "lmtp", "--chain", "w"}, {"work"}, {"home"}},
        {{"mailchain", "lmtp", ""}, {}, {"home", "work"}},
        {{"mailchain", "-v", "run", "Home", "inc"}, {"incoming"}, {"home"}},
        {{"mailchain", "list", "--"}, {"--help", "--version"}, {}},
        {{"mailprefs", ""}, {"edit", "serve", "show"}, {}},
        {{"mailprefs", "edit", "w"}, {"work"}, {"home"}},
        {{"mailattr", "--"}, {"--json", "--set", "--version"}, {}},
        // The shell splits at ":", so the candidate is what follows it.
        {{"mailattr", "-n", "MAIL", ":", "sub"}, {"subject"}, {"MAIL:subject"}},
        {{"mailquery", "index", ""}, {"check", "rebuild", "status"}, {"watch"}},
        {{"mailquery", "--s"}, {"--scan", "--sort"}, {}},
        {{"mailquery", "--format", ""}, {"json", "paths", "table"}, {}},
        {{"spoolsplit", "b"}, {"box.mbox"}, {}},
    };
    // The candidates "incoming" and "box.mbox" are entries of fWork, left there by Inbound and
    // Converters.
    for (const Case& c : cases) {
        std::string got = InstalledCompletion(fPrefix, c.words, fEnv, fWork);
        std::vector<std::string> candidates = SplitLines(got);
        for (const std::string& word : c.expected)
            EXPECT_NE(std::find(candidates.begin(), candidates.end(), word), candidates.end())
                << c.words[0] << " ... \"" << c.words.back() << "\": no " << word << " in\n"
                << got;
        for (const std::string& word : c.absent)
            EXPECT_EQ(std::find(candidates.begin(), candidates.end(), word), candidates.end())
                << c.words[0] << " ... \"" << c.words.back() << "\": " << word << " in\n"
                << got;
    }
}

// Judges the runs made so far, so it must come after the other scenarios; an add-on that none of
// them used would be reported as not loaded.
void InstalledTree::CheckTrace() {
    EXPECT_TRUE(fTrace.errors.empty()) << "not understood: " << fTrace.errors[0];
    EXPECT_FALSE(fTrace.written.empty()) << "the trace saw no writes at all";
    // /dev/null is let through because opening it for writing is recorded like a write but leaves
    // nothing behind.
    for (const std::string& path : fTrace.written)
        EXPECT_TRUE(IsUnder(path, fSandbox) || path == "/dev/null") << "written: " << path;
    for (const std::string& path : fTrace.opened) {
        EXPECT_FALSE(IsUnder(path, QUILL_BUILD_DIR)) << "read from the build tree: " << path;
        EXPECT_FALSE(IsUnder(path, QUILL_SOURCE_DIR)) << "read from the source tree: " << path;
    }
    // An add-on has to be opened to be loaded, so its installed path must be among the opened
    // files. This catches a copy taken from elsewhere, even outside the build and source trees.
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
    // A failed assertion inside a scenario ends that method alone; the next ones still run and may
    // then fail for want of its files.
    InstalledTree tree(prefix, sandbox);
    tree.Inbound();
    tree.Outbound();
    tree.Converters();
    tree.Panels();
    tree.ManPages();
    tree.Completion();
    tree.CheckTrace();
}

// Paths relative to the prefix, sorted as RelativePaths sorts, so the two lists can be compared
// directly. A program, library or add-on newly installed must be added here, or that comparison
// fails.
std::vector<std::string> InstalledElfFiles() {
    std::vector<std::string> files;
    for (const char* program :
         {"mailattr", "mailchain", "mailprefs", "mailquery", "spooljoin", "spoolsplit"})
        files.push_back(std::string(QUILL_INSTALL_BINDIR "/") + program);
    for (const char* library : {"libquillmailkit.so", "libquillplatform.so"})
        files.push_back(std::string(QUILL_LIB_INSTALL_DIR "/") + library);
    for (const char* addon : {"Arrival Herald", "Header Reader", "Outbox", "Rule Sieve"})
        files.push_back(std::string(QUILL_ADDON_INSTALL_DIR "/") + addon);
    std::sort(files.begin(), files.end());
    return files;
}

// With root /t, /t/bin/x becomes bin/x. Give root without a trailing slash. A path outside it is
// kept whole, so it stands out in a comparison.
std::vector<std::string> RelativePaths(const std::string& root,
                                       const std::vector<std::string>& paths) {
    std::vector<std::string> relative;
    for (const std::string& path : paths)
        relative.push_back(IsUnder(path, root) ? path.substr(root.size() + 1) : path);
    std::sort(relative.begin(), relative.end());
    return relative;
}

// Gives the candidates that bash would offer for the last of words, one per line. It calls the
// registered completion function directly, as no interactive shell is there to do it.
std::string InstalledCompletion(const std::string& prefix, const std::vector<std::string>& words,
                                const std::vector<std::string>& env, const std::string& workDir) {
    // Sets the COMP_ variables that bash would set. The words mailattr, -n, MAIL, : and sub give
    // COMP_LINE "mailattr -n MAIL:sub" and COMP_CWORD 4, with the cursor at the end. The
    // function's name is cut from what complete -p prints, between "-F " and the next space.
    const char kDriver[] =
        "source /usr/share/bash-completion/bash_completion || exit 1\n"
        "source \"$0\" || exit 1\n"
        "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMP_LINE=$1\n"
        // Words that the shell split at a colon stand without a space between them.
        "for ((i = 1; i < $#; i++)); do\n"
        "  if [[ ${COMP_WORDS[i]} == : || ${COMP_WORDS[i - 1]} == : ]]; then\n"
        "    COMP_LINE+=${COMP_WORDS[i]}; else COMP_LINE+=\" ${COMP_WORDS[i]}\"; fi\n"
        "done\n"
        "COMP_POINT=${#COMP_LINE}\n"
        "registered=$(complete -p \"$1\") || exit 1\n"
        "function=${registered#*-F }; function=${function%% *}\n"
        "\"$function\" \"$1\" \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD - 1]}\"\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\" | sort\n";
    EXPECT_EQ(access("/usr/share/bash-completion/bash_completion", R_OK), 0)
        << "needs bash-completion (Debian package bash-completion)";
    // After -c and its script, bash takes the next argument as $0 and the rest from $1 on. The
    // completion file is therefore what the driver sources as $0, and words[0] is its $1.
    std::vector<std::string> argv = {"/bin/bash", "-c", kDriver,
                                     prefix + "/share/bash-completion/completions/" + words[0]};
    argv.insert(argv.end(), words.begin(), words.end());
    RunOptions options;
    options.env = env;
    options.workDir = workDir;
    RunResult result = Run(argv, options);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    return result.out;
}

} // namespace quilltest
