// The add-ons' panels print diagnostics of their own on standard output and standard error
// ("Chain: N" when a rule panel is made, a message dump when a notification item is clicked):
// no part of what the user asked for, so the host keeps them off the terminal while it runs
// panels, unless asked for them (--debug).
#pragma once

// While it lives, standard output goes to /dev/null, and so does standard error where it is a
// terminal (elsewhere, a log say, it keeps what a crash or a sanitizer reports); with `keep`,
// nothing is redirected.
class AddonOutputScope {
  public:
    explicit AddonOutputScope(bool keep);
    ~AddonOutputScope();
    AddonOutputScope(const AddonOutputScope&) = delete;
    AddonOutputScope& operator=(const AddonOutputScope&) = delete;

    // Drops what was printed and still buffered, and gives the program its standard output and
    // error back; the destructor does the same.
    void End();

  private:
    int fSavedOut = -1;
    int fSavedErr = -1;
};
