// split_floor: the least work that turns a mailbox into the files that spoolsplit writes, as
// the floor that spoolsplit is measured against. One read pass in large blocks, the separator
// test on each line, the message gathered with CR LF line ends, then one new file per message:
// one write of its data and as many attribute writes, of about the same sizes, as spoolsplit
// makes. Header values are taken raw from the first line of each field (no unfolding, no
// decoding, no date; the name is the From value up to its address); files are named by the raw
// subject and a counter, so they never collide.
//
// With -t N, the floor of a split on N writing threads: the input is mapped, the main thread
// cuts it into messages at the separator lines, and N threads each take the next message, give
// it CR LF line ends and write its file and attributes under its final name, as above (with
// -t 1 the main thread writes them itself, as spoolsplit on one thread does). Nothing
// is synced, nothing is written ahead into a file without a name, nothing is named in order.
//
//   split_floor [-s] [-t N] InputFile OutputDirectory
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "converters/mailbox_common.h"

namespace {

constexpr size_t kReadBlock = 1 << 20;
constexpr size_t kMaxNameLength = 240;

int OutputDirFd = -1;
std::atomic<unsigned long> MessageCount{0};
thread_local std::string Value; // reused buffer of one attribute value

int Fail(const char* what, const char* name) {
    int error = errno;
    fprintf(stderr, "split_floor: %s %s: %s\n", what, name, strerror(error));
    return error != 0 ? error : 1;
}

// Stores one attribute as the storage kit lays it out: the type code, most significant byte
// first, then the data.
void WriteAttr(int fd, const char* name, uint32_t type, const void* data, size_t length) {
    Value.clear();
    for (int shift = 24; shift >= 0; shift -= 8)
        Value += static_cast<char>(type >> shift);
    Value.append(static_cast<const char*>(data), length);
    fsetxattr(fd, name, Value.data(), Value.size(), 0);
}

void WriteText(int fd, const char* name, std::string_view text) {
    if (text.empty())
        return;
    std::string value(text);
    WriteAttr(fd, name, 'CSTR', value.c_str(), value.size() + 1);
}

bool StartsWithField(std::string_view line, std::string_view field) {
    if (line.size() < field.size())
        return false;
    return strncasecmp(line.data(), field.data(), field.size()) == 0;
}

std::string_view Trimmed(std::string_view value) {
    while (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
    return value;
}

// Writes the message held in `text` (lines joined by CR LF, no line end after the last) as
// message `number`.
int SaveMessage(std::string& text, unsigned long number) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    text += "\r\n";

    // The first line of each field that spoolsplit turns into an attribute.
    std::string_view fields[6]; // from, to, cc, reply, subject, priority
    static const std::string_view kFieldNames[6] = {
        "From:", "To:", "Cc:", "Reply-To:", "Subject:", "X-Priority:"};
    std::string_view rest(text);
    while (!rest.empty()) {
        size_t end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        if (line.empty())
            break;
        for (int i = 0; i < 6; i++) {
            if (fields[i].empty() && StartsWithField(line, kFieldNames[i])) {
                fields[i] = Trimmed(line.substr(kFieldNames[i].size()));
                break;
            }
        }
        rest.remove_prefix(end + 2);
    }

    std::string_view subject = fields[4].empty() ? std::string_view("No Subject") : fields[4];
    const unsigned long messageNumber = number;
    char numberText[32];
    snprintf(numberText, sizeof(numberText), " %lu", messageNumber);
    std::string name(subject.substr(0, kMaxNameLength - strlen(numberText)));
    name += numberText;
    for (char& c : name) {
        if (c == '/')
            c = '_';
    }

    int fd =
        openat(OutputDirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return Fail("cannot create", name.c_str());
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t written = write(fd, data, left);
        if (written < 0) {
            int error = Fail("cannot write", name.c_str());
            close(fd);
            return error;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }

    static const char kType[] = "text/x-email";
    WriteAttr(fd, "user.BEOS:TYPE", 'MIMS', kType, sizeof(kType));
    int32_t when = 0;
    WriteAttr(fd, "user.MAIL:when", 'TIME', &when, sizeof(when));
    WriteText(fd, "user.MAIL:from", fields[0]);
    WriteText(fd, "user.MAIL:to", fields[1]);
    WriteText(fd, "user.MAIL:cc", fields[2]);
    WriteText(fd, "user.MAIL:reply", fields[3]);
    WriteText(fd, "user.MAIL:subject", fields[4]);
    if (!fields[5].empty() && fields[5][0] != '3')
        WriteText(fd, "user.MAIL:priority", fields[5].substr(0, 1));
    WriteText(fd, "user.MAIL:status", "Read");
    WriteText(fd, "user.MAIL:thread", subject);
    // The sender's name as the address header starts it: a prefix of the From value, as the
    // real name mostly is (the file system treats related values differently from unrelated).
    std::string_view from = fields[0];
    size_t angle = from.find(" <");
    WriteText(fd, "user.MAIL:name", angle != std::string_view::npos ? from.substr(0, angle) : from);
    close(fd);
    MessageCount++;
    return 0;
}

bool IsSeparator(const char* line, size_t length) {
    if (length == 0 || (line[0] != 'A' && line[0] != 'F'))
        return false;
    std::string copy(line, length);
    return line[0] == 'A' ? IsStartOfUsenetArticle(copy.data()) : IsStartOfMailMessage(copy.data());
}

size_t TrimmedLength(const char* line, size_t length) {
    while (length > 0 && static_cast<unsigned char>(line[length - 1]) <= 0x1F)
        length--;
    return length;
}

// One message of the mapped input: its first line (the separator, kept with -s) to its end.
struct Cut {
    const char* begin;
    const char* end;
};

// The messages cut so far, handed to the writers in order.
struct CutQueue {
    std::mutex lock;
    std::condition_variable ready;
    std::vector<Cut> cuts;
    size_t next = 0;
    bool done = false;
};

// Gives the message its CR LF line ends (each line cut of its trailing control bytes, leading
// empty lines dropped) and writes it.
int WriteCut(const Cut& cut, bool keepSeparators, unsigned long number, std::string& text) {
    text.clear();
    const char* at = cut.begin;
    bool first = true;
    while (at < cut.end) {
        const char* newline = static_cast<const char*>(memchr(at, '\n', cut.end - at));
        const char* lineEnd = newline != nullptr ? newline : cut.end;
        size_t length = TrimmedLength(at, lineEnd - at);
        if (first) {
            if (keepSeparators)
                text.append(at, length);
            first = false;
        } else if (length > 0 || !text.empty()) {
            if (!text.empty())
                text += "\r\n";
            text.append(at, length);
        }
        at = lineEnd + 1;
    }
    return SaveMessage(text, number);
}

int SplitThreaded(const char* inputPath, int threads, bool keepSeparators) {
    int input = open(inputPath, O_RDONLY | O_CLOEXEC);
    if (input < 0)
        return Fail("cannot open", inputPath);
    struct stat st;
    if (fstat(input, &st) != 0)
        return Fail("cannot read", inputPath);
    size_t size = static_cast<size_t>(st.st_size);
    const char* map = nullptr;
    if (size > 0) {
        void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, input, 0);
        if (mapped == MAP_FAILED)
            return Fail("cannot map", inputPath);
        map = static_cast<const char*>(mapped);
    }

    CutQueue queue;
    std::atomic<int> failed{0};
    std::string text;
    unsigned long written = 0;
    std::vector<std::thread> writers;
    for (int i = 0; i < threads && threads > 1; i++) {
        writers.emplace_back([&] {
            std::string text;
            for (;;) {
                Cut cut;
                size_t number;
                {
                    std::unique_lock<std::mutex> guard(queue.lock);
                    queue.ready.wait(guard,
                                     [&] { return queue.done || queue.next < queue.cuts.size(); });
                    if (queue.next == queue.cuts.size())
                        return;
                    number = queue.next++;
                    cut = queue.cuts[number];
                }
                if (int status = WriteCut(cut, keepSeparators, number, text); status != 0)
                    failed = status;
            }
        });
    }

    // Cut at each separator line; handed out a few at a time.
    const char* messageStart = nullptr;
    std::vector<Cut> ready;
    auto hand = [&](bool last) {
        // One thread cuts and writes, as spoolsplit on one thread does.
        if (threads == 1) {
            for (const Cut& cut : ready) {
                if (int status = WriteCut(cut, keepSeparators, written++, text); status != 0)
                    failed = status;
            }
            ready.clear();
            return;
        }
        if (ready.size() < 16 && !last)
            return;
        {
            std::lock_guard<std::mutex> guard(queue.lock);
            queue.cuts.insert(queue.cuts.end(), ready.begin(), ready.end());
            queue.done = last;
        }
        ready.clear();
        if (last)
            queue.ready.notify_all();
        else
            queue.ready.notify_one();
    };
    for (const char* at = map; at != nullptr && at < map + size;) {
        const char* newline = static_cast<const char*>(memchr(at, '\n', map + size - at));
        const char* lineEnd = newline != nullptr ? newline : map + size;
        if (IsSeparator(at, TrimmedLength(at, lineEnd - at))) {
            if (messageStart != nullptr) {
                ready.push_back({messageStart, at});
                hand(false);
            }
            messageStart = at;
        }
        at = lineEnd + 1;
    }
    if (messageStart != nullptr)
        ready.push_back({messageStart, map + size});
    hand(true);
    for (std::thread& writer : writers)
        writer.join();
    if (failed != 0)
        return failed;
    printf("  Did %zu messages.\n", threads == 1 ? written : queue.cuts.size());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    int index = 1;
    bool keepSeparators = false;
    int threads = 0; // the one-pass floor
    for (; index < argc; index++) {
        if (strcmp(argv[index], "-s") == 0)
            keepSeparators = true;
        else if (strcmp(argv[index], "-t") == 0 && index + 1 < argc)
            threads = atoi(argv[++index]);
        else
            break;
    }
    if (argc - index != 2 || threads < 0) {
        fprintf(stderr, "usage: %s [-s] [-t N] InputFile OutputDirectory\n", argv[0]);
        return 2;
    }
    SetDiagnosticStream(stdout);
    const char* inputPath = argv[index];
    const char* outputPath = argv[index + 1];

    if (mkdir(outputPath, 0777) != 0 && errno != EEXIST)
        return Fail("cannot make", outputPath);
    OutputDirFd = open(outputPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (OutputDirFd < 0)
        return Fail("cannot open", outputPath);
    if (threads > 0)
        return SplitThreaded(inputPath, threads, keepSeparators);

    int input = open(inputPath, O_RDONLY | O_CLOEXEC);
    if (input < 0)
        return Fail("cannot open", inputPath);

    std::string block(kReadBlock + 1, '\0');
    std::string pending; // a line that runs across the end of a block
    std::string text;
    bool messageBegun = false;
    bool atEnd = false;
    while (!atEnd) {
        ssize_t got = read(input, block.data(), kReadBlock);
        if (got < 0)
            return Fail("cannot read", inputPath);
        atEnd = got == 0;
        size_t length = static_cast<size_t>(got);
        size_t start = 0;
        while (start < length || (atEnd && !pending.empty())) {
            char* line;
            size_t lineLength;
            if (atEnd) {
                line = pending.data();
                lineLength = pending.size();
            } else {
                const char* newline =
                    static_cast<const char*>(memchr(block.data() + start, '\n', length - start));
                if (newline == nullptr) {
                    pending.append(block.data() + start, length - start);
                    break;
                }
                size_t end = static_cast<size_t>(newline - block.data());
                if (!pending.empty()) {
                    pending.append(block.data() + start, end - start);
                    line = pending.data();
                    lineLength = pending.size();
                } else {
                    line = block.data() + start;
                    lineLength = end - start;
                }
                start = end + 1;
            }
            while (lineLength > 0 && static_cast<unsigned char>(line[lineLength - 1]) <= 0x1F)
                lineLength--;
            char saved = line[lineLength];
            line[lineLength] = '\0';
            bool separator = (line[0] == 'A' && IsStartOfUsenetArticle(line)) ||
                             (line[0] == 'F' && IsStartOfMailMessage(line));
            line[lineLength] = saved;

            if (separator) {
                if (messageBegun) {
                    if (int status = SaveMessage(text, MessageCount); status != 0)
                        return status;
                }
                messageBegun = true;
                text.clear();
                if (keepSeparators)
                    text.append(line, lineLength);
            } else if (lineLength > 0 || !text.empty()) {
                if (!text.empty())
                    text += "\r\n";
                text.append(line, lineLength);
            }
            bool wasPending = line == pending.data();
            if (wasPending)
                pending.clear();
            if (atEnd)
                break;
        }
    }
    if (messageBegun) {
        if (int status = SaveMessage(text, MessageCount); status != 0)
            return status;
    }
    close(input);
    close(OutputDirFd);
    printf("  Did %lu messages.\n", MessageCount.load());
    return 0;
}
