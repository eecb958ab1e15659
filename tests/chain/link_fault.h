// Hard links that fail as a file system without them, or a bind mount, makes them fail. The test
// program defines the C library's linkat itself and passes every call on unless told otherwise.
#pragma once

#include <string>

namespace link_fault {

// Every later linkat fails with `error`; with `from`, only a link of that path does.
void Fail(int error, const std::string& from = "");
// Links work again.
void Clear();
// How many linkat calls failed so.
int Failed();

} // namespace link_fault
