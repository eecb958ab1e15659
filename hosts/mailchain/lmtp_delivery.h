// What `mailchain lmtp` delivers with: the chains that recipients choose, a runner per chain
// and connection (a connection's messages are one run), and the filing of every connection,
// made durable in groups: the messages filed since the last commit share one sync per file
// system, and none is answered before the sync that covers it has returned.
//
// Threads: the poll thread owns the sessions and calls everything here but the delivery
// itself (which it makes only for the one connection, when nothing else is in flight). A
// message whose text is complete goes to a worker, which runs it through its
// connection's runners (a connection has one message at a time, so a runner and its add-ons
// are used by one thread at a time). A worker that has filed commits the group unless another
// one is committing: while one group's sync is in flight the next one gathers, and the
// committing worker syncs it as soon as the last one's answers are sent. The answers come
// back to the poll thread, which hands them to the sessions (TakeAnswers).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
    // Hands the message to a worker; its answer comes through TakeAnswers.
    void EndMessage() override;
    void AbortMessage() override;

    // A message of this connection is being delivered or waits for the commit that answers it.
    bool Busy() const { return fDelivering || fSettled < fFiled; }
    // The connection is over: its runs end (the chains' end-of-run callbacks are called) and
    // its runners go back to their chains. Only once it is not Busy.
    void Finish();

  private:
    friend class LmtpDeliveryService;
    struct Slot; // the message's delivery through one chain

    ChainRunner* RunnerFor(const std::shared_ptr<LmtpChain>& chain, std::string* error);
    // On a worker: files the message through the chain of each slot.
    void Deliver();
    // On the poll thread: the worker is done, having filed `filed` slots.
    void Delivered(size_t filed);
    // On the poll thread: a filed slot's commit has ended.
    void Settle(size_t slot, const lmtp::Reply& reply);
    void AnswerIfSettled();
    void DropSpool();

    LmtpDeliveryService* fService;
    Answer fAnswer;
    std::vector<std::pair<std::shared_ptr<LmtpChain>, std::unique_ptr<ChainRunner>>> fRunners;

    // The message being read or delivered.
    std::vector<int> fRecipientSlot; // per recipient: its slot, or -1 (no chain any more)
    std::vector<std::unique_ptr<Slot>> fSlots;
    int fSpoolFd = -1; // the text's first spool file (the first slot's)
    std::string fSpoolPath;
    // Kept by the poll thread: the worker has the message; the slots it filed, and how many
    // of them their commits have settled; commits that ended before the worker was done.
    bool fAnswerDue = false; // EndMessage was called and the session not yet answered
    bool fDelivering = false;
    size_t fFiled = 0, fSettled = 0;
    std::vector<std::pair<size_t, lmtp::Reply>> fEarly;
};

class LmtpDeliveryService {
  public:
    // `defaultChain`: the chain for recipients that no chain file lists; empty: none.
    // `workers`: the threads that run chains at once.
    LmtpDeliveryService(std::string defaultChain, bool verbose, size_t workers);
    // Waits for the messages in flight to be filed and committed, then ends the threads.
    ~LmtpDeliveryService();

    // Reads the chain files: the recipients lists and the default chain. What cannot be read
    // is said on standard error; false (with `error`) only when the default chain cannot be
    // used. Connections open meanwhile keep the chains they have.
    bool Load(std::string* error);
    // Undoes the filings that a service, killed before it answered them, left in the spool
    // folders of the chains: their senders were not told and send them again.
    void Recover();

    std::unique_ptr<LmtpConnectionDelivery> Connect(LmtpConnectionDelivery::Answer answer);

    // Readable when answers wait for TakeAnswers.
    int WakeFd() const { return fWake[0]; }
    // On the poll thread: hands the connections the answers that are ready (250 once a
    // message is on disk, 4xx with its filing undone when its sync failed).
    void TakeAnswers();
    // The answers taken are sent (or cannot be): the committing worker, which waits for that,
    // may sync the next group.
    void AnswersSent();
    // No message is being delivered or waiting for its commit.
    bool Idle();

    // The default number of workers: the machine's cores, at most kMaxWorkers.
    static size_t DefaultWorkers();
    static constexpr size_t kMaxWorkers = 64;

  private:
    friend class LmtpConnectionDelivery;
    // What a worker or the commit tells the poll thread.
    struct Event {
        LmtpConnectionDelivery* owner;
        bool delivered; // the worker is done (`count` slots filed); else a slot's commit
        size_t count;   // ended (`count` is the slot) with `reply`
        lmtp::Reply reply;
    };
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

    struct Group;

    std::shared_ptr<LmtpChain> ChainFor(const std::string& address) const;
    void Queue(LmtpConnectionDelivery* connection);
    // To the poll thread; a commit's answers (`group`) wait there until they are sent.
    void Post(std::vector<Event> events, bool group);
    void Work();
    // The group that a filing goes into; it counts the filing as under way until the filing
    // leaves (filing_now, under fGroupLock).
    std::shared_ptr<Group> EnterGroup();
    // Commits the groups filed, unless another worker does so.
    void CommitGroups();
    void Commit(Group& group);

    std::string fDefaultName;
    bool fVerbose;
    // The poll thread's: what Load read.
    std::vector<std::shared_ptr<LmtpChain>> fChains;
    RecipientTable fTable;
    std::mutex fChainLock; // the chains' idle runners, and starting one
    // The poll thread's (the one that makes the service): the connections, and their messages
    // being delivered and not yet answered.
    const std::thread::id fPollThread;
    size_t fConnections = 0;
    size_t fInFlight = 0;

    // The current group: the filing stage shared by every runner, so one commit covers all,
    // and what it filed. The commit starts a new group and waits for the filings still under
    // way into the one it takes.
    std::shared_ptr<Group> fGroup;
    std::mutex fGroupLock; // fGroup, the groups' lists and counts, fCommitting
    std::condition_variable fGroupIdle;
    bool fCommitting = false;            // a worker commits groups until none is left
    size_t fCommits = 0, fCommitted = 0; // the committing worker's, for the closing line of -v

    std::mutex fQueueLock; // the messages for the workers
    std::condition_variable fQueued;
    std::deque<LmtpConnectionDelivery*> fQueue;
    bool fWorkersStopping = false;

    std::mutex fEventLock;
    std::vector<Event> fEvents;
    std::condition_variable fSent;
    size_t fGroupsPosted = 0, fGroupsTaken = 0, fGroupsSent = 0; // commits' answers
    bool fAnswersStopped = false;
    int fWake[2] = {-1, -1}; // a byte in it while fEvents is not empty

    std::vector<std::thread> fWorkers;
};
