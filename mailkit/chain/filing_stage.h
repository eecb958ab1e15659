// The host's filing stage of inbound chains: moves the message file into its folder under the
// name and with the mail attributes that the splitter gives its files.
#pragma once

#include <functional>
#include <string>

#include "mailkit/chain/chain_runner.h"

// Told when a message was filed but its original could not be removed: the message is there
// twice, which loses nothing, and the host says so.
using SourceLeftNotice =
    std::function<void(const std::string& filedPath, const std::string& sourcePath)>;

class FilingStage : public HostStage {
public:
    explicit FilingStage(SourceLeftNotice sourceLeft = nullptr)
        : fSourceLeft(std::move(sourceLeft)) {}

    const char* Name() const override { return "filing"; }
    // Files the entry's file into "DESTINATION" (else the message's folder) with "MAIL:status"
    // from "STATUS" (else "New").
    status_t Process(ChainMessage& message, std::string* reason, std::string* where) override;

private:
    SourceLeftNotice fSourceLeft;
};

// Files the message file at `path` into `folder` (made when missing) with the status text
// `status`. The file keeps its data and the attributes it has; the mail attributes are
// written over. It is renamed into place within one file system, else copied (data and
// attributes, synced) under a hidden name in the folder, renamed, and then removed. The
// message never shows under its final name before it is complete, and the termination signals
// wait while it takes that name and leaves `path`. Hidden copies that a killed filing left in
// `folder` are removed the first time this process files into it (never one that a live
// process holds). On failure the file is still at `path`, and `reason` says why. `filedPath`
// receives the new path; `sourceLeft`, when given, whether the file is still at `path` as well
// after all (its removal failed).
status_t FileMailMessage(const char* path, const char* folder, const char* status,
                         std::string* filedPath, std::string* reason, bool* sourceLeft = nullptr);
