#include "tests/chain/link_fault.h"

#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>

namespace {

int gError = 0;
std::string gFrom;
int gFailed = 0;

} // namespace

namespace link_fault {

void Fail(int error, const std::string& from)
{
    gError = error;
    gFrom = from;
    gFailed = 0;
}

void Clear()
{
    gError = 0;
    gFrom.clear();
}

int Failed() { return gFailed; }

} // namespace link_fault

// The program's own definition comes before the C library's for every module loaded into it.
extern "C" int linkat(int oldDirFd, const char* oldPath, int newDirFd, const char* newPath,
                      int flags)
{
    using Function = int (*)(int, const char*, int, const char*, int);
    static Function next = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "linkat"));
    if (gError != 0 && (gFrom.empty() || (oldPath != nullptr && gFrom == oldPath))) {
        gFailed++;
        errno = gError;
        return -1;
    }
    return next(oldDirFd, oldPath, newDirFd, newPath, flags);
}
