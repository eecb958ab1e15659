// The host's filing stage of inbound chains: moves the message file into its folder under the
// name and with the mail attributes that the splitter gives its files.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mailkit/chain/chain_runner.h"
#include "mailkit/mail_deposit.h"

class MailFiler;

class FilingStage : public HostStage {
  public:
    FilingStage();
    ~FilingStage() override;
    const char* Name() const override { return "filing"; }
    // Files the entry's file into "DESTINATION" (else the message's folder) with "MAIL:status"
    // from "STATUS" (else "New").
    status_t Process(ChainMessage& message, std::string* reason, std::string* where) override;

    // Deferred filing, for a run over many messages: Process gives each message its name in
    // its folder but neither syncs it nor removes its old name; Commit does both for all of
    // them at once. Until Commit a filed message is there twice, which loses nothing. Every
    // message that Process accepts has its entry in the next Commit.
    void SetDeferred(bool deferred);
    using Committed = MailDeposit::Committed;
    // Makes every deferred filing durable (one sync of each file system filed into), then
    // removes the old names; in filing order. Where a sync fails, the filings on that file
    // system are undone: the new names go and the messages stay where they were; so is a
    // filing whose old name cannot be removed.
    std::vector<Committed> Commit();

  private:
    std::unique_ptr<MailFiler> fFiler;
};

// Files the message file at `path` into `folder` (made when missing) with the status text
// `status`, through the deposit (mailkit/mail_deposit.h). The file keeps its data and the
// attributes it has; the mail attributes are written over. Within one file system it is synced
// and linked under its new name, the folder is synced, and only then is `path` removed; across
// file systems it is first copied (data and attributes, synced) under a hidden name in the
// folder, which is then renamed.
// The message never shows under its final name before it is complete, it is on disk under
// that name before its old one goes, and the termination signals wait while it takes that
// name and leaves `path`. When `path` cannot be removed (its folder refuses), the new name
// goes again: a message is never both filed and still at `path`. Folders that are made are
// synced into their parents. Hidden copies that a killed filing left in `folder` are removed
// the first time this process files into it (never one that a live process holds). On failure
// the file is still at `path`, and `reason` says why. `filedPath` receives the new path. A
// mail attribute that cannot be stored is reported under the file's new name.
status_t FileMailMessage(const char* path, const char* folder, const char* status,
                         std::string* filedPath, std::string* reason);
