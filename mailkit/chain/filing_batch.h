// A run's filings made durable a batch at a time (docs/reliability.md): the filing stage files
// each message deferred, and the batch's commit (one sync per file system filed into, then the
// removal of the old names) settles them. Only then does a message of the batch leave its old
// name, hear its message callbacks (with the commit's result) and go to the report; the claims
// on the batch's message files are held until then.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "mailkit/chain/chain_runner.h"

class FilingStage;

class FilingBatch {
  public:
    // One entry of a batch, in its order: a message that ran through the chain, or a line that
    // waits for its turn in the report.
    struct Entry {
        std::string file;
        bool ran = false;     // the chain ran on it: `result`, as the commit ended it
        MessageResult result; // a failed commit makes it kFailed with `where` the old name
        bool failure = false; // else: `line` is a failure (true) or a notice
        std::string line;
        int claim = -1; // a descriptor held until the batch is durable
    };
    using Report = std::function<void(const Entry& entry)>;

    // Files deferred through `filing`, the filing stage of `runner`, whose message callbacks
    // it holds until each commit; `size` entries a batch. Each entry goes to `report` once
    // committed, in order. With `keepHeaders` a message's header message is kept for the report.
    FilingBatch(ChainRunner& runner, FilingStage& filing, size_t size, bool keepHeaders,
                Report report);
    ~FilingBatch(); // commits what is left
    FilingBatch(const FilingBatch&) = delete;
    FilingBatch& operator=(const FilingBatch&) = delete;

    // Runs the chain on the message file at `file`, claimed by the descriptor `claim` (closed
    // once the batch is durable, or -1).
    void AddMessage(const std::string& file, int claim);
    // A line for the report, in its turn; `failure` when it reports a message not filed.
    void AddLine(const std::string& file, const std::string& line, bool failure);
    // Commits the batch and reports its entries.
    void Commit();

  private:
    void Add(Entry entry);

    ChainRunner& fRunner;
    FilingStage& fFiling;
    const size_t fSize;
    const bool fKeepHeaders;
    const Report fReport;
    std::vector<Entry> fEntries;
};
