#include "platform/app/looper.h"

#include <algorithm>

#include "platform/app/event_record.h"
#include "platform/support/termination_signals.h"

BLooper::BLooper(const char* name) : BHandler(name) {
    fLooper = this;
    fHandlers.push_back(this);
}

BLooper::~BLooper() {
    // A subclass should Quit before it goes: by now its MessageReceived is gone, so whatever is
    // still queued is dropped rather than handed to this base part.
    StopThread(false);
    std::lock_guard<std::recursive_mutex> guard(fLock);
    for (BHandler* handler : fHandlers)
        handler->fLooper = nullptr;
    fHandlers.clear();
}

status_t BLooper::PostMessage(uint32 command) {
    BMessage message(command);
    return PostMessage(&message, this);
}

status_t BLooper::PostMessage(uint32 command, BHandler* target, BHandler* replyTo) {
    BMessage message(command);
    return PostMessage(&message, target, replyTo);
}

status_t BLooper::PostMessage(BMessage* message) {
    return PostMessage(message, this);
}

status_t BLooper::PostMessage(BMessage* message, BHandler* target, BHandler*) {
    if (message == nullptr)
        return B_BAD_VALUE;
    if (target == nullptr)
        target = this;
    if (target->fLooper != this)
        return B_MISMATCHED_VALUES;

    auto copy = std::make_unique<BMessage>(*message);
    if (event_record::IsRecording()) {
        RecordedEvent event{RecordedEvent::kPosted,
                            Name(),
                            "",
                            {},
                            message->what,
                            std::make_shared<BMessage>(*message)};
        event_record::Add(std::move(event));
    }
    bool start;
    {
        std::lock_guard<std::mutex> guard(fQueueLock);
        if (fQuitting)
            return B_NOT_ALLOWED;
        fQueue.push_back(Posted{std::move(copy), target});
        start = fRunWhenPosted;
        fRunWhenPosted = false;
    }
    if (start)
        Run();
    fQueueSignal.notify_one();
    return B_OK;
}

void BLooper::RunWhenPosted() {
    bool start;
    {
        std::lock_guard<std::mutex> guard(fQueueLock);
        if (fThread.joinable() && !fQuitting)
            return; // already running
        fQuitting = false;
        start = !fQueue.empty();
        fRunWhenPosted = !start;
    }
    if (start)
        Run();
}

void BLooper::AddHandler(BHandler* handler) {
    if (handler == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> guard(fLock);
    if (handler->fLooper != nullptr)
        return; // already ours, or another looper's
    handler->fLooper = this;
    fHandlers.push_back(handler);
}

bool BLooper::RemoveHandler(BHandler* handler) {
    if (handler == nullptr || handler == this)
        return false;
    std::lock_guard<std::recursive_mutex> guard(fLock);
    auto found = std::find(fHandlers.begin(), fHandlers.end(), handler);
    if (found == fHandlers.end())
        return false;
    fHandlers.erase(found);
    handler->fLooper = nullptr;
    std::lock_guard<std::mutex> queueGuard(fQueueLock);
    std::erase_if(fQueue, [handler](const Posted& posted) { return posted.target == handler; });
    return true;
}

int32 BLooper::CountHandlers() const {
    std::lock_guard<std::recursive_mutex> guard(const_cast<std::recursive_mutex&>(fLock));
    return static_cast<int32>(fHandlers.size());
}

void BLooper::DispatchMessage(BMessage* message, BHandler* target) {
    if (target != nullptr)
        target->MessageReceived(message);
}

void BLooper::Run() {
    if (IsLooperThread())
        return;
    std::unique_lock<std::mutex> guard(fQueueLock);
    if (fThread.joinable()) {
        if (!fQuitting)
            return; // already running
        // A loop told to quit from its own thread: let it end before starting anew.
        guard.unlock();
        fThread.join();
        guard.lock();
    }
    fQuitting = false;
    // The loop's thread starts with the termination signals blocked, so that they reach the
    // program's main thread, where a handler can tell what that thread is doing.
    {
        TerminationSignalHold hold;
        fThread = std::thread([this] { LoopUntilQuit(); });
    }
    fThreadId = fThread.get_id();
}

void BLooper::Quit() {
    StopThread(true);
}

void BLooper::StopThread(bool drain) {
    {
        std::lock_guard<std::mutex> guard(fQueueLock);
        fQuitting = true;
        fRunWhenPosted = false;
        if (!drain)
            fQueue.clear();
    }
    fQueueSignal.notify_all();
    if (IsLooperThread()) {
        // The loop ends by itself once the queue is empty; a looper destroyed from its own
        // thread cannot wait for that.
        if (!drain)
            fThread.detach();
        return;
    }
    if (fThread.joinable()) {
        fThread.join();
        fThreadId = std::thread::id();
    } else if (drain)
        DispatchPending();
}

int32 BLooper::DispatchPending() {
    size_t available;
    {
        std::lock_guard<std::mutex> guard(fQueueLock);
        available = fQueue.size();
    }
    int32 handled = 0;
    Posted posted;
    // Only what was queued when the call began: a handler that posts again cannot keep it going.
    while (available-- > 0 && TakeNext(&posted)) {
        Handle(posted);
        handled++;
    }
    return handled;
}

int32 BLooper::CountQueued() const {
    std::lock_guard<std::mutex> guard(fQueueLock);
    return static_cast<int32>(fQueue.size());
}

bool BLooper::IsRunning() const {
    std::lock_guard<std::mutex> guard(fQueueLock);
    return fThread.joinable() && !fQuitting;
}

bool BLooper::IsLooperThread() const {
    return fThreadId.load() == std::this_thread::get_id();
}

bool BLooper::Lock() {
    fLock.lock();
    std::lock_guard<std::mutex> guard(fOwnerLock);
    fLockOwner = std::this_thread::get_id();
    fLockCount++;
    return true;
}

void BLooper::Unlock() {
    {
        std::lock_guard<std::mutex> guard(fOwnerLock);
        if (fLockCount == 0 || fLockOwner != std::this_thread::get_id())
            return;
        if (--fLockCount == 0)
            fLockOwner = std::thread::id();
    }
    fLock.unlock();
}

bool BLooper::IsLocked() const {
    std::lock_guard<std::mutex> guard(fOwnerLock);
    return fLockCount > 0 && fLockOwner == std::this_thread::get_id();
}

void BLooper::ThreadStarted() {}

bool BLooper::TakeNext(Posted* posted) {
    std::lock_guard<std::mutex> guard(fQueueLock);
    if (fQueue.empty())
        return false;
    *posted = std::move(fQueue.front());
    fQueue.pop_front();
    return true;
}

void BLooper::Handle(Posted& posted) {
    Lock();
    // The target may have been removed since the message was queued; RemoveHandler purges the
    // queue, but a message already taken is checked here.
    bool attached = std::find(fHandlers.begin(), fHandlers.end(), posted.target) != fHandlers.end();
    if (attached)
        DispatchMessage(posted.message.get(), posted.target);
    Unlock();
    posted.message.reset();
}

void BLooper::LoopUntilQuit() {
    {
        // Run holds this lock until the thread object is in place.
        std::lock_guard<std::mutex> guard(fQueueLock);
    }
    ThreadStarted();
    Posted posted;
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(fQueueLock);
            fQueueSignal.wait(guard, [this] { return fQuitting || !fQueue.empty(); });
            if (fQueue.empty())
                return; // quitting with nothing left
            posted = std::move(fQueue.front());
            fQueue.pop_front();
        }
        Handle(posted);
    }
}
