// BLooper: a queue of posted messages, handled one by one on the looper's own thread of control.
// PostMessage never handles a message itself; it only queues it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/app/handler.h"

class BLooper : public BHandler {
  public:
    explicit BLooper(const char* name = nullptr);
    ~BLooper() override;

    // Queue a copy of the message (or a message of that 'what' alone) for `target`, the looper
    // itself when null. The result says whether it was queued: B_BAD_VALUE without a message,
    // B_MISMATCHED_VALUES for a target that is not one of this looper's handlers, B_NOT_ALLOWED
    // once Quit has been asked for.
    status_t PostMessage(uint32 command);
    status_t PostMessage(BMessage* message);
    status_t PostMessage(uint32 command, BHandler* target, BHandler* replyTo = nullptr);
    status_t PostMessage(BMessage* message, BHandler* target, BHandler* replyTo = nullptr);

    void AddHandler(BHandler* handler);
    // Also drops the messages still queued for the handler.
    bool RemoveHandler(BHandler* handler);
    int32 CountHandlers() const;

    // Hands one message to its target's MessageReceived.
    virtual void DispatchMessage(BMessage* message, BHandler* target);

    // Starts the looper's thread, which handles queued messages until Quit. Returns at once.
    virtual void Run();
    // As Run, but the thread starts only with the first message posted after this call (at
    // once if one is queued already), so that a program that posts nothing makes no thread.
    void RunWhenPosted();
    // Stops the thread after the messages already queued have been handled, and waits for it.
    // Without a running thread the queued messages are handled on the calling thread. Later
    // posts are refused until Run is called again. The looper is not deleted.
    virtual void Quit();
    // Handles every message queued so far on the calling thread; the number handled.
    int32 DispatchPending();
    int32 CountQueued() const;
    bool IsRunning() const;
    // True on the looper's own thread.
    bool IsLooperThread() const;

    // The looper's lock, held while a message is dispatched. Recursive.
    bool Lock();
    void Unlock();
    bool IsLocked() const;

  protected:
    struct Posted {
        std::unique_ptr<BMessage> message;
        BHandler* target;
    };
    void LoopUntilQuit();
    // Called on the looper's thread before the first message is handled.
    virtual void ThreadStarted();

    mutable std::mutex fQueueLock;
    std::condition_variable fQueueSignal;
    std::deque<Posted> fQueue;
    std::vector<BHandler*> fHandlers;
    std::recursive_mutex fLock;
    std::thread fThread;
    bool fQuitting = false;
    bool fRunWhenPosted = false; // guarded by fQueueLock

  private:
    // Takes the oldest queued message; false when the queue is empty.
    bool TakeNext(Posted* posted);
    void Handle(Posted& posted);
    void StopThread(bool drain);

    mutable std::mutex fOwnerLock;
    std::atomic<std::thread::id> fThreadId{};
    std::thread::id fLockOwner;
    int32 fLockCount = 0;
};
