// Where the mail index lives, and which folders it holds: every inbound chain's inbox, every
// outbound chain's queue, every folder a Rule Sieve rule moves mail into, and the folders a
// person added (`mailquery index add`), less those a person forgot. The list of added and
// forgotten folders is configuration, kept beside the chains; the index itself is only a cache.
#pragma once

#include <string>
#include <vector>

#include "platform/support/status.h"

// $XDG_DATA_HOME/quillmail/index.sqlite, else $HOME/.local/share/quillmail/index.sqlite.
std::string MailIndexPath();
// The folder of MailIndexPath(), where the index's pending notes lie too.
std::string MailIndexDir();
// QuillConfigDir() + "/index-folders": lines "+PATH" (added) and "-PATH" (forgotten).
std::string IndexFolderListPath();

struct IndexedFolder {
    std::string path;   // canonical (CanonicalFolder)
    std::string origin; // why it is indexed: "inbox of Home", "added", ...
};

// The folders of the index, sorted, each given once; a folder that lies under another is left
// out, since the index holds every folder under each (`covered`, when given, receives them).
// Chain files that do not load are skipped, with their errors in `problems`.
std::vector<IndexedFolder> ListIndexedFolders(std::vector<std::string>* problems,
                                              std::vector<IndexedFolder>* covered = nullptr);

// Adds `folder` to, or forgets it from, the list of folders added by hand; a chain's folder
// that is forgotten stays out until it is added again.
status_t AddIndexedFolder(const std::string& folder, std::string* error);
status_t ForgetIndexedFolder(const std::string& folder, std::string* error);
