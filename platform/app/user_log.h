// The user's log: where a program puts a line that the user may look for later but that none
// of its own channels may carry (for a delivery agent, standard error means "not delivered").
//
// A line goes to the system journal when one runs (its socket /run/systemd/journal/socket
// exists), with the program's name as its identifier; otherwise it is appended to
// $XDG_STATE_HOME/quillmail/deliveries.log ($XDG_STATE_HOME unset or not absolute:
// ~/.local/state), made with its folders when missing, as
//     2024-03-01T10:15:00+0100 mailchain[4711]: text
// Each line is one write with O_APPEND, so that lines of processes that log at once never mix.
// The file is bounded: once it holds kUserLogLimit bytes or more, the next line first renames
// it to deliveries.log.1 (replacing the older one) and starts a new file.
//
// QUILLMAIL_LOG=file keeps the journal out even where one runs (the tests set it).
#pragma once

#include <cstdio>
#include <string>

#include "platform/support/status.h"

enum class LogPriority {
    kError = 3,
    kWarning = 4,
    kNotice = 5,
    kInfo = 6,
};

const size_t kUserLogLimit = 1024 * 1024;

// Logs `text` as one line (line breaks and other control characters become spaces).
status_t user_log(LogPriority priority, const std::string& text);

// A stream whose every line goes to user_log with `priority`, for code that reports on a FILE*;
// one per priority, made on the first call, and living as long as the process. Null when it
// cannot be made.
FILE* user_log_stream(LogPriority priority);

// True when user_log writes to the system journal.
bool user_log_to_journal();

// The log file that user_log appends to when it does not write to the journal; empty when
// neither $XDG_STATE_HOME nor $HOME gives a folder.
std::string user_log_file();

// Appends `line` (ending in a line feed) to the file at `path` with one write, rotating the
// file to `path`.1 first when it holds `limit` bytes or more. Missing folders are made.
status_t append_log_line(const std::string& path, const std::string& line, size_t limit);
