#include "mailkit/chain/filing_stage.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "mailkit/chain/chain_paths.h"
#include "mailkit/email_message.h"
#include "mailkit/mail_file.h"
#include "mailkit/mail_file_name.h"
#include "platform/storage/attr_warning.h"
#include "platform/storage/directory.h"
#include "platform/storage/entry.h"
#include "platform/storage/fd_io.h"
#include "platform/storage/file.h"
#include "platform/storage/node.h"
#include "platform/storage/path_util.h"
#include "platform/storage/private_file.h"
#include "platform/support/termination_signals.h"

namespace {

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

// Hidden copies that killed filings left in `folder` go the first time this process copies a
// message into it: one read of the folder per folder and process. Only a copy makes such
// files, so a filing by link, the usual one, never reads the folder: a delivery into a folder
// of 100,000 messages would read all their names.
void RemoveStaleCopiesOnce(const std::string& folder) {
    remove_stale_private_files_once(folder, kFilingPrefix);
}

// Copies the file at `source` under a hidden name in `folder`, with its attributes and the
// mail attributes: a file that is complete before it gets its visible name. Synced unless
// `sync` is false (a deferred filing, whose commit syncs it).
status_t CopyToHidden(const std::string& source, const std::string& folder,
                      const MailFileInfo& info, bool sync, HiddenCopy* copy, std::string* reason) {
    RemoveStaleCopiesOnce(folder);
    copy->fd = create_private_file(folder + "/" + kFilingPrefix, &copy->path);
    if (copy->fd < 0) {
        status_t status = status_from_errno(errno);
        *reason = "cannot write in " + folder + ": " + status_text(status);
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
        if (sync && fsync(copy->fd) != 0)
            status = status_from_errno(errno);
    }
    if (status != B_OK) {
        unlink(copy->path.c_str());
        *reason = "cannot copy " + source + " into " + folder + ": " + status_text(status);
    }
    return status;
}

status_t SyncFd(int fd) {
    return fsync(fd) == 0 ? B_OK : status_from_errno(errno);
}

status_t SyncFolder(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return status_from_errno(errno);
    status_t status = SyncFd(fd);
    close(fd);
    return status;
}

std::string ParentOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the folder `dirPath` and its missing parents, each synced into the folder that holds
// it: a message filed there must not be lost with the folder's own name.
status_t MakeFolder(const std::string& dirPath, std::string* why) {
    std::vector<std::string> missing; // from the deepest up
    struct stat st;
    for (std::string path = dirPath;
         path != "/" && path != "." && stat(path.c_str(), &st) != 0 && errno == ENOENT;
         path = ParentOf(path))
        missing.push_back(path);
    status_t result = create_directory(dirPath.c_str(), 0700);
    if (result != B_OK) {
        *why = "cannot make the folder " + dirPath + ": " +
               (result == B_FILE_EXISTS ? std::string("a file of that name is in the way")
                                        : status_text(result));
        return result;
    }
    for (auto made = missing.rbegin(); made != missing.rend(); ++made) {
        if ((result = SyncFolder(ParentOf(*made))) != B_OK) {
            *why = "cannot sync the folder " + ParentOf(*made) + ": " + status_text(result);
            return result;
        }
    }
    return B_OK;
}

// One folder filed into, open for the life of the filer.
struct Folder {
    std::string path;
    BDirectory dir;
    dev_t device = 0;
};

} // namespace

// Files messages, keeping every folder it filed into open; in deferred mode it also keeps what
// the commit must do.
class MailFiler {
  public:
    struct Pending {
        std::string source; // to remove once durable; empty when already gone
        std::string filed;
        std::string name; // the new name in `folder`
        Folder* folder = nullptr;
    };

    // `headers`: the header message that Header Reader filled for it, or null to read the
    // header from the file.
    status_t File(const char* path, const char* folder, const char* status, const BMessage* headers,
                  std::string* filedPath, std::string* reason);
    std::vector<FilingStage::Committed> Commit();

