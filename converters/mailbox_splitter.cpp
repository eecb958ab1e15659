#include "converters/mailbox_splitter.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "converters/line_reader.h"
#include "converters/mailbox_common.h"
#include "mailkit/email_message.h"
#include "mailkit/mail_file.h"
#include "platform/storage/file.h"
#include "platform/support/data_io.h"

namespace {

constexpr size_t kMaxInputPathLength = 1023;
constexpr size_t kMaxOutputDirLength = 1022;

} // namespace

MailboxSplitter::~MailboxSplitter() {
    if (fInput != nullptr)
        fclose(fInput);
    fOutputDir.Unset();
}

// Reports `format` (one %s, for `name`) with the errno `error`; returns its status.
status_t MailboxSplitter::Failure(const char* format, const char* name, int error) const {
    char report[1104];
    snprintf(report, sizeof(report), format, name);
    DisplayErrorMessage(report, error, nullptr);
    return status_from_errno(error);
}

status_t MailboxSplitter::OpenInput(const char* path) {
    // A longer path would have to be cut, naming another file than the one given.
    if (strlen(path) > kMaxInputPathLength)
        return Failure("Unable to open file \"%s\" for reading", path, ENAMETOOLONG);
    strcpy(fInputPath, path);
    fInput = fopen(fInputPath, "rb");
    if (fInput == nullptr)
        return Failure("Unable to open file \"%s\" for reading", fInputPath, errno);
    return B_OK;
}

status_t MailboxSplitter::OpenOutput(const char* dir) {
    // Trailing slashes go before the length test: only a name that is still too long is
    // refused, since a cut could name another (the parent) directory.
    BString dirArgument(dir != nullptr ? dir : ".");
    int32 dirLength = dirArgument.Length();
    while (dirLength > 0 && dirArgument[dirLength - 1] == '/')
        dirLength--;
    dirArgument.Truncate(dirLength);
    if (static_cast<size_t>(dirArgument.Length()) > kMaxOutputDirLength)
        return Failure("Unable to make output directory \"%s\"", dirArgument.String(),
                       ENAMETOOLONG);
    strcpy(fOutputPath, dirArgument.String());

    if (fOutputPath[0] != '\0' && strcmp(fOutputPath, ".") != 0 && mkdir(fOutputPath, 0777) != 0 &&
        errno != EEXIST)
        return Failure("Unable to make output directory \"%s\"", fOutputPath, errno);

    status_t status = fOutputDir.SetTo(fOutputPath);
    if (status != B_OK) {
        char report[1104];
        snprintf(report, sizeof(report), "Unable to set output BDirectory to \"%s\"",
                 fOutputPath);
        DisplayErrorMessage(report, status, nullptr);
        return status;
    }
    return B_OK;
}

status_t MailboxSplitter::SaveMessage(BString& text) {
    int32 length = text.Length();
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        length--;
    text.Truncate(length);
    text.Append("\r\n");

    BEmailMessage message(nullptr, false, 0xFFFFFFFF);
    BMemoryIO io(text.String(), static_cast<size_t>(text.Length()));
    status_t status = message.SetToRFC822(&io, static_cast<size_t>(text.Length()), false);
    if (status != B_OK) {
        DisplayErrorMessage("Mail library was unable to process a mail message for some reason",
                            status, nullptr);
        return status;
    }

    MailFileInfo info;
    ReadMailFileInfo(message, "Read", &info);

    BFile file;
    BString fileName;
    status = CreateMailFile(fOutputDir, MakeMailFileName(info), &file, &fileName);
    if (status != B_OK) {
        BString report("Unable to create file \"");
        report << fileName << "\" for writing a message to";
        DisplayErrorMessage(report.String(), status, nullptr);
        return status;
    }

    ssize_t written = file.Write(text.String(), static_cast<size_t>(text.Length()));
    if (written < 0) {
        BString report("Error while writing file \"");
        report << fileName << "\"";
        DisplayErrorMessage(report.String(), static_cast<status_t>(written), nullptr);
        return static_cast<status_t>(written);
    }

    WriteMailAttributes(file, info);
    return B_OK;
}

// Saves the collected message, then shows its progress dot. Returns the save's result.
status_t MailboxSplitter::SaveAndCount(BString& text) {
    status_t status = SaveMessage(text);
    if (status != B_OK)
        return status;
    putc('.', stdout);
    fflush(stdout);
    fCount++;
    return B_OK;
}

status_t MailboxSplitter::Split(bool keepSeparators) {
    printf("Input file: \"%s\", Output directory: \"%s\", ", fInputPath, fOutputPath);
    printf("%ssaving separator text line at the top of each message.  Working",
           keepSeparators ? "" : "not ");

    LineReader reader;
    reader.Start(fInput);
    BString text;
    bool messageBegun = false;
    for (;;) {
        size_t length = 0;
        int error = 0;
        char* line = reader.Next(&length, &error);
        if (line == nullptr) {
            if (error != 0)
                return Failure("Error while reading from \"%s\"", fInputPath, error);
            break;
        }

        if (IsStartOfUsenetArticle(line) || IsStartOfMailMessage(line)) {
            if (messageBegun) {
                status_t status = SaveAndCount(text);
                if (status != B_OK)
                    return status;
            }
            messageBegun = true;
            text.SetTo(keepSeparators ? line : "", keepSeparators ? static_cast<int32>(length) : 0);
        } else if (!text.IsEmpty()) {
            // The line break goes in front of the line, in the reader's free bytes, so that
            // the line costs one append.
            line[-2] = '\r';
            line[-1] = '\n';
            text.Append(line - 2, static_cast<int32>(length) + 2);
        } else if (length > 0) {
            text.Append(line, static_cast<int32>(length));
        }
    }

    if (messageBegun) {
        status_t status = SaveAndCount(text);
        if (status != B_OK)
            return status;
    }
    printf("  Did %d messages.\n", fCount);
    return B_OK;
}
