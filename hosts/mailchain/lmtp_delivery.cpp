#include "hosts/mailchain/lmtp_delivery.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

#include "hosts/mailchain/command.h"
#include "hosts/mailchain/host_chain.h"
#include "mailkit/chain/chain_paths.h"
#include "mailkit/chain/chain_store.h"
#include "mailkit/chain/filing_stage.h"
#include "mailkit/chain/spool.h"
#include "mailkit/query/index_batch.h"
#include "platform/storage/fd_io.h"
#include "platform/storage/private_file.h"

namespace {

const char kSpoolPrefix[] = ".incoming-"; // the spool's own names (spool.h)
const char kJournalPrefix[] = ".filed-";

// The journal note of a spool file: ".filed-" and the spool file's own suffix.
std::string JournalFor(const std::string& spoolPath) {
    size_t slash = spoolPath.rfind('/');
    std::string dir = spoolPath.substr(0, slash + 1);
    return dir + kJournalPrefix + spoolPath.substr(slash + 1 + sizeof kSpoolPrefix - 1);
}

// The filing stage of the group that the calling worker files into now.
thread_local FilingStage* tGroupFiling = nullptr;

// Every runner files through the filing stage of the current group, which all of them share.
class SharedFiling : public HostStage {
  public:
    const char* Name() const override { return "filing"; }
    status_t Process(ChainMessage& message, std::string* reason, std::string* where) override {
        // The note for Recover, made before the message has its new name (a commit's sync,
        // which covers the whole file system, may make that name durable at once): should the
        // service die before the commit answers, Recover takes it out of that folder again.
        std::string folder, status;
        if (FilingPlace(message, &folder, &status, nullptr) == B_OK) {
            std::string journal = JournalFor(message.entry.PathName());
            if (symlink(folder.c_str(), journal.c_str()) != 0 && errno == EEXIST) {
                unlink(journal.c_str()); // a note of an earlier message with this name
                int ignored = symlink(folder.c_str(), journal.c_str());
                (void)ignored;
            }
        }
        return tGroupFiling->Process(message, reason, where);
    }
};

std::unique_ptr<FilingStage> DeferredFilingStage() {
    auto filing = std::make_unique<FilingStage>();
    filing->SetDeferred(true);
    return filing;
}

// What deliver exits 75 for: the sender keeps the message and tries again.
lmtp::Reply TempFailure(status_t status, const std::string& text) {
    if (errno_from_status(status) == ENOSPC)
        return {452, "4.3.1", text};
    return {451, "4.3.0", text};
}

std::string ParentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Removes the name of the file `spooled` that a journal note leads to: in the folder it names
// (a note names the folder the message was being filed into), or the file itself. Its path,
// or empty when there is none.
std::string RemoveLinkTo(const std::string& target, const struct stat& spooled) {
    struct stat st;
    if (lstat(target.c_str(), &st) != 0 || st.st_dev != spooled.st_dev)
        return "";
    if (!S_ISDIR(st.st_mode))
        return st.st_ino == spooled.st_ino && unlink(target.c_str()) == 0 ? target : "";
    DIR* folder = opendir(target.c_str());
    if (folder == nullptr)
        return "";
    std::string found;
    while (dirent* entry = readdir(folder)) {
        if (entry->d_ino == spooled.st_ino) {
            found = target + "/" + entry->d_name;
            break;
        }
    }
    closedir(folder);
    return !found.empty() && lstat(found.c_str(), &st) == 0 && st.st_ino == spooled.st_ino &&
                   unlink(found.c_str()) == 0
               ? found
               : "";
}

// Starts `count` threads running `body`, with every signal blocked in them: the poll thread
// is the one that hears signals.
std::vector<std::thread> StartThreads(size_t count, const std::function<void()>& body) {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < count; i++)
        threads.emplace_back(body);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return threads;
}

} // namespace

// A group: its filing stage, what it filed, and the filings under way into it.
struct LmtpDeliveryService::Group {
    std::unique_ptr<FilingStage> filing = DeferredFilingStage();
    std::vector<Filed> filed;
    size_t filing_now = 0;
};