    bool deferred = false;
    time_t undatedWhen = 0; // the date of a message whose header gives none, when not 0
    std::vector<Pending> pending;

  private:
    status_t FileUnderItsName(const std::string& source, const std::string& dirPath,
                              const char* status, const BMessage* headers, std::string* filedPath,
                              std::string& why);
    status_t OpenFolder(const std::string& path, Folder** folder, std::string* why);
    // The new name `name` in `folder` is durable: the old name `source` goes. When it cannot
    // (its folder refuses), the new name goes again, so that the message is never both filed
    // and left to be taken a second time: it stays where it was, and the filing fails.
    status_t RemoveSource(const std::string& source, Folder* folder, const std::string& name,
                          std::string* why);
    // The message at `source` has the new name `name` in `folder`. Deferred, it waits for
    // Commit; otherwise the folder is synced (the new name goes again when that fails), and
    // then the old name is removed.
    status_t Settle(const std::string& source, Folder* folder, const std::string& name,
                    std::string* filedPath, std::string* why);

    std::map<std::string, std::unique_ptr<Folder>> fFolders;
};

status_t MailFiler::OpenFolder(const std::string& path, Folder** folder, std::string* why) {
    auto found = fFolders.find(path);
    if (found != fFolders.end()) {
        *folder = found->second.get();
        return B_OK;
    }
    auto opened = std::make_unique<Folder>();
    opened->path = path;
    // Made only when it is missing: a folder that exists costs one open.
    status_t result = opened->dir.SetTo(path.c_str());
    if (result != B_OK) {
        if ((result = MakeFolder(path, why)) != B_OK)
            return result;
        if ((result = opened->dir.SetTo(path.c_str())) != B_OK) {
            *why = "cannot open the folder " + path + ": " + status_text(result);
            return result;
        }
    }
    struct stat st;
    if (fstat(opened->dir.FD(), &st) != 0) {
        result = status_from_errno(errno);
        *why = "cannot open the folder " + path + ": " + status_text(result);
        return result;
    }
    opened->device = st.st_dev;
    *folder = opened.get();
    fFolders[path] = std::move(opened);
    return B_OK;
}

status_t MailFiler::File(const char* path, const char* folderPath, const char* status,
                         const BMessage* headers, std::string* filedPath, std::string* reason) {
    std::string scratch;
    std::string& why = reason ? *reason : scratch;
    const std::string source = path ? path : "";
    // The mail attributes are written before the message has its name (onto a spool file or a
    // hidden copy): a warning about one names the file that the user will find.
    std::vector<AttributeWriteFailure> held;
    hold_attribute_warnings(&held);
    std::string filed;
    status_t result = FileUnderItsName(source, WithoutTrailingSlashes(folderPath ? folderPath : ""),
                                       status, headers, &filed, why);
    hold_attribute_warnings(nullptr);
    for (const AttributeWriteFailure& failure : held)
        report_attribute_write_failure(failure.name.c_str(),
                                       (result == B_OK ? filed : source).c_str(), failure.cause);
    if (result == B_OK && filedPath)
        *filedPath = filed;
    return result;
}

