// Status codes. B_OK is 0, failures are negative. Failures that come from the C library carry
// their errno, so that the real reason can always be recovered and printed.
#pragma once

#include <span>

#include "platform/support/types.h"

enum : status_t {
    B_OK = 0,
    B_ERROR = -1,

    B_GENERAL_ERROR_BASE = INT32_MIN, // 0x80000000
    B_NO_MEMORY = B_GENERAL_ERROR_BASE + 0,
    B_IO_ERROR = B_GENERAL_ERROR_BASE + 1,
    B_PERMISSION_DENIED = B_GENERAL_ERROR_BASE + 2,
    B_BAD_INDEX = B_GENERAL_ERROR_BASE + 3,
    B_BAD_TYPE = B_GENERAL_ERROR_BASE + 4,
    B_BAD_VALUE = B_GENERAL_ERROR_BASE + 5,
    B_MISMATCHED_VALUES = B_GENERAL_ERROR_BASE + 6,
    B_NAME_NOT_FOUND = B_GENERAL_ERROR_BASE + 7,
    B_NAME_IN_USE = B_GENERAL_ERROR_BASE + 8,
    B_TIMED_OUT = B_GENERAL_ERROR_BASE + 9,
    B_INTERRUPTED = B_GENERAL_ERROR_BASE + 10,
    B_WOULD_BLOCK = B_GENERAL_ERROR_BASE + 11,
    B_CANCELED = B_GENERAL_ERROR_BASE + 12,
    B_NO_INIT = B_GENERAL_ERROR_BASE + 13,
    B_BUSY = B_GENERAL_ERROR_BASE + 14,
    B_NOT_ALLOWED = B_GENERAL_ERROR_BASE + 15,
    B_BAD_DATA = B_GENERAL_ERROR_BASE + 16,

    B_STORAGE_ERROR_BASE = B_GENERAL_ERROR_BASE + 0x6000, // 0x80006000
    B_FILE_ERROR = B_STORAGE_ERROR_BASE + 0,
    B_FILE_EXISTS = B_STORAGE_ERROR_BASE + 2, // 0x80006002
    B_ENTRY_NOT_FOUND = B_STORAGE_ERROR_BASE + 3,
    B_NAME_TOO_LONG = B_STORAGE_ERROR_BASE + 4,
    B_NOT_A_DIRECTORY = B_STORAGE_ERROR_BASE + 5,
    B_DIRECTORY_NOT_EMPTY = B_STORAGE_ERROR_BASE + 6,
    B_DEVICE_FULL = B_STORAGE_ERROR_BASE + 7,
    B_READ_ONLY_DEVICE = B_STORAGE_ERROR_BASE + 8,
    B_IS_A_DIRECTORY = B_STORAGE_ERROR_BASE + 9,
    B_NO_MORE_FDS = B_STORAGE_ERROR_BASE + 10,
    B_LINK_LIMIT = B_STORAGE_ERROR_BASE + 12,
    B_UNSUPPORTED = B_STORAGE_ERROR_BASE + 14,

    // Every other errno e is reported as B_POSIX_ERROR_BASE + e.
    B_POSIX_ERROR_BASE = B_GENERAL_ERROR_BASE + 0x7000, // 0x80007000
    // From B_GENERAL_ERROR_BASE + 0x8000 on, the codes belong to the kits above this layer.
};

// The status for an errno value (0 gives B_OK). EEXIST gives B_FILE_EXISTS, ENOENT
// B_ENTRY_NOT_FOUND, ENOMEM B_NO_MEMORY, and so on for the codes with a name of their own.
status_t status_from_errno(int error);

// The errno value that a code carries: a positive code is taken as an errno already; a
// platform code maps back to the errno it was made from; 0 when the code carries none.
int errno_from_status(status_t code);

// The real reason for a code, as the C library words it ("File exists", "Permission denied");
// codes that carry no errno have texts of their own. Never "Unknown error" for a code of ours.
const char* status_text(status_t code);

// status_text for a code that an add-on answered. Add-ons answer B_OK or a negative code, so a
// positive answer carries no errno (unlike a program's own positive codes, which are errno
// values) and reads "Unknown code".
const char* answer_text(status_t code);

// A code's text of a kit above this layer.
struct StatusText {
    status_t code;
    const char* text;
};

// Lets a kit above this layer give status_text the texts of its own codes. `texts` must live as
// long as the process; kits register from a static initializer of their library.
void register_status_texts(std::span<const StatusText> texts);

// The 8-bit exit status of a program whose result is `code`: 0 only for B_OK; the errno for a
// code that carries one (when it fits in 8 bits); else the low byte, or 1 when that is 0.
int exit_status(status_t code);
