// File-system calls that fail as some file systems make them fail: hard links where there are
// none (EPERM) or across a bind mount (EXDEV), a sync that reports a write error (EIO). The test
// program defines the C library's linkat and fsync itself and passes every call on unless told
// otherwise.
#pragma once

#include <string>

namespace fs_fault {

// Every later linkat fails with `error`; with `from`, only a link of that path does.
void FailLinks(int error, const std::string& from = "");
// Every later fsync fails with `error`.
void FailSyncs(int error);
// The calls work again.
void Clear();
// How many calls failed so since the last FailLinks or FailSyncs.
int Failed();

} // namespace fs_fault
