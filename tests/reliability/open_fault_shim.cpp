// Preloaded into a converter (LD_PRELOAD, through fault_exec --open-fault) to make opening and
// linking files behave as on another system, or as under another process that changes a
// folder. QUILL_OPEN_FAULT is one of:
//   "no-tmpfile"            opening a file without a name (O_TMPFILE) fails with EOPNOTSUPP,
//                           as on a file system or kernel that has none
//   "no-proc"               a link made from a /proc path fails with ENOENT, as where /proc
//                           is not mounted
//   "link-on-open NAME TARGET"  the first open of an entry called NAME that does not follow
//                           links first replaces the entry by a symbolic link to TARGET: the
//                           entry changed between the folder's listing and its opening
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

struct Setting {
    bool noTmpfile = false;
    bool noProc = false;
    std::string linkName; // empty: no link is made
    std::string linkTarget;
};

const Setting& TheSetting() {
    static const Setting setting = [] {
        Setting s;
        const char* text = getenv("QUILL_OPEN_FAULT");
        if (text == nullptr)
            return s;
        std::string value = text;
        s.noTmpfile = value == "no-tmpfile";
        s.noProc = value == "no-proc";
        if (value.rfind("link-on-open ", 0) == 0) {
            size_t space = value.find(' ', 13);
            if (space != std::string::npos) {
                s.linkName = value.substr(13, space - 13);
                s.linkTarget = value.substr(space + 1);
            }
        }
        return s;
    }();
    return setting;
}

bool gLinked = false;

using OpenAt = int (*)(int, const char*, int, ...);

int Faulted(const char* symbol, int dirFd, const char* path, int flags, mode_t mode) {
    const Setting& setting = TheSetting();
    if (setting.noTmpfile && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    if (!setting.linkName.empty() && !gLinked && (flags & O_NOFOLLOW) != 0) {
        const char* base = strrchr(path, '/');
        if (strcmp(base != nullptr ? base + 1 : path, setting.linkName.c_str()) == 0) {
            gLinked = true;
            unlinkat(dirFd, path, 0);
            if (symlinkat(setting.linkTarget.c_str(), dirFd, path) != 0)
                return -1;
        }
    }
    static OpenAt real = reinterpret_cast<OpenAt>(dlsym(RTLD_NEXT, symbol));
    return real(dirFd, path, flags, mode);
}

mode_t ModeOf(int flags, va_list args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

} // namespace

extern "C" int openat(int dirFd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = ModeOf(flags, args);
    va_end(args);
    return Faulted("openat", dirFd, path, flags, mode);
}

extern "C" int openat64(int dirFd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = ModeOf(flags, args);
    va_end(args);
    return Faulted("openat64", dirFd, path, flags, mode);
}

extern "C" int linkat(int oldDirFd, const char* oldPath, int newDirFd, const char* newPath,
                      int flags) {
    if (TheSetting().noProc && strncmp(oldPath, "/proc/", 6) == 0) {
        errno = ENOENT;
        return -1;
    }
    using LinkAt = int (*)(int, const char*, int, const char*, int);
    static LinkAt real = reinterpret_cast<LinkAt>(dlsym(RTLD_NEXT, "linkat"));
    return real(oldDirFd, oldPath, newDirFd, newPath, flags);
}
