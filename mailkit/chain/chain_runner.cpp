#include "mailkit/chain/chain_runner.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "mailkit/chain/chain_paths.h"
#include "platform/storage/attr_warning.h"
#include "platform/storage/directory.h"
#include "platform/storage/fd_io.h"
#include "platform/storage/file.h"
#include "platform/storage/private_file.h"
#include "platform/support/printable_text.h"

namespace {

// A stage's answer (or the host stage's code) in words, with the code.
std::string StatusWords(status_t status) {
    char code[32];
    snprintf(code, sizeof code, " (0x%08x)", (uint32)status);
    return std::string(answer_text(status)) + code;
}

// A file of its own in `dir` for an outbound message's placeholder entry; `fd` holds its lock
// until it is closed, after the file is removed. Placeholders of killed runs go.
status_t MakePlaceholder(const std::string& dir, std::string* path, int* fd) {
    status_t status = create_directory(dir.c_str(), 0700);
    if (status != B_OK)
        return status;
    *fd = create_private_file(dir + "/.outbound-", path);
    if (*fd < 0)
        return status_from_errno(errno);
    remove_stale_private_files_once(dir, ".outbound-");
    return B_OK;
}

} // namespace

HostStage::~HostStage() = default;

ChainRunner::ChainRunner(const ChainConfig& config)
    : fConfig(config), fChain(config.id, config.name.c_str()) {
    fOutput = [](const std::string& text) {
        // One line per text, whatever line breaks it holds.
        std::string line = text;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        for (char& c : line) {
            if (c == '\n' || c == '\r')
                c = ' ';
        }
        fprintf(stdout, "%s\n", PrintableText(line).c_str());
        fflush(stdout);
    };
}

ChainRunner::~ChainRunner() {
    // Callbacks run while their stages exist; then the stages go, then their settings, and
    // only then the code of the modules that made them.
    EndRun();
    CallAndFree(fMessageCallbacks, B_CANCELED);
    DeleteStages();
    fHostStage.reset();
    fModules.clear();
}

void ChainRunner::DeleteStages() {
    for (auto stage = fStages.rbegin(); stage != fStages.rend(); ++stage) {
        delete stage->filter;
        stage->filter = nullptr;
    }
    fStages.clear();
}

status_t ChainRunner::Init(std::string* error) {
    std::vector<std::string> searchPath = AddonSearchPath(fConfig.addonPath);
    for (size_t i = 0; i < fConfig.stages.size(); i++) {
        const ChainStageConfig& config = fConfig.stages[i];
        std::string why;
        // Stages of one add-on share its module: it is found and loaded once.
        AddonModule* module = nullptr;
        for (const std::unique_ptr<AddonModule>& loaded : fModules) {
            if (loaded->Name() == config.addon)
                module = loaded.get();
        }
        if (module == nullptr) {
            auto loading = std::make_unique<AddonModule>();
            status_t status = loading->Load(config.addon.c_str(), searchPath, &why);
            if (status != B_OK) {
                if (error)
                    *error = "chain \"" + fConfig.name + "\", stage " + std::to_string(i + 1) +
                             ": " + why;
                return status;
            }
            module = loading.get();
            fModules.push_back(std::move(loading));
        }
        status_t status =
            AddStage(config.addon, module->InstantiateFilter(), config.settings, &why);
        if (status != B_OK) {
            if (error)
                *error = "chain \"" + fConfig.name + "\", stage " + std::to_string(i + 1) + " (" +
                         module->Path() + "): " + why;
            return status;
        }
    }
    return B_OK;
}

