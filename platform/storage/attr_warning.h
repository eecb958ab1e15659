// The one-line notice that a program prints when an attribute cannot be stored. Callers of
// BNode::WriteAttr usually ignore its result; this says once per cause what was lost and why.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/support/status.h"

// On by default. Tests that provoke failures on purpose turn it off.
void set_attribute_warnings(bool enabled);

// Where the notices go: standard error unless set (null sets it back).
void set_attribute_warning_output(FILE* output);

// Forgets which causes have been reported, so that the next failure of each is reported again.
void reset_attribute_warnings();

// While it lives, a failure to store an attribute on `path` because the file is gone is not
// reported (nor counted as that cause's one report): its owner removed the file on purpose,
// and code that still marks it afterwards loses nothing.
class RemovedFileScope {
  public:
    explicit RemovedFileScope(const char* path);
    ~RemovedFileScope();
    RemovedFileScope(const RemovedFileScope&) = delete;
    RemovedFileScope& operator=(const RemovedFileScope&) = delete;

  private:
    std::string fPath;
};

// Called by BNode::WriteAttr on failure: prints, the first time in the process that `cause`
// occurs, one line on the notices' output naming the attribute, the file and the reason.
void report_attribute_write_failure(const char* name, const char* path, status_t cause);

// A failure kept back from reporting: the attribute and its cause.
struct AttributeWriteFailure {
    std::string name;
    status_t cause;
};

// Makes the calling thread keep its attribute write failures in `into`, in their order, instead
// of reporting them (null: report them again), so that work done ahead on another thread can be
// reported later, in its turn, by report_attribute_write_failure.
void hold_attribute_warnings(std::vector<AttributeWriteFailure>* into);
