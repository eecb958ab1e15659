// A message file that appears under its name only once it is whole. It is written without any
// name (O_TMPFILE) and then linked under its free name, or, where the file system makes no such
// file or /proc cannot name it, written under a hidden name of its own and then linked. A run
// that is killed or fails part-way so leaves nothing of the message under a visible name: an
// unnamed file vanishes with its descriptor, a hidden one is locked while it is written and
// swept by the next run that writes hidden files into that folder.
#pragma once

#include <string>

#include "platform/storage/directory.h"
#include "platform/storage/file.h"
#include "platform/support/bstring.h"
#include "platform/support/status.h"

class WholeMessageFile {
  public:
    WholeMessageFile() = default;
    ~WholeMessageFile();
    WholeMessageFile(const WholeMessageFile&) = delete;
    WholeMessageFile& operator=(const WholeMessageFile&) = delete;

    // Opens a new, empty file in `dir`, read-write: without a name, or with `hidden` under a
    // hidden name (only on a thread that runs alone, as it reads the process's umask).
    status_t Open(const BDirectory& dir, bool hidden);
    BFile& File() { return fFile; }
    bool IsHidden() const { return !fHiddenPath.empty(); }

    // Gives the written file a free name in `dir`, with the names and numbering of
    // CreateMailFile, and closes it; on failure `nameUsed` holds the name last tried and the
    // file stays unnamed.
    status_t Name(BDirectory& dir, const BString& baseName, BString* nameUsed);
    // After Name: the file's path.
    const std::string& Path() const { return fPath; }

    // Drops a file that has no name yet (nothing is left of it); a named file is only closed.
    void Discard();

    // True where naming an unnamed file failed in a way that a hidden file avoids (/proc is
    // not there to name it by).
    static bool NeedsHiddenFile(status_t nameStatus);

  private:
    BFile fFile;
    std::string fHiddenPath; // while a hidden file is unnamed
    int fLockFd = -1;        // holds the hidden file's lock
    std::string fPath;
};