status_t MailFiler::FileUnderItsName(const std::string& source, const std::string& dirPath,
                                     const char* status, const BMessage* headers,
                                     std::string* filedPath, std::string& why) {
    Folder* folder = nullptr;
    status_t result = OpenFolder(dirPath, &folder, &why);
    if (result != B_OK)
        return result;
    BDirectory& dir = folder->dir;

    BFile message(source.c_str(), B_READ_ONLY);
    off_t size = 0;
    if ((result = message.InitCheck()) != B_OK || (result = message.GetSize(&size)) != B_OK) {
        why = "cannot read " + source + ": " + status_text(result);
        return result;
    }
    MailFileInfo info;
    {
        // Parsed only for the attributes, and let go at once: the header can be large.
        BEmailMessage email;
        if (headers != nullptr) {
            email.SetToHeaders(*headers);
        } else if ((result = email.SetToRFC822(&message, (size_t)size, false)) != B_OK) {
            why = "cannot read the header of " + source + ": " + status_text(result);
            return result;
        }
        ReadMailFileInfo(email, status ? status : "New", &info);
        if (info.when == 0)
            info.when = undatedWhen;
    }

    // The attributes go onto the file opened here, and only when it is the entry itself.
    struct stat opened, named;
    bool sameDevice = false;
    if (fstat(message.FD(), &opened) == 0 && lstat(source.c_str(), &named) == 0) {
        if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino ||
            !S_ISREG(named.st_mode)) {
            why = "cannot file " + source + ": not a regular file";
            return B_BAD_TYPE;
        }
        sameDevice = named.st_dev == folder->device;
    }
    // Across file systems the slow copy comes first, under a hidden name.
    HiddenCopy copy;
    if (!sameDevice &&
        (result = CopyToHidden(source, dirPath, info, !deferred, &copy, &why)) != B_OK)
        return result;

    // The message appears under its free name whole, or not at all; it is on disk under that
    // name before it leaves the old one, which it does in the same step as far as a signal
    // handler can see: the termination signals wait.
    const BString baseName = MakeMailFileName(info);
    BString nameUsed;
    if (sameDevice) {
        WriteMailAttributes(message, info);
        if (!deferred && (result = message.Sync()) != B_OK) {
            why = "cannot sync " + source + ": " + status_text(result);
            return result;
        }
        TerminationSignalHold hold;
        result = LinkMailFile(dir, baseName, source.c_str(), &nameUsed);
        std::string target = dirPath + "/" + nameUsed.String();
        if (result == B_OK)
            return Settle(source, folder, nameUsed.String(), filedPath, &why);
        if (IsNoHardLinkStatus(result)) {
            // No hard links here: the message is renamed into place.
            if ((result = MoveIntoMailFile(dir, baseName, source.c_str(), &nameUsed)) != B_OK) {
                why = "cannot file " + source + " as " + dirPath + "/" + nameUsed.String() + ": " +
                      status_text(result);
                return result;
            }
            target = dirPath + "/" + nameUsed.String();
            if (deferred)
                pending.push_back({"", target, nameUsed.String(), folder});
            else if ((result = dir.Sync()) != B_OK) {
                why = "filed as " + target + ", but cannot sync the folder: " + status_text(result);
                return result;
            }
            if (filedPath)
                *filedPath = target;
            return B_OK;
        }
        if (errno_from_status(result) != EXDEV) {
            why = "cannot file " + source + " as " + target + ": " + status_text(result);
            return result;
        }
        // One device number, yet no link (a bind mount): copy after all.
        if ((result = CopyToHidden(source, dirPath, info, !deferred, &copy, &why)) != B_OK)
            return result;
    }
    message.Unset();

    TerminationSignalHold hold;
    result = MoveIntoMailFile(dir, baseName, copy.path.c_str(), &nameUsed);
    std::string target = dirPath + "/" + nameUsed.String();
    if (result != B_OK) {
        unlink(copy.path.c_str());
        why = "cannot name " + target + ": " + status_text(result);
        return result;
    }
    return Settle(source, folder, nameUsed.String(), filedPath, &why);
}

status_t MailFiler::Settle(const std::string& source, Folder* folder, const std::string& name,
                           std::string* filedPath, std::string* why) {
    std::string target = folder->path + "/" + name;
    if (deferred) {
        pending.push_back({source, target, name, folder});
    } else {
        status_t result = folder->dir.Sync();
        if (result != B_OK) {
            unlinkat(folder->dir.FD(), name.c_str(), 0);
            *why = "cannot sync the folder " + folder->path + ": " + status_text(result);
            return result;
        }
        if ((result = RemoveSource(source, folder, name, why)) != B_OK)
            return result;
    }
    if (filedPath)
        *filedPath = target;
    return B_OK;
}

