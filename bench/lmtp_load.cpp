// lmtp_load: delivers message files to an LMTP server over C connections at once, as a
// transfer agent's LMTP client does (commands pipelined, the text after 354), and measures.
// Every connection sends its share of the messages one after another; a message's latency is
// the time from the end of its text (the end line sent) to the server's reply. Prints one line:
// "<total s> <messages per s> <p50 ms> <p99 ms> <failures>", where a failure is a message
// that did not get 250. --repeat N sends the messages N times over.
//
//   lmtp_load (--socket PATH | --port N) [--connections C] [--rcpt ADDRESS] [--repeat N]
//             MESSAGE...
#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

double Now() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

std::string socketPath;
int port = 0;

int Connect() {
    int fd;
    if (!socketPath.empty()) {
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
        if (connect(fd, (sockaddr*)&address, sizeof address) != 0)
            return -1;
    } else {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons((uint16_t)port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, (sockaddr*)&address, sizeof address) != 0)
            return -1;
    }
    return fd;
}

// The message as it goes on the wire: CR LF line ends, leading dots doubled, the end line.
std::string Wire(const std::string& text) {
    std::string wire;
    bool lineStart = true;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (lineStart && c == '.')
            wire += '.';
        if (c == '\n' && (i == 0 || text[i - 1] != '\r'))
            wire += '\r';
        wire += c;
        lineStart = c == '\n';
    }
    if (!lineStart)
        wire += "\r\n";
    return wire + ".\r\n";
}

class Connection {
  public:
    explicit Connection(int fd) : fFd(fd) {}
    ~Connection() { close(fFd); }
    bool Send(const std::string& data) {
        size_t sent = 0;
        while (sent < data.size()) {
            ssize_t n = send(fFd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += (size_t)n;
        }
        return true;
    }
    // The code of the next reply (its last line), or -1.
    int Reply() {
        for (;;) {
            size_t end = fBuffer.find("\r\n");
            while (end == std::string::npos) {
                char chunk[4096];
                ssize_t n = recv(fFd, chunk, sizeof chunk, 0);
                if (n <= 0)
                    return -1;
                fBuffer.append(chunk, (size_t)n);
                end = fBuffer.find("\r\n");
            }
            std::string line = fBuffer.substr(0, end);
            fBuffer.erase(0, end + 2);
            if (line.size() < 3)
                return -1;
            if (line.size() == 3 || line[3] != '-')
                return atoi(line.substr(0, 3).c_str());
        }
    }

  private:
    int fFd;
    std::string fBuffer;
};

} // namespace

int main(int argc, char** argv) {
    int connections = 1;
    size_t repeat = 1;
    std::string rcpt = "bench@example.org";
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--socket" && i + 1 < argc)
            socketPath = argv[++i];
        else if (arg == "--port" && i + 1 < argc)
            port = atoi(argv[++i]);
        else if (arg == "--connections" && i + 1 < argc)
            connections = std::max(1, atoi(argv[++i]));
        else if (arg == "--repeat" && i + 1 < argc)
            repeat = (size_t)std::max(1, atoi(argv[++i]));
        else if (arg == "--rcpt" && i + 1 < argc)
            rcpt = argv[++i];
        else
            files.push_back(arg);
    }
    if ((socketPath.empty() && port == 0) || files.empty()) {
        fprintf(stderr,
                "usage: %s (--socket PATH | --port N) [--connections C] [--rcpt ADDRESS] "
                "MESSAGE...\n",
                argv[0]);
        return 2;
    }
    std::vector<std::string> wires;
    for (const std::string& file : files) {
        FILE* in = fopen(file.c_str(), "rb");
        if (!in) {
            perror(file.c_str());
            return 2;
        }
        std::string text;
        char chunk[65536];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, in)) > 0)
            text.append(chunk, n);
        fclose(in);
        wires.push_back(Wire(text));
    }
    const size_t total = wires.size() * repeat;
    const std::string envelope =
        "MAIL FROM:<sender@example.com>\r\nRCPT TO:<" + rcpt + ">\r\nDATA\r\n";

    std::vector<std::vector<double>> latencies((size_t)connections);
    std::vector<int> failures((size_t)connections, 0);
    double start = Now();
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; c++) {
        threads.emplace_back([&, c]() {
            // A message that gets no reply at all counts as failed below.
            int fd = Connect();
            if (fd < 0)
                return;
            Connection connection(fd);
            if (connection.Reply() != 220 || !connection.Send("LHLO bench\r\n") ||
                connection.Reply() != 250)
                return;
            for (size_t n = (size_t)c; n < total; n += (size_t)connections) {
                size_t m = n % wires.size();
                bool ready = connection.Send(envelope) && connection.Reply() == 250 &&
                             connection.Reply() == 250 && connection.Reply() == 354;
                if (!ready || !connection.Send(wires[m]))
                    return;
                double sent = Now();
                int code = connection.Reply();
                latencies[(size_t)c].push_back(Now() - sent);
                if (code != 250)
                    failures[(size_t)c]++;
            }
            connection.Send("QUIT\r\n");
            connection.Reply();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    double seconds = Now() - start;

    std::vector<double> all;
    int failed = 0;
    for (int c = 0; c < connections; c++) {
        all.insert(all.end(), latencies[(size_t)c].begin(), latencies[(size_t)c].end());
        failed += failures[(size_t)c];
    }
    failed += (int)(total - std::min(total, all.size()));
    std::sort(all.begin(), all.end());
    auto percentile = [&](double p) {
        return all.empty() ? 0.0 : all[std::min(all.size() - 1, (size_t)(p * (double)all.size()))];
    };
    printf("%.6f %.1f %.3f %.3f %d\n", seconds, (double)total / seconds, percentile(0.5) * 1e3,
           percentile(0.99) * 1e3, failed);
    return 0;
}
