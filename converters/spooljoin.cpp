// spooljoin: writes a folder of e-mail files to standard output as one mailbox.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "converters/line_reader.h"
#include "converters/mailbox_common.h"
#include "platform/app/application.h"
#include "platform/app/standard_descriptors.h"
#include "platform/support/bstring.h"
#include "platform/support/printable_text.h"
#include "platform/support/status.h"

namespace {

constexpr size_t kMaxDirectoryLength = 1022;
// The mailbox leaves in writes of about this size (when held, see MailboxJoiner).
constexpr size_t kOutputBlockSize = 1 << 20;

const char kSignature[] = "application/x-vnd.quillfen.spooljoin";
// The sender of generated separator lines: one token, plainly not a real address.
const char kPlaceholderSender[] = "unknown@placeholder.invalid";

void PrintUsage(const char* programName) {
    printf("%s is a utility for converting Postrider e-mail\n", programName);
    printf("files to Unix Pine style e-mail files.  It could well\n");
    printf("work with other Unix style mailbox files.  Each message in\n");
    printf("the input directory is converted and sent to the standard\n");
    printf("output.  Usage:\n\n");
    printf("spooljoin InputDirectory >OutputFile\n\n");
    printf("quillmail spooljoin 1.0.0: e-mail files to mailbox converter.\n");
    printf("Progress, diagnostics and errors go to standard error.\n");
    printf("See spooljoin(1) for the separator lines and exit statuses.\n");
}

// The text that ctime gives for `when` ("Thu Jan  1 00:00:00 1970\n"), without looking at the
// zone settings again for every message (ctime checks the zone file on each call), and formatted
// here: asctime's formatting costs more than all the rest of a small message.
const char* DateText(time_t when) {
    static const char kDays[] = "SunMonTueWedThuFriSat";
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    static char text[64];
    struct tm local;
    if (localtime_r(&when, &local) == nullptr)
        return ctime(&when);
    int year = local.tm_year + 1900;
    if (year < 1000 || year > 9999 || local.tm_wday < 0 || local.tm_wday > 6 || local.tm_mon < 0 ||
        local.tm_mon > 11) {
        return asctime_r(&local, text) != nullptr ? text : ctime(&when);
    }
    auto two = [](char* at, int value) {
        at[0] = static_cast<char>('0' + value / 10);
        at[1] = static_cast<char>('0' + value % 10);
    };
    memcpy(text, kDays + 3 * local.tm_wday, 3);
    text[3] = ' ';
    memcpy(text + 4, kMonths + 3 * local.tm_mon, 3);
    text[7] = ' ';
    two(text + 8, local.tm_mday);
    if (text[8] == '0')
        text[8] = ' ';
    text[10] = ' ';
    two(text + 11, local.tm_hour);
    text[13] = ':';
    two(text + 14, local.tm_min);
    text[16] = ':';
    two(text + 17, local.tm_sec);
    text[19] = ' ';
    two(text + 20, year / 100);
    two(text + 22, year % 100);
    text[24] = '\n';
    text[25] = '\0';
    return text;
}

bool IsDotsOnly(const char* name) {
    for (; *name != '\0'; name++) {
        if (*name != '.')
            return false;
    }
    return true;
}

// Only a regular file (a symbolic link to one is followed) is a message. Anything else is an
// entry that cannot be read: a FIFO would wait for a writer for ever, a device such as
// /dev/zero never ends. 0, or the errno that reading such an entry gives.
int UnreadableType(const struct stat& st) {
    if (S_ISREG(st.st_mode))
        return 0;
    return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
}

ssize_t AppendToString(void* cookie, const char* data, size_t size) {
    static_cast<std::string*>(cookie)->append(data, size);
    return static_cast<ssize_t>(size);
}

// Output text that grows without filling the room it is about to be written into.
class OutputText {
  public:
    const char* data() const { return fData.get(); }
    size_t size() const { return fSize; }
    char back() const { return fData[fSize - 1]; }
    void pop_back() { fSize--; }
    void clear() { fSize = 0; }
    void append(const char* text, size_t length) {
        memcpy(Reserve(length), text, length);
        fSize += length;
    }
    OutputText& operator+=(const char* text) {
        append(text, strlen(text));
        return *this;
    }
    // Room for `length` more bytes behind the text, where they are to be written; SetEnd then
    // takes the text to the end of what was written.
    char* Reserve(size_t length) {
        if (fCapacity - fSize < length) {
            size_t capacity = fCapacity * 2 > fSize + length ? fCapacity * 2 : fSize + length;
            std::unique_ptr<char[]> data(new char[capacity]);
            if (fSize > 0)
                memcpy(data.get(), fData.get(), fSize);
            fData = std::move(data);
            fCapacity = capacity;
        }
        return fData.get() + fSize;
    }
    void SetEnd(const char* end) { fSize = static_cast<size_t>(end - fData.get()); }

