/*
 * Defines the C library's three attribute-writing calls for the test program, so that each write
 * is logged by name and can be made to fail. Each one looks up the next definition once, passes
 * the name to Note(), and then either returns -1 without writing or hands the call on. The log and
 * the one failure that can be set are shared by the whole process under a single lock, so a test
 * clears them before it counts writes.
 */
#include "tests/addons/outbox/attr_write_log.h"

#include <cerrno>
#include <cstddef>
#include <dlfcn.h>

#include <mutex>

namespace {

std::mutex gLock;
std::vector<std::string> gNames;
std::string gFailing;
// Zero means no failure is set, whatever gFailing holds.
int gFailError = 0;

// Logs the write; false, with errno set, when it is to fail.
bool Note(const char* name) {
    std::string text = name ? name : "";
    // "user.MAIL:flags" is logged as "MAIL:flags", the form FailWrites expects as well.
    if (text.rfind("user.", 0) == 0)
        text.erase(0, 5);
    std::lock_guard<std::mutex> guard(gLock);
    gNames.push_back(text);
    if (gFailError != 0 && text == gFailing) {
        errno = gFailError;
        return false;
    }
    return true;
}

// RTLD_NEXT searches past the program's own definitions. An ordinary lookup could find the
// functions below again, and they would call themselves without end.
template <typename Function> Function Next(const char* symbol) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, symbol));
}

} // namespace

namespace attr_write_log {

void Clear() {
    std::lock_guard<std::mutex> guard(gLock);
    gNames.clear();
    gFailing.clear();
    gFailError = 0;
}

void FailWrites(const std::string& name, int error) {
    std::lock_guard<std::mutex> guard(gLock);
    gFailing = name;
    gFailError = error;
}

std::vector<std::string> Names() {
    std::lock_guard<std::mutex> guard(gLock);
    return gNames;
}

} // namespace attr_write_log

// The program's own definitions come before the C library's for every module loaded into it.
extern "C" int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
    using Function = int (*)(int, const char*, const void*, size_t, int);
    static Function next = Next<Function>("fsetxattr");
    if (!Note(name))
        return -1;
    return next(fd, name, value, size, flags);
}

extern "C" int setxattr(const char* path, const char* name, const void* value, size_t size,
                        int flags) {
    using Function = int (*)(const char*, const char*, const void*, size_t, int);
    static Function next = Next<Function>("setxattr");
    if (!Note(name))
        return -1;
    return next(path, name, value, size, flags);
}

extern "C" int lsetxattr(const char* path, const char* name, const void* value, size_t size,
                         int flags) {
    using Function = int (*)(const char*, const char*, const void*, size_t, int);
    static Function next = Next<Function>("lsetxattr");
    if (!Note(name))
        return -1;
    return next(path, name, value, size, flags);
}
