/*
 * Holds an owned message and a target it does not own, and sends by posting to the looper that the
 * target belongs to at that moment.
 */
#include "platform/interface/invoker.h"

BInvoker::BInvoker() = default;

BInvoker::BInvoker(BMessage* message, const BHandler* handler, const BLooper* looper)
    : fMessage(message) {
    SetTarget(handler, looper);
}

BInvoker::~BInvoker() {
    delete fMessage;
}

status_t BInvoker::SetMessage(BMessage* message) {
    // Setting the same message again must not delete it, or fMessage would point to freed memory.
    if (message != fMessage) {
        delete fMessage;
        fMessage = message;
    }
    return B_OK;
}

status_t BInvoker::SetTarget(const BHandler* handler, const BLooper* looper) {
    fTarget = const_cast<BHandler*>(handler);
    fLooper = const_cast<BLooper*>(looper);
    if (fTarget == nullptr && fLooper != nullptr)
        fTarget = fLooper;
    return B_OK;
}

BHandler* BInvoker::Target(BLooper** looper) const {
    // A looper given to SetTarget is reported in preference to the handler's own.
    if (looper != nullptr)
        *looper = fLooper != nullptr ? fLooper : (fTarget ? fTarget->Looper() : nullptr);
    return fTarget;
}

status_t BInvoker::Invoke(BMessage* message) {
    if (message == nullptr)
        message = fMessage;
    if (message == nullptr)
        return B_BAD_VALUE;
    if (fTarget == nullptr)
        return B_NO_INIT;
    // Sending asks the handler, not fLooper.
    BLooper* looper = fTarget->Looper();
    if (looper == nullptr)
        return B_NO_INIT;
    return looper->PostMessage(message, fTarget);
}
