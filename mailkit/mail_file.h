// E-mail files: the attribute values taken from a message and their writes. Shared by the
// splitter and the chain runner's filing stage, so that both write the same files; how such a
// file is named is in mail_file_name.h.
#pragma once

#include <ctime>

#include "mailkit/email_message.h"
#include "platform/storage/node.h"
#include "platform/support/bstring.h"

// The mail attributes in the order in which they are filled and written.
extern const char* const g_StandardAttributeNames[10];

// The attribute values of one message: "MAIL:when", then the 'CSTR' values of the other
// attributes in table order.
struct MailFileInfo {
    time_t when = 0; // the parsed Date, 0 when it cannot be parsed
    BString from;
    BString to;
    BString cc;
    BString replyTo;
    BString subject;
    BString priority; // empty for the normal priority, 3
    BString status;
    BString thread; // the subject's thread name, "No Subject" when that is empty
    BString name;   // the sender's display name, else the address
};

// The 4-byte value of a 'TIME' attribute for `when`: 0, "no date", for a time that 32 bits
// cannot hold (from 2038-01-19 03:14:08 UTC on, and before 1901-12-13 20:45:52), never a
// wrapped-round other date.
int32 AttributeTime(time_t when);

// Fills the attribute values from a parsed message; "MAIL:status" is `status`.
void ReadMailFileInfo(const BEmailMessage& message, const char* status, MailFileInfo* info);

// Writes "BEOS:TYPE", "MAIL:when" (AttributeTime of `when`), then the non-empty texts in table
// order. Results ignored.
void WriteMailAttributes(BNode& node, const MailFileInfo& info);
