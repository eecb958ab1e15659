/*
 * Counts finished messages and paints the count over itself on one terminal line. Step counts and
 * draws when a redraw is due, Clear wipes the line for other output, and Finish, which the
 * destructor also calls, draws the final state and switches the object off.
 */
#include "hosts/mailchain/progress_line.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

constexpr double kRedrawSeconds = 0.2;
constexpr double kRateAfterSeconds = 0.5;

double SecondsBetween(const timespec& from, const timespec& to) {
    // The nanosecond part may be negative: from 1.9 s to 2.1 s gives 1 - 0.8 = 0.2.
    return (double)(to.tv_sec - from.tv_sec) + (double)(to.tv_nsec - from.tv_nsec) / 1e9;
}

} // namespace

// A total of 0 leaves the line off, which keeps Draw from dividing by zero.
ProgressLine::ProgressLine(size_t total)
    : fActive(total > 0 && isatty(STDERR_FILENO) == 1), fTotal(total) {
    clock_gettime(CLOCK_MONOTONIC, &fStart);
}

ProgressLine::~ProgressLine() {
    Finish();
}

void ProgressLine::Step() {
    if (!fActive)
        return;
    fDone++;
    if (fDone > fTotal) // files that came into a folder while the run read it
        fTotal = fDone;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (!fShown || SecondsBetween(fLastDraw, now) >= kRedrawSeconds)
        Draw(false);
}

void ProgressLine::Draw(bool last) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    fLastDraw = now;
    double elapsed = SecondsBetween(fStart, now);
    std::string line = "\rmailchain: " + std::to_string(fDone) + "/" + std::to_string(fTotal) +
                       " messages (" + std::to_string(fDone * 100 / fTotal) + "%)";
    // A rate over the first moments says nothing yet.
    if (elapsed > 0 && (last || elapsed >= kRateAfterSeconds))
        line += ", " + std::to_string(std::llround((double)fDone / elapsed)) + "/s";
    // Erases the tail of a longer earlier line, as when 1000/s drops to 999/s.
    line += "\033[K";
    fputs(line.c_str(), stderr);
    fflush(stderr);
    fShown = true;
}

void ProgressLine::Finish() {
    if (!fActive)
        return;
    if (fDone > 0) {
        Draw(true);
        fputs("\n", stderr);
        fflush(stderr);
    }
    // Makes the destructor's call after an explicit Finish do nothing.
    fActive = false;
    fShown = false;
}

void ProgressLine::Clear() {
    if (!fActive || !fShown)
        return;
    fputs("\r\033[K", stderr);
    fflush(stderr);
    fShown = false;
}
