// join_floor: the least work that turns a folder of e-mail files into the mailbox that spooljoin
// writes, as the floor that spooljoin is measured against. Each file is read whole, its lines
// are re-ended with a line feed after their trailing control bytes are cut, a separator line is
// put in front unless the first line is one, and the mailbox leaves in large blocks.
//
//   join_floor InputDirectory >OutputFile
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "converters/mailbox_common.h"

namespace {

constexpr size_t kOutputBlock = 1 << 20;

std::string Output;

int Flush() {
    const char* data = Output.data();
    size_t left = Output.size();
    while (left > 0) {
        ssize_t written = write(STDOUT_FILENO, data, left);
        if (written < 0)
            return errno;
        data += written;
        left -= static_cast<size_t>(written);
    }
    Output.clear();
    return 0;
}

bool IsDotsOnly(const char* name) {
    for (; *name != '\0'; name++) {
        if (*name != '.')
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s InputDirectory >OutputFile\n", argv[0]);
        return 2;
    }
    SetDiagnosticStream(stderr);
    DIR* directory = opendir(argv[1]);
    if (directory == nullptr) {
        perror(argv[1]);
        return errno;
    }
    int directoryFd = dirfd(directory);

    // Generated separators all carry the start time: the floor does not count seconds.
    time_t now = time(nullptr);
    std::string separator = "From unknown@placeholder.invalid ";
    separator += ctime(&now);

    std::string data;
    unsigned long count = 0;
    Output.reserve(kOutputBlock * 2);
    while (dirent* entry = readdir(directory)) {
        if (IsDotsOnly(entry->d_name))
            continue;
        int fd = openat(directoryFd, entry->d_name, O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) {
            perror(entry->d_name);
            return errno;
        }
        data.resize(static_cast<size_t>(st.st_size) + 1);
        size_t have = 0;
        for (;;) {
            ssize_t got = read(fd, data.data() + have, data.size() - have);
            if (got < 0) {
                perror(entry->d_name);
                return errno;
            }
            if (got == 0)
                break;
            have += static_cast<size_t>(got);
            if (have == data.size())
                data.resize(data.size() * 2);
        }
        close(fd);

        size_t messageStart = Output.size();
        bool first = true;
        size_t start = 0;
        while (start < have) {
            const char* newline =
                static_cast<const char*>(memchr(data.data() + start, '\n', have - start));
            size_t end = newline != nullptr ? static_cast<size_t>(newline - data.data()) : have;
            size_t length = end - start;
            char* line = data.data() + start;
            while (length > 0 && static_cast<unsigned char>(line[length - 1]) <= 0x1F)
                length--;
            start = end + 1;
            if (first && length == 0)
                continue;
            if (first) {
                char saved = line[length];
                line[length] = '\0';
                if (!IsStartOfMailMessage(line))
                    Output += separator;
                line[length] = saved;
                first = false;
            }
            Output.append(line, length);
            Output += '\n';
        }
        while (Output.size() > messageStart && (Output.back() == '\n' || Output.back() == '\r'))
            Output.pop_back();
        Output += "\n\n\n";
        count++;
        if (Output.size() >= kOutputBlock) {
            if (int error = Flush(); error != 0)
                return error;
        }
    }
    closedir(directory);
    if (int error = Flush(); error != 0)
        return error;
    fprintf(stderr, "Did %lu messages successfully.\n", count);
    return 0;
}
