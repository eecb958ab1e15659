// The signals that end a process unless it catches them, and a way to hold them back while a
// change that must be whole (a message taking its new name) is under way.
#pragma once

#include <csignal>

// SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM,
// SIGPROF: what a user, a session, a supervisor or a resource limit sends to stop a program.
void termination_signal_set(sigset_t* set);

// Blocks the termination signals in the calling thread for its lifetime; one that arrives
// meanwhile is delivered when the hold ends.
class TerminationSignalHold {
  public:
    TerminationSignalHold();
    ~TerminationSignalHold();
    TerminationSignalHold(const TerminationSignalHold&) = delete;
    TerminationSignalHold& operator=(const TerminationSignalHold&) = delete;

  private:
    sigset_t fOld;
};
