// The Debian package: built by CPack from this build, unpacked into a scratch root, and the
// programs used from there.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/common/testing.h"
#include "tests/install/elf_run_path.h"
#include "tests/install/installed_tree.h"

namespace {

using quilltest::Contains;
using quilltest::RunResult;

TEST(Package, DebianPackageUnpacksAndWorks) {
    ASSERT_EQ(access("/usr/bin/dpkg-shlibdeps", X_OK), 0)
        << "needs dpkg-shlibdeps (Debian package dpkg-dev)";
    quilltest::TempDir root;
    // Packing and lintian over the sanitizer build's large binaries take minutes on a loaded
    // machine: the limit only guards against a hang.
    quilltest::RunOptions slow;
    slow.timeoutSeconds = 900;
    RunResult result = quilltest::Run({QUILL_CPACK_COMMAND, "-G", "DEB", "--config",
                                       QUILL_BUILD_DIR "/CPackConfig.cmake", "-B", root / "out"},
                                      slow);
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    std::string package;
    for (const std::string& name : quilltest::ListDir(root / "out"))
        if (name.size() > 4 && name.substr(name.size() - 4) == ".deb")
            package = root / "out/" + name;
    ASSERT_FALSE(package.empty()) << result.out;

    // What it needs at run time, read from the binaries.
    result = quilltest::Run({"/usr/bin/dpkg-deb", "--field", package, "Package", "Depends"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(Contains(result.out, "Package: quillmail\n")) << result.out;
    for (const char* dependency : {"libc6 (", "libstdc++6 (", "libgcc-s1 ("})
        EXPECT_TRUE(Contains(result.out, dependency)) << result.out;

    // As Debian's own checks see it: no error and no warning (what is so by design is
    // overridden, with the reason, in the package's lintian overrides).
    ASSERT_EQ(access("/usr/bin/lintian", X_OK), 0) << "needs lintian (Debian package lintian)";
    result = quilltest::Run({"/usr/bin/lintian", "--fail-on", "error,warning", package}, slow);
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    for (const std::string& line : quilltest::SplitLines(result.out))
        EXPECT_FALSE(line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) << line;

    result = quilltest::Run({"/usr/bin/dpkg-deb", "--extract", package, root / "root"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(quilltest::ListDir(root / "root"), std::vector<std::string>{"usr"});
    std::string usr = root / "root/usr";
    EXPECT_TRUE(std::filesystem::is_regular_file(usr + "/share/doc/quillmail/README.md"));
    EXPECT_TRUE(
        std::filesystem::is_regular_file(usr + "/share/doc/quillmail/examples/example-inbox.toml"));
    // The systemd user units name the programs where the package puts them.
    EXPECT_TRUE(Contains(quilltest::ReadFile(usr + "/share/systemd/user/quillmail-send@.service"),
                         "\nExecStart=/usr/" QUILL_INSTALL_BINDIR "/mailchain send %I\n"));

    std::vector<std::string> checked;
    for (const std::string& fault : quilltest::TreeRunPathFaults(usr, {}, &checked))
        ADD_FAILURE() << fault;
    EXPECT_EQ(quilltest::RelativePaths(usr, checked), quilltest::InstalledElfFiles());

    std::filesystem::create_directories(root / "sandbox");
    quilltest::ExpectInstalledTreeWorks(usr, root / "sandbox");
}

} // namespace
