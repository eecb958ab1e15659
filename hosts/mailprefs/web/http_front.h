// The connections of `mailprefs serve`: one thread that accepts, reads and writes every
// connection without blocking, with deadlines and bounds, so that clients that send slowly,
// or many at once, hold up no one. A request that has arrived whole is handed to the HTTP
// library's own parsing and routing (the routes, handlers and default headers of this
// httplib::Server), which answers it into memory; the loop then sends the answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include <httplib.h>

#include "hosts/mailprefs/web/request_framing.h"

struct FrontLimits {
    // From the moment a connection waits for a request (accepted, or its last answer sent)
    // until that request has arrived whole; then the connection is closed.
    std::chrono::milliseconds request{10000};
    // For sending one answer.
    std::chrono::milliseconds write{10000};
    // Connections kept open at once from one client address, and in all. Past either, the
    // connection that has waited longest for its request is closed to make room.
    size_t perClient = 128;
    size_t total = 512;
    FrameLimits frame;
};

class HttpFront : public httplib::Server {
  public:
    explicit HttpFront(FrontLimits limits = {});
    ~HttpFront() override;

    // Listens on 127.0.0.1:`port` (0: any free port); the port, or -1 with the reason in
    // `error`.
    int Bind(int port, std::string* error);
    // Serves until Stop is called (from another thread, or a signal handler).
    void Serve();
    void Stop();

    // Answers the whole requests at the start of `input`, taking them out of it, as the
    // server answers a connection from `client`: what to send back, and in `close` whether
    // the connection then ends (a refused or closing request).
    std::string Answer(std::string* input, const std::string& client, bool* close);

  private:
    struct Connection {
        int fd = -1;
        std::string client;
        std::string input;
        std::string output;
        size_t sent = 0;
        bool writing = false;
        bool closeAfter = false;
        bool peerDone = false; // the client has shut its side
        std::chrono::steady_clock::time_point since;
    };
    using Clock = std::chrono::steady_clock;

    void Accept();
    bool MakeRoom(const std::string& client);
    void Service(uint64_t id, uint32_t events);
    void Advance(uint64_t id);
    void Flush(uint64_t id);
    void Close(uint64_t id);
    void Watch(uint64_t id, bool writing, bool add);
    int MillisecondsToDeadline() const;
    void CloseExpired();

    FrontLimits fLimits;
    int fListen = -1;
    int fEpoll = -1;
    int fWake = -1;
    int fPort = 0;
    uint64_t fNextId = 2; // 0 is the listening socket, 1 the wake-up
    std::map<uint64_t, Connection> fConnections;
};
