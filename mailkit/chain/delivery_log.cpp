/*
 * Turns the facts and outcome of one message into a single line of key=value pairs for the user's
 * log. ReadDeliveryFacts gathers the facts separately; LogDelivery takes them with the result,
 * checks the setting and only then has DeliveryLogText build the line. Nothing is kept between
 * calls, and the setting is read from the environment each time.
 */
#include "mailkit/chain/delivery_log.h"

#include <cstdlib>
#include <cstring>

#include "mailkit/email_message.h"
#include "platform/app/user_log.h"
#include "platform/storage/file.h"
#include "platform/support/printable_text.h"

namespace {

// Quotes and backslashes are escaped after PrintableText has run, so a backslash in its output is
// doubled too. A text a"b that it leaves alone comes out as "a\"b".
std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (char c : PrintableText(text)) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// Building a std::string from a null pointer is undefined, so an absent header field becomes an
// empty text here.
std::string Text(const char* text) {
    return text != nullptr ? text : "";
}

// "/mail/in/x" gives "/mail/in" and "x"; "/x" keeps "/" as its folder, and a bare "x" has an empty
// one.
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
    size_t slash = path.find_last_of('/');
    *folder = slash == std::string::npos ? "" : slash == 0 ? "/" : path.substr(0, slash);
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

DeliveryFacts ReadDeliveryFacts(const BMessage& headers, const std::string& path) {
    DeliveryFacts facts;
    type_code type;
    if (headers.GetInfo("MAIL:header_length", &type) == B_OK) {
        // Header Reader's fields, named as parse_header names them.
        facts.messageId = Text(headers.FindString("Message-Id", 0));
        facts.from = Text(headers.FindString("From", 0));
        facts.subject = Text(headers.FindString("Subject", 0));
        // The file is not opened in this case, even when one of the three fields was missing and
        // stays empty.
        return facts;
    }
    BEmailMessage email;
    BFile file(path.c_str(), B_READ_ONLY);
    off_t size = 0;
    if (path.empty() || file.InitCheck() != B_OK || file.GetSize(&size) != B_OK ||
        email.SetToRFC822(&file, (size_t)size, false) != B_OK)
        return facts;
    facts.messageId = Text(email.HeaderField("Message-ID"));
    facts.from = Text(email.From());
    facts.subject = Text(email.Subject());
    return facts;
}

bool DeliveryLogEnabled() {
    // Only the exact text "off" disables the log; unset, empty or "OFF" leaves it on.
    const char* setting = getenv("QUILLMAIL_DELIVERY_LOG");
    return setting == nullptr || strcmp(setting, "off") != 0;
}

std::string DeliveryLogText(const std::string& chain, const DeliveryFacts& facts,
                            const MessageResult& result, const char* handled) {
    std::string line = "chain=" + Quoted(chain) + " message-id=" + Quoted(facts.messageId) +
                       " from=" + Quoted(facts.from) + " subject=" + Quoted(facts.subject);
    switch (result.outcome) {
    case MessageOutcome::kDone: {
        std::string folder, name;
        SplitPath(result.where, &folder, &name);
        line += std::string(" outcome=") + handled + " folder=" + Quoted(folder) +
                " name=" + Quoted(name);
        break;
    }
    case MessageOutcome::kDeleted:
        line += " outcome=deleted by=" + Quoted(result.stage);
        break;
    case MessageOutcome::kFailed:
        line += std::string(" outcome=not-") + handled + " reason=" + Quoted(result.reason);
        break;
    }
    return line;
}

void LogDelivery(const std::string& chain, const DeliveryFacts& facts, const MessageResult& result,
                 const char* handled) {
    if (DeliveryLogEnabled())
        user_log(result.outcome == MessageOutcome::kFailed ? LogPriority::kWarning
                                                           : LogPriority::kInfo,
                 DeliveryLogText(chain, facts, result, handled));
}
