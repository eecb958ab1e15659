// spooljoin: writes a folder of e-mail files to standard output as one mailbox.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "converters/mailbox_common.h"
#include "platform/app/application.h"
#include "platform/support/bstring.h"
#include "platform/support/printable_text.h"
#include "platform/support/status.h"
#include "platform/app/standard_descriptors.h"

namespace {

constexpr size_t kLineBufferSize = 102400;
constexpr size_t kMaxDirectoryLength = 1022;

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

} // namespace

time_t DateStampTime;

int ProcessMessageFile(char* path) {
    fprintf(stderr, "Now processing: \"%s\"\n", PrintableText(path).c_str());

    // The type is checked before the entry is opened, so that no device is opened at all,
    // and again on the descriptor, since the entry may change in between; O_NONBLOCK keeps that
    // open from waiting on a FIFO.
    auto openFailed = [](int error) {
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
        BString report("Error while reading from \"");
        report << path << "\"";
        DisplayErrorMessage(report.String(), typeError, nullptr);
        return typeError;
    }
    FILE* input = fdopen(fd, "rb");
    if (input == nullptr) {
        int error = errno;
        close(fd);
        DisplayErrorMessage("fdopen failed to convert file handle to a buffered file", error,
                            nullptr);
        return error;
    }

    // The file is read whole through the stream, then cut into the pieces that reading it a
    // line at a time into the line buffer would give: up to and including a line feed, at most
    // kLineBufferSize - 1 bytes.
    setvbuf(input, nullptr, _IONBF, 0);
    static std::vector<char> data(1 << 16);
    size_t size = 0;
    for (;;) {
        if (size == data.size())
            data.resize(data.size() * 2);
        size_t got = fread(data.data() + size, 1, data.size() - size, input);
        size += got;
        if (got == 0 || feof(input) || ferror(input))
            break;
    }
    if (ferror(input)) {
        int error = errno;
        BString report("Error while reading from \"");
        report << path << "\"";
        DisplayErrorMessage(report.String(), error, nullptr);
        fclose(input);
        return error;
    }

    // A line ends at its first NUL; most files hold none, and then no line is searched for one.
    bool hasNul = memchr(data.data(), '\0', size) != nullptr;
    static std::string text;
    text.clear();
    int lineCount = 0;
    bool afterFullPiece = false;
    for (size_t position = 0; position < size;) {
        const char* piece = data.data() + position;
        size_t room = std::min(size - position, kLineBufferSize - 1);
        const char* newline = static_cast<const char*>(memchr(piece, '\n', room));
        size_t pieceLength = newline != nullptr ? static_cast<size_t>(newline - piece) + 1 : room;
        position += pieceLength;
        bool fullPiece = pieceLength == kLineBufferSize - 1 && piece[pieceLength - 1] != '\n';

        // The line ends at its first NUL, less its trailing control bytes.
        const char* nul =
            hasNul ? static_cast<const char*>(memchr(piece, '\0', pieceLength)) : nullptr;
        size_t length = nul != nullptr ? static_cast<size_t>(nul - piece) : pieceLength;
        while (length > 0 && static_cast<unsigned char>(piece[length - 1]) <= 0x1F)
            length--;
        // What follows a piece that filled the buffer and trims to nothing only ended that
        // line: it is not an empty line of the message.
        bool onlyEndsLine = afterFullPiece && length == 0;
        afterFullPiece = fullPiece;
        if (onlyEndsLine)
            continue;

        if (lineCount == 0 && length == 0)
            continue;
        lineCount++;
        if (lineCount == 1) {
            std::string first(piece, length);
            if (!IsStartOfMailMessage(first.data())) {
                text += "From ";
                text += kPlaceholderSender;
                text += " ";
                text += DateText(DateStampTime);
                DateStampTime++;
            }
        }
        text.append(piece, length);
        text += '\n';
    }

    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    text += "\n\n\n"; // two empty lines after the message

    // One write per message, straight from the text (standard output is unbuffered), so that
    // a failing output (a full disk) is reported for this message.
    int result = 0;
    errno = 0;
    if (fwrite(text.data(), 1, text.size(), stdout) != text.size() || fflush(stdout) != 0) {
        int error = errno != 0 ? errno : EIO;
        DisplayErrorMessage("Error while writing the message", error, nullptr);
        result = error;
    }
    fclose(input);
    return result;
}

int main(int argc, char** argv) {
    guard_standard_descriptors();
    BApplication application(kSignature);
    SetDiagnosticStream(stderr);

    if (argc != 2) {
        PrintUsage(argc > 0 && argv[0] != nullptr ? argv[0] : "spooljoin");
        return exit_status(-10);
    }

    DateStampTime = time(nullptr);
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

    int messageCount = 0;
    int failure = 0;
    while (dirent* entry = readdir(directory)) {
        if (IsDotsOnly(entry->d_name))
            continue;
        std::string entryPath = directoryPath.Std() + entry->d_name;
        messageCount++;
        failure = ProcessMessageFile(entryPath.data());
        if (failure != 0)
            break;
    }
    closedir(directory);

    if (failure != 0) {
        DisplayErrorMessage("Stopping early because an error occured", failure, nullptr);
        return exit_status(failure);
    }
    fprintf(stderr, "Did %d messages successfully.\n", messageCount);
    return 0;
}
