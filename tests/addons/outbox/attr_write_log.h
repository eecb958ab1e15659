// The names of the attributes written, in the order the writes reached the C library. The
// test program defines the C library's attribute-writing calls itself and passes each on, so
// that the order of two writes on one file can be seen.
#pragma once

#include <string>
#include <vector>

namespace attr_write_log {

void Clear();                     // also ends a failure set with FailWrites
std::vector<std::string> Names(); // without the "user." prefix
// Makes every later write of the attribute `name` fail with `error` (it is still logged),
// as a full file system would.
void FailWrites(const std::string& name, int error);

} // namespace attr_write_log
