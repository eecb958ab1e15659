// What `mailchain lmtp` delivers with: the chains that recipients choose, a runner per chain
// and connection (a connection's messages are one run), and the filing of every connection,
// made durable in groups: the messages filed since the last commit share one sync per file
// system, and none is answered before the sync that covers it has returned.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hosts/mailchain/lmtp/session.h"
#include "hosts/mailchain/lmtp_recipients.h"
#include "mailkit/chain/chain_config.h"

class ChainRunner;
class FilingStage;
class LmtpDeliveryService;

// One chain as the service knows it, with its runners that no connection uses now.
struct LmtpChain {
    ChainConfig config;
    std::string spoolDir; // the service's own spool folder of this chain
    std::vector<std::unique_ptr<ChainRunner>> idle;
};

// A connection's side of the delivery: the Backend of its session.
class LmtpConnectionDelivery : public lmtp::Backend {
  public:
    using Answer = std::function<void(const std::vector<lmtp::Reply>&)>;
    LmtpConnectionDelivery(LmtpDeliveryService* service, Answer answer);
    ~LmtpConnectionDelivery() override;

    bool AcceptRecipient(const std::string& address, lmtp::Reply* refusal) override;
    bool BeginMessage(const lmtp::Envelope& envelope, lmtp::Reply* failure) override;
    bool WriteMessage(const char* data, size_t size, lmtp::Reply* failure) override;
    void EndMessage() override;
    void AbortMessage() override;

    // A message of this connection waits for the commit that answers it.
    bool Busy() const { return fWaiting > 0; }
    // The connection is over: its runs end (the chains' end-of-run callbacks are called) and
    // its runners go back to their chains. Only once it is not Busy.
    void Finish();

  private:
    friend class LmtpDeliveryService;
    struct Slot; // the message's delivery through one chain

    ChainRunner* RunnerFor(const std::shared_ptr<LmtpChain>& chain, std::string* error);
    void Settle(size_t slot, const lmtp::Reply& reply);
    void DropSpool();

    LmtpDeliveryService* fService;
    Answer fAnswer;
    std::vector<std::pair<std::shared_ptr<LmtpChain>, std::unique_ptr<ChainRunner>>> fRunners;

    // The message being read or delivered.
    std::vector<int> fRecipientSlot; // per recipient: its slot, or -1 (no chain any more)
    std::vector<std::unique_ptr<Slot>> fSlots;
    int fSpoolFd = -1; // the text's first spool file (the first slot's)
    std::string fSpoolPath;
    int fWaiting = 0; // slots filed and waiting for the commit
};

class LmtpDeliveryService {
  public:
    // `defaultChain`: the chain for recipients that no chain file lists; empty: none.
    LmtpDeliveryService(std::string defaultChain, bool verbose);
    ~LmtpDeliveryService();

    // Reads the chain files: the recipients lists and the default chain. What cannot be read
    // is said on standard error; false (with `error`) only when the default chain cannot be
    // used. Connections open meanwhile keep the chains they have.
    bool Load(std::string* error);
    // Undoes the filings that a service, killed before it answered them, left in the spool
    // folders of the chains: their senders were not told and send them again.
    void Recover();

    std::unique_ptr<LmtpConnectionDelivery> Connect(LmtpConnectionDelivery::Answer answer);

    size_t Pending() const { return fGroup.size(); }
    std::chrono::steady_clock::time_point OldestPending() const { return fOldest; }
    // Makes every message filed since the last commit durable (one sync per file system) and
    // answers each: 250 once on disk, 4xx with its filing undone when the sync failed.
    void Commit();

  private:
    friend class LmtpConnectionDelivery;
    struct Filed {
        LmtpConnectionDelivery* owner;
        size_t slot;
        std::string filed;   // where it was filed
        int spoolFd;         // the spool file's lock, held until the commit
        std::string spool;   // its name, which the commit removes
        std::string journal; // the note that lets Recover undo the filing
        ChainRunner* runner; // the connection's runner that filed it, which holds
        uint64 held;         // its message callbacks until the commit settles them
    };

    std::shared_ptr<LmtpChain> ChainFor(const std::string& address) const;
    void AddFiled(Filed filed);

    std::string fDefaultName;
    bool fVerbose;
    std::vector<std::shared_ptr<LmtpChain>> fChains;
    RecipientTable fTable;
    std::unique_ptr<FilingStage> fFiling; // shared by every runner, so one commit covers all
    std::vector<Filed> fGroup;
    std::chrono::steady_clock::time_point fOldest;
    size_t fCommits = 0, fCommitted = 0; // for the closing line of -v
};
