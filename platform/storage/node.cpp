/*
 * Keeps typed attributes on a file system node, each stored as one extended attribute whose value
 * starts with a type code. Opening a node settles the state that the other calls rely on: a
 * status, a descriptor, and a path that takes over when the node was found but could not be
 * opened. Attribute calls check the status before they reach the node, then use the descriptor if
 * there is one and the path if not. Walking the names works on a snapshot that lasts until the
 * node is unset or the walk is rewound.
 */
#include "platform/storage/node.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/limits.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/storage/attr_warning.h"
#include "platform/storage/directory.h"
#include "platform/storage/entry.h"
#include "platform/storage/path_util.h"

namespace {

constexpr char kPrefix[] = "user.";
// sizeof counts the terminating NUL, so one is taken off: the length is 5.
constexpr size_t kPrefixLength = sizeof(kPrefix) - 1;
constexpr size_t kTypeLength = 4;

std::string xattr_name(const char* name) {
    return std::string(kPrefix) + name;
}

// Shifting gives the same byte order on every host: 'CSTR' is stored as the letters C, S, T, R.
// WriteAttr builds the same four bytes itself for small values, so the two must stay in step.
void put_type(std::string* value, type_code type) {
    value->push_back(static_cast<char>((type >> 24) & 0xff));
    value->push_back(static_cast<char>((type >> 16) & 0xff));
    value->push_back(static_cast<char>((type >> 8) & 0xff));
    value->push_back(static_cast<char>(type & 0xff));
}

// Splits a stored value into type and data; a value too short to hold a type is raw data.
void split_value(const std::string& value, type_code* type, size_t* dataStart) {
    // Three stored bytes are three bytes of raw data; exactly four are a type with no data.
    if (value.size() < kTypeLength) {
        *type = B_RAW_TYPE;
        *dataStart = 0;
        return;
    }
    // Read as unsigned, since a byte of 0x80 or more in a signed char would spread its sign into
    // the higher bits of the type.
    const auto* bytes = reinterpret_cast<const unsigned char*>(value.data());
    *type = (type_code(bytes[0]) << 24) | (type_code(bytes[1]) << 16) | (type_code(bytes[2]) << 8) |
            type_code(bytes[3]);
    *dataStart = kTypeLength;
}

bool valid_name(const char* name) {
    return name != nullptr && name[0] != '\0';
}

// An attribute as stored: its type and where its data starts in `bytes`.
struct StoredAttr {
    std::string bytes;
    type_code type = B_RAW_TYPE;
    size_t start = 0;

    // split_value never puts the start past the end of the bytes, so this cannot wrap below zero.
    size_t DataSize() const { return bytes.size() - start; }
};

} // namespace

BNode::BNode() = default;

BNode::BNode(const char* path) {
    SetTo(path);
}

BNode::BNode(const BEntry* entry) {
    SetTo(entry);
}

BNode::BNode(const BDirectory* dir, const char* path) {
    SetTo(dir, path);
}

BNode::BNode(const BNode& other) {
    *this = other;
}

BNode& BNode::operator=(const BNode& other) {
    // Unset would close the very descriptor that is about to be duplicated.
    if (this == &other)
        return *this;
    Unset();
    fPath = other.fPath;
    fInitStatus = other.fInitStatus;
    if (other.fFd >= 0) {
        // Each object closes its own descriptor, but the duplicates share one open file and
        // therefore one file position. The place in the attribute names is not copied; the copy
        // starts its own walk.
        fFd = fcntl(other.fFd, F_DUPFD_CLOEXEC, 0);
        if (fFd < 0)
            fInitStatus = status_from_errno(errno);
    }
    return *this;
}

BNode::~BNode() {
    Unset();
}

