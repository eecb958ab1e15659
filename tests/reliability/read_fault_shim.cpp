// Preloaded into a converter (LD_PRELOAD) to make the reading of one file fail part-way, as a
// disk or network error does: the stream that fopen or fdopen makes for the file named by
// QUILL_FAIL_READ_PATH delivers QUILL_FAIL_READ_AFTER bytes, then every read fails with EIO.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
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

} // namespace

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
