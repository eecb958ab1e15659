// Preloaded into a converter (LD_PRELOAD) to make the reading of one file fail part-way, as a
// disk or network error does: the stream that fopen or fdopen makes for the file named by
// QUILL_FAIL_READ_PATH, and a descriptor that open or openat gives for it and read(2) reads,
// deliver QUILL_FAIL_READ_AFTER bytes, then every read fails with EIO.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

struct Faulty {
    int fd;
    long left; // bytes still delivered before the failure
};

ssize_t FaultyRead(void* cookie, char* buffer, size_t size) {
    Faulty* f = static_cast<Faulty*>(cookie);
    if (f->left <= 0) {
        errno = EIO;
        return -1;
    }
    size_t want = size < static_cast<size_t>(f->left) ? size : static_cast<size_t>(f->left);
    ssize_t got = read(f->fd, buffer, want);
    if (got > 0)
        f->left -= got;
    return got;
}

int FaultyClose(void* cookie) {
    Faulty* f = static_cast<Faulty*>(cookie);
    int result = close(f->fd);
    delete f;
    return result;
}

// True when `fd` is open on the file that is to fail.
bool IsTarget(int fd) {
    const char* target = getenv("QUILL_FAIL_READ_PATH");
    if (target == nullptr || fd < 0)
        return false;
    char link[64], path[PATH_MAX], wanted[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, path, sizeof path - 1);
    if (length < 0 || realpath(target, wanted) == nullptr)
        return false;
    path[length] = '\0';
    return strcmp(path, wanted) == 0;
}

FILE* FaultyStream(int fd, const char* mode) {
    const char* after = getenv("QUILL_FAIL_READ_AFTER");
    Faulty* f = new Faulty{fd, after ? atol(after) : 0};
    cookie_io_functions_t io = {FaultyRead, nullptr, nullptr, FaultyClose};
    return fopencookie(f, mode, io);
}

// For each descriptor opened on the file, one more than the bytes still delivered; 0 (as before
// any initialiser runs): not that file. Atomic, since one thread may close a descriptor whose
// number another thread's open gets next.
constexpr int kMaxTracked = 4096;
std::atomic<long> sLeftPlusOne[kMaxTracked];

int Track(int fd) {
    if (fd >= 0 && fd < kMaxTracked) {
        const char* after = getenv("QUILL_FAIL_READ_AFTER");
        sLeftPlusOne[fd] = IsTarget(fd) ? (after ? atol(after) : 0) + 1 : 0;
    }
    return fd;
}

using Read = ssize_t (*)(int, void*, size_t);

ssize_t LimitedRead(Read real, int fd, void* buffer, size_t size) {
    if (fd < 0 || fd >= kMaxTracked || sLeftPlusOne[fd] == 0)
        return real(fd, buffer, size);
    size_t left = static_cast<size_t>(sLeftPlusOne[fd].load() - 1);
    if (left == 0) {
        errno = EIO;
        return -1;
    }
    ssize_t got = real(fd, buffer, size < left ? size : left);
    if (got > 0)
        sLeftPlusOne[fd] -= got;
    return got;
}

mode_t ModeOf(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

} // namespace

#define QUILL_OPEN_HOOK(name)                                                                      \
    extern "C" int name(const char* path, int flags, ...) {                                        \
        using Open = int (*)(const char*, int, ...);                                               \
        static Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, #name));                        \
        va_list args;                                                                              \
        va_start(args, flags);                                                                     \
        mode_t mode = ModeOf(flags, args);                                                         \
        va_end(args);                                                                              \
        return Track(real(path, flags, mode));                                                     \
    }
#define QUILL_OPENAT_HOOK(name)                                                                    \
    extern "C" int name(int dirFd, const char* path, int flags, ...) {                             \
        using Openat = int (*)(int, const char*, int, ...);                                        \
        static Openat real = reinterpret_cast<Openat>(dlsym(RTLD_NEXT, #name));                    \
        va_list args;                                                                              \
        va_start(args, flags);                                                                     \
        mode_t mode = ModeOf(flags, args);                                                         \
        va_end(args);                                                                              \
        return Track(real(dirFd, path, flags, mode));                                              \
    }
QUILL_OPEN_HOOK(open)
QUILL_OPEN_HOOK(open64)
QUILL_OPENAT_HOOK(openat)
QUILL_OPENAT_HOOK(openat64)

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
    static Read real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
    return LimitedRead(real, fd, buffer, size);
}

extern "C" ssize_t __read_chk(int fd, void* buffer, size_t size, size_t /*bufferSize*/) {
    static Read real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
    return LimitedRead(real, fd, buffer, size);
}

extern "C" int close(int fd) {
    using Close = int (*)(int);
    static Close real = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "close"));
    if (fd >= 0 && fd < kMaxTracked)
        sLeftPlusOne[fd] = 0;
    return real(fd);
}

extern "C" FILE* fopen(const char* path, const char* mode) {
    using Fopen = FILE* (*)(const char*, const char*);
    static Fopen real = reinterpret_cast<Fopen>(dlsym(RTLD_NEXT, "fopen"));
    FILE* stream = real(path, mode);
    if (stream != nullptr && IsTarget(fileno(stream))) {
        int fd = dup(fileno(stream));
        fclose(stream);
        return FaultyStream(fd, mode);
    }
    return stream;
}

extern "C" FILE* fdopen(int fd, const char* mode) {
    using Fdopen = FILE* (*)(int, const char*);
    static Fdopen real = reinterpret_cast<Fdopen>(dlsym(RTLD_NEXT, "fdopen"));
    if (IsTarget(fd))
        return FaultyStream(fd, mode);
    return real(fd, mode);
}
