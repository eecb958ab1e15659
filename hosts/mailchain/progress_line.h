// The progress line of a long run: "mailchain: 1200/5000 messages (24%), 830/s" on standard
// error, redrawn in place at most five times a second, and only when standard error is a
// terminal; elsewhere (a pipe, a file, a log) nothing at all.
#pragma once

#include <cstddef>
#include <ctime>

class ProgressLine {
  public:
    // For a run over `total` messages; shows nothing unless standard error is a terminal.
    explicit ProgressLine(size_t total);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // One message more is done.
    void Step();
    // Draws the last state and ends the line.
    void Finish();

    // Clears the line, when one shows, so that other lines can go to standard error (the run
    // calls it before it reports); the next Step draws it again.
    void Clear();

  private:
    void Draw(bool last);

    bool fActive;
    bool fShown = false;
    size_t fTotal;
    size_t fDone = 0;
    timespec fStart{};
    timespec fLastDraw{};
};