struct LmtpConnectionDelivery::Slot {
    std::shared_ptr<LmtpChain> chain;
    int fd = -1; // its spool file, until it is filed
    std::string spool;
    lmtp::Reply reply;
};

LmtpConnectionDelivery::LmtpConnectionDelivery(LmtpDeliveryService* service, Answer answer)
    : fService(service), fAnswer(std::move(answer)) {
    fService->fConnections++;
}

LmtpConnectionDelivery::~LmtpConnectionDelivery() {
    Finish();
    fService->fConnections--;
}

bool LmtpConnectionDelivery::AcceptRecipient(const std::string& address, lmtp::Reply* refusal) {
    if (fService->ChainFor(address))
        return true;
    *refusal = {550, "5.1.1", "<" + address + "> no chain takes mail for this address"};
    return false;
}

bool LmtpConnectionDelivery::BeginMessage(const lmtp::Envelope& envelope, lmtp::Reply* failure) {
    DropSpool();
    for (const std::string& recipient : envelope.recipients) {
        std::shared_ptr<LmtpChain> chain = fService->ChainFor(recipient);
        int slot = -1;
        for (size_t i = 0; chain && i < fSlots.size(); i++) {
            if (fSlots[i]->chain == chain)
                slot = (int)i;
        }
        if (chain && slot < 0) {
            slot = (int)fSlots.size();
            fSlots.push_back(std::make_unique<Slot>());
            fSlots.back()->chain = chain;
        }
        fRecipientSlot.push_back(slot);
    }
    if (fSlots.empty())
        return true; // every recipient is refused at the end
    SpoolFile spool;
    std::string error;
    status_t status = CreateSpoolFile(fSlots[0]->chain->spoolDir, &spool, &error, true);
    if (status != B_OK) {
        *failure = TempFailure(status, error);
        return false;
    }
    fSpoolFd = spool.fd;
    fSpoolPath = spool.path;
    // The envelope's sender, which only the delivery knows, heads the message.
    std::string returnPath = "Return-Path: <" + envelope.sender + ">\r\n";
    return WriteMessage(returnPath.data(), returnPath.size(), failure);
}

bool LmtpConnectionDelivery::WriteMessage(const char* data, size_t size, lmtp::Reply* failure) {
    if (fSpoolFd < 0)
        return true;
    if (write_fully(fSpoolFd, data, size) < 0) {
        status_t status = status_from_errno(errno);
        *failure = TempFailure(status, "cannot spool the message into " + fSpoolPath + ": " +
                                           status_text(status));
        return false;
    }
    return true;
}

void LmtpConnectionDelivery::DropSpool() {
    for (auto& slot : fSlots) {
        if (slot->fd >= 0) {
            unlink(slot->spool.c_str());
            close(slot->fd);
        }
    }
    if (fSpoolFd >= 0) {
        unlink(fSpoolPath.c_str());
        close(fSpoolFd);
    }
    fSpoolFd = -1;
    fSpoolPath.clear();
    fSlots.clear();
    fRecipientSlot.clear();
}

void LmtpConnectionDelivery::AbortMessage() {
    DropSpool();
}

ChainRunner* LmtpConnectionDelivery::RunnerFor(const std::shared_ptr<LmtpChain>& chain,
                                               std::string* error) {
    // A chain read again (SIGHUP) is the same chain by its name: the connection keeps the run
    // it has, so that its messages stay one run.
    for (auto& [owner, runner] : fRunners) {
        if (owner == chain || owner->config.name == chain->config.name)
            return runner.get();
    }
    std::lock_guard<std::mutex> lock(fService->fChainLock);
    std::unique_ptr<ChainRunner> runner;
    if (!chain->idle.empty()) {
        runner = std::move(chain->idle.back());
        chain->idle.pop_back();
    } else {
        runner = StartChain(chain->config, std::make_unique<SharedFiling>(), error);
        if (!runner)
            return nullptr;
        // A filed message's callbacks (an arrival count among them) wait for the commit that
        // makes it durable, and hear how it ended: a message whose sync failed is not announced.
        runner->SetHoldMessageCallbacks(true);
    }
    fRunners.emplace_back(chain, std::move(runner));
    return fRunners.back().second.get();
}

