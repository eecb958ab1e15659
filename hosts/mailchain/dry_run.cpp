/*
 * Runs a message through the chain's stages on a spooled copy and prints what each stage changed
 * and how the message would end. DryRun::Start wires a ChainRunner to a last stage that only
 * computes a folder and name, to a callback collecting shown texts, and to Observe. Run fills the
 * copy, saves its state in fHeaders and fAttributes and starts the runner; Observe compares that
 * state with what a stage left, prints a line and moves the state on. The functions at the end
 * turn verdicts into exit statuses.
 */
#include "hosts/mailchain/dry_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "hosts/mailchain/command.h"
#include "mailkit/chain/addon_loader.h"
#include "mailkit/chain/chain_paths.h"
#include "mailkit/chain/delivery_log.h"
#include "mailkit/chain/filing_stage.h"
#include "mailkit/chain/spool.h"
#include "mailkit/chain/stage_summary.h"
#include "mailkit/email_message.h"
#include "mailkit/mail_file.h"
#include "mailkit/mail_file_name.h"
#include "mailkit/mail_status.h"
#include "mailkit/mail_util.h"
#include "platform/storage/directory.h"
#include "platform/storage/file.h"
#include "platform/storage/node.h"
#include "platform/support/printable_text.h"

namespace {

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Whether the filing could write into `folder`: it, or the nearest folder above it that exists
// (the filing makes the rest), must be a folder that may be written. B_OK, or the failure with
// `why` set.
status_t CheckWritable(const std::string& folder, std::string* why) {
    std::string path = folder;
    struct stat st;
    // With only /home/u/mail there, /home/u/mail/a/b fails twice with ENOENT and the climb stops
    // at /home/u/mail.
    while (stat(path.c_str(), &st) != 0) {
        // The parent of "/" is "/" again and that of a relative name such as "a" is empty, so both
        // must end the climb. An error other than ENOENT is itself the answer.
        if (errno != ENOENT || path == "/" || path.empty()) {
            status_t status = status_from_errno(errno);
            *why = "cannot make the folder " + folder + ": " + status_text(status);
            return status;
        }
        path = std::filesystem::path(path).parent_path().string();
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = "cannot make the folder " + folder + ": " +
               (path == folder ? std::string("a file of that name is in the way")
                               : std::string(status_text(status_from_errno(ENOTDIR))));
        return path == folder ? B_FILE_EXISTS : status_from_errno(ENOTDIR);
    }
    if (access(path.c_str(), W_OK | X_OK) != 0) {
        status_t status = status_from_errno(errno);
        *why = "cannot write in " + path + ": " + status_text(status);
        return status;
    }
    return B_OK;
}

// A field's values in `a` and `b` are the same (type, count, bytes).
bool SameField(const BMessage& a, const BMessage& b, const char* name) {
    type_code typeA = 0, typeB = 0;
    int32 countA = 0, countB = 0;
    // With types and counts equal, one index serves both sides below; a field missing on either
    // side counts as different.
    if (a.GetInfo(name, &typeA, &countA) != B_OK || b.GetInfo(name, &typeB, &countB) != B_OK ||
        typeA != typeB || countA != countB)
        return false;
    for (int32 i = 0; i < countA; i++) {
        const void* dataA = nullptr;
        const void* dataB = nullptr;
        ssize_t sizeA = 0, sizeB = 0;
        if (a.FindData(name, typeA, i, &dataA, &sizeA) != B_OK ||
            b.FindData(name, typeB, i, &dataB, &sizeB) != B_OK || sizeA != sizeB ||
            memcmp(dataA, dataB, (size_t)sizeA) != 0)
            return false;
    }
    return true;
}

bool HasField(const BMessage& message, const char* name) {
    type_code type;
    return message.GetInfo(name, &type) == B_OK;
}

// An attribute's value as the report shows it.
std::string ValueText(const BMessage& attributes, const char* name, type_code type) {
    if (type == B_STRING_TYPE)
        return Quoted(attributes.FindString(name, 0) ? attributes.FindString(name, 0) : "");
    int32 number = 0;
    if (type == B_INT32_TYPE && attributes.FindInt32(name, &number) == B_OK)
        return std::to_string(number);
    const void* data = nullptr;
    ssize_t size = 0;
    attributes.FindData(name, type, 0, &data, &size);
    return std::to_string(size) + " bytes";
}

std::string AnswerWords(status_t status) {
    char code[32];
    snprintf(code, sizeof code, " (0x%08x)", (uint32)status);
    return std::string(answer_text(status)) + code;
}

void PrintLine(const std::string& line) {
    fprintf(stdout, "%s\n", PrintableText(line).c_str());
    fflush(stdout);
}

} // namespace