  private:
    std::unique_ptr<char[]> fData;
    size_t fSize = 0;
    size_t fCapacity = 0;
};

// Joins the files of one folder into the mailbox on standard output. Errors are errno values,
// 0 for none.
//
// Where standard output and standard error are different files, the mailbox leaves in large
// writes and what goes to standard error is held until the messages before it have been
// written: a failing write then leaves on both streams exactly what writing each message on
// its own gives (the messages before the one it hit, the lines up to that message's own, then
// the report). Where both are one file, each message is written on its own, so that the two
// streams interleave as they always did.
class MailboxJoiner {
  public:
    explicit MailboxJoiner(bool batched);
    ~MailboxJoiner();
    MailboxJoiner(const MailboxJoiner&) = delete;
    MailboxJoiner& operator=(const MailboxJoiner&) = delete;

    // Adds the message of the folder entry `entry` of `dirFd`, whose path (as printed) is
    // `path`; reports a failure on standard error.
    int AppendFile(int dirFd, const dirent& entry, const char* path);
    // Writes what is held. Reports a failure on standard error.
    int Flush();

  private:
    // Where a message ends in the held output and in the held standard error text.
    struct HeldMessage {
        size_t outputEnd;
        size_t errorEnd;
    };

    // Opens the entry for reading where it is a regular file (or a link to one): 0 with *fd
    // set, else the failure, reported.
    int OpenEntry(int dirFd, const dirent& entry, const char* path, int* fd);
    int ReadFailed(const char* path, int error);
    // Appends the message that the reader has loaded to `text`: its lines, each ended with a
    // line feed, after a separator line unless the first is one.
    void AppendMessage(OutputText& text);
    // Appends a generated separator line.
    void AppendSeparator(OutputText& text);

