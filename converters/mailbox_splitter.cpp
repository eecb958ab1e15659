#include "converters/mailbox_splitter.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>

#include "converters/line_reader.h"
#include "converters/mailbox_common.h"
#include "converters/message_text.h"
#include "converters/message_writer_pool.h"
#include "mailkit/email_message.h"
#include "mailkit/mail_deposit.h"
#include "mailkit/mail_file.h"
#include "mailkit/mail_file_name.h"
#include "platform/storage/file.h"
#include "platform/storage/path_util.h"
#include "platform/support/data_io.h"

namespace {

constexpr size_t kMaxInputPathLength = 1023;
constexpr size_t kMaxOutputDirLength = 1022;

// Where no file without a name can be made or named, a message is written into a hidden file of
// this prefix first.
const char kHiddenPrefix[] = ".spoolsplit-";

// The budget of messages written ahead: so many per writing thread, and so much text in all
// (a larger message goes alone).
constexpr size_t kMessagesInFlightPerThread = 32;
constexpr size_t kBytesInFlight = 32 << 20;
// A message's buffer comes back to collect another while the buffers kept so stay within this.
constexpr size_t kSpareTextBytes = 4 << 20;

ssize_t AppendToString(void* cookie, const char* data, size_t size) {
    static_cast<std::string*>(cookie)->append(data, size);
    return static_cast<ssize_t>(size);
}

} // namespace

MailboxSplitter::MailboxSplitter(int threads)
    : fThreads(threads), fDeposit(std::make_unique<MailDeposit>(DepositSync::kNone)) {}

MailboxSplitter::~MailboxSplitter() {
    fPool.reset();
    if (fHeldStream != nullptr) {
        SetDiagnosticStream(stdout);
        fclose(fHeldStream);
    }
    if (fInput != nullptr)
        fclose(fInput);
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
    // refused, since a cut could name another (the parent) directory. "/" stays the root.
    BString dirArgument(WithoutTrailingSlashes(dir != nullptr ? dir : ".").c_str());
    if (static_cast<size_t>(dirArgument.Length()) > kMaxOutputDirLength)
        return Failure("Unable to make output directory \"%s\"", dirArgument.String(),
                       ENAMETOOLONG);
    strcpy(fOutputPath, dirArgument.String());

    if (fOutputPath[0] != '\0' && strcmp(fOutputPath, ".") != 0 && mkdir(fOutputPath, 0777) != 0 &&
        errno != EEXIST)
        return Failure("Unable to make output directory \"%s\"", fOutputPath, errno);

    status_t status = fOutputDir.Open(fOutputPath);
    if (status != B_OK) {
        char report[1104];
        snprintf(report, sizeof(report), "Unable to set output BDirectory to \"%s\"", fOutputPath);
        DisplayErrorMessage(report, status, nullptr);
        return status;
    }
    // A hidden file stands in for a file without a name, and gets the mode that one gets.
    mode_t mask = umask(0);
    umask(mask);
    fHiddenMode = 0666 & ~mask;
    return B_OK;
}

// Ends the text with one CR LF (again, if it was ended before) and parses it.
status_t MailboxSplitter::ParseMessage(MessageText& text, BEmailMessage* message,
                                       MailFileInfo* info) const {
    text.EndWithLineBreak();
    BMemoryIO io(text.Data(), text.Length());
    status_t status = message->SetToRFC822(&io, text.Length(), false);
    if (status == B_OK)
        ReadMailFileInfo(*message, "Read", info);
    return status;
}

status_t MailboxSplitter::CreateFailure(const BString& fileName, status_t status) const {
    BString report("Unable to create file \"");
    report << fileName << "\" for writing a message to";
    DisplayErrorMessage(report.String(), status, nullptr);
    return status;
}