void LmtpConnectionDelivery::EndMessage() {
    fService->fInFlight++;
    fAnswerDue = true;
    fFiled = fSettled = 0;
    if (fSlots.empty()) {
        AnswerIfSettled(); // every recipient is refused
        return;
    }
    fDelivering = true;
    // The only connection, with nothing else in flight: delivered here, which spares the
    // message two hand-overs between threads; the next connection's messages go to workers.
    if (fService->fConnections == 1 && fService->fInFlight == 1)
        Deliver();
    else
        fService->Queue(this);
}

void LmtpConnectionDelivery::Deliver() {
    size_t filed = 0;
    // Each further chain gets a copy of its own, made before the first chain moves the text.
    for (size_t i = 0; i < fSlots.size(); i++) {
        Slot& slot = *fSlots[i];
        if (i == 0) {
            slot.fd = fSpoolFd;
            slot.spool = fSpoolPath;
            fSpoolFd = -1;
            continue;
        }
        SpoolFile copy;
        std::string error;
        status_t status = CreateSpoolFile(slot.chain->spoolDir, &copy, &error, true);
        int in = status == B_OK ? open(fSlots[0]->spool.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        if (status == B_OK && in < 0)
            status = status_from_errno(errno);
        if (in >= 0) {
            status = copy_fd(in, copy.fd);
            close(in);
            if (status != B_OK)
                error = "cannot copy the message into " + copy.path + ": " + status_text(status);
        }
        if (copy.fd >= 0) {
            slot.fd = copy.fd;
            slot.spool = copy.path;
        }
        if (status != B_OK) {
            if (copy.fd >= 0) {
                unlink(copy.path.c_str());
                close(copy.fd);
                slot.fd = -1;
            }
            slot.reply = TempFailure(status, error);
        }
    }
    fSpoolPath.clear();

    for (size_t i = 0; i < fSlots.size(); i++) {
        Slot& slot = *fSlots[i];
        if (slot.fd < 0)
            continue; // its copy failed: `reply` says why
        std::string error;
        ChainRunner* runner = RunnerFor(slot.chain, &error);
        if (runner == nullptr) {
            slot.reply = TempFailure(B_ERROR, "not filed: " + error);
            unlink(slot.spool.c_str());
            close(slot.fd);
            slot.fd = -1;
            continue;
        }
        std::shared_ptr<LmtpDeliveryService::Group> group = fService->EnterGroup();
        tGroupFiling = group->filing.get();
        MessageResult result = runner->ProcessFile(slot.spool.c_str());
        tGroupFiling = nullptr;
        std::string journal = JournalFor(slot.spool); // the filing stage made it
        if (result.outcome != MessageOutcome::kDone)
            unlink(journal.c_str());
        {
            std::lock_guard<std::mutex> lock(fService->fGroupLock);
            if (result.outcome == MessageOutcome::kDone) {
                filed++;
                group->filed.push_back(
                    {this, i, result.where, slot.fd, slot.spool, journal, runner, result.held});
                slot.fd = -1;
            }
            if (--group->filing_now == 0)
                fService->fGroupIdle.notify_all();
        }
        switch (result.outcome) {
        case MessageOutcome::kDone:
            break;
        case MessageOutcome::kDeleted:
            slot.reply = {250, "2.0.0", "deleted by \"" + result.stage + "\""};
            unlink(slot.spool.c_str());
            close(slot.fd);
            slot.fd = -1;
            break;
        case MessageOutcome::kFailed:
            slot.reply = TempFailure(result.status, "not filed: " + result.reason);
            unlink(slot.spool.c_str());
            close(slot.fd);
            slot.fd = -1;
            break;
        }
        if (fService->fVerbose && result.outcome != MessageOutcome::kDone)
            print_error("lmtp: " + slot.reply.text);
    }
    // Once posted, the connection may be answered and gone: nothing of it is used after.
    LmtpDeliveryService* service = fService;
    service->Post({{this, true, filed, {}}}, false);
    if (filed > 0)
        service->CommitGroups();
}

void LmtpConnectionDelivery::Delivered(size_t filed) {
    fDelivering = false;
    fFiled = filed;
    std::vector<std::pair<size_t, lmtp::Reply>> early;
    early.swap(fEarly);
    for (const auto& [slot, reply] : early)
        Settle(slot, reply);
    AnswerIfSettled();
}

void LmtpConnectionDelivery::Settle(size_t slot, const lmtp::Reply& reply) {
    if (fDelivering) {
        fEarly.emplace_back(slot, reply);
        return;
    }
    if (slot < fSlots.size())
        fSlots[slot]->reply = reply;
    fSettled++;
    AnswerIfSettled();
}

void LmtpConnectionDelivery::AnswerIfSettled() {
    // Settled before the worker was done, the message is answered on the last settle.
    if (!fAnswerDue || Busy())
        return;
    fAnswerDue = false;
    std::vector<lmtp::Reply> replies;
    for (int index : fRecipientSlot) {
        replies.push_back(index < 0 ? lmtp::Reply{550, "5.1.1", "no chain takes this address"}
                                    : fSlots[(size_t)index]->reply);
    }
    fSlots.clear();
    fRecipientSlot.clear();
    fFiled = fSettled = 0;
    fService->fInFlight--;
    fAnswer(replies);
}

void LmtpConnectionDelivery::Finish() {
    DropSpool();
    for (auto& [chain, runner] : fRunners) {
        runner->EndRun();
        std::lock_guard<std::mutex> lock(fService->fChainLock);
        chain->idle.push_back(std::move(runner));
    }
    fRunners.clear();
}

LmtpDeliveryService::LmtpDeliveryService(std::string defaultChain, bool verbose, size_t workers)
    : fDefaultName(std::move(defaultChain)), fVerbose(verbose),
      fPollThread(std::this_thread::get_id()), fGroup(std::make_shared<Group>()) {
    if (pipe2(fWake, O_NONBLOCK | O_CLOEXEC) != 0)
        fWake[0] = fWake[1] = -1;
    fWorkers = StartThreads(std::clamp<size_t>(workers, 1, kMaxWorkers), [this] { Work(); });
}

size_t LmtpDeliveryService::DefaultWorkers() {
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxWorkers);
}