// The dry run's last stage: where the filing stage would file the message, and under which
// name, without touching it.
class WouldFileStage : public HostStage {
  public:
    const char* Name() const override { return "filing"; }
    status_t Process(ChainMessage& message, std::string* reason, std::string* where) override {
        std::string folder;
        // FilingPlace also sets the member `status`, which the name below is built from and which
        // DryRun::Run prints once the message is done.
        status_t result = FilingPlace(message, &folder, &status, reason);
        if (result != B_OK || (result = CheckWritable(folder, reason)) != B_OK)
            return result;
        BEmailMessage email;
        type_code type;
        // Header fields that an earlier stage left in the message are reused; without the length
        // field the header is parsed from the file itself.
        if (message.headers.GetInfo("MAIL:header_length", &type) == B_OK) {
            email.SetToHeaders(message.headers);
        } else {
            BFile file(message.entry.PathName(), B_READ_ONLY);
            off_t size = 0;
            if ((result = file.InitCheck()) != B_OK || (result = file.GetSize(&size)) != B_OK ||
                (result = email.SetToRFC822(&file, (size_t)size, false)) != B_OK) {
                *reason =
                    "cannot read the header of the message: " + std::string(status_text(result));
                return result;
            }
        }
        MailFileInfo info;
        ReadMailFileInfo(email, status.c_str(), &info);
        const BString base = MakeMailFileName(info);
        BDirectory dir(folder.c_str());
        // CheckWritable also passes a folder that does not exist yet; no name can clash there, so
        // the base name stands.
        const BString name = dir.InitCheck() == B_OK ? FreeMailFileName(dir, base) : base;
        *where = folder + "/" + name.String();
        return B_OK;
    }

    std::string status; // of the message placed last
};

std::unique_ptr<DryRun> DryRun::Start(const ChainConfig& config, std::string* error) {
    std::unique_ptr<DryRun> dry(new DryRun);
    dry->fSpoolDir = ChainSpoolDir(config);
    dry->fRunner = std::make_unique<ChainRunner>(config);
    if (dry->fRunner->Init(error) != B_OK)
        return nullptr;
    auto stage = std::make_unique<WouldFileStage>();
    dry->fWouldFile = stage.get();
    dry->fRunner->SetHostStage(std::move(stage));
    // A message that reaches the end was not filed: its callbacks hear so.
    dry->fRunner->SetHoldMessageCallbacks(true);
    // The callbacks hold the object's address, not `dry`, which is moved out to the caller; the
    // object itself stays where it is on the heap.
    DryRun* self = dry.get();
    dry->fRunner->SetOutput([self](const std::string& text) { self->fShown.push_back(text); });
    dry->fRunner->SetStageObserver(
        [self](int32 index, const std::string& addon, status_t answer,
               const ChainMessage& message) { self->Observe(index, addon, answer, message); });
    const std::vector<std::string> searchPath = AddonSearchPath(config.addonPath);
    for (const ChainStageConfig& stage : config.stages) {
        StageSummary summary = SummarizeStage(stage, searchPath);
        // A stage without a summary still gets an entry, so that positions here match the stage
        // index that Observe receives.
        dry->fSummaries.push_back(summary.hasText ? summary.text : "");
    }
    return dry;
}

DryRun::~DryRun() = default;

