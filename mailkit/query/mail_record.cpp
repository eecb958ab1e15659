/*
 * Reads the mail attributes of one message file into typed values, and formats a stored time for
 * display. ReadMailRecord opens the file, takes its inode and change time, then fetches each
 * requested extended attribute and hands its type code and payload to MakeQueryValue, which
 * decides whether the value counts as present. The attribute table ties it together: a position in
 * it is also the bit in the mask and the slot in the record's values.
 */
#include "mailkit/query/mail_record.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "mailkit/charset_convert.h"
#include "platform/support/types.h"

const QueryAttribute kQueryAttributes[kQueryAttributeCount] = {
    {"MAIL:when", "when", "mail_when", QueryType::kTime},
    {"MAIL:from", "from", "mail_from", QueryType::kText},
    {"MAIL:to", "to", "mail_to", QueryType::kText},
    {"MAIL:cc", "cc", "mail_cc", QueryType::kText},
    {"MAIL:reply", "reply", "mail_reply", QueryType::kText},
    {"MAIL:subject", "subject", "mail_subject", QueryType::kText},
    {"MAIL:priority", "priority", "mail_priority", QueryType::kText},
    {"MAIL:status", "status", "mail_status", QueryType::kText},
    {"MAIL:thread", "thread", "mail_thread", QueryType::kText},
    {"MAIL:name", "name", "mail_name", QueryType::kText},
    {"MAIL:flags", "flags", "mail_flags", QueryType::kInteger},
    {"MAIL:filter_flags", "filter_flags", "mail_filter_flags", QueryType::kText},
    {"MAIL:reply_with", "reply_with", "mail_reply_with", QueryType::kInteger},
};

namespace {

// The stored form of an attribute: "user." + name; its value starts with the type code.
constexpr size_t kTypeBytes = 4;

// The code is stored high byte first: bytes 00 00 01 02 give 258. The unsigned cast keeps a byte
// of 0x80 or more from being sign-extended into the higher bits.
uint32_t TypeCode(const char* data) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    return (uint32_t)bytes[0] << 24 | (uint32_t)bytes[1] << 16 | (uint32_t)bytes[2] << 8 | bytes[3];
}

std::string XattrName(int index) {
    return std::string("user.") + kQueryAttributes[index].name;
}

// The "user." names once, built at first use.
const std::string& StoredName(int index) {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (int i = 0; i < kQueryAttributeCount; i++)
            all.push_back(XattrName(i));
        return all;
    }();
    return names[(size_t)index];
}

} // namespace

// Accepts the full or the short name, matched exactly including case; -1 when neither fits.
int FindQueryAttribute(std::string_view name) {
    for (int i = 0; i < kQueryAttributeCount; i++) {
        if (name == kQueryAttributes[i].name || name == kQueryAttributes[i].shortName)
            return i;
    }
    return -1;
}

// A value whose type code or size doesn't fit its table entry comes back not present, rather than
// as an error.
QueryValue MakeQueryValue(int index, uint32_t type, const char* data, size_t length) {
    QueryValue value;
    switch (kQueryAttributes[index].type) {
    case QueryType::kText: {
        if (type != B_STRING_TYPE)
            break;
        // Text ends at its first NUL, so "Hi" stored with a terminator has length 2, not 3. Empty
        // text still counts as present.
        const void* nul = memchr(data, '\0', length);
        if (nul != nullptr)
            length = (size_t)(static_cast<const char*>(nul) - data);
        value.present = true;
        if (mailkit::IsUtf8(data, length))
            value.text.assign(data, length);
        else
            mailkit::AppendRawAsUtf8(data, length, value.text);
        break;
    }
    case QueryType::kTime:
    case QueryType::kInteger: {
        const uint32_t wanted =
            kQueryAttributes[index].type == QueryType::kTime ? B_TIME_TYPE : B_INT32_TYPE;
        if (type != wanted || length != sizeof(int32))
            break;
        // Copied because the payload may be unaligned; unlike the type code, the number is in host
        // byte order.
        int32 number;
        memcpy(&number, data, sizeof number);
        // A time of 0 is the splitter's and the filing's "no date".
        if (wanted == B_TIME_TYPE && number == 0)
            break;
        value.present = true;
        value.number = number;
        break;
    }
    }
    return value;
}

status_t ReadMailRecord(int dirFd, const char* name, AttributeMask mask, MailRecord* record) {
    // O_NOFOLLOW makes a symbolic link fail with ELOOP, and O_NONBLOCK keeps a FIFO without a
    // writer from hanging the open.
    int fd = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ELOOP ? B_BAD_TYPE : status_from_errno(errno);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        // Saved before close, which may overwrite errno.
        status_t status = status_from_errno(errno);
        close(fd);
        return status;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return B_BAD_TYPE;
    }
    record->inode = st.st_ino;
    // Nanoseconds in one number: 2 s and 5 ns give 2000000005.
    record->changed = (int64_t)st.st_ctim.tv_sec * 1000000000 + st.st_ctim.tv_nsec;
    char buffer[4096];
    std::vector<char> large;
    for (int i = 0; i < kQueryAttributeCount; i++) {
        // Clears what a reused record held, including attributes outside the mask.
        record->values[i] = QueryValue();
        if ((mask & (1u << i)) == 0)
            continue;
        const char* data = buffer;
        ssize_t got = fgetxattr(fd, StoredName(i).c_str(), buffer, sizeof buffer);
        // ERANGE means the value exceeds the stack buffer, so its size is asked for and it is read
        // again into the heap.
        if (got < 0 && errno == ERANGE) {
            ssize_t size = fgetxattr(fd, StoredName(i).c_str(), nullptr, 0);
            if (size > 0) {
                large.resize((size_t)size);
                got = fgetxattr(fd, StoredName(i).c_str(), large.data(), large.size());
                data = large.data();
            }
        }
        // Covers a missing attribute (-1) too; without the signed cast, -1 would compare as a huge
        // number.
        if (got < (ssize_t)kTypeBytes)
            continue;
        record->values[i] =
            MakeQueryValue(i, TypeCode(data), data + kTypeBytes, (size_t)got - kTypeBytes);
    }
    close(fd);
    return B_OK;
}

// Local time; empty when the value is absent or the text doesn't fit the buffer.
std::string LocalQueryDate(const QueryValue& when, const char* format) {
    if (!when.present)
        return "";
    const time_t seconds = (time_t)when.number;
    struct tm local;
    char text[40];
    if (localtime_r(&seconds, &local) == nullptr ||
        strftime(text, sizeof text, format, &local) == 0)
        return "";
    return text;
}