LmtpDeliveryService::~LmtpDeliveryService() {
    // The workers finish the messages they were given and commit what they filed.
    {
        std::lock_guard<std::mutex> lock(fQueueLock);
        fWorkersStopping = true;
        fQueued.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(fEventLock);
        fAnswersStopped = true; // no poll thread sends them now
        fSent.notify_all();
    }
    for (std::thread& worker : fWorkers)
        worker.join();
    for (int fd : fWake) {
        if (fd >= 0)
            close(fd);
    }
    if (fVerbose)
        print_error("lmtp: " + std::to_string(fCommitted) + " messages filed in " +
                    std::to_string(fCommits) + " groups");
}

bool LmtpDeliveryService::Load(std::string* error) {
    std::vector<ChainConfig> configs;
    std::vector<std::string> warnings;
    ListChainConfigs(&configs, &warnings);
    ChainConfig defaultConfig;
    if (!fDefaultName.empty()) {
        if (FindChainConfig(fDefaultName.c_str(), &defaultConfig, error) != B_OK)
            return false;
        if (defaultConfig.direction != ChainDirection::kInbound) {
            *error =
                "chain \"" + defaultConfig.name + "\" is outbound; lmtp takes an inbound chain";
            return false;
        }
    }
    std::vector<std::shared_ptr<LmtpChain>> chains;
    RecipientTable table;
    auto add = [&](const ChainConfig& config) {
        auto chain = std::make_shared<LmtpChain>();
        chain->config = config;
        chain->spoolDir = ChainSpoolDir(config) + "/lmtp";
        chains.push_back(chain);
        return (int)chains.size() - 1;
    };
    int defaultIndex = -1;
    for (const ChainConfig& config : configs) {
        bool isDefault = !fDefaultName.empty() && config.file == defaultConfig.file;
        if (config.recipients.empty() && !isDefault)
            continue;
        if (config.direction != ChainDirection::kInbound) {
            warnings.push_back("chain \"" + config.name +
                               "\" is outbound: its recipients are left out");
            continue;
        }
        int index = add(config);
        if (isDefault)
            defaultIndex = index;
        table.Add(config.recipients, index, config.name, &warnings);
    }
    if (!fDefaultName.empty() && defaultIndex < 0)
        defaultIndex = add(defaultConfig);
    table.SetDefault(defaultIndex);
    for (const std::string& warning : warnings)
        print_error("lmtp: " + warning);
    for (const auto& chain : chains)
        SayChainWarnings(chain->config);
    if (chains.empty())
        print_error("lmtp: no chain file lists recipients and no --chain is given: every "
                    "recipient is refused");
    fChains.swap(chains);
    fTable = std::move(table);
    return true;
}

