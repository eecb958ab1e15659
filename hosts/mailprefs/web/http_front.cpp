/*
 * Runs an epoll loop over loopback sockets and lets the HTTP library answer requests from memory.
 * Bind makes the listening socket, the epoll set and the wake-up eventfd, and must succeed before
 * Serve. Bytes then go from Service, which reads, to Advance, which has Answer turn whole requests
 * into one output, to Flush, which sends it and goes back to reading. A connection is either
 * reading or writing, never both; `writing` and `since` together decide its deadline and whether
 * it may be closed to make room. Apart from Stop, the loop's methods share the connection map
 * without a lock, so they belong to the thread in Serve.
 */
#include "hosts/mailprefs/web/http_front.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Epoll events carry these ids or a connection's id, not a descriptor. The kernel reuses
// descriptor numbers, while connection ids only count up, so an event left over from a closed
// connection cannot reach a newer one.
enum : uint64_t { kListenId = 0, kWakeId = 1 };

// One request in memory for the library's parser; what it answers is kept in `output`.
class MemoryStream : public httplib::Stream {
  public:
    // The stream copies neither the input nor the output: both must outlive it, and the input must
    // not change while the library reads.
    MemoryStream(std::string_view input, const std::string& client, std::string* output)
        : fInput(input), fClient(client), fOutput(output) {}

    // Reading memory never waits; the end of the request reads as the end of the stream.
    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    // With 10 bytes of input and reads of 4, the results are 4, 4, 2 and then 0, which is the end
    // of the stream.
    ssize_t read(char* buffer, size_t size) override {
        const size_t count = std::min(size, fInput.size() - fRead);
        memcpy(buffer, fInput.data() + fRead, count);
        fRead += count;
        return static_cast<ssize_t>(count);
    }
    // Takes everything at once, so the library never sees a short write; slow clients are dealt
    // with later, in Flush.
    ssize_t write(const char* data, size_t size) override {
        fOutput->append(data, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = fClient;
        port = 0;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 0;
    }
    // No socket: the library is never to read or write past this stream.
    socket_t socket() const override { return INVALID_SOCKET; }

  private:
    std::string_view fInput;
    size_t fRead = 0;
    std::string fClient;
    std::string* fOutput;
};

} // namespace

// The cast drops fractions of a second: 10000 ms is told as 10 seconds, 1500 ms as 1.
HttpFront::HttpFront(FrontLimits limits) : fLimits(limits) {
    // What the library tells clients of an idle connection's life: the loop's deadline.
    set_keep_alive_timeout(
        std::chrono::duration_cast<std::chrono::seconds>(limits.request).count());
}

// Serve must have returned by now, since it uses these descriptors. It leaves its connections open
// when it stops, and a Bind that fails midway leaves what it had opened; both are closed here,
// with -1 marking what was never made.
HttpFront::~HttpFront() {
    for (auto& [id, connection] : fConnections)
        close(connection.fd);
    for (int fd : {fListen, fEpoll, fWake}) {
        if (fd >= 0)
            close(fd);
    }
}

int HttpFront::Bind(int port, std::string* error) {
    // Reads errno, so it has to be called right after the call that failed.
    auto fail = [&](const char* what) {
        *error = std::string(what) + " 127.0.0.1:" + std::to_string(port) + ": " + strerror(errno);
        return -1;
    };
    fListen = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fListen < 0)
        return fail("cannot make a socket for");
    // Lets a restarted server take the same port while old connections to it are still in
    // TIME_WAIT.
    int yes = 1;
    setsockopt(fListen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fListen, SOMAXCONN) != 0)
        return fail("cannot listen on");
    // With port 0 the kernel has picked the port, so the real one is read back from the socket.
    socklen_t size = sizeof address;
    getsockname(fListen, reinterpret_cast<sockaddr*>(&address), &size);
    fPort = ntohs(address.sin_port);
    fEpoll = epoll_create1(EPOLL_CLOEXEC);
    fWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fEpoll < 0 || fWake < 0)
        return fail("cannot wait on");
    // Both are level-triggered: whatever is left undone in one turn of the loop is reported again
    // in the next.
    epoll_event listening{EPOLLIN, {.u64 = kListenId}};
    epoll_event wake{EPOLLIN, {.u64 = kWakeId}};
    if (epoll_ctl(fEpoll, EPOLL_CTL_ADD, fListen, &listening) != 0 ||
        epoll_ctl(fEpoll, EPOLL_CTL_ADD, fWake, &wake) != 0)
        return fail("cannot wait on");
    return fPort;
}

