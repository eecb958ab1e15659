/*
 * Passes messages through a queue of slots kept in message order. Submit appends at the tail, Work
 * starts the oldest queued slot and writes its message with the lock released, and NameInTurn
 * names written slots from the head onwards. The caller takes slots off the head with TakeNamed,
 * or with TakeOldest after Cancel. One mutex guards the slots, counters and flags; fStarted and
 * fNamedAtHead count from the head, so PopFront lowers them as slots leave.
 */
#include "converters/message_writer_pool.h"

#include <algorithm>
#include <csignal>

MessageWriterPool::MessageWriterPool(int threads, size_t maxMessages, size_t maxBytes, Writer write,
                                     Namer name)
    : fMaxMessages(maxMessages), fMaxBytes(maxBytes), fWrite(std::move(write)),
      fName(std::move(name)) {
    for (int i = 0; i < threads; i++)
        fThreads.emplace_back([this] { Work(); });
}

MessageWriterPool::~MessageWriterPool() {
    {
        // Setting the flag under the lock keeps a worker about to sleep from missing the wake-up.
        std::lock_guard<std::mutex> guard(fLock);
        fEnding = true;
    }
    fWorkReady.notify_all();
    for (std::thread& thread : fThreads)
        thread.join();
}

bool MessageWriterPool::Full(size_t bytes) const {
    std::lock_guard<std::mutex> guard(fLock);
    // The byte limit does not hold back a message from an empty pool. With a limit of 100 and 80
    // in flight, 20 more fit and 21 do not.
    return fSlots.size() >= fMaxMessages || (!fSlots.empty() && fBytes + bytes > fMaxBytes);
}

void MessageWriterPool::Submit(std::unique_ptr<PendingMessage> message) {
    {
        std::lock_guard<std::mutex> guard(fLock);
        // Noted in the slot so that PopFront subtracts the same number even if the writer has
        // grown the buffer.
        size_t bytes = message->text.Capacity();
        fBytes += bytes;
        fSlots.push_back({std::move(message), bytes, State::Queued});
    }
    fWorkReady.notify_one();
}

bool MessageWriterPool::Takeable(const Slot& slot) const {
    if (fCancelled)
        return slot.state != State::Running;
    return slot.state == State::Named || slot.state == State::Failed;
}

size_t MessageWriterPool::TakeableAtHead() const {
    size_t count = 0;
    for (const Slot& slot : fSlots) {
        if (!Takeable(slot))
            break;
        count++;
    }
    return count;
}

// Only the waiter's threshold wakes it: a message done behind an unfinished older one is no use
// to it yet.
void MessageWriterPool::WakeWaiter() {
    if (fWaitingFor > 0 && (fNamingStopped || TakeableAtHead() >= fWaitingFor))
        fTaken.notify_one();
}

std::unique_ptr<PendingMessage> MessageWriterPool::PopFront() {
    Slot& oldest = fSlots.front();
    // A queued slot at the head means none is started, so fStarted is already 0.
    if (oldest.state != State::Queued)
        fStarted--;
    if (oldest.state == State::Named)
        fNamedAtHead--;
    std::unique_ptr<PendingMessage> message = std::move(oldest.message);
    fBytes -= oldest.bytes;
    fSlots.pop_front();
    return message;
}

void MessageWriterPool::TakeNamed(size_t atLeast,
                                  std::vector<std::unique_ptr<PendingMessage>>* named,
                                  std::unique_ptr<PendingMessage>* failed) {
    std::unique_lock<std::mutex> lock(fLock);
    // Asked for 8 with 5 in flight, it waits for 5, as the wait could not otherwise end.
    atLeast = std::min(atLeast, fSlots.size());
    if (atLeast > 0 && !fNamingStopped && TakeableAtHead() < atLeast) {
        fWaitingFor = atLeast;
        fTaken.wait(lock,
                    [this, atLeast] { return fNamingStopped || TakeableAtHead() >= atLeast; });
        fWaitingFor = 0;
    }
    while (!fSlots.empty() && fSlots.front().state == State::Named)
        named->push_back(PopFront());
    if (!fSlots.empty() && fSlots.front().state == State::Failed)
        *failed = PopFront();
}

void MessageWriterPool::Drop(std::vector<std::unique_ptr<PendingMessage>>* messages) {
    std::lock_guard<std::mutex> guard(fLock);
    for (std::unique_ptr<PendingMessage>& message : *messages)
        fDropped.push_back(std::move(message));
    messages->clear();
}

bool MessageWriterPool::Empty() const {
    std::lock_guard<std::mutex> guard(fLock);
    return fSlots.empty();
}

void MessageWriterPool::Cancel() {
    std::lock_guard<std::mutex> guard(fLock);
    // Sleeping workers need no wake-up, since this gives them nothing to start.
    fCancelled = true;
}

std::unique_ptr<PendingMessage> MessageWriterPool::TakeOldest() {
    std::unique_lock<std::mutex> lock(fLock);
    if (fSlots.empty())
        return nullptr;
    if (!Takeable(fSlots.front())) {
        fWaitingFor = 1;
        fTaken.wait(lock, [this] { return Takeable(fSlots.front()); });
        fWaitingFor = 0;
    }
    return PopFront();
}

void MessageWriterPool::NameInTurn(std::unique_lock<std::mutex>& lock) {
    // Leaving loses nothing: the caller's slot is already marked written, and the naming worker
    // checks the next slot under the lock before it stops.
    if (fNaming || fNamingStopped)
        return;
    fNaming = true;
    // A deque keeps its elements in place as others are added or the oldest taken, and the
    // slot being named is not taken.
    while (!fCancelled && fNamedAtHead < fSlots.size() &&
           fSlots[fNamedAtHead].state == State::Written) {
        Slot& next = fSlots[fNamedAtHead];
        lock.unlock();
        bool named = fName(next.message.get());
        lock.lock();
        if (!named) {
            next.state = State::Failed;
            fNamingStopped = true;
            WakeWaiter();
            break;
        }
        next.state = State::Named;
        fNamedAtHead++;
        WakeWaiter();
    }
    fNaming = false;
}

void MessageWriterPool::Work() {
    sigset_t fileSize;
    sigemptyset(&fileSize);
    sigaddset(&fileSize, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &fileSize, nullptr);
    std::unique_lock<std::mutex> lock(fLock);
    for (;;) {
        fWorkReady.wait(lock,
                        [this] { return fEnding || (!fCancelled && fStarted < fSlots.size()); });
        if (fEnding)
            return;
        // A pointer, because indices shift when older slots are popped during the write, while the
        // slot stays in place.
        Slot* slot = &fSlots[fStarted++];
        slot->state = State::Running;
        PendingMessage* message = slot->message.get();
        std::vector<std::unique_ptr<PendingMessage>> dropped;
        // Swapped out under the lock but destroyed after its release, so closing files does not
        // hold up other threads.
        dropped.swap(fDropped);
        lock.unlock();
        dropped.clear();
        fWrite(message);
        lock.lock();
        slot->state = State::Written;
        // After Cancel a written slot is takeable without a name, so TakeOldest may be waiting for
        // this change.
        WakeWaiter();
        NameInTurn(lock);
    }
}
