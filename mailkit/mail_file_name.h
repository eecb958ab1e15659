// How an e-mail file is named: the base name made from its thread, date and sender, and the
// free name it takes in a folder, the base name or that name followed by " 1", " 2" and so on,
// with the numbers this process knows to be taken.
#pragma once

#include "mailkit/mail_file.h"
#include "platform/storage/directory.h"
#include "platform/storage/file.h"
#include "platform/support/bstring.h"

// The file name for a message: thread, date stamp (local time) and name, cut to 240 bytes,
// with unsafe characters replaced and spaces collapsed.
BString MakeMailFileName(const MailFileInfo& info);

// Creates `baseName` in `dir` (read-write, failing if it exists), else the name followed by
// " 1", " 2" and so on. On success `file` is open and `nameUsed` holds the name; on failure
// the status of the last try is returned and `nameUsed` holds the name last tried. For a name
// that has collided, the numbers known to be taken in `dir` (created or found existing by this
// process) are not tried again, so many messages of one name cost one try each.
status_t CreateMailFile(BDirectory& dir, const BString& baseName, BFile* file, BString* nameUsed);

// The name that CreateMailFile would take in `dir` now, without taking it: the first of the
// base name, then the name followed by " 1", " 2" and so on, that no entry has. For a report
// about a file that could not be made.
BString FreeMailFileName(const BDirectory& dir, const BString& baseName);

// Gives the finished file at `path`, on the same file system as `dir`, a free name in `dir` by a
// hard link, with the names and numbering of CreateMailFile; the file appears whole under its
// name or not at all. The caller removes `path` afterwards.
status_t LinkMailFile(BDirectory& dir, const BString& baseName, const char* path,
                      BString* nameUsed);

// Gives the open, finished `file` (made by BFile::SetToUnnamed on the file system of `dir`) a
// free name in `dir`, with the names and numbering of CreateMailFile.
status_t LinkOpenMailFile(BDirectory& dir, const BString& baseName, BFile* file, BString* nameUsed);

// True for the statuses with which a hard link fails where the file system has none.
bool IsNoHardLinkStatus(status_t status);

// Moves the finished file at `path` (same file system as `dir`) under a free name in `dir`:
// by LinkMailFile and then removing `path`; where the file system has no hard links, the free
// name is reserved by an empty file that `path` then replaces. On failure `path` stays as it
// was. B_OK with `path` still there means that only its removal failed.
status_t MoveIntoMailFile(BDirectory& dir, const BString& baseName, const char* path,
                          BString* nameUsed);
