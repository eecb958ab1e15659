/*
 * Turns a queued message file into the message of a chain run and later records the outcome in
 * that file's attributes. The uid serves as the file's path throughout: ProcessMailMessage opens
 * it and passes it to a StatusChanger, which reaches the file again by path alone and so needs
 * neither the filter nor the open stream.
 */
#include "addons/outbox/filter.h"

#include <sys/stat.h>

#include "mailkit/mail_util.h"
#include "platform/storage/entry.h"
#include "platform/storage/file.h"
#include "platform/storage/node.h"

namespace {

const int32 kSentFlags = 2;

// True when the entry names the very file at `path` (same device and inode, no link
// followed). Removing the runner's entry then would delete the message itself.
bool NamesSameFile(const BEntry* entry, const char* path) {
    struct stat entryStat;
    struct stat pathStat;
    // Inode numbers are unique only within one device, so both must match. If either lookup fails
    // the answer is false, and the caller removes the entry.
    return entry->GetStat(&entryStat) == B_OK && lstat(path, &pathStat) == 0 &&
           entryStat.st_dev == pathStat.st_dev && entryStat.st_ino == pathStat.st_ino;
}

} // namespace

DiskProducer::DiskProducer(BMessage* settings, BMailChainRunner* runner)
    : BMailFilter(settings), runner(runner), initStatus(B_OK) {}

DiskProducer::~DiskProducer() = default;

status_t DiskProducer::InitCheck(BString*) {
    return initStatus;
}

status_t DiskProducer::ProcessMailMessage(BPositionIO** io, BEntry* entry, BMessage* headers,
                                          BPath*, const char* uid) {
    if (uid == nullptr)
        uid = "";

    // Must come before the entry is re-pointed below, or Remove would delete the queued message.
    if (!NamesSameFile(entry, uid))
        entry->Remove();

    BFile* file = new BFile(uid, B_READ_WRITE);
    // With false a symbolic link is not followed, in line with the lstat above.
    entry->SetTo(uid, false);
    *file >> *headers;
    file->Seek(0, SEEK_SET);
    *io = file;

    runner->RegisterMessageCallback(new StatusChanger(uid));
    return B_OK;
}

StatusChanger::StatusChanger(const char* path) : path(path ? path : "") {}

void StatusChanger::Callback(status_t result) {
    BNode node(path.c_str());
    if (result == B_OK) {
        node.WriteAttr("MAIL:flags", B_INT32_TYPE, 0, &kSentFlags, sizeof(kSentFlags));
        // The sizes count the closing NUL: 4 + 1 for "Sent", 5 + 1 for "Error".
        node.WriteAttr("MAIL:status", B_STRING_TYPE, 0, "Sent", 5);
    } else {
        node.WriteAttr("MAIL:status", B_STRING_TYPE, 0, "Error", 6);
    }
}

QUILL_ADDON_EXPORT BMailFilter* instantiate_mailfilter(BMessage* settings,
                                                       BMailChainRunner* runner) {
    return new DiskProducer(settings, runner);
}
