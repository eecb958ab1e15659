// E-mail files: the attribute values taken from a message, the file name made from them, the
// creation of a file under a free name, and the attribute writes. Shared by the splitter and
// the chain runner's filing stage, so that both write the same files.
#pragma once

#include <ctime>

#include "mailkit/email_message.h"
#include "platform/storage/directory.h"
#include "platform/storage/file.h"
#include "platform/support/bstring.h"

// The mail attributes in the order in which they are filled and written.
extern const char* const g_StandardAttributeNames[10];

struct MailFileInfo {
    time_t when = 0;  // the parsed Date, 0 when it cannot be parsed
    BString text[10]; // indexes 1 to 9: the 'CSTR' values; [0] unused
};

// The 4-byte value of a 'TIME' attribute for `when`: 0, "no date", for a time that 32 bits
// cannot hold (from 2038-01-19 03:14:08 UTC on, and before 1901-12-13 20:45:52), never a
// wrapped-round other date.
int32 AttributeTime(time_t when);

// Fills the attribute values from a parsed message; "MAIL:status" is `status`.
void ReadMailFileInfo(const BEmailMessage& message, const char* status, MailFileInfo* info);

// The file name for a message: thread, date stamp (local time) and name, cut to 240 bytes,
// with unsafe characters replaced and spaces collapsed.
BString MakeMailFileName(const MailFileInfo& info);

// Creates `baseName` in `dir` (read-write, failing if it exists), else the name followed by
// " 1", " 2" and so on. On success `file` is open and `nameUsed` holds the name; on failure
// the status of the last try is returned and `nameUsed` holds the name last tried. For a name
// that has collided, the numbers known to be taken in `dir` (created or found existing by this
// process) are not tried again, so many messages of one name cost one try each.
status_t CreateMailFile(BDirectory& dir, const BString& baseName, BFile* file, BString* nameUsed);

// Gives the finished file at `path`, on the same file system as `dir`, a free name in `dir` by a
// hard link, with the names and numbering of CreateMailFile; the file appears whole under its
// name or not at all. The caller removes `path` afterwards.
status_t LinkMailFile(BDirectory& dir, const BString& baseName, const char* path,
                      BString* nameUsed);

// Gives the open, finished `file` (made by BFile::SetToUnnamed on the file system of `dir`) a
// free name in `dir`, with the names and numbering of CreateMailFile.
status_t LinkOpenMailFile(BDirectory& dir, const BString& baseName, BFile* file,
                          BString* nameUsed);

// True for the statuses with which a hard link fails where the file system has none.
bool IsNoHardLinkStatus(status_t status);

// Moves the finished file at `path` (same file system as `dir`) under a free name in `dir`:
// by LinkMailFile and then removing `path`; where the file system has no hard links, the free
// name is reserved by an empty file that `path` then replaces. On failure `path` stays as it
// was. B_OK with `path` still there means that only its removal failed.
status_t MoveIntoMailFile(BDirectory& dir, const BString& baseName, const char* path,
                          BString* nameUsed);

// Writes "BEOS:TYPE", "MAIL:when" (AttributeTime of `when`), then the non-empty texts in table
// order. Results ignored.
void WriteMailAttributes(BNode& node, const MailFileInfo& info);
