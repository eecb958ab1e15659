// The three standard descriptors of a program, made safe before it opens anything.
#pragma once

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed. A program started with
// one of them closed would otherwise get it back from its first open(): a message file that
// then receives whatever is printed to standard output or standard error. Call it first thing
// in main. When /dev/null cannot be opened the process ends at once with `failStatus`, 71
// (EX_OSERR) by default, since nothing it would write could be trusted to land where it
// belongs; a program whose caller must try again later (a delivery agent) passes its own.
void guard_standard_descriptors(int failStatus = 71);
