#include "mailkit/chain/outbound_queue.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mailkit/chain/chain_paths.h"
#include "mailkit/email_message.h"
#include "mailkit/mail_deposit.h"
#include "mailkit/mail_file.h"
#include "mailkit/mail_file_name.h"
#include "platform/storage/directory.h"
#include "platform/storage/fd_io.h"
#include "platform/storage/file.h"
#include "platform/storage/node.h"
#include "platform/storage/path_util.h"
#include "platform/storage/private_file.h"

const char kQueuedStatus[] = "Pending";
const char kUnmarkedFolder[] = "sent-unmarked";

namespace {

const char kSentStatus[] = "Sent";
// The hidden file that a message is written into before it gets its name: a private file, so
// one that a killed queue left goes when the folder is next used.
const char kQueuePrefix[] = ".queue-";

bool IsSent(const std::string& path) {
    BNode node(path.c_str());
    attr_info info;
    if (node.GetAttrInfo("MAIL:status", &info) != B_OK || info.type != B_STRING_TYPE)
        return false;
    std::string value((size_t)info.size, '\0');
    ssize_t got = node.ReadAttr("MAIL:status", B_STRING_TYPE, 0, value.data(), value.size());
    if (got < 0)
        return false;
    value.resize((size_t)got);
    while (!value.empty() && value.back() == '\0')
        value.pop_back();
    return value == kSentStatus;
}

// Reads the header of the message written into `file` (`size` bytes) and gives it the mail
// attributes with "MAIL:status" "Pending" (in the queue folder `folder`); refuses a message whose
// status cannot be stored.
status_t ReadQueuedInfo(DepositFile& file, size_t size, const std::string& folder,
                        MailFileInfo* info, std::string* why) {
    BFile& out = file.File();
    status_t status = out.Seek(0, SEEK_SET) < 0 ? B_IO_ERROR : B_OK;
    BEmailMessage email;
    if (status != B_OK || (status = email.SetToRFC822(&out, size, false)) != B_OK) {
        *why = std::string("cannot read the header of the message: ") + status_text(status);
        return status;
    }
    ReadMailFileInfo(email, kQueuedStatus, info);
    // Mail programs often leave the Date to the transfer agent: the message is then known by
    // the time it was queued.
    if (info->when == 0)
        info->when = time(nullptr);
    WriteMailAttributes(out, *info);
    // Written again for its result, which WriteMailAttributes does not give: a message whose
    // status cannot be stored could never be marked "Sent" either, and every send would mail it
    // again.
    ssize_t put =
        out.WriteAttr("MAIL:status", B_STRING_TYPE, 0, kQueuedStatus, sizeof(kQueuedStatus));
    if (put < 0) {
        *why = std::string("cannot store \"MAIL:status\" \"") + kQueuedStatus +
               "\" on the message in " + folder + ": " + status_text((status_t)put) +
               " (the header fields may take all the room that the file system gives to "
               "attributes); without it the message could not be marked \"Sent\" and every "
               "send would mail it again";
        return B_MAIL_INVALID_MAIL;
    }
    return B_OK;
}

} // namespace

std::string ChainQueueDir(const ChainConfig& config) {
    return ExpandMailPath(config.queue);
}

status_t QueueMessage(int fd, const std::string& dir, std::string* path, std::string* error) {
    std::string scratch;
    std::string& why = error ? *error : scratch;
    MailDeposit deposit(DepositSync::kEach);
    DepositFolder* folder = nullptr;
    status_t status = deposit.OpenFolder(WithoutTrailingSlashes(dir), &folder, &why);
    if (status != B_OK)
        return status;
    DepositFile file;
    if ((status = file.OpenHidden(*folder, kQueuePrefix)) != B_OK) {
        why = "cannot write in the queue folder " + folder->path + ": " + status_text(status);
        return status;
    }
    size_t total = 0;
    if ((status = copy_fd(fd, file.File().FD(), &total)) != B_OK) {
        why = "cannot queue the message into " + folder->path + ": " + status_text(status);
        return status;
    }
    if (total == 0) {
        why = "no message on the input";
        return B_BAD_DATA;
    }
    MailFileInfo info;
    if ((status = ReadQueuedInfo(file, total, folder->path, &info, &why)) != B_OK)
        return status;
    // The message appears under its free name whole, or not at all; an empty file that may
    // hold the name for a moment where there are no hard links is never taken for a pending
    // message.
    BString nameUsed;
    if ((status = deposit.Deposit(file, *folder, MakeMailFileName(info), "", &nameUsed, &why)) !=
        B_OK)
        return status;
    if (path)
        *path = folder->PathOf(nameUsed);
    return B_OK;
}

bool IsPendingMessage(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name[0] == '.')
        return false;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return false;
    return !IsSent(path);
}

status_t ListPendingMessages(const std::string& dir, std::vector<std::string>* paths,
                             std::string* error) {
    paths->clear();
    const std::string base = WithoutTrailingSlashes(dir);
    remove_stale_private_files_once(base, kQueuePrefix);
    DIR* folder = opendir(base.c_str());
    if (folder == nullptr) {
        if (errno == ENOENT)
            return B_OK;
        status_t status = status_from_errno(errno);
        if (error)
            *error = "cannot read the queue folder " + base + ": " + status_text(status);
        return status;
    }
    while (struct dirent* entry = readdir(folder)) {
        std::string full = base + "/" + entry->d_name;
        if (IsPendingMessage(full))
            paths->push_back(full);
    }
    closedir(folder);
    std::sort(paths->begin(), paths->end());
    return B_OK;
}

status_t SetAsideUnmarked(const std::string& dir, const std::string& path, std::string* movedTo,
                          std::string* error) {
    std::string scratch;
    std::string& why = error ? *error : scratch;
    const std::string folder = WithoutTrailingSlashes(dir) + "/" + kUnmarkedFolder;
    status_t status = create_directory(folder.c_str(), 0700);
    BDirectory unmarked(folder.c_str());
    if (status == B_OK)
        status = unmarked.InitCheck();
    if (status != B_OK) {
        why = "cannot make " + folder + ": " + status_text(status);
        return status;
    }
    size_t slash = path.find_last_of('/');
    BString name((slash == std::string::npos ? path : path.substr(slash + 1)).c_str());
    BString nameUsed;
    status = MoveIntoMailFile(unmarked, name, path.c_str(), &nameUsed);
    // MoveIntoMailFile succeeds when only the removal of the old name failed; the message
    // would then stay pending, and the copy is taken back.
    struct stat st;
    if (status == B_OK && lstat(path.c_str(), &st) == 0 && unlink(path.c_str()) != 0) {
        status = status_from_errno(errno);
        unlink((folder + "/" + nameUsed.String()).c_str());
    }
    if (status != B_OK) {
        why = "cannot move it into " + folder + ": " + status_text(status);
        return status;
    }
    unmarked.Sync();
    if (movedTo)
        *movedTo = folder + "/" + nameUsed.String();
    return B_OK;
}
