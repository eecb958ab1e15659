// One command line of an LMTP client: its verb, its argument (an address without its angle
// brackets, LHLO's host name, BDAT's size) and its ESMTP parameters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hosts/mailchain/lmtp/reply.h"

namespace lmtp {

enum class Verb {
    kLhlo,
    kHelo, // HELO and EHLO: SMTP's greetings, which an LMTP server refuses
    kMail,
    kRcpt,
    kData,
    kBdat,
    kRset,
    kNoop,
    kQuit,
    kVrfy,
    kHelp,
    kExpn,
    kUnknown,
};

struct Command {
    Verb verb = Verb::kUnknown;
    std::string argument; // MAIL, RCPT: the address ("" for MAIL's null sender); LHLO: the host
    std::vector<std::pair<std::string, std::string>> parameters; // names in upper case
    uint64_t chunkSize = 0;                                      // BDAT
    bool lastChunk = false;                                      // BDAT ... LAST
};

// Parses one command line, without its CR LF. False, with `error` set to the reply that says
// what is wrong (500 for an unknown verb, 501 for bad arguments), when it is no command.
bool ParseCommand(std::string_view line, Command* command, Reply* error);

} // namespace lmtp
