/*
 * Gives the tests temporary folders, child processes, file and attribute access, and small text
 * helpers. Run is the largest part: it forks a program, feeds and drains its pipes in one poll
 * loop, and returns its output with its exit status or signal. TempDir, InodeFlag and MemoryStream
 * undo in their destructors what their constructors set up. The file helpers mostly report failure
 * as an empty result, while broken set-up in TempDir, Run and MemoryStream throws.
 */
#include "tests/common/testing.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/fs.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace quilltest {

namespace {

void RemoveTree(const std::string& path) {
    struct stat st;
    // lstat does not follow symbolic links, so a link to a folder is unlinked itself and the tree
    // it points to is left alone.
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        // A test may have taken away the folder's permissions; without them it could not be listed
        // or emptied.
        chmod(path.c_str(), 0700);
        if (DIR* dir = opendir(path.c_str())) {
            while (dirent* entry = readdir(dir)) {
                if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
                    continue;
                RemoveTree(path + "/" + entry->d_name);
            }
            closedir(dir);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

} // namespace

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quilltest.XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, NUL-terminated buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    fPath = buffer.data();
}

TempDir::~TempDir() {
    RemoveTree(fPath);
}

RunResult Run(const std::vector<std::string>& argv, const RunOptions& options) {
    RunResult result;
    int in[2], out[2], err[2];
    // Close-on-exec, so that a program started from another thread at the same time holds
    // none of this one's pipes open.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    std::vector<std::string> envStrings;
    for (char** e = environ; *e; e++)
        envStrings.emplace_back(*e);
    for (const std::string& extra : options.env) {
        // The key keeps its '=', so replacing "HOME=" does not also remove a variable such as
        // "HOMEPAGE=". Each entry must therefore contain an '='.
        std::string key = extra.substr(0, extra.find('=') + 1);
        envStrings.erase(std::remove_if(envStrings.begin(), envStrings.end(),
                                        [&](const std::string& s) { return s.rfind(key, 0) == 0; }),
                         envStrings.end());
        envStrings.push_back(extra);
    }
    // These arrays point into the strings, so envStrings and argvCopy must not change from here
    // until execve.
    std::vector<char*> envp, args;
    for (std::string& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvCopy = argv;
    for (std::string& s : argvCopy)
        args.push_back(s.data());
    args.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Descriptors made by dup2 do not inherit close-on-exec, so these three survive execve.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        signal(SIGPIPE, SIG_DFL); // as a shell starts it, not with this process's choice
        if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0)
            _exit(127);
        // execve does not search PATH, so argv[0] must be a path. If it fails, _exit leaves with
        // 127, as a shell does for a command not found, without running the exit handlers copied
        // from the test process.
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    // The parent must drop the child's ends: while it held a write end itself, reading the outputs
    // would never reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);

    // Feed standard input and drain both outputs together, so that no pipe fills up.
    size_t written = 0;
    int inFd = in[1];
    if (options.stdinText.empty()) {
        close(inFd);
        inFd = -1;
    } else {
        // A blocking write of a large input could wait for the child to read while the child waits
        // for its own output to be drained.
        fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    // A child that exits without reading its input would otherwise kill the test process with
    // SIGPIPE; now the write just fails. The setting stays in force after Run returns.
    signal(SIGPIPE, SIG_IGN);
    time_t deadline = time(nullptr) + options.timeoutSeconds;
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        pollfd fds[3];
        int n = 0;
        if (outOpen)
            fds[n++] = {out[0], POLLIN, 0};
        if (errOpen)
            fds[n++] = {err[0], POLLIN, 0};
        if (inFd >= 0)
            fds[n++] = {inFd, POLLOUT, 0};
        // Waking at least once a second lets the deadline be checked even when the child is
        // silent.
        int ready = poll(fds, n, 1000);
        // The clock counts whole seconds: a child started in second 100 with a timeout of 10 is
        // killed from second 111 on. Output read so far is kept.
        if (time(nullptr) > deadline) {
            kill(pid, SIGKILL);
            break;
        }
        if (ready <= 0)
            continue;
        for (int i = 0; i < n; i++) {
            // A closed pipe may show up as POLLHUP without POLLIN, so any event counts; the read
            // then returns 0 and marks that output as finished.
            if (fds[i].revents == 0)
                continue;
            if (fds[i].fd == inFd) {
                ssize_t w = write(inFd, options.stdinText.data() + written,
                                  options.stdinText.size() - written);
                if (w > 0)
                    written += static_cast<size_t>(w);
                // Closing after the last byte gives the child its end of file. A failed write also
                // ends the feeding, without failing the run.
                if (w < 0 || written == options.stdinText.size()) {
                    close(inFd);
                    inFd = -1;
                }
                continue;
            }
            char buffer[65536];
            ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
            bool isOut = fds[i].fd == out[0];
            if (r > 0) {
                (isOut ? result.out : result.err).append(buffer, static_cast<size_t>(r));
            } else {
                (isOut ? outOpen : errOpen) = false;
            }
        }
    }
    if (inFd >= 0)
        close(inFd);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.termSignal = WTERMSIG(status);
    return result;
}

std::string BinPath(const std::string& program) {
    return std::string(QUILL_BIN_DIR) + "/" + program;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void WriteFileIn(const std::string& path, const std::string& bytes) {
    // The search starts at 1 to pass over a leading slash: "/a/b/f" makes "/a" and then "/a/b".
    // For folders that exist mkdir fails, which is ignored.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0700);
    WriteFile(path, bytes);
}

void CopyFiles(const std::string& from, const std::string& to) {
    for (const std::string& name : ListDir(from))
        WriteFile(to + "/" + name, ReadFile(from + "/" + name));
}

std::vector<std::string> ListDir(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        }
        closedir(dir);
    }
    // readdir promises no order, so the names are sorted to make comparisons repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

bool ReadRawAttr(const std::string& path, const std::string& name, std::string* value) {
    std::string key = "user." + name;
    // Asked with size 0, lgetxattr returns only the value's length. The second call may return
    // less if the value shrank in between, hence the resize after it.
    ssize_t size = lgetxattr(path.c_str(), key.c_str(), nullptr, 0);
    if (size < 0)
        return false;
    value->assign(static_cast<size_t>(size), '\0');
    size = lgetxattr(path.c_str(), key.c_str(), value->data(), value->size());
    if (size < 0)
        return false;
    value->resize(static_cast<size_t>(size));
    return true;
}

std::string RawAttr(const std::string& path, const std::string& name) {
    std::string value;
    // An attribute that exists but is empty gives "", so it stays distinct from a missing one.
    return ReadRawAttr(path, name, &value) ? value : "(absent)";
}

std::string Cstr(const std::string& text) {
    // The final NUL is part of the value: Cstr("ab") is 7 bytes long.
    return "CSTR" + text + '\0';
}

std::string Long(int32_t value) {
    std::string raw = "LONG";
    // The number's bytes are in the machine's own order; on a little-endian one Long(32) ends in
    // 20 00 00 00.
    raw.append(reinterpret_cast<const char*>(&value), sizeof value);
    return raw;
}

std::vector<std::string> ListAttrNames(const std::string& path) {
    std::vector<std::string> names;
    ssize_t size = llistxattr(path.c_str(), nullptr, 0);
    if (size <= 0)
        return names;
    std::string buffer(static_cast<size_t>(size), '\0');
    size = llistxattr(path.c_str(), buffer.data(), buffer.size());
    // The list is a run of NUL-terminated names, so each step moves past a name and its NUL. Names
    // outside "user." are skipped, and the rest lose that prefix.
    for (size_t pos = 0; size > 0 && pos < static_cast<size_t>(size);) {
        std::string name = buffer.c_str() + pos;
        pos += name.size() + 1;
        if (name.rfind("user.", 0) == 0)
            names.push_back(name.substr(5));
    }
    std::sort(names.begin(), names.end());
    return names;
}

InodeFlag::InodeFlag(const std::string& path, int flag) {
    fFd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fFd < 0) {
        fWhy = "cannot open " + path;
        return;
    }
    if (ioctl(fFd, FS_IOC_GETFLAGS, &fOldFlags) != 0) {
        fWhy = "no inode flags on this file system";
        return;
    }
    // The flag is added to those already set, and the destructor puts the old set back. A flag
    // such as the immutable one blocks deletion, so this object must go before the TempDir that
    // holds the file.
    int flags = fOldFlags | flag;
    fSet = ioctl(fFd, FS_IOC_SETFLAGS, &flags) == 0;
    if (!fSet)
        fWhy = std::string("cannot set the inode flag here: ") + strerror(errno);
}

InodeFlag::~InodeFlag() {
    if (fSet)
        ioctl(fFd, FS_IOC_SETFLAGS, &fOldFlags);
    if (fFd >= 0)
        close(fFd);
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A final line feed adds no empty line, but one in the middle does: "a\n\nb\n" gives "a", "" and
// "b".
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

MemoryStream::MemoryStream() {
    fStream = open_memstream(&fBuffer, &fSize);
    if (fStream == nullptr)
        throw std::runtime_error("open_memstream failed");
}

MemoryStream::~MemoryStream() {
    // The stream may still update the buffer until it is closed, so the buffer is freed only
    // afterwards.
    fclose(fStream);
    free(fBuffer);
}

std::string MemoryStream::Text() {
    // open_memstream brings the pointer and size up to date only on a flush or close, and later
    // writes may move the buffer, so a copy is returned.
    fflush(fStream);
    return std::string(fBuffer, fSize);
}

} // namespace quilltest
