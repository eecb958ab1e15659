// Worker threads that write the files of messages ahead of their turn, each into a file without
// a name, so that the kernel work of many messages (creation, data, attributes) runs at once
// while names, output and failures stay in message order: the caller takes the messages back
// oldest first and names or redoes each in its turn.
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

#include "platform/storage/attr_warning.h"
#include "platform/storage/file.h"
#include "platform/support/bstring.h"

// A message in flight.
struct PendingMessage {
    BString text;            // as collected; its writer may end it with CR LF as saving does
    std::string diagnostics; // standard output that comes before the message's dot
    // Filled by the writer:
    bool written = false; // `file` holds the whole message and its attributes, with no name
    BString baseName;     // the name that the file is to get, before numbering
    BFile file;
    std::vector<AttributeWriteFailure> attributeFailures; // held back, in their order
};

class MessageWriterPool {
public:
    using Writer = std::function<void(PendingMessage*)>;

    // `threads` workers run `write` on each message given. At most `maxMessages` messages and
    // `maxBytes` of their text are in flight (a larger message goes alone).
    MessageWriterPool(int threads, size_t maxMessages, size_t maxBytes, Writer write);
    // Waits for the workers to end; files of messages not taken back vanish with them.
    ~MessageWriterPool();
    MessageWriterPool(const MessageWriterPool&) = delete;
    MessageWriterPool& operator=(const MessageWriterPool&) = delete;

    // True when `bytes` more of text would pass the budget: take the oldest back first.
    bool Full(size_t bytes) const;
    void Submit(std::unique_ptr<PendingMessage> message);
    // The oldest message once its writer is done with it, waiting for it when `wait` (else null
    // while it is not done); null when none is in flight.
    std::unique_ptr<PendingMessage> TakeOldest(bool wait);
    // Moves the finished messages at the head, oldest first, into `done`. With `atLeast` > 0 it
    // first waits until that many at the head are finished (or all in flight, where fewer are),
    // so that a caller that waits is woken once per batch, not once per message.
    void TakeFinished(size_t atLeast, std::vector<std::unique_ptr<PendingMessage>>* done);
    bool Empty() const;
    // No further message is started; those not started come back unwritten.
    void Cancel();

private:
    enum class State { Queued, Running, Done };
    struct Slot {
        std::unique_ptr<PendingMessage> message;
        size_t bytes = 0; // its text when given, as counted against the budget
        State state = State::Queued;
    };

    void Work();
    // How many messages at the head are finished (or, once cancelled, will not be started).
    size_t TakeableAtHead() const;

    const size_t fMaxMessages;
    const size_t fMaxBytes;
    const Writer fWrite;
    mutable std::mutex fLock;
    std::condition_variable fWorkReady; // a message to start, or the end
    std::condition_variable fWorkDone; // the head has reached fWaitingFor takeable messages
    size_t fWaitingFor = 0;            // 0: nobody waits
    std::deque<Slot> fSlots; // in message order; the first fStarted have been started
    size_t fStarted = 0;
    size_t fBytes = 0;
    bool fCancelled = false;
    bool fEnding = false;
    std::vector<std::thread> fThreads;
};
