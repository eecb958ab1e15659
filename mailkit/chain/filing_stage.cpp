#include "mailkit/chain/filing_stage.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "mailkit/chain/chain_paths.h"
#include "mailkit/email_message.h"
#include "mailkit/mail_file.h"
#include "mailkit/mail_file_name.h"
#include "platform/storage/directory.h"
#include "platform/storage/entry.h"
#include "platform/storage/fd_io.h"
#include "platform/storage/file.h"
#include "platform/storage/node.h"
#include "platform/storage/private_file.h"
#include "platform/support/termination_signals.h"

namespace {

std::string Why(status_t status) { return status_text(status); }

// Copies every attribute of `from` onto `to`. Failures are the platform's to report.
void CopyAttributes(BNode& from, BNode& to) {
    char name[B_ATTR_NAME_LENGTH + 1];
    from.RewindAttrs();
    while (from.GetNextAttrName(name) == B_OK) {
        attr_info info;
        if (from.GetAttrInfo(name, &info) != B_OK)
            continue;
        std::vector<char> value((size_t)info.size);
        ssize_t got = from.ReadAttr(name, info.type, 0, value.data(), value.size());
        if (got >= 0)
            to.WriteAttr(name, info.type, 0, value.data(), (size_t)got);
    }
}

const char kFilingPrefix[] = ".filing-";

// A copy's hidden file: open, and so locked, until the copy has its name.
struct HiddenCopy {
    HiddenCopy() = default;
    HiddenCopy(const HiddenCopy&) = delete;
    HiddenCopy& operator=(const HiddenCopy&) = delete;
    ~HiddenCopy() {
        if (fd >= 0)
            close(fd);
    }
    int fd = -1;
    std::string path;
};

// Copies the file at `source` under a hidden name in `folder`, with its attributes and the
// mail attributes, synced: a file that is complete before it gets its visible name.
status_t CopyToHidden(const std::string& source, const std::string& folder,
                      const MailFileInfo& info, HiddenCopy* copy, std::string* reason) {
    copy->fd = create_private_file(folder + "/" + kFilingPrefix, &copy->path);
    if (copy->fd < 0) {
        status_t status = status_from_errno(errno);
        *reason = "cannot write in " + folder + ": " + Why(status);
        return status;
    }
    status_t status;
    int in = open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        status = status_from_errno(errno);
    } else {
        status = copy_fd(in, copy->fd);
        close(in);
    }
    if (status == B_OK) {
        BEntry sourceEntry(source.c_str());
        BNode from(&sourceEntry);
        BNode to(copy->path.c_str());
        CopyAttributes(from, to);
        WriteMailAttributes(to, info);
        if (fsync(copy->fd) != 0)
            status = status_from_errno(errno);
    }
    if (status != B_OK) {
        unlink(copy->path.c_str());
        *reason = "cannot copy " + source + " into " + folder + ": " + Why(status);
    }
    return status;
}

// Hidden copies that killed filings left in `folder` go the first time this process files
// into it; one read of the folder per folder and process.
void RemoveStaleCopiesOnce(const std::string& folder) {
    static std::mutex lock;
    static std::set<std::string> swept;
    std::lock_guard<std::mutex> guard(lock);
    if (swept.insert(folder).second)
        remove_stale_private_files(folder, kFilingPrefix);
}

// Whether the original is still there after filing: its removal failed.
bool SourceStillThere(const std::string& source) {
    struct stat st;
    return lstat(source.c_str(), &st) == 0;
}

} // namespace

