/*
 * Translates between errno values and status codes, and turns a code into a text or a process exit
 * status. One table serves both directions of the errno mapping. Texts come from a built-in table,
 * then from tables registered at run time, which share one mutex, and last from strerror.
 */
#include "platform/support/status.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

struct NamedCode {
    int error;
    status_t code;
};

// errno values that have a platform code of their own; every other errno is carried as
// B_POSIX_ERROR_BASE + errno.
constexpr NamedCode kNamedCodes[] = {
    {ENOMEM, B_NO_MEMORY},         {EIO, B_IO_ERROR},
    {EACCES, B_PERMISSION_DENIED}, {EINVAL, B_BAD_VALUE},
    {ETIMEDOUT, B_TIMED_OUT},      {EINTR, B_INTERRUPTED},
    {EWOULDBLOCK, B_WOULD_BLOCK},  {EBUSY, B_BUSY},
    {EPERM, B_NOT_ALLOWED},        {EEXIST, B_FILE_EXISTS},
    {ENOENT, B_ENTRY_NOT_FOUND},   {ENAMETOOLONG, B_NAME_TOO_LONG},
    {ENOTDIR, B_NOT_A_DIRECTORY},  {ENOTEMPTY, B_DIRECTORY_NOT_EMPTY},
    {ENOSPC, B_DEVICE_FULL},       {EROFS, B_READ_ONLY_DEVICE},
    {EISDIR, B_IS_A_DIRECTORY},    {EMFILE, B_NO_MORE_FDS},
    {ELOOP, B_LINK_LIMIT},         {ENOTSUP, B_UNSUPPORTED},
};

// Codes that carry no errno.
constexpr StatusText kCodeTexts[] = {
    {B_ERROR, "General error"},
    {B_BAD_INDEX, "Index out of range"},
    {B_BAD_TYPE, "Bad type"},
    {B_MISMATCHED_VALUES, "Mismatched values"},
    {B_NAME_NOT_FOUND, "Name not found"},
    {B_NAME_IN_USE, "Name in use"},
    {B_CANCELED, "Operation canceled"},
    {B_NO_INIT, "Not initialized"},
    {B_BAD_DATA, "Bad data"},
    {B_FILE_ERROR, "File error"},
};

// The tables that kits above this layer registered.
struct RegisteredTexts {
    std::mutex lock;
    std::vector<std::span<const StatusText>> tables;
};

// Never destroyed: a text may still be asked for while the process ends.
RegisteredTexts& Registered() {
    // Built on the first call, so a table can be registered even while other static objects are
    // still being constructed.
    static RegisteredTexts* registered = new RegisteredTexts;
    return *registered;
}

const char* RegisteredText(status_t code) {
    RegisteredTexts& registered = Registered();
    std::lock_guard<std::mutex> guard(registered.lock);
    // Tables are searched in the order they were registered, so the first one wins when two hold
    // the same code.
    for (std::span<const StatusText> table : registered.tables) {
        for (const StatusText& entry : table) {
            if (entry.code == code)
                return entry.text;
        }
    }
    return nullptr;
}

} // namespace

void register_status_texts(std::span<const StatusText> texts) {
    RegisteredTexts& registered = Registered();
    std::lock_guard<std::mutex> guard(registered.lock);
    // Only the span is stored, not its entries: the caller's array must stay alive and in place
    // for the rest of the process.
    registered.tables.push_back(texts);
}

status_t status_from_errno(int error) {
    if (error == 0)
        return B_OK;
    for (const NamedCode& named : kNamedCodes) {
        if (named.error == error)
            return named.code;
    }
    return B_POSIX_ERROR_BASE + error;
}

int errno_from_status(status_t code) {
    // A positive code is taken to be an errno already and passes unchanged.
    if (code > 0)
        return code;
    for (const NamedCode& named : kNamedCodes) {
        if (named.code == code)
            return named.error;
    }
    // Undoes the sum in status_from_errno: B_POSIX_ERROR_BASE + 200 gives 200. The base itself
    // lies outside the range, and 0 means that the code has no errno.
    if (code > B_POSIX_ERROR_BASE && code < B_POSIX_ERROR_BASE + 0x1000)
        return code - B_POSIX_ERROR_BASE;
    return 0;
}

const char* status_text(status_t code) {
    if (code == B_OK)
        return "No error";
    for (const StatusText& entry : kCodeTexts) {
        if (entry.code == code)
            return entry.text;
    }
    if (const char* text = RegisteredText(code))
        return text;
    int error = errno_from_status(code);
    if (error != 0)
        return strerror(error);
    return code < 0 ? "General error" : "Unknown error";
}

const char* answer_text(status_t code) {
    // Here a positive code is not read as an errno: 2 gives "Unknown code", where status_text
    // would look for a text for errno 2.
    return code > 0 ? "Unknown code" : status_text(code);
}

int exit_status(status_t code) {
    if (code == B_OK)
        return 0;
    int error = errno_from_status(code);
    if (error > 0 && error < 256)
        return error;
    // An exit status keeps only eight bits, so a failure must not end in a zero byte, which would
    // read as success: code 256 gives 1, code 300 gives 44.
    int low = code & 0xff;
    return low != 0 ? low : 1;
}
