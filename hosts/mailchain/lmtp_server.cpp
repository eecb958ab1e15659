/*
 * Serves LMTP clients from one thread with a poll loop, while the delivery service works on their
 * messages in threads of its own. Bytes go from the socket into a connection's input, through its
 * session, and out again from the session's output; a session that waits for a delivery takes no
 * input until the service's wake descriptor brings the answer. Signals reach the same loop through
 * a pipe, so sessions and connections are touched by this thread alone and need no lock.
 * Connections are erased only in the sweep that ends each round.
 */
#include "hosts/mailchain/lmtp_server.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "hosts/mailchain/command.h"
#include "hosts/mailchain/lmtp_delivery.h"

namespace {

using Clock = std::chrono::steady_clock;

const size_t kReadSize = 64 << 10;
// Replies waiting to be sent, past which the client's input is not read.
const size_t kOutputHigh = 64 << 10;
// How long replies of a shutdown may take to leave.
const auto kShutdownGrace = std::chrono::seconds(5);

// Global because a signal handler gets no context of its own. Run polls the read end; the handler
// writes the signal's number to the other.
int gSignalPipe[2] = {-1, -1};

// Does nothing but a write, which is allowed in a signal handler, and leaves the real work to Run.
// errno is restored because the handler may interrupt code that is about to read it.
void OnSignal(int sig) {
    int saved = errno;
    char byte = (char)sig;
    ssize_t ignored = write(gSignalPipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

// The pipe comes before the handlers, which write to it. It is non-blocking so that a full pipe
// cannot hang the handler and so that Run can read it until it is empty.
void CatchSignals() {
    if (pipe2(gSignalPipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &action, nullptr);
}

// The session holds a plain pointer to the delivery, so it is declared after it and thus destroyed
// before it.
struct Connection {
    int fd = -1;
    std::unique_ptr<LmtpConnectionDelivery> delivery;
    std::unique_ptr<lmtp::Session> session;
    std::string input; // read, not yet taken by the session
    Clock::time_point last;
    bool gone = false; // the client closed, or the socket failed
};

class Server {
  public:
    Server(const std::vector<int>& listeners, LmtpDeliveryService& service,
           const LmtpServerOptions& options)
        : fListeners(listeners), fService(service), fOptions(options) {}
    void Run();

  private:
    void Accept(int listener);
    void Read(Connection& connection);
    void Pump(Connection& connection);
    void Flush(Connection& connection);
    void Answer(); // the service's answers, to their sessions
    void Stop();
    bool Finished(Connection& connection);

    std::vector<int> fListeners;
    LmtpDeliveryService& fService;
    LmtpServerOptions fOptions;
    // A list, because each connection's answer callback keeps the address of its element, which
    // must not move when others come or go.
    std::list<Connection> fConnections;
    bool fStopping = false;
    Clock::time_point fStopDeadline;
};

void Server::Accept(int listener) {
    for (;;) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return; // EAGAIN, or out of descriptors: tried again at the next poll
        }
        // Over the limit the client gets one attempt at a refusal and no session, so it costs no
        // state here.
        if (fConnections.size() >= fOptions.maxConnections) {
            static const char kBusy[] = "421 4.3.2 too many connections, try again later\r\n";
            ssize_t ignored = send(fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL);
            (void)ignored;
            close(fd);
            continue;
        }
        Connection& connection = fConnections.emplace_back();
        connection.fd = fd;
        connection.last = Clock::now();
        Connection* self = &connection;
        // The callback uses the session, which is made only below. That works because answers are
        // handed out by TakeAnswers on this same thread, never during this setup.
        connection.delivery = fService.Connect([self](const std::vector<lmtp::Reply>& replies) {
            self->session->Answer(replies);
            self->last = Clock::now(); // its silence counts from its answers
        });
        connection.session = std::make_unique<lmtp::Session>(connection.delivery.get(),
                                                             fOptions.limits, fOptions.hostName);
        connection.session->Start();
        Flush(connection);
    }
}

// Sends until the output is empty or the socket is full; what is left makes Run ask for POLLOUT.
// MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would end
// the process.
void Server::Flush(Connection& connection) {
    std::string& output = connection.session->Output();
    while (!output.empty() && !connection.gone) {
        ssize_t sent = send(connection.fd, output.data(), output.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            output.erase(0, (size_t)sent);
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            // Only marked here, since callers may be walking the list of connections; the sweep in
            // Run removes it.
            connection.gone = true;
        }
    }
    if (connection.gone)
        output.clear();
}

// Feeds the session until it waits, closes or takes nothing more. Commands that a client sent
// ahead stay in the input while a message is being delivered, and Answer calls this again to go on
// with them.
void Server::Pump(Connection& connection) {
    lmtp::Session& session = *connection.session;
    while (!connection.input.empty() && !session.Waiting() && !session.Closed()) {
        size_t used = session.Feed(connection.input.data(), connection.input.size());
        connection.input.erase(0, used);
        if (used == 0)
            break;
    }
    Flush(connection);
}

// Makes one recv per call; poll reports the socket again if more is there. It is also called for a
// hang-up or error alone, which recv then turns into an end of file or a failure.
void Server::Read(Connection& connection) {
    char buffer[kReadSize];
    ssize_t got = recv(connection.fd, buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (got <= 0) {
        // The client left: a message it was sending is dropped.
        connection.gone = true;
        connection.session->Close({421, "4.4.2", "connection lost"});
        // Whatever Close has put in the output can no longer reach anyone.
        connection.session->Output().clear();
        return;
    }
    connection.last = Clock::now();
    connection.input.append(buffer, (size_t)got);
    Pump(connection);
}

// The order matters: TakeAnswers gives the replies to the sessions, Pump sends them, and only then
// does AnswersSent let the committing worker start its next sync. Every connection is pumped, as
// TakeAnswers does not tell which ones were answered.
void Server::Answer() {
    fService.TakeAnswers();
    for (Connection& connection : fConnections)
        Pump(connection);
    fService.AnswersSent();
}

// Begins the shutdown but does not wait for it: Run goes on until messages in flight are settled
// and the connections are gone. Run calls it once; further stop signals change nothing.
void Server::Stop() {
    fStopping = true;
    fStopDeadline = Clock::now() + kShutdownGrace;
    for (int fd : fListeners)
        close(fd);
    // Keeps the closed descriptors out of the next poll, when their numbers may belong to
    // something else.
    fListeners.clear();
    for (Connection& connection : fConnections) {
        connection.input.clear();
        connection.session->Close({421, "4.3.2", "shutting down, try again later"});
        Flush(connection);
    }
}

// Whether the connection is over and may go: closed, its replies sent (or undeliverable),
// and no message of it waiting for a commit.
bool Server::Finished(Connection& connection) {
    // Tested first, even for a client that has gone: the service still points to this connection's
    // delivery, and Finish may be called only once it is not busy.
    if (connection.delivery->Busy())
        return false;
    if (!connection.gone && !connection.session->Closed())
        return false;
    if (!connection.gone && !connection.session->Output().empty() &&
        !(fStopping && Clock::now() > fStopDeadline))
        return false;
    return true;
}

void Server::Run() {
    while (!(fStopping && fConnections.empty() && fService.Idle())) {
        std::vector<pollfd> fds;
        // The positions are fixed: 0 is the signal pipe, 1 the service, then the listeners, then
        // the connections in list order. The code after poll relies on this.
        fds.push_back({gSignalPipe[0], POLLIN, 0});
        fds.push_back({fService.WakeFd(), POLLIN, 0});
        for (int fd : fListeners)
            fds.push_back({fd, POLLIN, 0});
        size_t firstConnection = fds.size();
        Clock::time_point now = Clock::now();
        Clock::time_point wake = now + std::chrono::hours(1);
        for (Connection& connection : fConnections) {
            lmtp::Session& session = *connection.session;
            short events = 0;
            // Input is left in the kernel while the session cannot take it or too many replies are
            // unsent, which holds the client back instead of filling memory here.
            if (!connection.gone && !session.Closed() && !session.Waiting() &&
                connection.input.empty() && session.Output().size() < kOutputHigh)
                events |= POLLIN;
            if (!connection.gone && !session.Output().empty())
                events |= POLLOUT;
            // A connection whose client has gone is not polled (its hang-up would wake the
            // loop again and again); it stays until its message is answered.
            fds.push_back({connection.gone ? -1 : connection.fd, events, 0});
            if (!session.Waiting())
                wake = std::min(wake, connection.last + fOptions.timeout);
        }
        if (fStopping)
            wake = std::min(wake, fStopDeadline);
        // The value is in microseconds and is rounded up to milliseconds: 1200 left gives (1200 +
        // 999) / 1000 = 2. Rounded down, poll would return before the deadline and the loop would
        // spin until it came. A deadline already past gives 0.
        auto ms = std::chrono::duration_cast<std::chrono::microseconds>(wake - now).count();
        int timeout =
            (int)std::max<long long>(0, std::min<long long>((ms + 999) / 1000, 3600 * 1000));
        int ready = poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) {
            print_error(std::string("lmtp: poll: ") + strerror(errno));
            break;
        }
        // Handled before the signals, so that replies which are ready go to their sessions before
        // a Stop closes them.
        if (ready > 0 && (fds[1].revents & POLLIN))
            Answer();
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            char signals[16];
            ssize_t got;
            while ((got = read(gSignalPipe[0], signals, sizeof signals)) > 0) {
                for (ssize_t i = 0; i < got; i++) {
                    if (signals[i] == SIGHUP) {
                        std::string error;
                        if (!fService.Load(&error))
                            print_error("lmtp: chains not read again, the old ones stay: " + error);
                    } else if (!fStopping) {
                        Stop();
                    }
                }
            }
        }
        if (ready > 0) {
            // Stop may just have closed these listeners, hence the test of fStopping.
            for (size_t i = 2; i < firstConnection && !fStopping; i++) {
                if (fds[i].revents & POLLIN)
                    Accept(fds[i].fd);
            }
            // The list and the poll entries still match here: nothing has been erased since poll,
            // and newly accepted connections were added at the end, past the last entry.
            auto connection = fConnections.begin();
            for (size_t i = firstConnection; i < fds.size(); i++, ++connection) {
                short revents = fds[i].revents;
                if (revents & POLLOUT)
                    Flush(*connection);
                if ((revents & (POLLIN | POLLHUP | POLLERR)) && !connection->gone)
                    Read(*connection);
            }
        }
        now = Clock::now();
        for (auto it = fConnections.begin(); it != fConnections.end();) {
            Connection& connection = *it;
            lmtp::Session& session = *connection.session;
            if (!connection.gone && !session.Closed() && !session.Waiting() &&
                now - connection.last >= fOptions.timeout) {
                // This does not renew the connection's last activity. With a timeout of 300 s, a
                // silent client is told at 300 s and, if that reply is still stuck, given up at
                // 600 s.
                session.Close({421, "4.4.2", "no command for too long, closing"});
                Flush(connection);
            }
            // A client that stopped reading its replies is dropped after the same time.
            if (!connection.gone && session.Closed() &&
                now - connection.last >= 2 * fOptions.timeout)
                connection.gone = true;
            if (Finished(connection)) {
                // Must come before the erase, which destroys the delivery: it ends the runs and
                // gives the runners back to their chains.
                connection.delivery->Finish();
                close(connection.fd);
                it = fConnections.erase(it);
            } else {
                ++it;
            }
        }
    }
}

} // namespace

// Blocks until a stop signal has been fully carried out or poll fails. The handlers are set first,
// so a signal that arrives before the first poll waits in the pipe.
void RunLmtpServer(const std::vector<int>& listeners, LmtpDeliveryService& service,
                   const LmtpServerOptions& options) {
    CatchSignals();
    Server server(listeners, service, options);
    server.Run();
}
