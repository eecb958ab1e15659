// BInvoker: a message and the handler it is sent to. Invoke posts a copy of the message to the
// target's looper, to be handled on that looper's thread.
#pragma once

#include "platform/app/looper.h"
#include "platform/support/message.h"

class BInvoker {
  public:
    BInvoker();
    BInvoker(BMessage* message, const BHandler* handler, const BLooper* looper = nullptr);
    virtual ~BInvoker();

    BInvoker(const BInvoker&) = delete;
    BInvoker& operator=(const BInvoker&) = delete;

    // Takes ownership of the message (null: none).
    virtual status_t SetMessage(BMessage* message);
    BMessage* Message() const { return fMessage; }
    uint32 Command() const { return fMessage ? fMessage->what : 0; }

    // A handler is reached through its looper; a looper alone is its own target.
    virtual status_t SetTarget(const BHandler* handler, const BLooper* looper = nullptr);
    BHandler* Target(BLooper** looper = nullptr) const;
    bool IsTargetLocal() const { return true; }

    // Posts a copy of `message`, or of Message() when null. B_BAD_VALUE when there is no
    // message, B_NO_INIT when the target is not reachable (no target, or a handler that no
    // looper holds).
    virtual status_t Invoke(BMessage* message = nullptr);

  private:
    BMessage* fMessage = nullptr;
    BHandler* fTarget = nullptr;
    BLooper* fLooper = nullptr;
};
