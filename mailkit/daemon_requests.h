// What an add-on asks of the mail daemon, its host's application object: the requests it posts
// to be_app, their fields, and the sound event of new mail.
#pragma once

#include "platform/support/types.h"

enum : uint32 {
    kMsgBlinkLEDs = 'mblk',   // blink the keyboard LEDs
    kMsgCentralBeep = 'mcbp', // play kNewMailSound
    kMsgNewMessages = 'numg', // show an alert of new messages
};

// The fields of kMsgNewMessages.
inline constexpr char kNewMessagesCount[] = "num_messages";   // int32
inline constexpr char kNewMessagesChainName[] = "chain_name"; // string
inline constexpr char kNewMessagesChainID[] = "chain_id";     // int32

// The sound event that new mail plays. The mail kit tells the platform which theme sound it is.
inline constexpr char kNewMailSound[] = "New E-mail";