// The message is written whole (data, then attributes) before it gets its name, so that no
// failure and no kill leaves a part of it under a name. A failure names the file that the
// message would have been.
status_t MailboxSplitter::SaveMessage(MessageText& text) {
    BEmailMessage message(nullptr, false, 0xFFFFFFFF);
    MailFileInfo info;
    status_t status = ParseMessage(text, &message, &info);
    if (status != B_OK) {
        DisplayErrorMessage("Mail library was unable to process a mail message for some reason",
                            status, nullptr);
        return status;
    }
    BString baseName = MakeMailFileName(info);

    for (;;) {
        DepositFile file;
        status = fHiddenFiles ? B_ERROR : file.OpenUnnamed(fOutputDir);
        if (status != B_OK) {
            fHiddenFiles = true;
            status = file.OpenHidden(fOutputDir, kHiddenPrefix, fHiddenMode);
        }
        if (status != B_OK)
            return CreateFailure(FreeMailFileName(fOutputDir.dir, baseName), status);

        ssize_t written = file.File().Write(text.Data(), text.Length());
        if (written < 0) {
            BString report("Error while writing file \"");
            report << FreeMailFileName(fOutputDir.dir, baseName) << "\"";
            DisplayErrorMessage(report.String(), static_cast<status_t>(written), nullptr);
            return static_cast<status_t>(written);
        }
        std::vector<AttributeWriteFailure> attributeFailures;
        hold_attribute_warnings(&attributeFailures);
        WriteMailAttributes(file.File(), info);
        hold_attribute_warnings(nullptr);

        BString fileName;
        std::string why;
        status = fDeposit->Deposit(file, fOutputDir, baseName, {}, &fileName, &why);
        if (status != B_OK && !file.IsHidden() && DepositFile::NeedsHiddenFile(status)) {
            fHiddenFiles = true; // and again, into a hidden file
            continue;
        }
        if (status != B_OK)
            return CreateFailure(fileName, status);
        for (const AttributeWriteFailure& failure : attributeFailures)
            report_attribute_write_failure(failure.name.c_str(), file.Path().c_str(),
                                           failure.cause);
        return B_OK;
    }
}

// Saves the collected message, then shows its progress dot. Returns the save's result.
status_t MailboxSplitter::SaveAndCount(MessageText& text) {
    status_t status = SaveMessage(text);
    if (status != B_OK)
        return status;
    putc('.', stdout);
    fflush(stdout);
    fCount++;
    return B_OK;
}

// On a worker: what SaveMessage does, into a file without a name and without a word on any
// stream; whatever fails leaves `message` unwritten, for its turn to save it again.
void MailboxSplitter::WriteAhead(PendingMessage* pending) const {
    BEmailMessage message(nullptr, false, 0xFFFFFFFF);
    MailFileInfo info;
    if (ParseMessage(pending->text, &message, &info) != B_OK)
        return;
    pending->baseName = MakeMailFileName(info);
    if (pending->file.OpenUnnamed(fOutputDir) != B_OK)
        return;
    BFile& file = pending->file.File();
    if (file.Write(pending->text.Data(), pending->text.Length()) < 0) {
        pending->file.Discard();
        return;
    }
    hold_attribute_warnings(&pending->attributeFailures);
    WriteMailAttributes(file, info);
    hold_attribute_warnings(nullptr);
    pending->written = true;
}

void MailboxSplitter::PrintHeldDiagnostics() {
    fwrite(fHeldDiagnostics.data(), 1, fHeldDiagnostics.size(), stdout);
    fHeldDiagnostics.clear();
}

status_t MailboxSplitter::SaveInTurn(MessageText& text) {
    if (fHeldStream == nullptr)
        return SaveAndCount(text);
    if (fPool == nullptr) {
        PrintHeldDiagnostics();
        return SaveAndCount(text);
    }
    auto pending = std::make_unique<PendingMessage>();
    pending->text = std::move(text);
    pending->diagnostics.swap(fHeldDiagnostics);
    if (!fSpareTexts.empty()) {
        text = std::move(fSpareTexts.back());
        fSpareTexts.pop_back();
        fSpareBytes -= text.Capacity();
    }
    // Where the budget (of the buffers' sizes) is spent, wait for a batch of the oldest, so
    // that this thread sleeps and wakes once per batch rather than once per message.
    while (fPool != nullptr && fPool->Full(pending->text.Capacity())) {
        if (status_t status = CommitFinished(fCommitBatch); status != B_OK)
            return status;
    }
    if (fPool == nullptr) { // the messages before went one at a time: so does this one
        fwrite(pending->diagnostics.data(), 1, pending->diagnostics.size(), stdout);
        return SaveAndCount(pending->text);
    }
    fPool->Submit(std::move(pending));
    return CommitFinished(0);
}

// On the worker that names it, in message order. The dot goes out with its name, as in a run
// on one thread, so that a kill loses no progress that was shown.
bool MailboxSplitter::Commit(PendingMessage& pending) {
    BString fileName;
    std::string why;
    if (!pending.written ||
        fDeposit->Deposit(pending.file, fOutputDir, pending.baseName, {}, &fileName, &why) != B_OK)
        return false;
    if (!pending.attributeFailures.empty()) {
        fflush(stdout); // what went before on standard output stays before the warning
        for (const AttributeWriteFailure& failure : pending.attributeFailures)
            report_attribute_write_failure(failure.name.c_str(), pending.file.Path().c_str(),
                                           failure.cause);
    }
    fwrite(pending.diagnostics.data(), 1, pending.diagnostics.size(), stdout);
    putc('.', stdout);
    fflush(stdout);
    fCount++;
    return true;
}

