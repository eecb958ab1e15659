// The three standard descriptors of a program, made safe before it opens anything.
#pragma once

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed. A program started with
// one of them closed would otherwise get it back from its first open(): a message file that
// then receives whatever is printed to standard output or standard error. Call it first thing
// in main. When /dev/null cannot be opened the process ends at once with status 71
// (EX_OSERR), since nothing it would write could be trusted to land where it belongs.
void guard_standard_descriptors();
