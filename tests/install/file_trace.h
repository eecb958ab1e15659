// Running a program under strace to see which files it, and every process it starts, opened
// and which it created, changed or removed.
#pragma once

#include <string>
#include <vector>

#include "tests/common/testing.h"

namespace quilltest {

struct FileTrace {
    std::vector<std::string> opened;  // every file opened, for reading or writing
    std::vector<std::string> written; // every path made, written, renamed, removed, or
                                      // whose attributes or modes were changed
    std::vector<std::string> errors;  // trace lines that could not be understood
};

// Runs `argv` as Run does, traced into the folder `traceDir` (made if needed); only calls
// that succeeded count. Paths are absolute; a relative one without a folder descriptor is
// taken from the working folder the program starts in. Adds to `trace`.
RunResult RunTraced(const std::vector<std::string>& argv, const RunOptions& options,
                    const std::string& traceDir, FileTrace* trace);

// Parses one line of `strace -y -s ...` output into `trace`; `workDir` as above.
void ParseTraceLine(const std::string& line, const std::string& workDir, FileTrace* trace);

} // namespace quilltest
