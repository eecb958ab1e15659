// The folder chooser of a file field, as a dialog over the panel: it browses the folders under
// the user's home (never above it) and also takes a typed path, which the file field's own
// file panel then accepts or refuses.
#pragma once

#include <string>

// The home folder, canonical; empty when $HOME names no folder.
std::string HomeFolder();

// `path` made canonical when it is `home` or a folder below it; empty otherwise (also for a
// link that leads out of it).
std::string ConfinedFolder(const std::string& path, const std::string& home);

// The address of panel `session`'s page, relative to the pages, with the dialog of the file field
// `selector` open on `folder`.
std::string BrowseLink(int session, const std::string& selector, const std::string& folder);

// The dialog for the file field `selector` of panel `session`, showing `folder` (canonical,
// under `home`).
std::string FolderDialog(int session, const std::string& selector, const std::string& folder,
                         const std::string& home);