// Nothing reads the counter back, so the wake-up stays pending: a Stop that comes before Serve
// still ends it, and a later Serve on the same object returns at once.
void HttpFront::Stop() {
    const uint64_t one = 1;
    // Async-signal-safe; a full counter has woken the loop already.
    [[maybe_unused]] ssize_t written = write(fWake, &one, sizeof one);
}

void HttpFront::Serve() {
    epoll_event events[64];
    while (true) {
        // Sleeps until an event or the nearest deadline. A signal gives -1 with EINTR, which skips
        // the events but still closes what has expired.
        const int ready = epoll_wait(fEpoll, events, 64, MillisecondsToDeadline());
        if (ready < 0 && errno != EINTR)
            break;
        for (int i = 0; i < ready; i++) {
            const uint64_t id = events[i].data.u64;
            if (id == kWakeId)
                return;
            if (id == kListenId)
                Accept();
            else
                Service(id, events[i].events);
        }
        CloseExpired();
    }
}

// If the input holds two whole requests and half of a third, the output is both answers in order
// and the half stays in `input` for the next call. Empty output without `close` means that no
// whole request has arrived yet. Once the connection is to close, the rest of the input is dropped
// unanswered.
std::string HttpFront::Answer(std::string* input, const std::string& client, bool* close) {
    std::string output;
    *close = false;
    while (!*close) {
        const RequestFrame frame = FrameRequest(*input, fLimits.frame);
        if (frame.kind == RequestFrame::kIncomplete)
            break;
        if (frame.kind == RequestFrame::kRefused) {
            output += RefusalResponse(frame.status);
            *close = true;
            break;
        }
        MemoryStream stream(std::string_view(*input).substr(0, frame.length), client, &output);
        bool closed = false;
        // A false return ends the connection too, even if the library did not set `closed`.
        if (!process_request(stream, false, closed, nullptr))
            closed = true;
        // Only now, because the stream's view points into this string.
        input->erase(0, frame.length);
        *close = closed;
    }
    if (*close)
        input->clear();
    return output;
}

