// spooljoin: writes a folder of e-mail files to standard output as one mailbox.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "converters/line_reader.h"
#include "converters/mailbox_common.h"
#include "platform/app/application.h"
#include "platform/support/bstring.h"
#include "platform/support/status.h"

namespace {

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

// Joins the files of one folder into the mailbox on standard output. Errors are errno values,
// 0 for none.
class MailboxJoiner {
public:
    MailboxJoiner() : fNextStamp(time(nullptr)) {}

    // Writes the message of the file at `path`; reports a failure on standard error.
    int AppendFile(const char* path);

private:
    LineReader fReader;
    std::string fText;
    time_t fNextStamp; // the time of the next generated separator line
};

int MailboxJoiner::AppendFile(const char* path) {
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

    // The file is read whole before any of it is written, so that a file that fails to read
    // leaves nothing of itself in the mailbox.
    fReader.Start(input);
    if (int error = fReader.Load(); error != 0) {
        BString report("Error while reading from \"");
        report << path << "\"";
        DisplayErrorMessage(report.String(), error, nullptr);
        fclose(input);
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

    // One write per message, straight from the text (standard output is unbuffered), so that
    // a failing output (a full disk) is reported for this message.
    int result = 0;
    errno = 0;
    if (fwrite(fText.data(), 1, fText.size(), stdout) != fText.size() || fflush(stdout) != 0) {
        result = errno != 0 ? errno : EIO;
        DisplayErrorMessage("Error while writing the message", result, nullptr);
    }
    fclose(input);
    return result;
}

} // namespace

int main(int argc, char** argv) {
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

    MailboxJoiner joiner;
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

    if (failure != 0) {
        DisplayErrorMessage("Stopping early because an error occured", failure, nullptr);
        return exit_status(failure);
    }
    fprintf(stderr, "Did %d messages successfully.\n", messageCount);
    return 0;
}
