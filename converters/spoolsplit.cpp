// spoolsplit: splits a mailbox (or a file of saved articles) into one e-mail file per message.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "converters/mailbox_common.h"
#include "mailkit/email_message.h"
#include "mailkit/mail_file.h"
#include "platform/app/application.h"
#include "platform/storage/directory.h"
#include "platform/storage/file.h"
#include "platform/support/bstring.h"
#include "platform/support/data_io.h"
#include "platform/support/status.h"
#include "platform/app/standard_descriptors.h"

namespace {

constexpr size_t kLineBufferSize = 102400;
constexpr size_t kMaxInputPathLength = 1023;
constexpr size_t kMaxOutputDirLength = 1022;

const char kSignature[] = "application/x-vnd.quillfen.spoolsplit";

} // namespace

FILE* InputFile = nullptr;
char InputPathName[1024];
BDirectory OutputDir;

namespace {

void PrintUsage(const char* programName) {
    printf("%s is a utility for converting Pine e-mail\n", programName);
    printf("files (mbox files) to BeOS e-mail files with attributes.  It\n");
    printf("could well work with other Unix style mailbox files, and\n");
    printf("saved Usenet article files.  Each message in the input\n");
    printf("mailbox is converted into a separate file.  You can\n");
    printf("optionally specify a directory (will be created if needed) to\n");
    printf("put all the output files in, otherwise it scatters them into\n");
    printf("the current directory.  The -s option makes it leave in the\n");
    printf("separator text line at the top of each message, the default\n");
    printf("is to lose it.\n\n");
    printf("Usage:\n\n");
    printf("spoolsplit [-s] InputFile [OutputDirectory]\n\n");
    printf("quillmail spoolsplit 1.0.0: mailbox to e-mail files converter.\n");
    printf("Messages become files with CR LF line ends and MAIL: attributes.\n");
    printf("See spoolsplit(1) for the attributes, file names and exit statuses.\n");
}

} // namespace

