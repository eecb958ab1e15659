// Runs the built programs through fault_exec and the read-fault shim.
#pragma once

#include <string>
#include <vector>

#include "tests/common/testing.h"

namespace reliabilitytest {

struct Fault {
    std::vector<std::string> execOptions; // fault_exec's options ("--fsize", "1000", ...)
    std::string failReadPath;             // reading this file fails part-way...
    long failReadAfter = 0;               // ...after this many bytes
};

// Runs `program` (a built program's name) with `args` in `options.workDir` under `fault`.
quilltest::RunResult RunUnder(const Fault& fault, const std::string& program,
                              const std::vector<std::string>& args,
                              quilltest::RunOptions options = {});

// The report that DisplayErrorMessage writes for `message`.
std::string ErrorReport(const std::string& message);
// The code part that DisplayErrorMessage appends for `code`: "$1B/27 (File too large)".
std::string CodeText(int code);

} // namespace reliabilitytest
