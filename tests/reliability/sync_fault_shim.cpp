// Preloaded into mailchain (LD_PRELOAD, through fault_exec --sync-fault) to fault the calls
// that make data durable: fsync, fdatasync and syncfs, counted together in call order.
// QUILL_SYNC_FAULT is "fail N" (the Nth call fails with EIO and syncs nothing), "kill N"
// (the Nth call syncs, then the process is killed at once: a crash right after the sync,
// before anything is reported) or "crash N" (the process is killed in place of the Nth call:
// a crash just before a sync).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

namespace {

enum class Mode { kNone, kFail, kKill, kCrash };

struct Setting {
    Mode mode = Mode::kNone;
    long at = 0;
};

Setting ReadSetting() {
    Setting setting;
    const char* text = getenv("QUILL_SYNC_FAULT");
    char word[8] = {};
    long at = 0;
    if (text != nullptr && sscanf(text, "%7s %ld", word, &at) == 2) {
        setting.at = at;
        setting.mode = strcmp(word, "fail") == 0    ? Mode::kFail
                       : strcmp(word, "kill") == 0  ? Mode::kKill
                       : strcmp(word, "crash") == 0 ? Mode::kCrash
                                                    : Mode::kNone;
    }
    return setting;
}

long gCalls = 0;

// Runs one sync call under the fault.
template <typename Call> int Faulted(Call call) {
    static const Setting setting = ReadSetting();
    long number = __atomic_add_fetch(&gCalls, 1, __ATOMIC_SEQ_CST);
    if (setting.mode == Mode::kFail && number == setting.at) {
        errno = EIO;
        return -1;
    }
    if (setting.mode == Mode::kCrash && number == setting.at)
        kill(getpid(), SIGKILL);
    int result = call();
    if (setting.mode == Mode::kKill && number == setting.at)
        kill(getpid(), SIGKILL);
    return result;
}

template <typename Function> Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int fsync(int fd) {
    static auto next = Next<int (*)(int)>("fsync");
    return Faulted([fd] { return next(fd); });
}

extern "C" int fdatasync(int fd) {
    static auto next = Next<int (*)(int)>("fdatasync");
    return Faulted([fd] { return next(fd); });
}

extern "C" int syncfs(int fd) {
    static auto next = Next<int (*)(int)>("syncfs");
    return Faulted([fd] { return next(fd); });
}