status_t SaveMessage(BString& text) {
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
    status = CreateMailFile(OutputDir, MakeMailFileName(info), &file, &fileName);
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

namespace {

// Saves the collected message, then shows its progress dot. Returns the save's result.
status_t SaveAndCount(BString& text, int* count) {
    status_t status = SaveMessage(text);
    if (status != B_OK)
        return status;
    putc('.', stdout);
    fflush(stdout);
    (*count)++;
    return B_OK;
}

// Hands out the pieces of the input that reading it with fgets into the line buffer would: a
// piece runs up to and including a line feed and holds at most kLineBufferSize - 1 bytes; its
// text ends at its first NUL and loses its trailing bytes 0x00 to 0x1F. The input is read in
// large blocks, so that a line costs no call into the C library; only the unread rest of a
// block and the current message are held.
class LineReader {
public:
    explicit LineReader(FILE* input)
        : fInput(input), fBlock(kHeadroom + kReadBlockSize + kLineBufferSize) {}

    // The next line, NUL-terminated in place and valid until the next call, with its length
    // and whether its piece filled the line buffer without reaching a line feed; null at the
    // end of the input, or after a failed read with *error set to its code. The two bytes
    // before the line are free for the caller to write (kHeadroom).
    char* Next(size_t* length, bool* fullPiece, int* error) {
        if (fSavedAt < fEnd) {
            fBlock[fSavedAt] = fSaved;
            fSavedAt = kNone;
        }
        for (;;) {
            size_t available = fEnd - fStart;
            size_t room = available < kLineBufferSize - 1 ? available : kLineBufferSize - 1;
            char* begin = fBlock.data() + fStart;
            char* newline = static_cast<char*>(memchr(begin, '\n', room));
            if (newline != nullptr || room == kLineBufferSize - 1 || (fAtEnd && available > 0)) {
                size_t piece = newline != nullptr ? static_cast<size_t>(newline - begin) + 1 : room;
                *fullPiece = piece == kLineBufferSize - 1 && begin[piece - 1] != '\n';
                char* nul = fHasNul ? static_cast<char*>(memchr(begin, '\0', piece)) : nullptr;
                size_t end = nul != nullptr ? static_cast<size_t>(nul - begin) : piece;
                while (end > 0 && static_cast<unsigned char>(begin[end - 1]) <= 0x1F)
                    end--;
                fStart += piece;
                if (end == piece) {
                    // The terminator takes the first byte of the next piece until the next call.
                    fSavedAt = fStart;
                    fSaved = fBlock[fStart];
                }
                begin[end] = '\0';
                *length = end;
                return begin;
            }
            if (fAtEnd || !Fill(error))
                return nullptr;
        }
    }

private:
    static constexpr size_t kReadBlockSize = 1 << 20;
    static constexpr size_t kHeadroom = 2;
    static constexpr size_t kNone = static_cast<size_t>(-1);

    // Moves the unread rest to the front and reads the next block behind it. False after a
    // failed read; bytes read before the failure are handed out first.
    bool Fill(int* error) {
        if (fError != 0) {
            *error = fError;
            return false;
        }
        size_t rest = fEnd - fStart;
        memmove(fBlock.data() + kHeadroom, fBlock.data() + fStart, rest);
        fStart = kHeadroom;
        fEnd = kHeadroom + rest;
        // One byte stays free for the terminator of a last line without a line feed.
        size_t got = fread(fBlock.data() + fEnd, 1, fBlock.size() - fEnd - 1, fInput);
        if (ferror(fInput)) {
            fError = errno;
            if (got == 0) {
                *error = fError;
                return false;
            }
        } else if (got == 0 || feof(fInput)) {
            fAtEnd = true;
        }
        fEnd += got;
        fHasNul = memchr(fBlock.data() + fStart, '\0', fEnd - fStart) != nullptr;
        return true;
    }

    FILE* fInput;
    std::vector<char> fBlock;
    size_t fStart = kHeadroom;
    size_t fEnd = kHeadroom;
    bool fAtEnd = false;
    bool fHasNul = false;
    int fError = 0;
    size_t fSavedAt = kNone;
    char fSaved = '\0';
};

// Reads the input line by line and saves every message; returns the run's status.
status_t SplitInput(bool keepSeparators) {
    LineReader reader(InputFile);
    BString text;
    bool messageBegun = false;
    int count = 0;

    bool afterFullPiece = false;
    for (;;) {
        size_t length = 0;
        bool fullPiece = false;
        int error = 0;
        char* line = reader.Next(&length, &fullPiece, &error);
        if (line == nullptr) {
            if (error != 0) {
                char report[1104];
                snprintf(report, sizeof(report), "Error while reading from \"%s\"", InputPathName);
                DisplayErrorMessage(report, error, nullptr);
                return error;
            }
            break;
        }
        // What follows a piece that filled the buffer and trims to nothing only ended that
        // line: it is not an empty line of the message.
        bool onlyEndsLine = afterFullPiece && length == 0;
        afterFullPiece = fullPiece;
        if (onlyEndsLine)
            continue;

        if (IsStartOfUsenetArticle(line) || IsStartOfMailMessage(line)) {
            if (messageBegun) {
                status_t status = SaveAndCount(text, &count);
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
        status_t status = SaveAndCount(text, &count);
        if (status != B_OK)
            return status;
    }
    printf("  Did %d messages.\n", count);
    return B_OK;
}

// The run from the argument check on; `main` closes what it opened.
status_t Run(int argc, char** argv) {
    int index = 1;
    bool keepSeparators = false;
    if (strcmp(argv[1], "-s") == 0) {
        keepSeparators = true;
        index = 2;
    }
    if (index >= argc) {
        DisplayErrorMessage("Missing the input file (mbox file) name argument.", 0, nullptr);
        return -20;
    }

    // A longer path would have to be cut, naming another file than the one given.
    const char* inputArgument = argv[index++];
    if (strlen(inputArgument) > kMaxInputPathLength) {
        char report[1104];
        snprintf(report, sizeof(report), "Unable to open file \"%s\" for reading", inputArgument);
        DisplayErrorMessage(report, ENAMETOOLONG, nullptr);
        return ENAMETOOLONG;
    }
    memset(InputPathName, 0, sizeof(InputPathName));
    strcpy(InputPathName, inputArgument);
    InputFile = fopen(InputPathName, "rb");
    if (InputFile == nullptr) {
        int error = errno;
        char report[1104];
        snprintf(report, sizeof(report), "Unable to open file \"%s\" for reading", InputPathName);
        DisplayErrorMessage(report, error, nullptr);
        return error;
    }
    // Blocks are read straight into the line reader's buffer.
    setvbuf(InputFile, nullptr, _IONBF, 0);

    // Trailing slashes go before the length test: only a name that is still too long is
    // refused, since a cut could name another (the parent) directory.
    BString dirArgument(index < argc ? argv[index] : ".");
    int32 dirLength = dirArgument.Length();
    while (dirLength > 0 && dirArgument[dirLength - 1] == '/')
        dirLength--;
    dirArgument.Truncate(dirLength);
    if (static_cast<size_t>(dirArgument.Length()) > kMaxOutputDirLength) {
        char report[1104];
        snprintf(report, sizeof(report), "Unable to make output directory \"%s\"",
                 dirArgument.String());
        DisplayErrorMessage(report, ENAMETOOLONG, nullptr);
        return ENAMETOOLONG;
    }
    char dirName[1024];
    memset(dirName, 0, sizeof(dirName));
    strcpy(dirName, dirArgument.String());

    if (dirName[0] != '\0' && strcmp(dirName, ".") != 0) {
        if (mkdir(dirName, 0777) != 0) {
            int error = errno;
            if (error != EEXIST) {
                char report[1104];
                snprintf(report, sizeof(report), "Unable to make output directory \"%s\"", dirName);
                DisplayErrorMessage(report, error, nullptr);
                return error;
            }
        }
    }

    status_t status = OutputDir.SetTo(dirName);
    if (status != B_OK) {
        char report[1104];
        snprintf(report, sizeof(report), "Unable to set output BDirectory to \"%s\"", dirName);
        DisplayErrorMessage(report, status, nullptr);
        return status;
    }

    printf("Input file: \"%s\", Output directory: \"%s\", ", InputPathName, dirName);
    printf("%ssaving separator text line at the top of each message.  Working",
           keepSeparators ? "" : "not ");
    return SplitInput(keepSeparators);
}

} // namespace

int main(int argc, char** argv) {
    guard_standard_descriptors();
    BApplication application(kSignature);
    SetDiagnosticStream(stdout);

    if (argc <= 1) {
        PrintUsage(argc > 0 && argv[0] != nullptr ? argv[0] : "spoolsplit");
        return exit_status(-10);
    }

    status_t status = Run(argc, argv);
    if (InputFile != nullptr) {
        fclose(InputFile);
        InputFile = nullptr;
    }
    OutputDir.Unset();
    return exit_status(status);
}
