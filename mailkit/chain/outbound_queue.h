// The queue folder of an outbound chain: how a message is queued, and which files wait there
// to be sent.
#pragma once

#include <string>
#include <vector>

#include "mailkit/chain/chain_config.h"
#include "mailkit/mail_status.h"

// The status that a newly queued message carries.
extern const char kQueuedStatus[]; // "Pending"

// The subfolder of the queue folder that holds sent messages whose "Sent" mark could not be
// stored: "sent-unmarked". Pending files are never taken from a subfolder.
extern const char kUnmarkedFolder[];

// The chain's queue folder, made absolute.
std::string ChainQueueDir(const ChainConfig& config);

// Reads `fd` to its end and queues it in `dir` (made when missing) as an e-mail file with the
// mail attributes and the name that filing gives, "MAIL:status" "Pending", and the time of
// queueing as "MAIL:when" when the message has no date. The file is written, attributed and
// synced under a hidden name first, and then given a free name by a hard link (never over an
// existing file), so that a visible file is always a whole message. An empty input is refused
// (B_BAD_DATA); so is, with B_MAIL_INVALID_MAIL, a message whose "MAIL:status" cannot be
// stored (no room left by its header fields, or no user attributes): it could never be marked
// sent, and no retry mends that. `path` receives the queued file; `error` says why it could
// not be queued.
status_t QueueMessage(int fd, const std::string& dir, std::string* path, std::string* error);

// True when the file at `path` waits to be sent: a visible (no leading dot), non-empty regular
// file (a symbolic link is not one) whose "MAIL:status" is not "Sent". An empty file is the
// name that a message being queued may hold for an instant.
bool IsPendingMessage(const std::string& path);

// The full paths of the pending files of `dir`, sorted by name. A missing folder holds none.
status_t ListPendingMessages(const std::string& dir, std::vector<std::string>* paths,
                             std::string* error);

// Moves the sent file at `path` out of the pending set: into kUnmarkedFolder of `dir` (made
// when missing), under its own name or, when that is taken, the next free one; never over an
// existing file. `movedTo` receives its new path; `error` says why it could not be moved.
status_t SetAsideUnmarked(const std::string& dir, const std::string& path, std::string* movedTo,
                          std::string* error);
