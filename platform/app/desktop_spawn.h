// Starting the desktop's helper programs (sound player, notification tool) without a shell and
// without waiting for them.
#pragma once

#include <string>
#include <vector>

// The full path of `program` found on PATH as an executable file; empty when there is none.
std::string find_program_on_path(const char* program);

// True when a graphical session is at hand (DISPLAY or WAYLAND_DISPLAY is set).
bool desktop_session_present();

// Starts argv[0] (looked up on PATH) with exactly these arguments, its standard streams on
// /dev/null, and returns at once. Children that have ended are reaped on later calls, so none
// lingers for long. False when the program could not be started.
bool spawn_detached(const std::vector<std::string>& argv);
