// Every program's --version: the project version the build was configured with.
#include <gtest/gtest.h>

#include "tests/common/testing.h"

namespace {

TEST(Version, EveryProgramPrintsTheProjectVersion) {
    for (const char* program : {"mailchain", "mailprefs", "mailattr"}) {
        quilltest::RunResult result = quilltest::Run({quilltest::BinPath(program), "--version"});
        EXPECT_EQ(result.exitStatus, 0) << program << ": " << result.err;
        EXPECT_EQ(result.out, std::string(program) + " (quillmail) " QUILL_PROJECT_VERSION "\n");
        EXPECT_EQ(result.err, "") << program;
    }
}

} // namespace