status_t MailFiler::RemoveSource(const std::string& source, Folder* folder, const std::string& name,
                                 std::string* why) {
    if (unlink(source.c_str()) == 0 || errno == ENOENT)
        return B_OK;
    status_t result = status_from_errno(errno);
    unlinkat(folder->dir.FD(), name.c_str(), 0);
    folder->dir.Sync(); // or a crash could bring the new name back beside the old one
    *why = "cannot remove " + source + ": " + status_text(result);
    return result;
}

std::vector<FilingStage::Committed> MailFiler::Commit() {
    // One sync per file system: the data, attributes and names of every filing on it.
    std::map<dev_t, status_t> synced;
    for (const Pending& filing : pending) {
        if (synced.count(filing.folder->device) == 0) {
            int fd = filing.folder->dir.FD();
            synced[filing.folder->device] = syncfs(fd) == 0 ? B_OK : status_from_errno(errno);
        }
    }
    std::vector<FilingStage::Committed> done;
    done.reserve(pending.size());
    for (const Pending& filing : pending) {
        FilingStage::Committed result;
        result.source = filing.source.empty() ? filing.filed : filing.source;
        result.filed = filing.filed;
        result.status = synced[filing.folder->device];
        if (result.status != B_OK) {
            result.reason =
                "cannot sync the folder " + filing.folder->path + ": " + status_text(result.status);
            if (!filing.source.empty())
                unlinkat(filing.folder->dir.FD(), filing.name.c_str(), 0);
        } else if (!filing.source.empty()) {
            result.status = RemoveSource(filing.source, filing.folder, filing.name, &result.reason);
        }
        done.push_back(std::move(result));
    }
    pending.clear();
    return done;
}

status_t FileMailMessage(const char* path, const char* folder, const char* status,
                         std::string* filedPath, std::string* reason, time_t undatedWhen) {
    MailFiler filer;
    filer.undatedWhen = undatedWhen;
    return filer.File(path, folder, status, nullptr, filedPath, reason);
}

FilingStage::FilingStage() : fFiler(std::make_unique<MailFiler>()) {}

FilingStage::~FilingStage() = default;

void FilingStage::SetDeferred(bool deferred) {
    fFiler->deferred = deferred;
}

std::vector<FilingStage::Committed> FilingStage::Commit() {
    return fFiler->Commit();
}

status_t FilingPlace(const ChainMessage& message, std::string* folder, std::string* status,
                     std::string* reason) {
    folder->clear();
    const char* destination = message.headers.FindString("DESTINATION", 0);
    if (destination != nullptr && destination[0] != '\0')
        *folder = ExpandMailPath(destination);
    else if (message.folder.Path() != nullptr)
        *folder = message.folder.Path();
    if (folder->empty()) {
        if (reason)
            *reason = "no folder to file the message into";
        return B_BAD_VALUE;
    }
    const char* text = message.headers.FindString("STATUS", 0);
    *status = text != nullptr && text[0] != '\0' ? text : "New";
    return B_OK;
}

status_t FilingStage::Process(ChainMessage& message, std::string* reason, std::string* where) {
    std::string folder, status;
    status_t placed = FilingPlace(message, &folder, &status, reason);
    if (placed != B_OK)
        return placed;

    // The header that Header Reader parsed (it adds "MAIL:header_length") is not parsed again.
    const BMessage* parsed = nullptr;
    type_code type;
    if (message.headers.GetInfo("MAIL:header_length", &type) == B_OK)
        parsed = &message.headers;
    std::string filed;
    status_t result = fFiler->File(message.entry.PathName(), folder.c_str(), status.c_str(), parsed,
                                   &filed, reason);
    if (result != B_OK)
        return result;
    message.entry.SetTo(filed.c_str());
    if (where)
        *where = filed;
    return B_OK;
}
