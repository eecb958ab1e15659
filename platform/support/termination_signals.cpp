/*
 * Blocks a fixed set of signals in the calling thread, then puts back the mask that thread had
 * before.
 */
#include "platform/support/termination_signals.h"

#include <initializer_list>
#include <pthread.h>

void termination_signal_set(sigset_t* set) {
    sigemptyset(set);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ,
                    SIGVTALRM, SIGPROF})
        sigaddset(set, sig);
}

TerminationSignalHold::TerminationSignalHold() {
    sigset_t set;
    termination_signal_set(&set);
    pthread_sigmask(SIG_BLOCK, &set, &fOld);
}

TerminationSignalHold::~TerminationSignalHold() {
    // Restoring the saved mask, rather than unblocking the set, keeps an outer hold in force.
    pthread_sigmask(SIG_SETMASK, &fOld, nullptr);
}