status_t ChainRunner::AddStage(const std::string& name, const StageFactory& factory,
                               const BMessage& settings, std::string* error) {
    Stage stage;
    stage.name = name;
    stage.settings = std::make_unique<BMessage>(settings);
    // An add-on's failure to construct its stage reaches the host as an exception.
    std::string failure;
    try {
        stage.filter = factory ? factory(stage.settings.get(), this) : nullptr;
    } catch (const std::bad_alloc&) {
        failure = status_text(B_NO_MEMORY);
    } catch (const std::exception& exception) {
        failure = exception.what();
    } catch (...) {
        failure = "unknown failure";
    }
    if (stage.filter == nullptr) {
        if (error)
            *error =
                "add-on \"" + name + "\" made no stage" + (failure.empty() ? "" : ": " + failure);
        return B_ERROR;
    }
    BString message;
    status_t status = stage.filter->InitCheck(&message);
    if (status != B_OK) {
        if (error)
            *error = "add-on \"" + name + "\" cannot start: " +
                     (message.Length() > 0 ? std::string(message.String()) : StatusWords(status));
        delete stage.filter;
        return status;
    }
    fStages.push_back(std::move(stage));
    return B_OK;
}

void ChainRunner::SetHostStage(std::unique_ptr<HostStage> stage) {
    fHostStage = std::move(stage);
}

void ChainRunner::SetOutput(std::function<void(const std::string&)> output) {
    fOutput = std::move(output);
}

MessageResult ChainRunner::ProcessFile(const char* path) {
    ChainMessage message;
    message.uid = path ? path : "";
    message.entry.SetTo(message.uid.c_str());
    BPath inbox(ExpandMailPath(fConfig.inbox).c_str());
    message.folder = inbox;
    auto* file = new BFile(message.uid.c_str(), B_READ_WRITE);
    message.io = file;
    status_t opened = file->InitCheck();
    std::string why = status_text(opened);
    // Only a regular file that is the entry itself: never the target of a symbolic link.
    struct stat fileStat, entryStat;
    if (opened == B_OK &&
        (fstat(file->FD(), &fileStat) != 0 || !S_ISREG(fileStat.st_mode) ||
         lstat(message.uid.c_str(), &entryStat) != 0 || fileStat.st_dev != entryStat.st_dev ||
         fileStat.st_ino != entryStat.st_ino)) {
        opened = B_BAD_TYPE;
        why = "not a regular file";
    }
    if (opened != B_OK) {
        MessageResult result;
        result.status = opened;
        result.reason = message.uid + ": " + why;
        result.where = message.uid;
        if (fRunResult == B_OK)
            fRunResult = result.status;
        return result;
    }
    return Process(message);
}

MessageResult ChainRunner::ProcessQueued(const char* queuedPath) {
    ChainMessage message;
    message.uid = queuedPath ? queuedPath : "";
    message.folder.SetTo(ExpandMailPath(fConfig.queue).c_str());
    std::string placeholder;
    int placeholderLock = -1;
    status_t status = MakePlaceholder(ChainSpoolDir(fConfig), &placeholder, &placeholderLock);
    if (status != B_OK) {
        MessageResult result;
        result.status = status;
        result.reason =
            "cannot make a placeholder in " + ChainSpoolDir(fConfig) + ": " + status_text(status);
        result.where = message.uid;
        if (fRunResult == B_OK)
            fRunResult = status;
        return result;
    }
    message.entry.SetTo(placeholder.c_str());
    message.io = new BFile(placeholder.c_str(), B_READ_WRITE);
    MessageResult result = Process(message);
    // The producer removes the placeholder; one that it left is not the user's.
    unlink(placeholder.c_str());
    close(placeholderLock);
    return result;
}

