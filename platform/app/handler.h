// BHandler: an object that receives messages.
#pragma once

#include <string>

#include "platform/support/message.h"

// Declares the base for message receivers, each attached to at most one looper at a time.
class BLooper;

class BHandler {
  public:
    explicit BHandler(const char* name = nullptr);
    virtual ~BHandler();

    virtual void MessageReceived(BMessage* message);
    BLooper* Looper() const { return fLooper; }
    const char* Name() const { return fName.c_str(); }
    void SetName(const char* name);

  private:
    friend class BLooper;
    std::string fName;
    // Not owned; BLooper sets and clears it through the friendship.
    BLooper* fLooper = nullptr;
};