status_t MailboxSplitter::CommitFinished(size_t atLeast) {
    std::unique_ptr<PendingMessage> failed;
    fPool->TakeNamed(atLeast, &fFinished, &failed);
    for (std::unique_ptr<PendingMessage>& finished : fFinished) {
        size_t capacity = finished->text.Capacity();
        if (fSpareBytes + capacity <= kSpareTextBytes) {
            fSpareBytes += capacity;
            fSpareTexts.push_back(std::move(finished->text));
        }
    }
    fPool->Drop(&fFinished);
    return failed != nullptr ? SaveOneByOneFrom(std::move(failed)) : B_OK;
}

status_t MailboxSplitter::SaveOneByOneFrom(std::unique_ptr<PendingMessage> first) {
    fflush(stdout);
    std::vector<std::unique_ptr<PendingMessage>> rest;
    rest.push_back(std::move(first));
    fPool->Cancel();
    while (std::unique_ptr<PendingMessage> pending = fPool->TakeOldest())
        rest.push_back(std::move(pending));
    fPool.reset();
    for (std::unique_ptr<PendingMessage>& pending : rest)
        pending->file.Discard(); // what was written ahead vanishes
    for (std::unique_ptr<PendingMessage>& pending : rest) {
        fwrite(pending->diagnostics.data(), 1, pending->diagnostics.size(), stdout);
        if (status_t status = SaveAndCount(pending->text); status != B_OK)
            return status;
    }
    return B_OK;
}

status_t MailboxSplitter::Drain() {
    while (fPool != nullptr && !fPool->Empty()) {
        if (status_t status = CommitFinished(SIZE_MAX); status != B_OK)
            return status;
    }
    if (fHeldStream != nullptr)
        PrintHeldDiagnostics();
    return B_OK;
}

status_t MailboxSplitter::Split(bool keepSeparators) {
    printf("Input file: \"%s\", Output directory: \"%s\", ", fInputPath, fOutputPath);
    printf("%ssaving separator text line at the top of each message.  Working",
           keepSeparators ? "" : "not ");
    if (fThreads > 1) {
        fHeldStream =
            fopencookie(&fHeldDiagnostics, "w", {nullptr, AppendToString, nullptr, nullptr});
        if (fHeldStream != nullptr) {
            setvbuf(fHeldStream, nullptr, _IONBF, 0);
            SetDiagnosticStream(fHeldStream);
            size_t inFlight = kMessagesInFlightPerThread * static_cast<size_t>(fThreads);
            fCommitBatch = std::max<size_t>(1, inFlight / 4);
            fPool = std::make_unique<MessageWriterPool>(
                fThreads, inFlight, kBytesInFlight,
                [this](PendingMessage* pending) { WriteAhead(pending); },
                [this](PendingMessage* pending) { return Commit(*pending); });
        }
    }

    LineReader reader;
    reader.Start(fInput);
    MessageText collected;
    bool messageBegun = false;
    for (;;) {
        size_t length = 0;
        int error = 0;
        char* line = reader.Next(&length, &error);
        if (line == nullptr) {
            if (error == 0)
                break;
            if (status_t status = Drain(); status != B_OK)
                return status;
            return Failure("Error while reading from \"%s\"", fInputPath, error);
        }

        if (IsStartOfUsenetArticle(line) || IsStartOfMailMessage(line)) {
            if (messageBegun) {
                status_t status = SaveInTurn(collected);
                if (status != B_OK)
                    return status;
            }
            messageBegun = true;
            collected.SetTo(line, keepSeparators ? length : 0);
        } else if (!collected.IsEmpty()) {
            // The line break goes in front of the line, in the reader's free bytes, so that
            // the line costs one append.
            line[-2] = '\r';
            line[-1] = '\n';
            collected.Append(line - 2, length + 2);
        } else if (length > 0) {
            collected.Append(line, length);
        }
    }

    if (messageBegun) {
        status_t status = SaveInTurn(collected);
        if (status != B_OK)
            return status;
    }
    if (status_t status = Drain(); status != B_OK)
        return status;
    printf("  Did %d messages.\n", fCount);
    return B_OK;
}
