/*
 * Keeps one event list for the whole process behind a single mutex, and adds to it only while
 * recording is on.
 */
#include "platform/app/event_record.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace event_record {
namespace {

std::mutex gLock;
bool gRecording = false;

// Built on first use, so it exists even for a call made during static initialization. Callers hold
// gLock.
std::vector<RecordedEvent>& Storage() {
    static std::vector<RecordedEvent> events;
    return events;
}

} // namespace

void Start() {
    std::lock_guard<std::mutex> guard(gLock);
    Storage().clear();
    gRecording = true;
}

void Stop() {
    std::lock_guard<std::mutex> guard(gLock);
    gRecording = false;
}

bool IsRecording() {
    std::lock_guard<std::mutex> guard(gLock);
    return gRecording;
}

void Clear() {
    std::lock_guard<std::mutex> guard(gLock);
    Storage().clear();
}

std::vector<RecordedEvent> Events() {
    std::lock_guard<std::mutex> guard(gLock);
    return Storage();
}

// The flag is tested again under the lock, because a caller's earlier IsRecording answer may be
// out of date.
void Add(RecordedEvent event) {
    std::lock_guard<std::mutex> guard(gLock);
    if (gRecording)
        Storage().push_back(std::move(event));
}

bool QuietDesktop() {
    const char* value = std::getenv("QUILLMAIL_QUIET_DESKTOP");
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

} // namespace event_record
