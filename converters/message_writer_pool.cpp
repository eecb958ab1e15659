#include "converters/message_writer_pool.h"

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

std::unique_ptr<PendingMessage> MessageWriterPool::TakeOldest(bool wait) {
    std::unique_lock<std::mutex> lock(fLock);
    for (;;) {
        if (fSlots.empty())
            return nullptr;
        Slot& oldest = fSlots.front();
        bool skipped = fCancelled && oldest.state == State::Queued;
        if (oldest.state == State::Done || skipped) {
            std::unique_ptr<PendingMessage> message = std::move(oldest.message);
            fBytes -= oldest.bytes;
            fSlots.pop_front();
            if (!skipped)
                fStarted--;
            return message;
        }
        if (!wait)
            return nullptr;
        fWorkDone.wait(lock);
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
        fWorkDone.notify_all();
    }
}
