// split_floor: the least work that turns a mailbox into the files that spoolsplit writes, as
// the floor that spoolsplit is measured against. One read pass in large blocks, the separator
// test on each line, the message gathered with CR LF line ends, then one new file per message:
// one write of its data and as many attribute writes, of about the same sizes, as spoolsplit
// makes. Header values are taken raw from the first line of each field (no unfolding, no
// decoding, no date; the name is the From value up to its address); files are named by the raw
// subject and a counter, so they never collide.
//
//   split_floor [-s] InputFile OutputDirectory
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "converters/mailbox_common.h"

namespace {

constexpr size_t kReadBlock = 1 << 20;
constexpr size_t kMaxNameLength = 240;

int OutputDirFd = -1;
unsigned long MessageCount = 0;
std::string Value; // reused buffer of one attribute value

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

// Writes the message held in `text` (lines joined by CR LF, no line end after the last).
int SaveMessage(std::string& text) {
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
    char number[32];
    snprintf(number, sizeof(number), " %lu", MessageCount);
    std::string name(subject.substr(0, kMaxNameLength - strlen(number)));
    name += number;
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

} // namespace

int main(int argc, char** argv) {
    int index = 1;
    bool keepSeparators = false;
    if (argc > 1 && strcmp(argv[1], "-s") == 0) {
        keepSeparators = true;
        index = 2;
    }
    if (argc - index != 2) {
        fprintf(stderr, "usage: %s [-s] InputFile OutputDirectory\n", argv[0]);
        return 2;
    }
    SetDiagnosticStream(stdout);
    const char* inputPath = argv[index];
    const char* outputPath = argv[index + 1];

    int input = open(inputPath, O_RDONLY | O_CLOEXEC);
    if (input < 0)
        return Fail("cannot open", inputPath);
    if (mkdir(outputPath, 0777) != 0 && errno != EEXIST)
        return Fail("cannot make", outputPath);
    OutputDirFd = open(outputPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (OutputDirFd < 0)
        return Fail("cannot open", outputPath);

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
                    if (int status = SaveMessage(text); status != 0)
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
        if (int status = SaveMessage(text); status != 0)
            return status;
    }
    close(input);
    close(OutputDirFd);
    printf("  Did %lu messages.\n", MessageCount);
    return 0;
}