status_t FileMailMessage(const char* path, const char* folder, const char* status,
                         std::string* filedPath, std::string* reason, bool* sourceLeft) {
    if (sourceLeft)
        *sourceLeft = false;
    std::string scratch;
    std::string& why = reason ? *reason : scratch;
    std::string source = path ? path : "";
    const std::string dirPath = WithoutTrailingSlashes(folder ? folder : "");

    status_t result = create_directory(dirPath.c_str(), 0700);
    if (result != B_OK) {
        why = "cannot make the folder " + dirPath + ": " +
              (result == B_FILE_EXISTS ? std::string("a file of that name is in the way")
                                       : Why(result));
        return result;
    }

    BFile message(source.c_str(), B_READ_ONLY);
    off_t size = 0;
    if ((result = message.InitCheck()) != B_OK || (result = message.GetSize(&size)) != B_OK) {
        why = "cannot read " + source + ": " + Why(result);
        return result;
    }
    MailFileInfo info;
    {
        // Parsed only for the attributes, and let go at once: the header can be large.
        BEmailMessage email;
        if ((result = email.SetToRFC822(&message, (size_t)size, false)) != B_OK) {
            why = "cannot read the header of " + source + ": " + Why(result);
            return result;
        }
        ReadMailFileInfo(email, status ? status : "New", &info);
    }
    message.Unset();

    BDirectory dir(dirPath.c_str());
    if ((result = dir.InitCheck()) != B_OK) {
        why = "cannot open the folder " + dirPath + ": " + Why(result);
        return result;
    }
    RemoveStaleCopiesOnce(dirPath);
    struct stat sourceStat, dirStat;
    bool sameDevice = lstat(source.c_str(), &sourceStat) == 0 &&
                      stat(dirPath.c_str(), &dirStat) == 0 &&
                      sourceStat.st_dev == dirStat.st_dev;
    // Across file systems the slow copy comes first, under a hidden name.
    HiddenCopy copy;
    if (!sameDevice && (result = CopyToHidden(source, dirPath, info, &copy, &why)) != B_OK)
        return result;

    // The message appears under its free name whole, or not at all. It leaves its old name in
    // the same step as far as a signal handler can see: the termination signals wait.
    const BString baseName = MakeMailFileName(info);
    BString nameUsed;
    if (sameDevice) {
        BEntry sourceEntry(source.c_str());
        BNode node(&sourceEntry);
        WriteMailAttributes(node, info);
        node.Sync();
        {
            TerminationSignalHold hold;
            result = MoveIntoMailFile(dir, baseName, source.c_str(), &nameUsed);
        }
        std::string target = dirPath + "/" + nameUsed.String();
        if (result == B_OK) {
            dir.Sync();
            if (filedPath)
                *filedPath = target;
            if (sourceLeft)
                *sourceLeft = SourceStillThere(source);
            return B_OK;
        }
        if (errno_from_status(result) != EXDEV) {
            why = "cannot file " + source + " as " + target + ": " + Why(result);
            return result;
        }
        // One device number, yet no link (a bind mount): copy after all.
        if ((result = CopyToHidden(source, dirPath, info, &copy, &why)) != B_OK)
            return result;
    }

    bool unlinkFailed = false;
    {
        TerminationSignalHold hold;
        result = MoveIntoMailFile(dir, baseName, copy.path.c_str(), &nameUsed);
        if (result == B_OK)
            unlinkFailed = unlink(source.c_str()) != 0;
    }
    std::string target = dirPath + "/" + nameUsed.String();
    if (result != B_OK) {
        unlink(copy.path.c_str());
        why = "cannot name " + target + ": " + Why(result);
        return result;
    }
    dir.Sync();
    if (filedPath)
        *filedPath = target;
    if (sourceLeft)
        *sourceLeft = unlinkFailed && SourceStillThere(source);
    return B_OK;
}

status_t FilingStage::Process(ChainMessage& message, std::string* reason, std::string* where) {
    std::string folder;
    const char* destination = message.headers.FindString("DESTINATION", 0);
    if (destination != nullptr && destination[0] != '\0')
        folder = ExpandMailPath(destination);
    else if (message.folder.Path() != nullptr)
        folder = message.folder.Path();
    if (folder.empty()) {
        if (reason)
            *reason = "no folder to file the message into";
        return B_BAD_VALUE;
    }
    const char* status = message.headers.FindString("STATUS", 0);
    if (status == nullptr || status[0] == '\0')
        status = "New";

    std::string filed;
    std::string source = message.entry.PathName() ? message.entry.PathName() : "";
    bool sourceLeft = false;
    status_t result =
        FileMailMessage(source.c_str(), folder.c_str(), status, &filed, reason, &sourceLeft);
    if (result != B_OK)
        return result;
    if (sourceLeft && fSourceLeft)
        fSourceLeft(filed, source);
    message.entry.SetTo(filed.c_str());
    if (where)
        *where = filed;
    return B_OK;
}
