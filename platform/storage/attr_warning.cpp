/*
 * Decides whether a failed attribute write is printed, and prints it once per cause. A thread that
 * holds its failures collects them in its own vector; otherwise the shared switches, the removed
 * paths and the set of reported causes are consulted, all under gLock.
 */
#include "platform/storage/attr_warning.h"

#include <cstdio>
#include <mutex>
#include <set>

#include "platform/support/printable_text.h"

namespace {

std::mutex gLock;
bool gEnabled = true;
FILE* gOutput = nullptr;                 // null: standard error
std::set<status_t>* gReported = nullptr; // never freed: may be used during exit
// A multiset, since several scopes may name the same path at once.
std::multiset<std::string> gRemoved;     // paths of the live RemovedFileScopes

thread_local std::vector<AttributeWriteFailure>* tHeld = nullptr;

} // namespace

void hold_attribute_warnings(std::vector<AttributeWriteFailure>* into) {
    tHeld = into;
}

void set_attribute_warnings(bool enabled) {
    std::lock_guard<std::mutex> guard(gLock);
    gEnabled = enabled;
}

void set_attribute_warning_output(FILE* output) {
    std::lock_guard<std::mutex> guard(gLock);
    gOutput = output;
}

void reset_attribute_warnings() {
    std::lock_guard<std::mutex> guard(gLock);
    if (gReported != nullptr)
        gReported->clear();
}

RemovedFileScope::RemovedFileScope(const char* path) : fPath(path != nullptr ? path : "") {
    std::lock_guard<std::mutex> guard(gLock);
    gRemoved.insert(fPath);
}

RemovedFileScope::~RemovedFileScope() {
    std::lock_guard<std::mutex> guard(gLock);
    // Erasing by iterator takes out a single entry; erasing by value would also end the other
    // scopes on this path.
    gRemoved.erase(gRemoved.find(fPath));
}

void report_attribute_write_failure(const char* name, const char* path, status_t cause) {
    if (tHeld != nullptr) {
        // The path is not kept, so whoever reports the failure later has to supply it. The filters
        // below are not applied until then.
        tHeld->push_back({name != nullptr ? name : "", cause});
        return;
    }
    std::lock_guard<std::mutex> guard(gLock);
    if (!gEnabled)
        return;
    if (cause == B_ENTRY_NOT_FOUND && path != nullptr && gRemoved.count(path) > 0)
        return;
    if (gReported == nullptr)
        gReported = new std::set<status_t>;
    // Insertion marks the cause as reported, so it comes after the tests above: a suppressed
    // failure leaves the cause free for a later notice.
    if (!gReported->insert(cause).second)
        return;
    FILE* output = gOutput != nullptr ? gOutput : stderr;
    fprintf(output,
            "warning: attribute \"%s\" could not be stored on \"%s\": %s (further attributes that "
            "fail for the same reason are not reported)\n",
            PrintableText(name != nullptr ? name : "").c_str(),
            path != nullptr && path[0] != '\0' ? PrintableText(path).c_str() : "(no file)",
            status_text(cause));
    fflush(output);
}
