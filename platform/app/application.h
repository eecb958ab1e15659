// BApplication: the program's identity (its signature) and its main looper, reachable as
// be_app. Messages posted to be_app are handled on the application's thread of control, never
// inside the call that posted them.
//
// Construction is cheap and starts no thread: a program that only needs the identity creates
// one and never runs it. There is one per process; a second one reports B_NOT_ALLOWED from
// InitCheck and leaves be_app alone.
#pragma once

#include <string>

#include "platform/app/looper.h"

class BApplication : public BLooper {
  public:
    explicit BApplication(const char* signature);
    ~BApplication() override;

    const char* Signature() const { return fSignature.c_str(); }
    // B_BAD_VALUE for a signature that is not an "application/..." type.
    status_t InitCheck() const { return fInitStatus; }

    // Called on the application's thread once Run has started it, before any message.
    virtual void ReadyToRun();

    // The program's name and the icon theme's name of its icon, as the notifications that its
    // alerts become show them; empty, and so the desktop's defaults, until set.
    void SetDesktopIdentity(const char* name, const char* iconName);
    const std::string& DesktopName() const { return fDesktopName; }
    const std::string& DesktopIcon() const { return fDesktopIcon; }

  protected:
    void ThreadStarted() override;

  private:
    std::string fSignature;
    status_t fInitStatus;
    std::string fDesktopName;
    std::string fDesktopIcon;
};

extern BApplication* be_app;