// Called by the runner with a stage's answer. It compares the header message and the copy's
// attributes with those saved before the stage, and joins the differences into a line such as "
// 2. NAME (summary): move to /m/offers; add 1 header field".
void DryRun::Observe(int32 index, const std::string& addon, status_t answer,
                     const ChainMessage& message) {
    std::vector<std::string> actions;
    // Gives a field's present value only when the stage set or altered it; an unchanged or removed
    // field gives null and no action.
    auto changed = [&](const char* field) -> const char* {
        const char* now = message.headers.FindString(field, 0);
        const char* before = fHeaders.FindString(field, 0);
        return now != nullptr && (before == nullptr || strcmp(now, before) != 0) ? now : nullptr;
    };
    if (const char* destination = changed("DESTINATION"))
        actions.push_back(destination[0] == '\0' ? "file into the chain's inbox"
                                                 : "move to " + ExpandMailPath(destination));
    if (const char* status = changed("STATUS"))
        actions.push_back("set the status to " + Quoted(status));
    int32 added = 0;
    char* name = nullptr;
    type_code type = 0;
    int32 count = 0;
    // Only names that were absent before are counted: a field that merely got another value adds
    // nothing to the number.
    for (int32 i = 0; message.headers.GetInfo(B_ANY_TYPE, i, &name, &type, &count) == B_OK; i++) {
        if (strcmp(name, "DESTINATION") != 0 && strcmp(name, "STATUS") != 0 &&
            !HasField(fHeaders, name))
            added++;
    }
    if (added > 0)
        actions.push_back("add " + std::to_string(added) +
                          (added == 1 ? " header field" : " header fields"));

    BMessage attributes;
    BNode node(&message.entry);
    if (node.InitCheck() == B_OK)
        node >> attributes;
    // Finds new and altered attributes, as SameField is false for one that fAttributes lacks; the
    // next loop finds those gone.
    for (int32 i = 0; attributes.GetInfo(B_ANY_TYPE, i, &name, &type, &count) == B_OK; i++) {
        if (!SameField(attributes, fAttributes, name))
            actions.push_back("set " + std::string(name) + " to " +
                              ValueText(attributes, name, type));
    }
    for (int32 i = 0; fAttributes.GetInfo(B_ANY_TYPE, i, &name, &type, &count) == B_OK; i++) {
        if (!HasField(attributes, name))
            actions.push_back("remove " + std::string(name));
    }
    for (const std::string& text : fShown)
        actions.push_back("show " + Quoted(text));
    if (answer == B_MAIL_DELETE_MESSAGE)
        actions.push_back("delete the message");
    else if (answer != B_OK)
        actions.push_back("stop the message: answered " + AnswerWords(answer));

    // The index counts from 0 and is printed from 1; one past the configured stages has no
    // summary.
    std::string line = "  " + std::to_string(index + 1) + ". " + addon;
    if ((size_t)index < fSummaries.size() && !fSummaries[(size_t)index].empty())
        line += " (" + fSummaries[(size_t)index] + ")";
    line += ": ";
    if (actions.empty())
        line += "no action";
    for (size_t i = 0; i < actions.size(); i++)
        line += (i > 0 ? "; " : "") + actions[i];
    PrintLine(line);

    // What this stage left becomes the starting point for the next, so a change is reported only
    // once.
    fHeaders = message.headers;
    fAttributes = std::move(attributes);
    fShown.clear();
}

