#include "platform/app/standard_descriptors.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

void guard_standard_descriptors(int failStatus) {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is taken, and every lower one is open by now: the
        // descriptor that comes back is `fd`.
        int opened = open("/dev/null", O_RDWR);
        if (opened != fd)
            _exit(failStatus);
    }
}
