/*
 * Collects messages and report lines in one list and settles them together. The chain runs on a
 * message as soon as it is added, but its callbacks, claim and report wait for Commit, which pairs
 * the filing results with the entries. The runner and the filing stage are held by reference and
 * must outlive the batch, since its destructor commits.
 */
#include "mailkit/chain/filing_batch.h"

#include <unistd.h>
#include <utility>

#include "mailkit/chain/filing_stage.h"

FilingBatch::FilingBatch(ChainRunner& runner, FilingStage& filing, size_t size, bool keepHeaders,
                         Report report)
    : fRunner(runner), fFiling(filing), fSize(size > 0 ? size : 1), fKeepHeaders(keepHeaders),
      fReport(std::move(report)) {
    fFiling.SetDeferred(true);
    // The message callbacks (an arrival count among them) hear how the commit ended.
    fRunner.SetHoldMessageCallbacks(true);
}

FilingBatch::~FilingBatch() {
    Commit();
}

void FilingBatch::AddMessage(const std::string& file, int claim) {
    Entry entry;
    entry.file = file;
    entry.claim = claim;
    entry.ran = true;
    entry.result = fRunner.ProcessFile(file.c_str());
    if (!fKeepHeaders)
        entry.result.headers.MakeEmpty();
    Add(std::move(entry));
}

void FilingBatch::AddLine(const std::string& file, const std::string& line, bool failure) {
    Entry entry;
    entry.file = file;
    entry.line = line;
    entry.failure = failure;
    Add(std::move(entry));
}

void FilingBatch::Add(Entry entry) {
    // Lines count towards the batch size as messages do; with size 1 each entry is committed at
    // once.
    fEntries.push_back(std::move(entry));
    if (fEntries.size() >= fSize)
        Commit();
}

void FilingBatch::Commit() {
    std::vector<MailDeposit::Committed> committed = fFiling.Commit();
    // The commit lists the filings in the order they were made, which is the order of the
    // messages that reached the filing stage.
    size_t next = 0;
    for (Entry& entry : fEntries) {
        MessageResult& result = entry.result;
        // Lines and messages that failed or were deleted take no commit result, so `next` stays
        // put for them: filed A, a line, filed B use results 0, none and 1.
        if (entry.ran && result.outcome == MessageOutcome::kDone && next < committed.size() &&
            committed[next].filed == result.where) {
            const MailDeposit::Committed& done = committed[next++];
            if (done.status != B_OK) {
                result.outcome = MessageOutcome::kFailed;
                result.status = done.status;
                result.reason = done.reason;
                result.where = done.source;
            }
        }
        if (result.held != 0)
            fRunner.SettleMessage(result.held, result.status);
        if (entry.claim >= 0)
            close(entry.claim);
        // The callback must not add to this batch: growing fEntries would invalidate the loop's
        // references.
        fReport(entry);
    }
    fEntries.clear();
}
