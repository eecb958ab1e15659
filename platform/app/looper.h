// BLooper: a queue of posted messages, handled one by one on the looper's own thread of control.
// PostMessage never handles a message itself; it only queues it.
#pragma once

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
    // itself when null. The result says whether it was queued.
    status_t PostMessage(uint32 command);
    status_t PostMessage(BMessage* message);
    status_t PostMessage(BMessage* message, BHandler* target, BHandler* replyTo = nullptr);

    void AddHandler(BHandler* handler);
    bool RemoveHandler(BHandler* handler);

    // Hands one message to its target's MessageReceived.
    virtual void DispatchMessage(BMessage* message, BHandler* target);

    // Starts the looper's thread, which handles queued messages until Quit.
    virtual void Run();
    // Stops the thread after the messages already queued have been handled.
    virtual void Quit();
    // Handles every message queued so far on the calling thread; the number handled.
    int32 DispatchPending();
    int32 CountQueued() const;

    bool Lock();
    void Unlock();
    bool IsLocked() const;

protected:
    struct Posted {
        std::unique_ptr<BMessage> message;
        BHandler* target;
    };
    void LoopUntilQuit();

    mutable std::mutex fQueueLock;
    std::condition_variable fQueueSignal;
    std::deque<Posted> fQueue;
    std::vector<BHandler*> fHandlers;
    std::recursive_mutex fLock;
    std::thread fThread;
    bool fQuitting = false;
};