status_t BNode::OpenNode(const char* path, int openFlags, int dirFd) {
    Unset();
    if (status_t status = storage_internal::check_path(path); status != B_OK)
        return fInitStatus = status;
    fPath = storage_internal::absolute_path(path);
    // The mode 0666 matters only when the flags create a file, and the process's umask reduces it.
    // fPath is already set, so it survives a failed open.
    int fd = dirFd >= 0 ? openat(dirFd, path, openFlags | O_CLOEXEC, 0666)
                        : open(path, openFlags | O_CLOEXEC, 0666);
    if (fd < 0)
        return fInitStatus = status_from_errno(errno);
    fFd = fd;
    return fInitStatus = B_OK;
}

// A node needs no data access: it opens read-only and without blocking (a FIFO would otherwise
// wait for a writer). Where that cannot be opened but the entry is there (a symbolic link, a
// file without read permission), the node works through its path instead.
static status_t open_plain_node(int dirFd, const char* path, bool followLink, int* fd) {
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    *fd = dirFd >= 0 ? openat(dirFd, path, flags) : open(path, flags);
    if (*fd >= 0)
        return B_OK;
    // The stat call below may overwrite errno.
    int error = errno;
    struct stat st;
    bool present =
        (dirFd >= 0 ? fstatat(dirFd, path, &st, AT_SYMLINK_NOFOLLOW) : lstat(path, &st)) == 0;
    // ELOOP comes from O_NOFOLLOW on a symbolic link, EACCES from missing read permission and
    // ENXIO from a socket. B_OK with *fd still -1 tells the caller to work through the path. If a
    // parent directory cannot be searched, the stat fails as well, so EACCES remains an error.
    if (present && (error == ELOOP || error == EACCES || error == ENXIO))
        return B_OK;
    return status_from_errno(error);
}

status_t BNode::SetTo(const char* path) {
    Unset();
    if (status_t status = storage_internal::check_path(path); status != B_OK)
        return fInitStatus = status;
    fPath = storage_internal::absolute_path(path);
    fInitStatus = open_plain_node(-1, path, true, &fFd);
    // The path calls, such as lgetxattr, do not follow a final link, whereas this form of SetTo
    // does; hence the link is resolved into fPath when there is no descriptor.
    if (fInitStatus != B_OK)
        fFd = -1;
    else if (fFd < 0) // working through the path: name what a link points to
        storage_internal::resolve_entry(path, true, &fPath);
    return fInitStatus;
}

status_t BNode::SetTo(const BEntry* entry) {
    Unset();
    if (entry == nullptr)
        return fInitStatus = B_BAD_VALUE;
    if (entry->InitCheck() != B_OK)
        return fInitStatus = entry->InitCheck();
    fPath = entry->PathName();
    // The entry names the node itself: a symbolic link is not followed.
    fInitStatus = open_plain_node(-1, fPath.c_str(), false, &fFd);
    if (fInitStatus != B_OK)
        fFd = -1;
    return fInitStatus;
}

status_t BNode::SetTo(const BDirectory* dir, const char* path) {
    Unset();
    if (dir == nullptr)
        return fInitStatus = B_BAD_VALUE;
    if (status_t status = storage_internal::check_path(path); status != B_OK)
        return fInitStatus = status;
    // An absolute path can do without the directory: openat ignores its descriptor, and with -1
    // open_plain_node uses plain open.
    if (path[0] != '/' && dir->InitCheck() != B_OK)
        return fInitStatus = dir->InitCheck();
    fPath = storage_internal::join_path(dir->PathName(), path);
    fInitStatus = open_plain_node(dir->FD(), path, true, &fFd);
    if (fInitStatus != B_OK)
        fFd = -1;
    return fInitStatus;
}

void BNode::Unset() {
    // Because the descriptor becomes -1 afterwards, repeated calls do not close it twice; the
    // destructor and the openers rely on this. The snapshot of names goes too, as it belongs to
    // the old node.
    if (fFd >= 0)
        close(fFd);
    fFd = -1;
    fInitStatus = B_NO_INIT;
    fPath.clear();
    fAttrNames.clear();
    fAttrCursor = 0;
    fAttrNamesRead = false;
}

status_t BNode::InitCheck() const {
    return fInitStatus;
}

