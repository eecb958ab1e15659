// The splitter: one mailbox (or file of saved articles) in, one e-mail file per message out.
// Every failure is reported on standard error where it happens and returned as the status of
// its cause (an errno carried by status_from_errno).
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "mailkit/mail_deposit.h"
#include "platform/support/bstring.h"
#include "platform/support/status.h"

class BEmailMessage;
class MessageText;
class MessageWriterPool;
struct MailFileInfo;
struct PendingMessage;

// Each message file is put into the output folder through the deposit (mailkit/mail_deposit.h),
// unsynced. With more than one thread, worker threads write the files of the coming messages
// (file, data, attributes) into files without names while the main thread reads on, and name each
// file in message order, printing its dot then; where a message's early writing failed, or it
// could not be named, naming stops and the main thread drops the files written ahead and goes
// on one message at a time from that message on. So names, output and what is on disk after a
// failure are those of the one-threaded run.
class MailboxSplitter {
  public:
    // `threads`: how many threads write files; 1 does everything on the calling thread.
    explicit MailboxSplitter(int threads = 1);
    ~MailboxSplitter();
    MailboxSplitter(const MailboxSplitter&) = delete;
    MailboxSplitter& operator=(const MailboxSplitter&) = delete;

    // Opens the mailbox at `path` for reading. Reports a failure on standard error.
    status_t OpenInput(const char* path);
    // Makes the output folder `dir` where needed and opens it ("." when null). Reports a
    // failure on standard error.
    status_t OpenOutput(const char* dir);
    // Prints the start line, then reads the input line by line and saves every message, with
    // its progress dot. Reports a failure on standard error; returns the run's status.
    status_t Split(bool keepSeparators);

  private:
    status_t ParseMessage(MessageText& text, BEmailMessage* message, MailFileInfo* info) const;
    status_t SaveMessage(MessageText& text);
    status_t CreateFailure(const BString& fileName, status_t status) const;
    status_t SaveAndCount(MessageText& text);
    // Saves the collected message in its turn: ahead on a worker where there are workers, its
    // buffer going with it and `text` left empty to collect the next.
    status_t SaveInTurn(MessageText& text);
    void WriteAhead(PendingMessage* message) const;
    // Names a message written ahead and shows its dot (unflushed); false where it was not
    // written or cannot be named.
    bool Commit(PendingMessage& pending);
    // Takes back the named messages at the head, after waiting for `atLeast` of them (0: none);
    // where naming stopped, goes on one message at a time.
    status_t CommitFinished(size_t atLeast);
    // Drops what was written ahead and saves `first` and every message after it one at a time.
    status_t SaveOneByOneFrom(std::unique_ptr<PendingMessage> first);
    // Takes every message in flight back in order; then prints the held diagnostics.
    status_t Drain();
    void PrintHeldDiagnostics();
    status_t Failure(const char* format, const char* name, int error) const;

    FILE* fInput = nullptr;
    char fInputPath[1024] = {};
    char fOutputPath[1024] = {};
    DepositFolder fOutputDir;
    mode_t fHiddenMode = 0600; // of a hidden file that stands in for one without a name
    int fCount = 0;            // counted by the namer, in turn
    int fThreads;
    bool fHiddenFiles = false;                // files without a name cannot be made or named here
    std::unique_ptr<MailDeposit> fDeposit;    // unsynced: the output is made again from the input
    std::unique_ptr<MessageWriterPool> fPool; // while messages are written ahead
    size_t fCommitBatch = 1;                  // how many to wait for where the budget is spent
    std::vector<std::unique_ptr<PendingMessage>> fFinished; // taken back once named
    std::vector<MessageText> fSpareTexts; // the buffers of named messages, to collect in...
    size_t fSpareBytes = 0;               // ...and their sizes
    FILE* fHeldStream = nullptr;          // the diagnostics, held for their turn...
    std::string fHeldDiagnostics;         // ...in here
};
