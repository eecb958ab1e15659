#include "platform/app/handler.h"

#include "platform/app/looper.h"

BHandler::BHandler(const char* name) : fName(name ? name : "") {}

BHandler::~BHandler() {
    // A looper clears fLooper on itself and its handlers before it goes, so this only runs
    // for a handler that is deleted while still attached.
    if (fLooper != nullptr && fLooper != this)
        fLooper->RemoveHandler(this);
}

void BHandler::MessageReceived(BMessage*) {
    // Messages that no subclass handles are dropped.
}

void BHandler::SetName(const char* name) {
    fName = name ? name : "";
}
