// mailchain send CHAIN: one run of an outbound chain over every pending file of its queue,
// each handed at the end to the chain's send command.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "hosts/mailchain/command.h"
#include "hosts/mailchain/host_chain.h"
#include "mailkit/chain/chain_paths.h"
#include "mailkit/chain/chain_store.h"
#include "mailkit/chain/delivery_log.h"
#include "mailkit/chain/outbound_queue.h"
#include "mailkit/chain/send_stage.h"
#include "mailkit/query/index_batch.h"
#include "platform/storage/path_util.h"
#include "platform/support/printable_text.h"

namespace {

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JoinWords(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

// Holds the queue folder for one send at a time, so that no message is offered twice.
class QueueLock {
  public:
    ~QueueLock() {
        if (fFd >= 0)
            close(fFd); // releases the lock
    }
    // B_OK when held or when the folder does not exist (then nothing is queued);
    // B_BUSY when another send holds it.
    status_t Take(const std::string& dir) {
        fFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fFd < 0)
            return errno == ENOENT ? B_OK : status_from_errno(errno);
        while (flock(fFd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR)
                continue;
            return errno == EWOULDBLOCK ? B_BUSY : status_from_errno(errno);
        }
        return B_OK;
    }

  private:
    int fFd = -1;
};

// A sent message whose "Sent" mark did not take would be pending still, and sent again by
// every later send: it leaves the pending set. False when it can be neither marked nor moved.
bool SetAsideIfUnmarked(const std::string& queue, const std::string& file,
                        const std::string& name) {
    if (!IsPendingMessage(file))
        return true;
    std::string movedTo, error;
    if (SetAsideUnmarked(queue, file, &movedTo, &error) != B_OK) {
        print_error(name + " was sent but can be neither marked \"Sent\" nor set aside (" + error +
                    "); the next send mails it again");
        return false;
    }
    print_error(name + " was sent but cannot be marked \"Sent\"; moved to " + movedTo +
                " so that it is not sent again");
    return true;
}

// The sent message, marked "Sent", leaves the queue for the chain's Sent folder; `where` gets
// its new path. One that cannot be moved stays in the queue, marked, and is never sent again.
void MoveSent(const std::string& file, const std::string& name, const std::string& folder,
              bool verbose, std::string* where) {
    std::string movedTo, error;
    if (MoveToSentFolder(file, folder, &movedTo, &error) != B_OK) {
        print_error(name + " was sent but cannot be moved to " + folder + " (" + error +
                    "); it stays in the queue, marked \"Sent\"");
        return;
    }
    if (verbose)
        print_error("moved " + name + " to " + movedTo);
    *where = movedTo;
}

int Send(CommandCall& call) {
    ChainConfig& config = call.config;
    const RunFlags& flags = call.flags;
    std::string error;
    if (config.stages.empty()) {
        print_error("chain \"" + config.name +
                    "\" has no add-ons; an outbound chain starts "
                    "with its producer, \"Outbox\"");
        return kExitConfig;
    }
    std::vector<std::string> command;
    int32 timeout = 0;
    std::string sentFolder;
    if (ChainSendCommand(config, &command, &error) != B_OK ||
        ChainSendTimeout(config, &timeout, &error) != B_OK ||
        ChainSentFolder(config, &sentFolder, &error) != B_OK) {
        print_error(error);
        return kExitConfig;
    }

    const std::string queue = WithoutTrailingSlashes(ChainQueueDir(config));
    // The queue is the chain's own key; a different folder on the producer's panel would
    // otherwise go unnoticed while its messages are never sent.
    if (ChainStageConfig* outbox = FindChainStage(config, "Outbox")) {
        const char* path = outbox->settings.FindString("path", 0);
        if (path != nullptr && path[0] != '\0' &&
            WithoutTrailingSlashes(ExpandMailPath(path)) != queue)
            print_error("chain \"" + config.name + "\": the Outbox folder " + path +
                        " is not the chain's queue; sending from " + queue);
    }
    QueueLock lock;
    status_t locked = lock.Take(queue);
    if (locked == B_BUSY) {
        print_error("another send is working on " + queue + "; try again later");
        return kExitTempFail;
    }
    if (locked != B_OK) {
        print_error("cannot lock the queue folder " + queue + ": " + status_text(locked));
        return kExitTempFail;
    }
    std::vector<std::string> pending;
    if (ListPendingMessages(queue, &pending, &error) != B_OK) {
        print_error(error);
        return kExitTempFail;
    }

    int refused = kExitOK;
    std::unique_ptr<ChainRunner> runner = call.StartChain(&refused);
    if (!runner)
        return refused;
    runner->SetHostStage(std::make_unique<SendStage>(command, timeout));
    if (flags.verbose)
        print_error(std::to_string(pending.size()) + " pending in " + queue + ", sent with " +
                    JoinWords(command));

    int sent = 0, failed = 0, deleted = 0, unmarked = 0;
    IndexBatch index; // the Sent and Error marks, for the mail index
    index.Expect(queue);
    for (const std::string& file : pending) {
        MessageResult result = runner->ProcessQueued(file.c_str());
        DeliveryFacts facts = ReadDeliveryFacts(result.headers, file);
        index.Changed(file);
        if (flags.showHeaders)
            PrintHeaders(file, result);
        std::string name = PrintableText(BaseName(file));
        switch (result.outcome) {
        case MessageOutcome::kDone:
            sent++;
            fprintf(stdout, "sent %s\n", name.c_str());
            if (IsPendingMessage(file)) {
                if (!SetAsideIfUnmarked(queue, file, name))
                    unmarked++;
            } else if (!sentFolder.empty()) {
                MoveSent(file, name, sentFolder, flags.verbose, &result.where);
            }
            break;
        case MessageOutcome::kDeleted:
            deleted++;
            fprintf(stdout, "deleted %s by \"%s\"\n", name.c_str(),
                    PrintableText(result.stage).c_str());
            break;
        case MessageOutcome::kFailed:
            failed++;
            fprintf(stdout, "failed %s: %s\n", name.c_str(), PrintableText(result.reason).c_str());
            break;
        }
        fflush(stdout);
        LogDelivery(config.name, facts, result, "sent");
    }
    runner->EndRun();

    std::string summary = std::to_string(sent) + " sent, " + std::to_string(failed) + " failed";
    if (deleted > 0)
        summary += ", " + std::to_string(deleted) + " deleted";
    fprintf(stdout, "%s\n", summary.c_str());
    fflush(stdout);
    return failed == 0 && unmarked == 0 ? kExitOK : kExitFailure;
}

const MailchainCommand kSend({
    .name = "send",
    .synopsis = "[--show-headers] CHAIN",
    .summary = "send every pending message of an outbound chain's queue",
    .run = Send,
    .options = CommandOptions::kVerboseAndHeaders,
    .chain = ChainUse::kOutbound,
    // As run's: a person or a timer sends, so the add-ons' alerts go to stderr too under -v.
    .notices = CommandNotices::kAlerts,
});

} // namespace