DryRunVerdict DryRun::Run(int fd, const std::string& label, bool refuseEmpty) {
    DryRunVerdict verdict;
    SpoolFile copy;
    // The verdict starts as kFailed, so the early returns below report a failure without setting
    // the outcome.
    if (CreateSpoolFile(fSpoolDir, &copy, &verdict.reason) != B_OK) {
        PrintError(label + ": would not be filed: " + verdict.reason);
        return verdict;
    }
    // Declared only after the copy exists, so that from here on every return from Run removes and
    // closes it.
    struct Removal {
        SpoolFile& file;
        ~Removal() {
            unlink(file.path.c_str());
            close(file.fd);
        }
    } removal{copy};
    std::string error;
    status_t filled = FillSpoolFile(fd, copy, &error);
    // B_BAD_DATA stands for an empty input. Without `refuseEmpty` the chain runs on the empty
    // copy; with it the reason is left for DeliverDryRun to print.
    if (filled != B_OK && (filled != B_BAD_DATA || refuseEmpty)) {
        verdict.empty = filled == B_BAD_DATA;
        verdict.reason = error;
        if (!verdict.empty)
            PrintError(label + ": would not be filed: " + error);
        return verdict;
    }

    DeliveryFacts facts = ReadDeliveryFacts(BMessage(), copy.path);
    if (fReported++ > 0)
        PrintLine("");
    std::string head = label + ":";
    if (!facts.subject.empty())
        head += " subject " + Quoted(facts.subject) + ",";
    if (!facts.from.empty())
        head += " from " + facts.from + ",";
    if (!facts.messageId.empty())
        head += " message-id " + facts.messageId + ",";
    // Drops the trailing mark, whichever part came last: "a:" becomes "a", and `a: subject "Hi",`
    // loses its comma.
    head.pop_back();
    PrintLine(head);

    // The state before the first stage: no header fields, and the attributes the copy already has,
    // which are then not credited to that stage.
    fHeaders.MakeEmpty();
    fAttributes.MakeEmpty();
    BNode node(copy.path.c_str());
    if (node.InitCheck() == B_OK)
        node >> fAttributes;
    // Texts shown after the previous message's last stage, for instance while it was settled,
    // would otherwise be put down to this message's first stage.
    fShown.clear();
    MessageResult result = fRunner->ProcessFile(copy.path.c_str());
    // The held callbacks are settled while the copy still exists, since `removal` acts only on
    // return.
    if (result.held != 0)
        fRunner->SettleMessage(result.held, B_CANCELED);
    verdict.outcome = result.outcome;
    switch (result.outcome) {
    case MessageOutcome::kDone:
        PrintLine("  would be filed as " + result.where + " with the status " +
                  Quoted(fWouldFile->status));
        break;
    case MessageOutcome::kDeleted:
        PrintLine("  would be deleted by " + Quoted(result.stage));
        break;
    case MessageOutcome::kFailed:
        verdict.reason = result.reason;
        PrintLine("  would not be filed: " + result.reason);
        break;
    }
    return verdict;
}

int DeliverDryRun(const ChainConfig& config) {
    std::string error;
    std::unique_ptr<DryRun> dry = DryRun::Start(config, &error);
    if (!dry) {
        PrintError("message would not be filed: " + error);
        return kExitTempFail;
    }
    DryRunVerdict verdict = dry->Run(STDIN_FILENO, "standard input", true);
    // Tested first, because an empty input also leaves the outcome at kFailed and would otherwise
    // end as kExitTempFail.
    if (verdict.empty) {
        PrintError(verdict.reason);
        return kExitDataErr;
    }
    return verdict.outcome == MessageOutcome::kFailed ? kExitTempFail : kExitOK;
}

int RunDryRun(const ChainConfig& config, const std::function<bool(std::string* file)>& next,
              int failures) {
    std::string error;
    std::unique_ptr<DryRun> dry = DryRun::Start(config, &error);
    if (!dry) {
        PrintError(error);
        return kExitConfig;
    }
    std::string file;
    while (next(&file)) {
        // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, O_NOCTTY keeps a
        // terminal from becoming the controlling one, and O_NOFOLLOW makes a link fail with ELOOP.
        int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat st;
        if (fd < 0) {
            if (errno == ELOOP) {
                PrintError(file + ": skipped, a symbolic link");
            } else if (errno != ENOENT) { // gone: another process's to file
                PrintError(file + ": would not be filed: " + strerror(errno));
                failures++;
            }
            continue;
        }
        // Asked of the open descriptor, so the answer holds for the very file that Run reads. A
        // skipped entry is not a failure.
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            PrintError(file + ": skipped, not a regular file");
            close(fd);
            continue;
        }
        DryRunVerdict verdict = dry->Run(fd, file, false);
        close(fd);
        if (verdict.outcome == MessageOutcome::kFailed)
            failures++;
    }
    // The count includes what the caller passed in: 2 before and none here still gives
    // kExitSomeFailed.
    return failures == 0 ? kExitOK : kExitSomeFailed;
}
