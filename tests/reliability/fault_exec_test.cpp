// fault_exec's own promises, on which the fault tests rest.
#include <gtest/gtest.h>

#include "tests/common/testing.h"

namespace {

// A program that is slow to start reading still gets every byte it is passed before the
// kill: the kill waits until it has read them and waits for more.
TEST(FaultExec, KillAfterInputWaitsUntilTheProgramHasReadTheBytes) {
    quilltest::TempDir dir;
    const std::string out = dir / "out";
    quilltest::RunOptions options;
    options.stdinText = "hello, and the rest that never comes";
    quilltest::RunResult run =
        quilltest::Run({RELIABILITY_FAULT_EXEC, "--kill-after-input", "5", "--", "/bin/sh", "-c",
                        "sleep 0.5; exec cat >\"$0\"", out},
                       options);
    EXPECT_EQ(run.exitStatus, 99) << run.err;
    EXPECT_EQ(quilltest::ReadFile(out), "hello");
}

} // namespace
