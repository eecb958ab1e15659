// Worker threads that write the files of messages ahead of their turn, each into a file without
// a name, so that the kernel work of many messages (creation, data, attributes) runs at once,
// and name them in message order: whichever worker finishes the oldest unnamed message names
// it and every finished one after it, while the others write on. Names, output and failures
// stay in message order; the caller takes the messages back oldest first, and where one could
// not be written or named, naming stops there and the caller redoes it and the rest in turn.
// The workers run with SIGXFSZ blocked: a write past the file-size limit fails there with
// EFBIG, and the message is redone in its turn, where the signal takes its course.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "converters/message_text.h"
#include "mailkit/mail_deposit.h"
#include "platform/storage/attr_warning.h"
#include "platform/support/bstring.h"

// A message in flight.
struct PendingMessage {
    MessageText text;        // as collected; its writer may end it with CR LF as saving does
    std::string diagnostics; // standard output that comes before the message's dot
    // Filled by the writer:
    bool written = false; // `file` holds the whole message and its attributes, with no name
    BString baseName;     // the name that the file is to get, before numbering
    DepositFile file;
    std::vector<AttributeWriteFailure> attributeFailures; // held back, in their order
};

class MessageWriterPool {
  public:
    using Writer = std::function<void(PendingMessage*)>;
    // Names a written message in its turn; false where it cannot be named (or was not written).
    using Namer = std::function<bool(PendingMessage*)>;

    // `threads` workers run `write` on each message given, then `name` on each in message
    // order, one at a time. At most `maxMessages` messages and `maxBytes` of the buffers that
    // hold their text are in flight (a larger message goes alone).
    MessageWriterPool(int threads, size_t maxMessages, size_t maxBytes, Writer write, Namer name);
    // Waits for the workers to end; files of messages not named vanish with them.
    ~MessageWriterPool();
    MessageWriterPool(const MessageWriterPool&) = delete;
    MessageWriterPool& operator=(const MessageWriterPool&) = delete;

    // True when `bytes` more of text would pass the budget: take messages back first.
    bool Full(size_t bytes) const;
    void Submit(std::unique_ptr<PendingMessage> message);
    // Moves the named messages at the head, oldest first, into `named`, and the message that
    // could not be named, where naming stopped at it, into *failed. With `atLeast` > 0 it first
    // waits until that many at the head are named (or all in flight, where fewer are), or
    // naming has stopped, so that a caller that waits is woken once per batch.
    void TakeNamed(size_t atLeast, std::vector<std::unique_ptr<PendingMessage>>* named,
                   std::unique_ptr<PendingMessage>* failed);
    // Takes the messages taken back and done with (leaving `messages` empty), for a worker to
    // destroy between its messages: the last close of a file costs the kernel more than any
    // other step of its naming, and the thread that takes messages back has its own work.
    void Drop(std::vector<std::unique_ptr<PendingMessage>>* messages);
    bool Empty() const;
    // No further message is started or named; those not started come back unwritten.
    void Cancel();
    // After Cancel: the oldest message once no worker has it, waiting for it; null when none
    // is in flight.
    std::unique_ptr<PendingMessage> TakeOldest();

  private:
    enum class State { Queued, Running, Written, Named, Failed };
    struct Slot {
        std::unique_ptr<PendingMessage> message;
        size_t bytes = 0; // its text's buffer when given, as counted against the budget
        State state = State::Queued;
    };

    void Work();
    // On a worker that has the lock: names the written messages in turn, unless another
    // worker does.
    void NameInTurn(std::unique_lock<std::mutex>& lock);
    bool Takeable(const Slot& slot) const;
    size_t TakeableAtHead() const;
    void WakeWaiter();
    std::unique_ptr<PendingMessage> PopFront();

    const size_t fMaxMessages;
    const size_t fMaxBytes;
    const Writer fWrite;
    const Namer fName;
    mutable std::mutex fLock;
    std::condition_variable fWorkReady; // a message to start, or the end
    std::condition_variable fTaken;     // the head has reached fWaitingFor takeable messages
    size_t fWaitingFor = 0;             // 0: nobody waits
    std::vector<std::unique_ptr<PendingMessage>> fDropped; // for the workers to destroy
    std::deque<Slot> fSlots; // in message order; the first fStarted have been started
    size_t fStarted = 0;
    size_t fNamedAtHead = 0; // the first so many are named
    size_t fBytes = 0;
    bool fNaming = false;        // a worker is naming
    bool fNamingStopped = false; // at a message that could not be named
    bool fCancelled = false;
    bool fEnding = false;
    std::vector<std::thread> fThreads;
};
