/*
 * Puts together one command line, fault_exec with its options first and the program with its
 * arguments after, and adds the read-fault shim through the environment only when a fault names a
 * path. The other two functions build report text from a message or a status code.
 */
#include "tests/reliability/fault_run.h"

#include "platform/support/status.h"

#include <cstdio>
#include <cstring>

namespace reliabilitytest {

quilltest::RunResult RunUnder(const Fault& fault, const std::string& program,
                              const std::vector<std::string>& args, quilltest::RunOptions options) {
    std::vector<std::string> argv = {RELIABILITY_FAULT_EXEC};
    argv.insert(argv.end(), fault.execOptions.begin(), fault.execOptions.end());
    argv.push_back("--");
    argv.push_back(quilltest::BinPath(program));
    argv.insert(argv.end(), args.begin(), args.end());
    options.env.push_back("TZ=UTC");
    // An empty path means no read fault: the shim is not preloaded and failReadAfter has no
    // effect.
    if (!fault.failReadPath.empty()) {
        options.env.push_back(std::string("LD_PRELOAD=") + RELIABILITY_READ_FAULT_SHIM);
        options.env.push_back("QUILL_FAIL_READ_PATH=" + fault.failReadPath);
        options.env.push_back("QUILL_FAIL_READ_AFTER=" + std::to_string(fault.failReadAfter));
        // A sanitizer build wants its runtime first; the shim comes before it.
        options.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1");
    }
    return quilltest::Run(argv, options);
}

std::string ErrorReport(const std::string& message) {
    return "Error Message:\n" + message + "\n";
}

std::string CodeText(int code) {
    char text[256];
    // The cast prints a negative code as its two's complement bits, so -1 gives $FFFFFFFF/-1.
    snprintf(text, sizeof text, "$%X/%d (%s)", static_cast<unsigned>(code), code,
             strerror(errno_from_status(code)));
    return text;
}

} // namespace reliabilitytest