// Runs a size-then-fetch extended-attribute call (`call(nullptr, 0)` asks for the size) until
// the result fits: one that grew between the two calls is asked for again.
template <typename Call> static status_t query_sized(Call call, std::string* result) {
    for (;;) {
        ssize_t size = call(nullptr, 0);
        if (size < 0)
            return status_from_errno(errno);
        result->resize(static_cast<size_t>(size));
        ssize_t got = call(result->data(), result->size());
        if (got >= 0) {
            // The value may have shrunk between the calls: if 100 bytes were announced and 60
            // came, the string is cut to 60.
            result->resize(static_cast<size_t>(got));
            return B_OK;
        }
        if (errno != ERANGE)
            return status_from_errno(errno);
    }
}

// The stored value (type code and data) of an attribute.
static status_t read_raw(int fd, const std::string& path, const char* name, std::string* value) {
    std::string key = xattr_name(name);
    return query_sized(
        [&](char* buffer, size_t size) {
            // The path variant acts on a symbolic link itself, not on its target.
            return fd >= 0 ? fgetxattr(fd, key.c_str(), buffer, size)
                           : lgetxattr(path.c_str(), key.c_str(), buffer, size);
        },
        value);
}

// What the readers share: the node's own failure first, then B_BAD_VALUE for a bad name or
// other bad arguments (`argsValid` false), then the stored attribute.
static status_t read_stored(status_t init, int fd, const std::string& path, const char* name,
                            bool argsValid, StoredAttr* attr) {
    if (init != B_OK)
        return init;
    if (!valid_name(name) || !argsValid)
        return B_BAD_VALUE;
    status_t status = read_raw(fd, path, name, &attr->bytes);
    if (status == B_OK)
        split_value(attr->bytes, &attr->type, &attr->start);
    return status;
}

// The value to store for a write of `length` bytes at `offset` as type `type`: from offset 0
// the data is replaced, past it the stored data is patched and extended with zeros.
static status_t compose_value(int fd, const std::string& path, const char* name, type_code type,
                              off_t offset, const void* buffer, size_t length, std::string* value) {
    // A value that the kernel would refuse is not built: a header field can be as large as
    // the message.
    if (static_cast<uint64>(offset) + length + kTypeLength > static_cast<uint64>(XATTR_SIZE_MAX))
        return status_from_errno(E2BIG);
    // The old value is not read here, so its type and length do not matter. With no data the value
    // is just the four type bytes.
    if (offset == 0) {
        value->clear();
        value->reserve(kTypeLength + length);
        put_type(value, type);
        if (length > 0)
            value->append(static_cast<const char*>(buffer), length);
        return B_OK;
    }
    const size_t end = static_cast<size_t>(offset) + length;
    std::string old;
    std::string data;
    status_t status = read_raw(fd, path, name, &old);
    // A missing attribute counts as empty data, so writing past offset 0 can also create one. The
    // old type is dropped in favour of the one passed in.
    if (status == B_OK) {
        type_code oldType;
        size_t start;
        split_value(old, &oldType, &start);
        data = old.substr(start);
    } else if (status != status_from_errno(ENODATA)) {
        return status;
    }
    // With "hello" stored, two bytes at offset 7 make end 9: the data grows to 9 bytes, with zeros
    // at 5 and 6. Two bytes at offset 1 make end 3, so nothing is resized and "lo" stays.
    if (data.size() < end)
        data.resize(end, '\0');
    if (length > 0)
        data.replace(static_cast<size_t>(offset), length, static_cast<const char*>(buffer), length);
    value->clear();
    put_type(value, type);
    *value += data;
    return B_OK;
}