std::shared_ptr<LmtpChain> LmtpDeliveryService::ChainFor(const std::string& address) const {
    int index = fTable.Find(address);
    return index < 0 ? nullptr : fChains[(size_t)index];
}

std::unique_ptr<LmtpConnectionDelivery>
LmtpDeliveryService::Connect(LmtpConnectionDelivery::Answer answer) {
    return std::make_unique<LmtpConnectionDelivery>(this, std::move(answer));
}

void LmtpDeliveryService::Queue(LmtpConnectionDelivery* connection) {
    std::lock_guard<std::mutex> lock(fQueueLock);
    fQueue.push_back(connection);
    fQueued.notify_one();
}

void LmtpDeliveryService::Work() {
    for (;;) {
        LmtpConnectionDelivery* connection;
        {
            std::unique_lock<std::mutex> lock(fQueueLock);
            fQueued.wait(lock, [this] { return !fQueue.empty() || fWorkersStopping; });
            if (fQueue.empty())
                return;
            connection = fQueue.front();
            fQueue.pop_front();
        }
        connection->Deliver();
    }
}

void LmtpDeliveryService::Post(std::vector<Event> events, bool group) {
    std::unique_lock<std::mutex> lock(fEventLock);
    if (fEvents.empty() && fWake[1] >= 0) {
        char byte = 0;
        ssize_t ignored = write(fWake[1], &byte, 1);
        (void)ignored;
    }
    for (Event& event : events)
        fEvents.push_back(std::move(event));
    // The poll thread, delivering itself, sends them next.
    if (!group || std::this_thread::get_id() == fPollThread)
        return;
    // The next group is synced only once these answers are on their way: a crash at that sync
    // must not find a message on disk whose 250 never left.
    size_t posted = ++fGroupsPosted;
    fSent.wait(lock, [&] { return fGroupsSent >= posted || fAnswersStopped; });
}

void LmtpDeliveryService::TakeAnswers() {
    char bytes[64];
    while (fWake[0] >= 0 && read(fWake[0], bytes, sizeof bytes) > 0) {
    }
    std::vector<Event> events;
    {
        std::lock_guard<std::mutex> lock(fEventLock);
        events.swap(fEvents);
        fGroupsTaken = fGroupsPosted;
    }
    for (Event& event : events) {
        if (event.delivered)
            event.owner->Delivered(event.count);
        else
            event.owner->Settle(event.count, event.reply);
    }
}

void LmtpDeliveryService::AnswersSent() {
    std::lock_guard<std::mutex> lock(fEventLock);
    fGroupsSent = fGroupsTaken;
    fSent.notify_all();
}

bool LmtpDeliveryService::Idle() {
    return fInFlight == 0;
}

std::shared_ptr<LmtpDeliveryService::Group> LmtpDeliveryService::EnterGroup() {
    std::lock_guard<std::mutex> lock(fGroupLock);
    fGroup->filing_now++;
    return fGroup;
}

