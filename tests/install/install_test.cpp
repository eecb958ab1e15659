// `cmake --install` staged with DESTDIR into a prefix, the tree then moved elsewhere as a
// whole, and every program used from there.
#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/common/testing.h"
#include "tests/install/elf_run_path.h"
#include "tests/install/installed_tree.h"

namespace {

using quilltest::ListDir;
using quilltest::RunResult;

TEST(Install, StagedIntoAPrefixThenMovedWorksOnItsOwn) {
    quilltest::TempDir root;
    quilltest::RunOptions options;
    options.env = {"DESTDIR=" + root / "stage"};
    RunResult result = quilltest::Run(
        {QUILL_CMAKE_COMMAND, "--install", QUILL_BUILD_DIR, "--prefix", "/opt/quillmail"}, options);
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;

    // Everything went under the prefix given at install time.
    EXPECT_EQ(ListDir(root / "stage"), std::vector<std::string>{"opt"});
    EXPECT_EQ(ListDir(root / "stage/opt"), std::vector<std::string>{"quillmail"});
    std::string installed = root / "stage/opt/quillmail";
    for (const std::string& file :
         {std::string(QUILL_INSTALL_BINDIR "/mailchain"),
          std::string(QUILL_INSTALL_BINDIR "/mailattr"),
          std::string(QUILL_LIB_INSTALL_DIR "/libquillmailkit.so"),
          std::string(QUILL_ADDON_INSTALL_DIR "/Outbox"),
          std::string(QUILL_INSTALL_DOCDIR "/README.md"),
          std::string(QUILL_INSTALL_DOCDIR "/examples/example-outbox.toml")})
        EXPECT_TRUE(std::filesystem::is_regular_file(installed + "/" + file)) << file;
    // The delivery service's user units, which start the program of this prefix.
    const std::string units = installed + "/" QUILL_INSTALL_DATADIR "/systemd/user/";
    EXPECT_TRUE(quilltest::Contains(quilltest::ReadFile(units + "quillmail-lmtp.socket"),
                                    "ListenStream=%t/quillmail/lmtp.sock\n"));
    EXPECT_TRUE(quilltest::Contains(quilltest::ReadFile(units + "quillmail-lmtp.service"),
                                    "\nExecStart=/opt/quillmail/" QUILL_INSTALL_BINDIR
                                    "/mailchain lmtp $QUILLMAIL_LMTP_OPTIONS\n"))
        << quilltest::ReadFile(units + "quillmail-lmtp.service");

    // Moved as a whole, so that nothing is left where it was installed.
    std::filesystem::create_directories(root / "elsewhere");
    ASSERT_EQ(rename(installed.c_str(), (root / "elsewhere/tree").c_str()), 0);
    std::string tree = root / "elsewhere/tree";

    std::vector<std::string> checked;
    std::vector<std::string> faults = quilltest::TreeRunPathFaults(tree, {}, &checked);
    EXPECT_EQ(quilltest::RelativePaths(tree, checked), quilltest::InstalledElfFiles());
    for (const std::string& fault : faults)
        ADD_FAILURE() << fault;

    std::filesystem::create_directories(root / "sandbox");
    quilltest::ExpectInstalledTreeWorks(tree, root / "sandbox");
}

// The systemd user units, installed into a prefix where they stay, as systemd itself checks
// them: every unit file well-formed and every command it runs there.
TEST(Install, SystemdUserUnitsPassSystemdsOwnCheck) {
    ASSERT_EQ(access("/usr/bin/systemd-analyze", X_OK), 0)
        << "needs systemd-analyze (Debian package systemd)";
    quilltest::TempDir root;
    std::string prefix = root / "prefix";
    RunResult result =
        quilltest::Run({QUILL_CMAKE_COMMAND, "--install", QUILL_BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    std::string units = prefix + "/share/systemd/user";
    EXPECT_TRUE(quilltest::Contains(quilltest::ReadFile(units + "/quillmail-send@.service"),
                                    "\nExecStart=" + prefix +
                                        "/" QUILL_INSTALL_BINDIR "/mailchain send %I\n"));
    std::vector<std::string> names = ListDir(units);
    EXPECT_EQ(names,
              (std::vector<std::string>{"quillmail-fetchmail.service", "quillmail-fetchmail.timer",
                                        "quillmail-getmail.service", "quillmail-getmail.timer",
                                        "quillmail-lmtp.service", "quillmail-lmtp.socket",
                                        "quillmail-send@.service", "quillmail-send@.timer"}));
    for (std::string name : names) {
        // A template is checked through an instance of it.
        size_t at = name.find("@.");
        if (at != std::string::npos)
            name.insert(at + 1, "Out");
        // The fetch units run fetchmail and getmail from the system's own folders.
        result =
            quilltest::Run({"/usr/bin/systemd-analyze", "verify", "--man=no", units + "/" + name});
        EXPECT_EQ(result.exitStatus, 0) << name << ": " << result.out << result.err;
        EXPECT_EQ(result.err, "") << name;
    }
}

} // namespace
