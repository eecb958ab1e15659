// Path-name helpers: one for every user of paths, and those shared by the storage classes
// (internal to the kit).
#pragma once

#include <string>

#include "platform/support/status.h"

// `path` without trailing slashes ("/" stays "/"), so that folder names compare and join.
std::string WithoutTrailingSlashes(std::string path);

namespace storage_internal {

// `path` made absolute against the working directory, with repeated and trailing slashes and
// "." components removed. ".." is kept: only the file system can resolve it correctly.
std::string absolute_path(const char* path);
// The absolute path of `leaf` inside `dir` (an absolute `leaf` stands on its own).
std::string join_path(const std::string& dir, const char* leaf);
// B_BAD_VALUE for no path, ENOENT (as open(2) gives) for an empty one, else B_OK.
status_t check_path(const char* path);
// Last component of an absolute path ("" for "/").
std::string leaf_of(const std::string& path);
// Everything before the last component ("/" for a top-level entry and for "/").
std::string parent_of(const std::string& path);
// The canonical absolute path of an entry: its parent resolved through the file system (so it
// must exist), its leaf kept. With `traverse`, a final symbolic link is followed to what it
// names, even when that does not exist. Fails with the errno of the failing call.
status_t resolve_entry(const char* path, bool traverse, std::string* result);

} // namespace storage_internal