// Takes every waiting connection in one go. Room is made before the new one enters the map, so the
// counts in MakeRoom do not include it.
void HttpFront::Accept() {
    while (true) {
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        // On Linux an accepted socket does not inherit the listener's non-blocking mode, so it is
        // asked for again here.
        const int fd = accept4(fListen, reinterpret_cast<sockaddr*>(&peer), &size,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return; // none waiting, or out of descriptors until one closes
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        if (!MakeRoom(text)) {
            close(fd);
            continue;
        }
        const uint64_t id = fNextId++;
        Connection& connection = fConnections[id];
        connection.fd = fd;
        connection.client = text;
        connection.since = Clock::now();
        Watch(id, false, true);
    }
}

// With perClient at 128 and 128 open from this client, the one waiting longest is closed, leaving
// 127 and room for the new one. Connections being answered count towards the limit but are never
// picked, so false means that the limit is reached and there is nothing to close. The second round
// counts afresh, after any close in the first.
bool HttpFront::MakeRoom(const std::string& client) {
    // Twice: once among the client's own connections, once among all.
    for (bool own : {true, false}) {
        size_t count = 0;
        auto oldest = fConnections.end();
        for (auto it = fConnections.begin(); it != fConnections.end(); ++it) {
            if (own && it->second.client != client)
                continue;
            count++;
            if (!it->second.writing &&
                (oldest == fConnections.end() || it->second.since < oldest->second.since))
                oldest = it;
        }
        if (count < (own ? fLimits.perClient : fLimits.total))
            continue;
        if (oldest == fConnections.end())
            return false; // every one is being answered
        Close(oldest->first);
    }
    return true;
}

void HttpFront::Service(uint64_t id, uint32_t events) {
    // The connection may be gone already: an Accept earlier in the same batch of events can have
    // closed it to make room.
    auto found = fConnections.find(id);
    if (found == fConnections.end())
        return;
    Connection& connection = found->second;
    if (events & EPOLLERR) {
        Close(id);
        return;
    }
    // Nothing is read while an answer is being sent; further requests wait in the socket, which
    // bounds what one client can make the server hold.
    if (connection.writing) {
        Flush(id);
        return;
    }
    // Keeps the buffered input within the head and body limits together. Bytes beyond this read
    // stay in the socket and are reported again.
    const size_t room = fLimits.frame.head + fLimits.frame.body - connection.input.size();
    char buffer[65536];
    const ssize_t got = recv(connection.fd, buffer, std::min(room, sizeof buffer), 0);
    if (got > 0)
        connection.input.append(buffer, static_cast<size_t>(got));
    else if (got == 0)
        connection.peerDone = true;
    else if (errno != EAGAIN && errno != EINTR) {
        Close(id);
        return;
    }
    Advance(id);
}

// Starts an answer if a whole request is there. If not, `since` stays as it was, so a client that
// sends a byte at a time does not push its deadline back. Close and Flush may erase the
// connection, so `connection` must not be used after either.
void HttpFront::Advance(uint64_t id) {
    Connection& connection = fConnections.at(id);
    bool close = false;
    connection.output = Answer(&connection.input, connection.client, &close);
    connection.sent = 0;
    if (connection.output.empty()) {
        if (close || connection.peerDone)
            Close(id);
        return;
    }
    connection.writing = true;
    // A client that has shut its sending side can still receive, so it gets its answer before the
    // close.
    connection.closeAfter = close || connection.peerDone;
    // The write deadline runs from here for the whole answer; partial sends do not renew it.
    connection.since = Clock::now();
    Watch(id, true, false);
    Flush(id);
}

// Sends as much as the socket takes and returns; the next EPOLLOUT event brings Service back here,
// and `sent` tells where to go on. The connection may be erased by the time this returns.
void HttpFront::Flush(uint64_t id) {
    Connection& connection = fConnections.at(id);
    while (connection.sent < connection.output.size()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE, which would end the process by default.
        const ssize_t put =
            send(connection.fd, connection.output.data() + connection.sent,
                 connection.output.size() - connection.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put < 0 && (errno == EAGAIN || errno == EINTR))
            return; // the rest when the socket takes more
        if (put <= 0) {
            Close(id);
            return;
        }
        connection.sent += static_cast<size_t>(put);
    }
    if (connection.closeAfter) {
        Close(id);
        return;
    }
    // The state is back to reading before Advance runs, as Advance may start the next answer on
    // the same connection.
    connection.output.clear();
    connection.writing = false;
    connection.since = Clock::now();
    Watch(id, false, false);
    // Requests sent ahead, one after another on the connection.
    if (!connection.input.empty())
        Advance(id);
}

void HttpFront::Close(uint64_t id) {
    auto found = fConnections.find(id);
    if (found == fConnections.end())
        return;
    close(found->second.fd); // also leaves the epoll set
    fConnections.erase(found);
}

// While writing, EPOLLIN is left out: unread input would otherwise wake the level-triggered loop
// again and again. Errors and hang-ups are reported by epoll in either state.
void HttpFront::Watch(uint64_t id, bool writing, bool add) {
    epoll_event event{writing ? static_cast<uint32_t>(EPOLLOUT)
                              : static_cast<uint32_t>(EPOLLIN | EPOLLRDHUP),
                      {.u64 = id}};
    epoll_ctl(fEpoll, add ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fConnections.at(id).fd, &event);
}

int HttpFront::MillisecondsToDeadline() const {
    // For epoll_wait, -1 means no time limit: without connections there is no deadline to keep.
    if (fConnections.empty())
        return -1;
    auto next = Clock::time_point::max();
    for (const auto& [id, connection] : fConnections)
        next = std::min(next,
                        connection.since + (connection.writing ? fLimits.write : fLimits.request));
    // Rounded up: with 0.4 ms left the wait is 1 ms, where 0 would spin the loop until the
    // deadline. A deadline already past gives 0.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
    return static_cast<int>(std::max<int64_t>(0, wait.count()));
}

// Uses the same choice of limit as MillisecondsToDeadline; if the two differed, the loop could
// wake for a deadline and close nothing. It erases through the iterator, since Close would leave
// `it` invalid.
void HttpFront::CloseExpired() {
    const auto now = Clock::now();
    for (auto it = fConnections.begin(); it != fConnections.end();) {
        const Connection& connection = it->second;
        if (connection.since + (connection.writing ? fLimits.write : fLimits.request) <= now) {
            close(connection.fd);
            it = fConnections.erase(it);
        } else {
            ++it;
        }
    }
}
