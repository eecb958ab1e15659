// The delivery log: one line in the user's log (platform/app/user_log.h) for every message that
// a chain handled, saying what became of it:
//     chain="Home" message-id="<1@example.org>" from="Ann <ann@example.org>" subject="Lunch"
//         outcome=filed folder="/home/ann/mail/in" name="Lunch 20261220120000 Ann"
// (one line). The outcomes are filed, deleted (by="STAGE"), not-filed (reason="..."), sent and
// not-sent (reason="..."). Values are quoted, with control characters escaped as printed texts
// escape them and '"' and '\' after a backslash.
//
// QUILLMAIL_DELIVERY_LOG=off leaves these lines out; the user's log itself (alerts, warnings)
// goes where QUILLMAIL_LOG says.
#pragma once

#include <string>

#include "mailkit/chain/chain_runner.h"

// What the log says of a message besides its outcome.
struct DeliveryFacts {
    std::string messageId;
    std::string from;
    std::string subject;
};

// The facts from the header message when Header Reader filled it ("MAIL:header_length" is
// there), else from the header of the file at `path` when it can be read; empty texts for what
// neither gives.
DeliveryFacts ReadDeliveryFacts(const BMessage& headers, const std::string& path);

// True unless QUILLMAIL_DELIVERY_LOG is "off".
bool DeliveryLogEnabled();

// The line for a message of the chain `chain` whose result is `result`. `handled` is the word
// for a message that reached its end: "filed" or "sent" ("not-" before it on failure).
std::string DeliveryLogText(const std::string& chain, const DeliveryFacts& facts,
                            const MessageResult& result, const char* handled);

// Writes that line into the user's log when the delivery log is enabled. Failures are ignored:
// the log never changes what happens to a message.
void LogDelivery(const std::string& chain, const DeliveryFacts& facts, const MessageResult& result,
                 const char* handled);
