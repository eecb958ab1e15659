// Where every program and module of the build looks for its libraries: never in the current
// folder, and always where they are, relative to the file itself.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/common/testing.h"
#include "tests/install/elf_run_path.h"

namespace {

using quilltest::ElfDynamic;
using quilltest::RunPathFaults;

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

TEST(RunPath, CheckFindsEveryKindOfFault) {
    quilltest::TempDir root;
    ASSERT_EQ(mkdir((root / "bin").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root / "lib").c_str(), 0700), 0);
    quilltest::WriteFile(root / "lib/libquillmailkit.so", "");
    std::string program = root / "bin/prog";
    struct Case {
        const char* runPath; // nullptr: none
        std::vector<std::string> needed;
        const char* fault; // a piece of the one fault expected; nullptr: none
    } cases[] = {
        {"$ORIGIN/../lib", {"libquillmailkit.so", "libc.so.6"}, nullptr},
        {"${ORIGIN}/../lib", {"libquillmailkit.so"}, nullptr},
        {nullptr, {"libc.so.6"}, nullptr},
        {"$ORIGIN/../lib:", {"libquillmailkit.so"}, "empty entry"},
        {":$ORIGIN/../lib", {"libquillmailkit.so"}, "empty entry"},
        {"lib:$ORIGIN/../lib", {"libquillmailkit.so"}, "relative to the current folder"},
        {"$ORIGIN/../lib:/usr/lib", {"libquillmailkit.so"}, "absolute"},
        {"$ORIGIN", {"libquillmailkit.so"}, "does not find"},
        {nullptr, {"libquillmailkit.so"}, "does not find"},
    };
    for (const Case& c : cases) {
        ElfDynamic elf;
        elf.loadable = true;
        elf.needed = c.needed;
        if (c.runPath)
            elf.hasRunPath = true, elf.runPath = c.runPath;
        std::vector<std::string> faults = RunPathFaults(program, elf);
        std::string label = c.runPath ? c.runPath : "(none)";
        if (c.fault == nullptr) {
            EXPECT_TRUE(faults.empty()) << label << ":\n" << Joined(faults);
        } else {
            ASSERT_EQ(faults.size(), 1u) << label << ":\n" << Joined(faults);
            EXPECT_TRUE(quilltest::Contains(faults[0], c.fault)) << label << ": " << faults[0];
        }
    }
    // The same rules for the older DT_RPATH, and a missing folder is named.
    ElfDynamic old;
    old.loadable = true;
    old.hasRPath = true;
    old.rPath = "$ORIGIN/../gone";
    std::vector<std::string> faults = RunPathFaults(program, old);
    ASSERT_EQ(faults.size(), 1u) << Joined(faults);
    EXPECT_TRUE(quilltest::Contains(faults[0], "names no folder")) << faults[0];
}

TEST(RunPath, EveryBuiltProgramAndModule) {
    std::vector<std::string> checked;
    std::vector<std::string> faults =
        quilltest::TreeRunPathFaults(QUILL_BUILD_DIR, {"CMakeFiles", "_CPack_Packages"}, &checked);
    EXPECT_TRUE(faults.empty()) << Joined(faults);
    // The walk did reach the programs, the libraries and the add-ons.
    for (const std::string& file :
         {quilltest::BinPath("mailchain"), quilltest::BinPath("spoolsplit"),
          std::string(QUILL_ADDON_DIR) + "/Rule Sieve", std::string(QUILL_ADDON_DIR) + "/Outbox",
          std::string(QUILL_LIB_DIR) + "/libquillmailkit.so"}) {
        EXPECT_TRUE(std::binary_search(checked.begin(), checked.end(), file)) << file;
    }
}

} // namespace