ssize_t BNode::WriteAttr(const char* name, type_code type, off_t offset, const void* buffer,
                         size_t length) {
    // The status is carried along instead of being returned at once, so that each failure passes
    // through the report at the end. Only success returns early.
    status_t status = fInitStatus;
    if (status == B_OK && (!valid_name(name) || offset < 0 || (buffer == nullptr && length > 0)))
        status = B_BAD_VALUE;
    if (status == B_OK) {
        // A file takes several attributes at once: a short key and a small value written from
        // the start are put together on the stack.
        char shortKey[kPrefixLength + 64];
        std::string longKey;
        const char* key = shortKey;
        size_t nameLength = strlen(name);
        // The array holds 5 + 64 bytes, so a name of up to 63 characters fits with its NUL, which
        // the second memcpy brings along.
        if (nameLength < sizeof(shortKey) - kPrefixLength) {
            memcpy(shortKey, kPrefix, kPrefixLength);
            memcpy(shortKey + kPrefixLength, name, nameLength + 1);
        } else {
            longKey = xattr_name(name);
            key = longKey.c_str();
        }
        char smallValue[512];
        std::string largeValue;
        const char* value = smallValue;
        size_t valueSize = kTypeLength + length;
        // The 512 bytes include the type: up to 508 data bytes stay on the stack, while 509, or a
        // nonzero offset, go through compose_value.
        if (offset == 0 && valueSize <= sizeof(smallValue)) {
            for (size_t i = 0; i < kTypeLength; i++)
                smallValue[i] = static_cast<char>((type >> (24 - 8 * i)) & 0xff);
            if (length > 0)
                memcpy(smallValue + kTypeLength, buffer, length);
        } else {
            status = compose_value(fFd, fPath, name, type, offset, buffer, length, &largeValue);
            value = largeValue.data();
            valueSize = largeValue.size();
        }
        if (status == B_OK) {
            // Flags of 0 let the call create the attribute or replace it.
            int result = fFd >= 0 ? fsetxattr(fFd, key, value, valueSize, 0)
                                  : lsetxattr(fPath.c_str(), key, value, valueSize, 0);
            // The type bytes are not counted: 10 data bytes are stored as 14, and 10 is returned.
            if (result == 0)
                return static_cast<ssize_t>(length);
            status = status_from_errno(errno);
        }
    }
    report_attribute_write_failure(name, fPath.c_str(), status);
    return status;
}

ssize_t BNode::ReadAttr(const char* name, type_code type, off_t offset, void* buffer,
                        size_t length) const {
    (void)type;
    StoredAttr attr;
    status_t status = read_stored(fInitStatus, fFd, fPath, name,
                                  offset >= 0 && (buffer != nullptr || length == 0), &attr);
    if (status != B_OK)
        return status;
    // Reading at or past the end gives 0 bytes, and the test also keeps the subtraction below from
    // wrapping.
    if (static_cast<uint64>(offset) >= attr.DataSize())
        return 0;
    // With 10 data bytes, offset 6 and length 8, the smaller of 8 and 4 is copied, starting at
    // stored byte 10 when the value has a type.
    size_t count = std::min(length, attr.DataSize() - static_cast<size_t>(offset));
    memcpy(buffer, attr.bytes.data() + attr.start + offset, count);
    return static_cast<ssize_t>(count);
}

status_t BNode::RemoveAttr(const char* name) {
    if (fInitStatus != B_OK)
        return fInitStatus;
    if (!valid_name(name))
        return B_BAD_VALUE;
    std::string key = xattr_name(name);
    int result =
        fFd >= 0 ? fremovexattr(fFd, key.c_str()) : lremovexattr(fPath.c_str(), key.c_str());
    // A snapshot held for GetNextAttrName is left alone, so removing attributes during a walk
    // skips none of the others.
    return result == 0 ? B_OK : status_from_errno(errno);
}

status_t BNode::GetAttrInfo(const char* name, attr_info* info) const {
    StoredAttr attr;
    status_t status = read_stored(fInitStatus, fFd, fPath, name, info != nullptr, &attr);
    if (status != B_OK)
        return status;
    info->type = attr.type;
    // The size covers the data alone, so it is the length to pass to ReadAttr at offset 0.
    info->size = static_cast<off_t>(attr.DataSize());
    return B_OK;
}

