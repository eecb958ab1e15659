/*
 * Claims the process's single application slot at construction and gives it up at destruction. An
 * atomic pointer decides which object wins, and be_app follows it; a losing object only carries an
 * error status.
 */
#include "platform/app/application.h"

#include <atomic>
#include <strings.h>

BApplication* be_app = nullptr;

namespace {

// Guards the one-per-process rule against two threads constructing at once.
std::atomic<BApplication*> gTheApp{nullptr};

bool IsApplicationSignature(const char* signature) {
    static const char kPrefix[] = "application/";
    return signature != nullptr && strncasecmp(signature, kPrefix, sizeof(kPrefix) - 1) == 0 &&
           signature[sizeof(kPrefix) - 1] != '\0';
}

} // namespace

BApplication::BApplication(const char* signature)
    : BLooper(signature), fSignature(signature ? signature : ""), fInitStatus(B_OK) {
    BApplication* expected = nullptr;
    if (!gTheApp.compare_exchange_strong(expected, this)) {
        fInitStatus = B_NOT_ALLOWED;
        return;
    }
    be_app = this;
    // A bad signature is reported through the status, yet the object keeps the slot and be_app.
    if (!IsApplicationSignature(signature))
        fInitStatus = B_BAD_VALUE;
}

BApplication::~BApplication() {
    // The exchange needs a variable it may overwrite. For an object that never won the slot it
    // fails, so be_app stays with the winner.
    BApplication* self = this;
    if (gTheApp.compare_exchange_strong(self, nullptr))
        be_app = nullptr;
}

void BApplication::ReadyToRun() {}

void BApplication::SetDesktopIdentity(const char* name, const char* iconName) {
    fDesktopName = name ? name : "";
    fDesktopIcon = iconName ? iconName : "";
}

void BApplication::ThreadStarted() {
    ReadyToRun();
}
