// The splitter: one mailbox (or file of saved articles) in, one e-mail file per message out.
// Every failure is reported on standard error where it happens and returned as the status of
// its cause (an errno carried by status_from_errno).
#pragma once

#include <cstdio>

#include "platform/storage/directory.h"
#include "platform/support/bstring.h"
#include "platform/support/status.h"

class MailboxSplitter {
public:
    MailboxSplitter() = default;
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
    status_t SaveMessage(BString& text);
    status_t SaveAndCount(BString& text);
    status_t Failure(const char* format, const char* name, int error) const;

    FILE* fInput = nullptr;
    char fInputPath[1024] = {};
    char fOutputPath[1024] = {};
    BDirectory fOutputDir;
    int fCount = 0;
};