status_t BNode::GetNextAttrName(char* buffer) {
    if (fInitStatus != B_OK)
        return fInitStatus;
    if (buffer == nullptr)
        return B_BAD_VALUE;
    // The names are read once, on the first call after opening or rewinding; attributes added
    // later do not show up in the walk.
    if (!fAttrNamesRead) {
        std::string list;
        status_t status = query_sized(
            [&](char* buffer, size_t size) {
                return fFd >= 0 ? flistxattr(fFd, buffer, size)
                                : llistxattr(fPath.c_str(), buffer, size);
            },
            &list);
        if (status != B_OK)
            return status;
        fAttrNames.clear();
        for (size_t pos = 0; pos < list.size();) {
            size_t end = list.find('\0', pos);
            if (end == std::string::npos)
                end = list.size();
            // Names from other namespaces are left out, as is a bare "user.". For "user.a"
            // followed by "security.b", the first ends at 6 and adds "a"; the scan resumes at 7
            // and drops the second.
            if (end - pos > kPrefixLength && list.compare(pos, kPrefixLength, kPrefix) == 0) {
                fAttrNames.append(list, pos + kPrefixLength, end - pos - kPrefixLength);
                fAttrNames.push_back('\0');
            }
            pos = end + 1;
        }
        fAttrCursor = 0;
        fAttrNamesRead = true;
    }
    // The cursor stays at the end, so further calls give the same answer until RewindAttrs.
    if (fAttrCursor >= fAttrNames.size())
        return B_ENTRY_NOT_FOUND;
    const char* next = fAttrNames.c_str() + fAttrCursor;
    size_t length = strlen(next);
    // The cursor moves by the full length even if the copy below is cut, so the next call starts
    // at a whole name. The caller's buffer must have room for B_ATTR_NAME_LENGTH bytes.
    fAttrCursor += length + 1;
    size_t copied = std::min<size_t>(length, B_ATTR_NAME_LENGTH - 1);
    memcpy(buffer, next, copied);
    buffer[copied] = '\0';
    return B_OK;
}

status_t BNode::RewindAttrs() {
    if (fInitStatus != B_OK)
        return fInitStatus;
    // Nothing is read here; the next GetNextAttrName fetches a new list and so sees changes made
    // since.
    fAttrNames.clear();
    fAttrCursor = 0;
    fAttrNamesRead = false;
    return B_OK;
}

status_t BNode::WriteAttrString(const char* name, const BString* data) {
    if (data == nullptr)
        return B_BAD_VALUE;
    // The terminating NUL is part of the data: "abc" is written as 4 bytes, and an empty string as
    // 1.
    size_t length = static_cast<size_t>(data->Length()) + 1;
    ssize_t written = WriteAttr(name, B_STRING_TYPE, 0, data->String(), length);
    if (written < 0)
        return static_cast<status_t>(written);
    return static_cast<size_t>(written) == length ? B_OK : B_ERROR;
}

status_t BNode::ReadAttrString(const char* name, BString* result) const {
    if (result == nullptr)
        return B_BAD_VALUE;
    StoredAttr attr;
    status_t status = read_stored(fInitStatus, fFd, fPath, name, true, &attr);
    if (status != B_OK)
        return status;
    // The text ends at its NUL; a value written without one is taken whole.
    size_t end = attr.bytes.find('\0', attr.start);
    // The search began after the type code, which may hold zero bytes of its own. For "CSTR"
    // followed by "abc" and a NUL, end is 7 and the length 3.
    if (end == std::string::npos)
        end = attr.bytes.size();
    result->SetTo(attr.bytes.data() + attr.start, static_cast<int32>(end - attr.start));
    return B_OK;
}

status_t BNode::Sync() {
    if (fInitStatus != B_OK)
        return fInitStatus;
    // A node that works through its path has no descriptor to give to fsync, so B_OK here says
    // nothing about the disk.
    if (fFd < 0)
        return B_OK;
    return fsync(fFd) == 0 ? B_OK : status_from_errno(errno);
}
