// The attributes that queries and the index know, and one message file's values of them. The
// index stores exactly these values and a scan reads the same ones the same way, so that both
// answer a query alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/support/status.h"

enum class QueryType { kText, kTime, kInteger };

struct QueryAttribute {
    const char* name;      // the stored name, "MAIL:from"
    const char* shortName; // "from"
    const char* column;    // the index's column
    QueryType type;
};

constexpr int kQueryAttributeCount = 13;
extern const QueryAttribute kQueryAttributes[kQueryAttributeCount];

// Attribute indexes that the programs name directly.
enum : int {
    kAttrWhen = 0,
    kAttrFrom = 1,
    kAttrSubject = 5,
    kAttrStatus = 7,
    kAttrFlags = 10,
};

// The index of the attribute called `name`, whole ("MAIL:from") or short ("from"); -1 for none.
int FindQueryAttribute(std::string_view name);

// A set of attributes, bit i for kQueryAttributes[i].
using AttributeMask = uint32_t;
constexpr AttributeMask kAllAttributes = (1u << kQueryAttributeCount) - 1;

// One attribute's value as queries see it. A text is UTF-8 up to its first NUL (bytes that
// are not UTF-8 read as Windows-1252, as the pattern matcher reads them); a time or integer
// is its 32-bit value. A value of another type than the attribute's, and a "MAIL:when" of 0
// ("no date"), count as absent.
struct QueryValue {
    bool present = false;
    int64_t number = 0;
    std::string text;

    bool operator==(const QueryValue& other) const {
        return present == other.present &&
               (!present || (number == other.number && text == other.text));
    }
};

// A message file: its identity on disk and the values read.
struct MailRecord {
    uint64_t inode = 0;
    int64_t changed = 0; // the file's change time, in nanoseconds
    QueryValue values[kQueryAttributeCount];
};

// Reads the attributes of `mask` of the regular file `name` in the folder open as `dirFd`
// (a path when dirFd is AT_FDCWD). B_BAD_TYPE for anything but a regular file (a symbolic
// link is not followed); the file's own error when it cannot be opened.
status_t ReadMailRecord(int dirFd, const char* name, AttributeMask mask, MailRecord* record);

// The stored value of attribute `index` from its raw type code and data, as ReadMailRecord
// makes it.
QueryValue MakeQueryValue(int index, uint32_t type, const char* data, size_t length);

// A time value in the local zone in strftime's `format`; empty when the value is absent or
// cannot be shown.
std::string LocalQueryDate(const QueryValue& when, const char* format);

// A time value as the results show it to a person ("2024-03-01 09:30").
inline std::string ShownQueryDate(const QueryValue& when) {
    return LocalQueryDate(when, "%Y-%m-%d %H:%M");
}
