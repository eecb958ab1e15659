/*
 * Turns a parsed message into attribute values and writes them to a file's node. ReadMailFileInfo
 * fills a MailFileInfo, and WriteMailAttributes later stores that struct without needing the
 * message. Both the date write and the text table take their names from g_StandardAttributeNames
 * by index, so reordering that array would put values under the wrong attributes.
 */
#include "mailkit/mail_file.h"

#include <cstdint>
#include <ctime>

#include "mailkit/mail_util.h"

const char* const g_StandardAttributeNames[10] = {
    "MAIL:when",    "MAIL:from",     "MAIL:to",     "MAIL:cc",     "MAIL:reply",
    "MAIL:subject", "MAIL:priority", "MAIL:status", "MAIL:thread", "MAIL:name",
};

namespace {

const char kMailFileType[] = "text/x-email";
const char kNoSubject[] = "No Subject";

// The 'CSTR' attributes and the fields that hold their values, in table order.
struct TextAttribute {
    const char* attribute;
    BString MailFileInfo::*field;
};

const TextAttribute kTextAttributes[] = {
    {g_StandardAttributeNames[1], &MailFileInfo::from},
    {g_StandardAttributeNames[2], &MailFileInfo::to},
    {g_StandardAttributeNames[3], &MailFileInfo::cc},
    {g_StandardAttributeNames[4], &MailFileInfo::replyTo},
    {g_StandardAttributeNames[5], &MailFileInfo::subject},
    {g_StandardAttributeNames[6], &MailFileInfo::priority},
    {g_StandardAttributeNames[7], &MailFileInfo::status},
    {g_StandardAttributeNames[8], &MailFileInfo::thread},
    {g_StandardAttributeNames[9], &MailFileInfo::name},
};

// Null and empty header texts both give an empty value.
const char* OrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

} // namespace

void ReadMailFileInfo(const BEmailMessage& message, const char* status, MailFileInfo* info) {
    info->from = OrEmpty(message.From());
    info->to = OrEmpty(message.To());
    info->cc = OrEmpty(message.CC());
    info->replyTo = OrEmpty(message.ReplyTo());
    info->subject = OrEmpty(message.Subject());
    int priority = message.Priority();
    // An empty priority makes WriteMailAttributes write no priority attribute, so 3 leaves none
    // while 1 is stored as the text "1".
    if (priority != 3)
        info->priority.SetToFormat("%d", priority);
    else
        info->priority = "";
    info->status = OrEmpty(status);

    // SubjectToThread and extract_address_name rewrite their argument in place, so each works on a
    // copy and the full subject and sender survive.
    BString thread(info->subject);
    SubjectToThread(thread);
    info->thread = thread.IsEmpty() ? BString(kNoSubject) : std::move(thread);

    BString name(info->from);
    extract_address_name(name);
    info->name = std::move(name);

    time_t when = ParseDateWithTimeZone(OrEmpty(message.Date()));
    // The parser's -1 for "no date" would otherwise be written as a real time, one second before
    // 1970.
    info->when = when == -1 ? 0 : when;
}

int32 AttributeTime(time_t when) {
    if (when < INT32_MIN || when > INT32_MAX)
        return 0;
    return static_cast<int32>(when);
}

void WriteMailAttributes(BNode& node, const MailFileInfo& info) {
    // sizeof counts the closing NUL, so 13 bytes are stored for the 12 characters.
    node.WriteAttr("BEOS:TYPE", B_MIME_STRING_TYPE, 0, kMailFileType, sizeof(kMailFileType));
    int32 when = AttributeTime(info.when);
    node.WriteAttr(g_StandardAttributeNames[0], B_TIME_TYPE, 0, &when, sizeof(when));
    for (const TextAttribute& entry : kTextAttributes) {
        const BString& text = info.*entry.field;
        // Skipping an empty text leaves any value the node already has under that name.
        if (text.IsEmpty())
            continue;
        node.WriteAttr(entry.attribute, B_STRING_TYPE, 0, text.String(),
                       static_cast<size_t>(text.Length()) + 1);
    }
}