MessageResult ChainRunner::Process(ChainMessage& message) {
    MessageResult result;
    result.status = B_OK;
    // Callbacks registered before this message (outside any road) are not its own.
    CallbackList earlier;
    earlier.swap(fMessageCallbacks);

    for (Stage& stage : fStages) {
        if (message.io == nullptr) {
            result.status = B_BAD_VALUE;
            result.stage = stage.name;
            result.reason = "no message stream reached \"" + stage.name + "\"";
            break;
        }
        // Every stage reads the message from its first byte.
        message.io->Seek(0, SEEK_SET);
        BPositionIO* before = message.io;
        status_t status = CallStage(stage, message);
        // A stage that replaced the stream handed the new one over; the old one is ours.
        if (message.io != before)
            delete before;
        if (status == B_OK)
            continue;
        result.status = status;
        result.stage = stage.name;
        if (status != B_MAIL_DELETE_MESSAGE)
            result.reason = "\"" + stage.name + "\" answered " + StatusWords(status);
        break;
    }

    // Callbacks that still mark a message this runner deleted lose nothing by failing.
    std::optional<RemovedFileScope> removedFile;
    if (result.status == B_MAIL_DELETE_MESSAGE) {
        std::string path = message.entry.PathName();
        status_t removed = message.entry.Exists() ? message.entry.Remove() : B_OK;
        if (removed == B_OK) {
            result.outcome = MessageOutcome::kDeleted;
            removedFile.emplace(path.c_str());
        } else {
            result.status = removed;
            result.reason = "\"" + result.stage + "\" asked to delete it, but " +
                            message.entry.PathName() +
                            " cannot be removed: " + status_text(removed);
            result.where = message.entry.PathName();
        }
    } else if (result.status == B_OK) {
        std::string reason, where;
        status_t status = fHostStage ? fHostStage->Process(message, &reason, &where) : B_OK;
        if (status == B_OK) {
            result.outcome = MessageOutcome::kDone;
            result.where = fHostStage ? where : message.entry.PathName();
        } else {
            result.status = status;
            result.stage = fHostStage->Name();
            result.reason = reason.empty() ? StatusWords(status) : reason;
            result.where = where.empty() ? message.entry.PathName() : where;
        }
    } else {
        result.where = message.entry.PathName();
    }
    if (result.outcome == MessageOutcome::kFailed && fRunResult == B_OK)
        fRunResult = result.status;

    // The header message is the result's now: moved, since a field may be as large as the
    // message.
    result.headers = std::move(message.headers);

    // The message has left the chain: its stream closes, then its callbacks hear the result.
    delete message.io;
    message.io = nullptr;
    if (fHoldMessageCallbacks && result.outcome == MessageOutcome::kDone) {
        result.held = fNextHeld++;
        fHeldCallbacks[result.held].swap(fMessageCallbacks);
    } else {
        CallAndFree(fMessageCallbacks, result.status);
    }
    fMessageCallbacks.swap(earlier);
    return result;
}

void ChainRunner::SettleMessage(uint64 held, status_t result) {
    auto found = fHeldCallbacks.find(held);
    if (found == fHeldCallbacks.end())
        return;
    CallbackList callbacks;
    callbacks.swap(found->second);
    fHeldCallbacks.erase(found);
    if (result != B_OK && fRunResult == B_OK)
        fRunResult = result;
    CallAndFree(callbacks, result);
}

status_t ChainRunner::CallStage(Stage& stage, ChainMessage& message) {
    // A failure that escapes a stage stops this message only; the message stays on disk.
    try {
        return stage.filter->ProcessMailMessage(&message.io, &message.entry, &message.headers,
                                                &message.folder, message.uid.c_str());
    } catch (const std::bad_alloc&) {
        return B_NO_MEMORY;
    } catch (...) {
        return B_ERROR;
    }
}

void ChainRunner::EndRun() {
    while (!fHeldCallbacks.empty())
        SettleMessage(fHeldCallbacks.begin()->first, B_CANCELED);
    status_t result = fRunResult;
    // Whatever a callback registers while the run ends is called in this same ending.
    while (!fProcessCallbacks.empty() || !fMessageCallbacks.empty()) {
        CallAndFree(fMessageCallbacks, result);
        CallAndFree(fProcessCallbacks, result);
    }
    fRunResult = B_OK;
}

void ChainRunner::CallAndFree(CallbackList& list, status_t result) {
    while (!list.empty()) {
        CallbackList pending;
        pending.swap(list);
        for (BMailChainCallback* callback : pending) {
            callback->Callback(result);
            delete callback;
        }
    }
}

void ChainRunner::RegisterProcessCallback(BMailChainCallback* callback) {
    if (callback != nullptr)
        fProcessCallbacks.push_back(callback);
}

void ChainRunner::RegisterMessageCallback(BMailChainCallback* callback) {
    if (callback != nullptr)
        fMessageCallbacks.push_back(callback);
}

void ChainRunner::ShowMessage(const char* text) {
    if (fOutput)
        fOutput(text != nullptr ? text : "");
}