    LineReader fReader;
    OutputText fText;
    time_t fNextStamp;                // the time of the next generated separator line
    FILE* fHeldErrorStream = nullptr; // null: nothing is held
    std::string fHeldError;
    OutputText fHeldOutput;
    std::vector<HeldMessage> fHeld;
};

MailboxJoiner::MailboxJoiner(bool batched) : fNextStamp(time(nullptr)) {
    if (!batched)
        return;
    fHeldErrorStream = fopencookie(&fHeldError, "w", {nullptr, AppendToString, nullptr, nullptr});
    if (fHeldErrorStream != nullptr) {
        setvbuf(fHeldErrorStream, nullptr, _IONBF, 0);
        SetDiagnosticStream(fHeldErrorStream);
    }
}

MailboxJoiner::~MailboxJoiner() {
    if (fHeldErrorStream != nullptr) {
        SetDiagnosticStream(stderr);
        fclose(fHeldErrorStream);
    }
}

int MailboxJoiner::Flush() {
    if (fHeldErrorStream == nullptr)
        return 0;
    size_t written = 0;
    int error = 0;
    while (written < fHeldOutput.size()) {
        ssize_t got =
            write(STDOUT_FILENO, fHeldOutput.data() + written, fHeldOutput.size() - written);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        written += static_cast<size_t>(got);
    }
    size_t errorEnd = fHeldError.size();
    if (error != 0) {
        for (const HeldMessage& held : fHeld) {
            if (held.outputEnd > written) {
                errorEnd = held.errorEnd;
                break;
            }
        }
    }
    fwrite(fHeldError.data(), 1, errorEnd, stderr);
    fHeldError.clear();
    fHeldOutput.clear();
    fHeld.clear();
    if (error != 0)
        DisplayErrorMessage("Error while writing the message", error, nullptr);
    return error;
}

int MailboxJoiner::OpenEntry(int dirFd, const dirent& entry, const char* path, int* fd) {
    // The type is known before the entry is opened, so that no device is opened at all (from
    // the listing where it tells a regular file, else from a stat that follows a link), and
    // checked again on the descriptor, since the entry may change in between; O_NONBLOCK keeps
    // that open from waiting on a FIFO.
    auto openFailed = [this](int error) {
        if (int failure = Flush(); failure != 0)
            return failure;
        DisplayErrorMessage("Unable to open file", error, nullptr);
        return error;
    };
    *fd = -1;
    struct stat st;
    if (entry.d_type == DT_REG) {
        // O_NOFOLLOW: where the entry has become a link since the listing, it is looked at
        // as any link is, below.
        *fd = openat(dirFd, entry.d_name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (*fd < 0 && errno != ELOOP)
            return openFailed(errno);
    }
    int typeError = 0;
    if (*fd < 0) {
        if (fstatat(dirFd, entry.d_name, &st, 0) != 0)
            return openFailed(errno);
        typeError = UnreadableType(st);
        if (typeError == 0) {
            *fd = openat(dirFd, entry.d_name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (*fd < 0)
                return openFailed(errno);
        }
    }
    if (typeError == 0)
        typeError = fstat(*fd, &st) != 0 ? errno : UnreadableType(st);
    if (typeError != 0) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
        return ReadFailed(path, typeError);
    }
    return 0;
}

int MailboxJoiner::ReadFailed(const char* path, int error) {
    if (int failure = Flush(); failure != 0)
        return failure;
    BString report("Error while reading from \"");
    report << path << "\"";
    DisplayErrorMessage(report.String(), error, nullptr);
    return error;
}

void MailboxJoiner::AppendMessage(OutputText& text) {
    size_t size = 0;
    bool hasNul = false;
    char* const data = fReader.Loaded(&size, &hasNul);
    char* const end = data + size;
    char* at = data;
    bool first = true;
    // Without NUL bytes and long lines, the reader's lines are the text cut at its line feeds:
    // they are cut here by the reader's own rule, with no call per line but the search. The
    // end of the text of the line at `line`; null where no line feed comes before the line
    // buffer fills, which the reader cuts into pieces.
    auto cut = [end](char* line, char** next) -> char* {
        LinePiece piece = cut_line_piece(line, static_cast<size_t>(end - line), false);
        if (!piece.ended && piece.size == kLineBufferSize - 1)
            return nullptr;
        *next = line + piece.size;
        return line + piece.text;
    };
    if (!hasNul) {
        char* lineEnd = end;
        char* next = end;
        while (at < end && (lineEnd = cut(at, &next)) == at)
            at = next;
        if (at == end)
            return;
        if (lineEnd != nullptr) {
            char saved = *lineEnd;
            *lineEnd = '\0';
            if (!IsStartOfMailMessage(at))
                AppendSeparator(text);
            *lineEnd = saved;
            first = false;

            // A line leaves as its bytes and a line feed: never more than it came in with, but
            // for a last line without a line feed.
            char* out = text.Reserve(static_cast<size_t>(end - at) + 1);
            while (at < end && (lineEnd = cut(at, &next)) != nullptr) {
                size_t length = static_cast<size_t>(lineEnd - at);
                memcpy(out, at, length);
                out += length;
                *out++ = '\n';
                at = next;
            }
            text.SetEnd(out);
            if (at == end)
                return;
        }
        fReader.Skip(static_cast<size_t>(at - data));
    }

    size_t length = 0;
    int error = 0;
    while (char* line = fReader.Next(&length, &error)) {
        if (first && length == 0)
            continue;
        if (first && !IsStartOfMailMessage(line))
            AppendSeparator(text);
        first = false;
        line[length] = '\n'; // in place of the terminator: the line and its end in one append
        text.append(line, length + 1);
    }
}

void MailboxJoiner::AppendSeparator(OutputText& text) {
    text += "From ";
    text += kPlaceholderSender;
    text += " ";
    text += DateText(fNextStamp);
    fNextStamp++;
}

int MailboxJoiner::AppendFile(int dirFd, const dirent& entry, const char* path) {
    if (fHeldErrorStream != nullptr) {
        fHeldError += "Now processing: \"";
        fHeldError += PrintableText(path);
        fHeldError += "\"\n";
    } else {
        fprintf(stderr, "Now processing: \"%s\"\n", PrintableText(path).c_str());
    }

    int fd = -1;
    if (int error = OpenEntry(dirFd, entry, path, &fd); error != 0)
        return error;

    // The file is read whole before any of it is written, so that a file that fails to read
    // leaves nothing of itself in the mailbox.
    fReader.Start(fd);
    int loadError = fReader.Load();
    close(fd);
    if (loadError != 0)
        return ReadFailed(path, loadError);

    // Held output gets the message in place; else it is gathered for its own write.
    OutputText& text = fHeldErrorStream != nullptr ? fHeldOutput : fText;
    if (&text == &fText)
        text.clear();
    const size_t start = text.size();
    AppendMessage(text);

    while (text.size() > start && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    text += "\n\n\n"; // two empty lines after the message

    if (fHeldErrorStream != nullptr) {
        fHeld.push_back({fHeldOutput.size(), fHeldError.size()});
        return fHeldOutput.size() >= kOutputBlockSize ? Flush() : 0;
    }
    // One write per message, straight from the text (standard output is unbuffered), so that
    // a failing output (a full disk) is reported for this message.
    int result = 0;
    errno = 0;
    if (fwrite(fText.data(), 1, fText.size(), stdout) != fText.size() || fflush(stdout) != 0) {
        result = errno != 0 ? errno : EIO;
        DisplayErrorMessage("Error while writing the message", result, nullptr);
    }
    return result;
}

} // namespace

int main(int argc, char** argv) {
    guard_standard_descriptors();
    BApplication application(kSignature);
    SetDiagnosticStream(stderr);

    if (argc != 2) {
        PrintUsage(argc > 0 && argv[0] != nullptr ? argv[0] : "spooljoin");
        return exit_status(kUsageShownStatus);
    }

    setvbuf(stdout, nullptr, _IONBF, 0);

    // A cut path could open another directory than the one named: refuse it instead.
    char directoryText[1024];
    memset(directoryText, 0, sizeof(directoryText));
    DIR* directory = nullptr;
    int openError = 0;
    if (strlen(argv[1]) > kMaxDirectoryLength) {
        openError = ENAMETOOLONG;
    } else {
        strcpy(directoryText, argv[1]);
        directory = opendir(directoryText);
        if (directory == nullptr)
            openError = errno;
    }
    if (directory == nullptr) {
        BString report("Problems opening directory named \"");
        report << argv[1] << "\".";
        DisplayErrorMessage(report.String(), openError, nullptr);
        return exit_status(openError);
    }

    BString directoryPath(directoryText);
    if (!directoryPath.EndsWith("/"))
        directoryPath << "/";

    // Output is held for large writes unless both streams go to one file.
    struct stat outputStat, errorStat;
    bool oneFile = fstat(STDOUT_FILENO, &outputStat) == 0 &&
                   fstat(STDERR_FILENO, &errorStat) == 0 && outputStat.st_dev == errorStat.st_dev &&
                   outputStat.st_ino == errorStat.st_ino;
    MailboxJoiner joiner(!oneFile);
    int messageCount = 0;
    int failure = 0;
    std::string entryPath = directoryPath.Std();
    const size_t prefixLength = entryPath.size();
    while (dirent* entry = readdir(directory)) {
        if (IsDotsOnly(entry->d_name))
            continue;
        entryPath.resize(prefixLength);
        entryPath += entry->d_name;
        messageCount++;
        failure = joiner.AppendFile(dirfd(directory), *entry, entryPath.c_str());
        if (failure != 0)
            break;
    }
    closedir(directory);
    if (failure == 0)
        failure = joiner.Flush();

    if (failure != 0) {
        DisplayErrorMessage("Stopping early because an error occured", failure, nullptr);
        return exit_status(failure);
    }
    fprintf(stderr, "Did %d messages successfully.\n", messageCount);
    return 0;
}
