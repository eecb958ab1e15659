// spooljoin: writes a folder of e-mail files to standard output as one mailbox.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "converters/mailbox_common.h"
#include "platform/app/application.h"
#include "platform/support/bstring.h"
#include "platform/support/status.h"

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

bool IsDotsOnly(const char* name) {
    for (; *name != '\0'; name++) {
        if (*name != '.')
            return false;
    }
    return true;
}

} // namespace

time_t DateStampTime;

int ProcessMessageFile(char* path) {
    fprintf(stderr, "Now processing: \"%s\"\n", path);

    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        int error = errno;
        DisplayErrorMessage("Unable to open file", error, nullptr);
        return error;
    }
    FILE* input = fdopen(fd, "rb");
    if (input == nullptr) {
        int error = errno;
        close(fd);
        DisplayErrorMessage("fdopen failed to convert file handle to a buffered file", error,
                            nullptr);
        return error;
    }

    static char line[kLineBufferSize];
    int lineCount = 0;
    BString text;
    bool afterFullPiece = false;
    while (!feof(input)) {
        line[sizeof(line) - 1] = '\x01';
        if (fgets(line, sizeof(line), input) == nullptr) {
            int error = errno;
            if (!ferror(input))
                break;
            BString report("Error while reading from \"");
            report << path << "\"";
            DisplayErrorMessage(report.String(), error, nullptr);
            fclose(input);
            return error;
        }
        bool fullPiece = IsFullPiece(line, sizeof(line));
        size_t length = strlen(line);
        while (length > 0 && static_cast<unsigned char>(line[length - 1]) <= 0x1F)
            length--;
        line[length] = '\0';
        // What follows a piece that filled the buffer and trims to nothing only ended that
        // line: it is not an empty line of the message.
        bool onlyEndsLine = afterFullPiece && length == 0;
        afterFullPiece = fullPiece;
        if (onlyEndsLine)
            continue;

        if (lineCount == 0 && length == 0)
            continue;
        lineCount++;
        if (lineCount == 1 && !IsStartOfMailMessage(line)) {
            text << "From " << kPlaceholderSender << " " << ctime(&DateStampTime);
            DateStampTime++;
        }
        text << line << '\n';
    }

    int32 textLength = text.Length();
    while (textLength > 0 && (text[textLength - 1] == '\n' || text[textLength - 1] == '\r'))
        textLength--;
    text.Truncate(textLength);
    text << "\n\n";

    // Flushed here, so that a failing output (a full disk) is reported for this message
    // rather than lost when the stream is closed at exit.
    int result = 0;
    errno = 0;
    if (puts(text.String()) == EOF || fflush(stdout) != 0) {
        int error = errno != 0 ? errno : EIO;
        DisplayErrorMessage("Error while writing the message", error, nullptr);
        result = error;
    }
    fclose(input);
    return result;
}

int main(int argc, char** argv) {
    BApplication application(kSignature);
    SetDiagnosticStream(stderr);

    if (argc != 2) {
        PrintUsage(argc > 0 && argv[0] != nullptr ? argv[0] : "spooljoin");
        return exit_status(-10);
    }

    DateStampTime = time(nullptr);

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
