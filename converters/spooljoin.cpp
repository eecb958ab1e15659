// spooljoin: writes a folder of e-mail files to standard output as one mailbox.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <unistd.h>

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

// The text that ctime gives for `when`, without looking at the zone settings again for every
// message (ctime checks the zone file on each call).
const char* DateText(time_t when) {
    static char text[64];
    struct tm local;
    if (localtime_r(&when, &local) == nullptr || asctime_r(&local, text) == nullptr)
        return ctime(&when);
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

    // Adds the message of the file at `path`; reports a failure on standard error.
    int AppendFile(const char* path);
    // Writes what is held. Reports a failure on standard error.
    int Flush();

private:
    // Where a message ends in the held output and in the held standard error text.
    struct HeldMessage {
        size_t outputEnd;
        size_t errorEnd;
    };

    LineReader fReader;
    std::string fText;
    time_t fNextStamp; // the time of the next generated separator line
    FILE* fHeldErrorStream = nullptr; // null: nothing is held
    std::string fHeldError;
    std::string fHeldOutput;
    std::vector<HeldMessage> fHeld;
};

MailboxJoiner::MailboxJoiner(bool batched) : fNextStamp(time(nullptr)) {
    if (!batched)
        return;
    fHeldErrorStream =
        fopencookie(&fHeldError, "w", {nullptr, AppendToString, nullptr, nullptr});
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
        ssize_t got = write(STDOUT_FILENO, fHeldOutput.data() + written,
                            fHeldOutput.size() - written);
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

int MailboxJoiner::AppendFile(const char* path) {
    fprintf(fHeldErrorStream != nullptr ? fHeldErrorStream : stderr, "Now processing: \"%s\"\n",
            PrintableText(path).c_str());

    // The type is checked before the entry is opened, so that no device is opened at all,
    // and again on the descriptor, since the entry may change in between; O_NONBLOCK keeps that
    // open from waiting on a FIFO.
    auto openFailed = [this](int error) {
        if (int failure = Flush(); failure != 0)
            return failure;
        DisplayErrorMessage("Unable to open file", error, nullptr);
        return error;
    };
    struct stat st;
    if (stat(path, &st) != 0)
        return openFailed(errno);
    int fd = -1;
    int typeError = UnreadableType(st);
    if (typeError == 0) {
        fd = open(path, O_RDONLY | O_NONBLOCK);
        if (fd < 0)
            return openFailed(errno);
        typeError = fstat(fd, &st) != 0 ? errno : UnreadableType(st);
    }
    if (typeError != 0) {
        if (fd >= 0)
            close(fd);
        if (int failure = Flush(); failure != 0)
            return failure;
        BString report("Error while reading from \"");
        report << path << "\"";
        DisplayErrorMessage(report.String(), typeError, nullptr);
        return typeError;
    }
    FILE* input = fdopen(fd, "rb");
    if (input == nullptr) {
        int error = errno;
        close(fd);
        if (int failure = Flush(); failure != 0)
            return failure;
        DisplayErrorMessage("fdopen failed to convert file handle to a buffered file", error,
                            nullptr);
        return error;
    }

    // The file is read whole before any of it is written, so that a file that fails to read
    // leaves nothing of itself in the mailbox.
    fReader.Start(input);
    if (int error = fReader.Load(); error != 0) {
        fclose(input);
        if (int failure = Flush(); failure != 0)
            return failure;
        BString report("Error while reading from \"");
        report << path << "\"";
        DisplayErrorMessage(report.String(), error, nullptr);
        return error;
    }

    fText.clear();
    bool first = true;
    size_t length = 0;
    int error = 0;
    while (char* line = fReader.Next(&length, &error)) {
        if (first && length == 0)
            continue;
        if (first && !IsStartOfMailMessage(line)) {
            fText += "From ";
            fText += kPlaceholderSender;
            fText += " ";
            fText += DateText(fNextStamp);
            fNextStamp++;
        }
        first = false;
        fText.append(line, length);
        fText += '\n';
    }

    while (!fText.empty() && (fText.back() == '\n' || fText.back() == '\r'))
        fText.pop_back();
    fText += "\n\n\n"; // two empty lines after the message
    fclose(input);

    if (fHeldErrorStream != nullptr) {
        fHeldOutput += fText;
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
                   fstat(STDERR_FILENO, &errorStat) == 0 &&
                   outputStat.st_dev == errorStat.st_dev && outputStat.st_ino == errorStat.st_ino;
    MailboxJoiner joiner(!oneFile);
    int messageCount = 0;
    int failure = 0;
    while (dirent* entry = readdir(directory)) {
        if (IsDotsOnly(entry->d_name))
            continue;
        std::string entryPath = directoryPath.Std() + entry->d_name;
        messageCount++;
        failure = joiner.AppendFile(entryPath.c_str());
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
