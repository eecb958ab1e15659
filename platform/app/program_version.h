// The version of quillmail, as every program's --version prints it. The build sets it once,
// from the project version in the top-level CMakeLists.txt.
#pragma once

// "1.0.0".
const char* quill_version();

// Prints "PROGRAM (quillmail) VERSION" on standard output and returns 0, the exit status of a
// --version run (1 when standard output cannot be written).
int print_version(const char* program);
