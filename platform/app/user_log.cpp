/*
 * Writes one-line log entries to the system journal or to a file in the user's state folder.
 * user_log chooses the destination anew for each line; for the file it adds a stamp, program name
 * and pid, then calls append_log_line, which creates missing folders and rotates a full file under
 * a lock. user_log_stream puts a stdio stream in front of the same route, its write callback
 * cutting the bytes into lines. A failed journal send is returned to the caller and not retried in
 * the file.
 */
#include "platform/app/user_log.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <utility>
#include <vector>

namespace {

const char kJournalSocket[] = "/run/systemd/journal/socket";

// One line: control characters become spaces.
std::string OneLine(const std::string& text) {
    std::string line = text;
    for (char& c : line) {
        // Without the cast, bytes of 0x80 and above would be negative where char is signed, and
        // UTF-8 text would turn into spaces.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    }
    return line;
}

bool ForcedToFile() {
    const char* where = getenv("QUILLMAIL_LOG");
    return where != nullptr && std::string(where) == "file";
}

// sd_journal_send from libsystemd, loaded only when a journal is there to take the line, so
// that a program that never logs to it never pays for loading the library.
using JournalSend = int (*)(const char* format, ...);

JournalSend FindJournalSend() {
    // The initializer runs once, even with several threads, and a failed lookup is remembered as
    // null. The library is never closed, so the pointer stays valid.
    static JournalSend send = [] {
        void* library = dlopen("libsystemd.so.0", RTLD_LAZY | RTLD_LOCAL);
        return library != nullptr ? reinterpret_cast<JournalSend>(dlsym(library, "sd_journal_send"))
                                  : nullptr;
    }();
    return send;
}

std::string Stamp() {
    time_t now = time(nullptr);
    struct tm local;
    char text[64];
    if (localtime_r(&now, &local) == nullptr ||
        strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0)
        return "-";
    return text;
}

// A user_log_stream's lines in the making.
struct LogStream {
    LogPriority priority;
    std::string pending;
};

// stdio may deliver part of a line or several at once: "ab\ncd" logs "ab" and keeps "cd" until its
// newline comes. The full size is returned even when user_log fails, so the stream does not enter
// an error state.
ssize_t WriteLogStream(void* cookie, const char* data, size_t size) {
    auto* stream = static_cast<LogStream*>(cookie);
    stream->pending.append(data, size);
    size_t end;
    while ((end = stream->pending.find('\n')) != std::string::npos) {
        user_log(stream->priority, stream->pending.substr(0, end));
        stream->pending.erase(0, end + 1);
    }
    return static_cast<ssize_t>(size);
}

// mkdir -p for the log's folder (the storage kit is beside this one, not below it).
bool MakeFolders(const std::string& path) {
    // Starting at 1 skips the root slash. For "/a/b" the first round makes "/a"; the next finds no
    // slash, so substr takes the whole path and the loop ends after making it.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        // write may take only part of the data, so the loop goes on from what was done.
        ssize_t wrote = write(fd, data.data() + done, data.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

int OpenLog(const std::string& path) {
    // O_APPEND puts each write at the current end of the file, also after other processes have
    // added to it. O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
    return open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                0600);
}

} // namespace

FILE* user_log_stream(LogPriority priority) {
    // The streams live as long as the process, and may be written while it ends: never freed,
    // and kept where a leak checker sees them.
    static std::mutex lock;
    static auto* made = new std::vector<std::pair<LogStream*, FILE*>>;
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& [cookie, stream] : *made) {
        if (cookie->priority == priority)
            return stream;
    }
    cookie_io_functions_t functions = {};
    functions.write = WriteLogStream;
    auto* cookie = new LogStream{priority, ""};
    FILE* stream = fopencookie(cookie, "w", functions);
    if (stream == nullptr) {
        delete cookie;
        return nullptr;
    }
    // Line buffering passes a line on at its newline instead of when the buffer fills.
    setvbuf(stream, nullptr, _IOLBF, 0);
    made->emplace_back(cookie, stream);
    return stream;
}

bool user_log_to_journal() {
    // The library lookup comes last, so it is not loaded when the file is forced or the socket is
    // absent.
    return !ForcedToFile() && access(kJournalSocket, F_OK) == 0 && FindJournalSend() != nullptr;
}

std::string user_log_file() {
    const char* state = getenv("XDG_STATE_HOME");
    std::string dir;
    if (state != nullptr && state[0] == '/') {
        dir = state;
    } else {
        const char* home = getenv("HOME");
        if (home == nullptr || home[0] == '\0')
            return "";
        dir = std::string(home) + "/.local/state";
    }
    return dir + "/quillmail/deliveries.log";
}

status_t append_log_line(const std::string& path, const std::string& line, size_t limit) {
    int fd = OpenLog(path);
    if (fd < 0 && errno == ENOENT) {
        size_t slash = path.find_last_of('/');
        if (slash != std::string::npos && slash > 0 && MakeFolders(path.substr(0, slash)))
            fd = OpenLog(path);
    }
    if (fd < 0)
        return status_from_errno(errno);
    struct stat opened;
    if (fstat(fd, &opened) == 0 && static_cast<size_t>(opened.st_size) >= limit) {
        // One process rotates: the one that holds the lock and finds the full file still
        // under the name. The others then append to the new file.
        flock(fd, LOCK_EX);
        struct stat named;
        if (stat(path.c_str(), &named) == 0 && named.st_ino == opened.st_ino &&
            named.st_dev == opened.st_dev)
            rename(path.c_str(), (path + ".1").c_str());
        // Closing also releases the lock. The name is then opened again, which creates the new
        // file if nobody else has yet.
        close(fd);
        if ((fd = OpenLog(path)) < 0)
            return status_from_errno(errno);
    }
    // The status is taken before close, which could change errno.
    status_t status = WriteAll(fd, line) ? B_OK : status_from_errno(errno);
    close(fd);
    return status;
}

status_t user_log(LogPriority priority, const std::string& text) {
    const std::string line = OneLine(text);
    if (user_log_to_journal()) {
        // The text goes through "%s", so percent signs in it are not read as a format. The null
        // ends the argument list, and a failure comes back as a negative errno value.
        int sent =
            FindJournalSend()("MESSAGE=%s", line.c_str(), "PRIORITY=%d", static_cast<int>(priority),
                              "SYSLOG_IDENTIFIER=%s", program_invocation_short_name, nullptr);
        return sent == 0 ? B_OK : status_from_errno(-sent);
    }
    const std::string path = user_log_file();
    if (path.empty())
        return B_ENTRY_NOT_FOUND;
    return append_log_line(path,
                           Stamp() + " " + program_invocation_short_name + "[" +
                               std::to_string(getpid()) + "]: " + line + "\n",
                           kUserLogLimit);
}