void LmtpDeliveryService::CommitGroups() {
    std::unique_lock<std::mutex> lock(fGroupLock);
    if (fCommitting)
        return; // the worker that commits now takes what was filed next
    fCommitting = true;
    while (!fGroup->filed.empty()) {
        // The next filings go into a new group, with a filing stage of its own (which opens
        // the folders again: one removed or replaced meanwhile is opened or made anew). This
        // group is committed once the filings into it have ended.
        std::shared_ptr<Group> group = std::exchange(fGroup, std::make_shared<Group>());
        fGroupIdle.wait(lock, [&] { return group->filing_now == 0; });
        lock.unlock();
        Commit(*group);
        lock.lock();
    }
    fCommitting = false;
}

void LmtpDeliveryService::Commit(Group& group) {
    std::vector<FilingStage::Committed> committed = group.filing->Commit();
    std::unordered_map<std::string, const FilingStage::Committed*> byFiled;
    for (const FilingStage::Committed& done : committed)
        byFiled[done.filed] = &done;
    fCommits++;
    fCommitted += group.filed.size();
    std::vector<Event> answers;
    IndexBatch index;
    for (Filed& filed : group.filed) {
        auto found = byFiled.find(filed.filed);
        status_t status = found == byFiled.end() ? B_ERROR : found->second->status;
        lmtp::Reply reply;
        if (status == B_OK) {
            reply = {250, "2.0.0", "filed"};
            if (fVerbose)
                print_error("lmtp: filed " + filed.filed);
        } else {
            // The commit removed the new name; the spool file goes too: the sender keeps it.
            unlink(filed.spool.c_str());
            std::string reason =
                found == byFiled.end() ? "the filing was not committed" : found->second->reason;
            reply = TempFailure(status, "not filed: " + reason);
            print_error("lmtp: " + reply.text);
        }
        if (!filed.journal.empty())
            unlink(filed.journal.c_str());
        close(filed.spoolFd);
        // The runner is its connection's, which has no other message until this one is
        // answered: no worker uses it now.
        if (filed.held != 0)
            filed.runner->SettleMessage(filed.held, status);
        answers.push_back({filed.owner, false, filed.slot, reply});
        if (status == B_OK)
            index.Filed(filed.filed);
    }
    Post(std::move(answers), true);
    // The mail index takes the group after its answers: it is a cache that no reply waits
    // for, and a filing it misses is found by the next query (the folder's change time).
    index.Commit();
}

void LmtpDeliveryService::Recover() {
    std::set<std::string> dirs;
    for (const auto& chain : fChains)
        dirs.insert(chain->spoolDir);
    std::set<std::string> unfiledFolders;
    for (const std::string& dir : dirs) {
        DIR* folder = opendir(dir.c_str());
        if (folder == nullptr)
            continue;
        std::vector<std::string> journals;
        while (dirent* entry = readdir(folder)) {
            std::string name = entry->d_name;
            if (name.compare(0, sizeof kJournalPrefix - 1, kJournalPrefix) == 0)
                journals.push_back(dir + "/" + name);
        }
        closedir(folder);
        for (const std::string& journal : journals) {
            std::string spool =
                dir + "/" + kSpoolPrefix + journal.substr(dir.size() + sizeof kJournalPrefix);
            int fd = open(spool.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                if (errno == ENOENT) // committed: the spool name went after the sync
                    unlink(journal.c_str());
                continue;
            }
            if (flock(fd, LOCK_EX | LOCK_NB) != 0) { // a live service's
                close(fd);
                continue;
            }
            char target[4096];
            ssize_t length = readlink(journal.c_str(), target, sizeof target - 1);
            struct stat spooled;
            if (length > 0 && fstat(fd, &spooled) == 0 && spooled.st_nlink > 1) {
                target[length] = '\0';
                std::string removed = RemoveLinkTo(target, spooled);
                if (!removed.empty()) {
                    unfiledFolders.insert(ParentOf(removed));
                    print_error("lmtp: removed " + removed + ": its filing was never answered");
                }
            }
            unlink(spool.c_str());
            unlink(journal.c_str());
            close(fd);
        }
        // Messages it was still reading.
        remove_stale_private_files(dir, kSpoolPrefix);
    }
    for (const std::string& folder : unfiledFolders) {
        int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            fsync(fd);
            close(fd);
        }
    }
}
