/*
 * Opens the stream sockets that the server accepts on and returns them as non-blocking,
 * close-on-exec descriptors that the caller owns. ListenUnix first clears away a dead socket file,
 * ListenTcp parses an address and reports what the kernel really bound, and SystemdSockets adopts
 * descriptors that are already listening. On failure the two Listen functions leave no descriptor
 * open.
 */
#include "hosts/mailchain/lmtp_listener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace {

const int kBacklog = 128;

std::string Errno() {
    return strerror(errno);
}

// The limit keeps room for the closing NUL: with a sun_path of 108 bytes, as on Linux, a path of
// 107 bytes fits and one of 108 is refused. So copying size + 1 bytes stays inside the array.
bool FillUnixAddress(const std::string& path, sockaddr_un* address, std::string* error) {
    memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address->sun_path) {
        *error = "the socket path must have 1 to " + std::to_string(sizeof address->sun_path - 1) +
                 " bytes: " + path;
        return false;
    }
    memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// True when a socket file at `path` has no server behind it.
bool IsStaleSocket(const sockaddr_un& address) {
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    // Only ECONNREFUSED counts as stale. After any other failure, such as missing permission,
    // ListenUnix leaves the file alone.
    bool stale =
        connect(probe, (const sockaddr*)&address, sizeof address) != 0 && errno == ECONNREFUSED;
    close(probe);
    return stale;
}

} // namespace

int ListenUnix(const std::string& path, std::string* error) {
    sockaddr_un address;
    if (!FillUnixAddress(path, &address, error))
        return -1;
    struct stat st;
    // lstat does not follow links, so a symbolic link at the path is refused as no socket.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            *error = path + " is there and is no socket";
            return -1;
        }
        if (!IsStaleSocket(address)) {
            *error = path + ": another server listens there";
            return -1;
        }
        unlink(path.c_str());
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = "cannot make a socket: " + Errno();
        return -1;
    }
    // Made 0600 from the start: no other user can connect in between.
    mode_t old = umask(0177);
    // bind asks for mode 0777, which the mask 0177 cuts to 0600. The mask belongs to the whole
    // process, so it is put back at once, even when bind fails.
    int bound = bind(fd, (const sockaddr*)&address, sizeof address);
    umask(old);
    if (bound != 0 || listen(fd, kBacklog) != 0) {
        *error = "cannot listen on " + path + ": " + Errno();
        close(fd);
        return -1;
    }
    chmod(path.c_str(), 0600);
    return fd;
}

int ListenTcp(const std::string& address, std::string* error, bool* beyondLoopback,
              std::string* bound) {
    std::string host = "127.0.0.1", port = address;
    size_t colon = address.rfind(':');
    if (colon != std::string::npos) {
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
    }
    bool digits = !port.empty() && port.size() <= 5;
    for (char c : port)
        digits = digits && c >= '0' && c <= '9';
    // At most five digits get past the first test, so stoi can neither throw nor overflow; 70000
    // reaches the range check and is refused there.
    if (!digits || std::stoi(port) > 65535) {
        *error = "--listen takes HOST:PORT or PORT, not \"" + address + "\"";
        return -1;
    }
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    int status = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (status != 0 || found == nullptr) {
        *error = "--listen takes a numeric address (such as 127.0.0.1), not \"" + host +
                 "\": " + gai_strerror(status);
        return -1;
    }
    int fd = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int on = 1;
    if (fd >= 0)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (fd < 0 || bind(fd, found->ai_addr, found->ai_addrlen) != 0 || listen(fd, kBacklog) != 0) {
        *error = "cannot listen on " + address + ": " + Errno();
        if (fd >= 0)
            close(fd);
        freeaddrinfo(found);
        return -1;
    }
    freeaddrinfo(found);

    // Read back from the socket, because with port 0 the kernel chooses the port.
    sockaddr_storage local = {};
    socklen_t length = sizeof local;
    getsockname(fd, (sockaddr*)&local, &length);
    char text[INET6_ADDRSTRLEN] = "";
    int boundPort = 0;
    if (local.ss_family == AF_INET) {
        const auto* in = (const sockaddr_in*)&local;
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        boundPort = ntohs(in->sin_port);
        *beyondLoopback = (ntohl(in->sin_addr.s_addr) >> 24) != 127;
        *bound = std::string(text) + ":" + std::to_string(boundPort);
    } else {
        const auto* in6 = (const sockaddr_in6*)&local;
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        boundPort = ntohs(in6->sin6_port);
        *beyondLoopback = !IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
        *bound = "[" + std::string(text) + "]:" + std::to_string(boundPort);
    }
    return fd;
}

std::vector<int> SystemdSockets() {
    std::vector<int> fds;
    // A negative count reports an error; it skips the loop and gives an empty list.
    int count = sd_listen_fds(1);
    for (int i = 0; i < count; i++) {
        int fd = SD_LISTEN_FDS_START + i;
        if (sd_is_socket(fd, AF_UNSPEC, SOCK_STREAM, 1) > 0) {
            // An accept loop that runs until EAGAIN, as the server's does, would hang on a
            // blocking socket.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
            fds.push_back(fd);
        }
    }
    return fds;
}
