#include "converters/message_writer_pool.h"

#include <algorithm>

MessageWriterPool::MessageWriterPool(int threads, size_t maxMessages, size_t maxBytes,
                                     Writer write)
    : fMaxMessages(maxMessages), fMaxBytes(maxBytes), fWrite(std::move(write)) {
    for (int i = 0; i < threads; i++)
        fThreads.emplace_back([this] { Work(); });
}

MessageWriterPool::~MessageWriterPool() {
    {
        std::lock_guard<std::mutex> guard(fLock);
        fEnding = true;
    }
    fWorkReady.notify_all();
    for (std::thread& thread : fThreads)
        thread.join();
}

bool MessageWriterPool::Full(size_t bytes) const {
    std::lock_guard<std::mutex> guard(fLock);
    return fSlots.size() >= fMaxMessages || (!fSlots.empty() && fBytes + bytes > fMaxBytes);
}

void MessageWriterPool::Submit(std::unique_ptr<PendingMessage> message) {
    {
        std::lock_guard<std::mutex> guard(fLock);
        size_t bytes = static_cast<size_t>(message->text.Length());
        fBytes += bytes;
        fSlots.push_back({std::move(message), bytes, State::Queued});
    }
    fWorkReady.notify_one();
}

size_t MessageWriterPool::TakeableAtHead() const {
    size_t count = 0;
    for (const Slot& slot : fSlots) {
        if (slot.state != State::Done && !(fCancelled && slot.state == State::Queued))
            break;
        count++;
    }
    return count;
}

std::unique_ptr<PendingMessage> MessageWriterPool::TakeOldest(bool wait) {
    std::unique_lock<std::mutex> lock(fLock);
    if (fSlots.empty())
        return nullptr;
    if (TakeableAtHead() == 0) {
        if (!wait)
            return nullptr;
        fWaitingFor = 1;
        fWorkDone.wait(lock, [this] { return TakeableAtHead() > 0; });
        fWaitingFor = 0;
    }
    Slot& oldest = fSlots.front();
    if (oldest.state == State::Done)
        fStarted--;
    std::unique_ptr<PendingMessage> message = std::move(oldest.message);
    fBytes -= oldest.bytes;
    fSlots.pop_front();
    return message;
}

void MessageWriterPool::TakeFinished(size_t atLeast,
                                     std::vector<std::unique_ptr<PendingMessage>>* done) {
    std::unique_lock<std::mutex> lock(fLock);
    atLeast = std::min(atLeast, fSlots.size());
    if (atLeast > 0 && TakeableAtHead() < atLeast) {
        fWaitingFor = atLeast;
        fWorkDone.wait(lock, [this, atLeast] { return TakeableAtHead() >= atLeast; });
        fWaitingFor = 0;
    }
    while (!fSlots.empty() && fSlots.front().state == State::Done) {
        done->push_back(std::move(fSlots.front().message));
        fBytes -= fSlots.front().bytes;
        fSlots.pop_front();
        fStarted--;
    }
}

bool MessageWriterPool::Empty() const {
    std::lock_guard<std::mutex> guard(fLock);
    return fSlots.empty();
}

void MessageWriterPool::Cancel() {
    std::lock_guard<std::mutex> guard(fLock);
    fCancelled = true;
}

void MessageWriterPool::Work() {
    std::unique_lock<std::mutex> lock(fLock);
    for (;;) {
        fWorkReady.wait(lock, [this] {
            return fEnding || (!fCancelled && fStarted < fSlots.size());
        });
        if (fEnding)
            return;
        // A deque keeps its elements in place as others are added or the oldest taken, and a
        // running slot is never taken.
        Slot* slot = &fSlots[fStarted++];
        slot->state = State::Running;
        PendingMessage* message = slot->message.get();
        lock.unlock();
        fWrite(message);
        lock.lock();
        slot->state = State::Done;
        // Only the waiter's threshold wakes it: a message finished behind an unfinished older
        // one is no use to it yet.
        if (fWaitingFor > 0 && TakeableAtHead() >= fWaitingFor)
            fWorkDone.notify_one();
    }
}
