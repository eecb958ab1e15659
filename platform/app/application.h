// BApplication: the program's identity (its signature) and its main looper, reachable as
// be_app. Messages posted to be_app are handled on the application's thread of control, never
// inside the call that posted them.
#pragma once

#include <string>

#include "platform/app/looper.h"

class BApplication : public BLooper {
public:
    explicit BApplication(const char* signature);
    ~BApplication() override;

    const char* Signature() const { return fSignature.c_str(); }
    status_t InitCheck() const { return fInitStatus; }

    virtual void ReadyToRun();

private:
    std::string fSignature;
    status_t fInitStatus;
};

extern BApplication* be_app;
