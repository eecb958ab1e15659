#include "mailkit/chain/filing_stage.h"

#include <cerrno>
#include <memory>
#include <sys/stat.h>
#include <vector>

#include "mailkit/chain/chain_paths.h"
#include "mailkit/email_message.h"
#include "mailkit/mail_file.h"
#include "mailkit/mail_file_name.h"
#include "platform/storage/attr_warning.h"
#include "platform/storage/file.h"
#include "platform/storage/path_util.h"

namespace {

// The hidden copy of a message filed across file systems, until it has its name.
const char kFilingPrefix[] = ".filing-";

} // namespace

// Files messages through one deposit, which keeps every folder filed into open and, deferred,
// what the commit must do.
class MailFiler {
  public:
    explicit MailFiler(DepositSync sync) : fDeposit(sync) {}

    // `headers`: the header message that Header Reader filled for it, or null to read the
    // header from the file.
    status_t File(const char* path, const char* folder, const char* status, const BMessage* headers,
                  std::string* filedPath, std::string* reason);
    std::vector<MailDeposit::Committed> Commit() { return fDeposit.Commit(); }

  private:
    status_t FileUnderItsName(const std::string& source, const std::string& dirPath,
                              const char* status, const BMessage* headers, std::string* filedPath,
                              std::string& why);

    MailDeposit fDeposit;
};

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
    DepositFolder* folder = nullptr;
    status_t result = fDeposit.OpenFolder(dirPath, &folder, &why);
    if (result != B_OK)
        return result;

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
    const BString baseName = MakeMailFileName(info);
    BString nameUsed;
    if (sameDevice) {
        WriteMailAttributes(message, info);
        result = fDeposit.DepositLink(message, source, *folder, baseName, &nameUsed, &why);
        if (errno_from_status(result) != EXDEV) {
            if (result == B_OK)
                *filedPath = folder->PathOf(nameUsed);
            return result;
        }
        // One device number, yet no link (a bind mount): copy after all.
    }
    message.Unset();

    // Across file systems the message is copied under a hidden name first.
    DepositFile copy;
    if ((result = copy.OpenHidden(*folder, kFilingPrefix)) != B_OK) {
        why = "cannot write in " + dirPath + ": " + status_text(result);
        return result;
    }
    if ((result = copy.CopyFrom(source)) != B_OK) {
        why = "cannot copy " + source + " into " + dirPath + ": " + status_text(result);
        return result;
    }
    WriteMailAttributes(copy.File(), info);
    if ((result = fDeposit.Deposit(copy, *folder, baseName, source, &nameUsed, &why)) == B_OK)
        *filedPath = folder->PathOf(nameUsed);
    return result;
}

status_t FileMailMessage(const char* path, const char* folder, const char* status,
                         std::string* filedPath, std::string* reason) {
    MailFiler filer(DepositSync::kEach);
    return filer.File(path, folder, status, nullptr, filedPath, reason);
}

FilingStage::FilingStage() : fFiler(std::make_unique<MailFiler>(DepositSync::kEach)) {}

FilingStage::~FilingStage() = default;

void FilingStage::SetDeferred(bool deferred) {
    fFiler = std::make_unique<MailFiler>(deferred ? DepositSync::kDeferred : DepositSync::kEach);
}

std::vector<FilingStage::Committed> FilingStage::Commit() {
    return fFiler->Commit();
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

    // The header that Header Reader parsed (it adds "MAIL:header_length") is not parsed again.
    const BMessage* parsed = nullptr;
    type_code type;
    if (message.headers.GetInfo("MAIL:header_length", &type) == B_OK)
        parsed = &message.headers;
    std::string filed;
    status_t result =
        fFiler->File(message.entry.PathName(), folder.c_str(), status, parsed, &filed, reason);
    if (result != B_OK)
        return result;
    message.entry.SetTo(filed.c_str());
    if (where)
        *where = filed;
    return B_OK;
}
