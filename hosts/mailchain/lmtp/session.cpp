/*
 * Runs the server's side of one LMTP connection, taking input as bytes and gathering replies in
 * fOutput. Feed acts by fMode: it collects lines for Command, passes DATA text through fReader, or
 * counts off the bytes of a BDAT chunk. Both kinds of text go through Write to the backend and
 * finish in EndText. Once the backend has been told EndMessage, Feed takes no more bytes until
 * Answer brings the recipients' replies. Reset clears what belongs to one transaction, while the
 * greeting and the error count last as long as the connection.
 */
#include "hosts/mailchain/lmtp/session.h"

#include <cstring>

#include "hosts/mailchain/lmtp/command_parser.h"

namespace lmtp {

Session::Session(Backend* backend, const Limits& limits, std::string hostName)
    : fBackend(backend), fLimits(limits), fHostName(std::move(hostName)), fReader(limits.maxLine) {}

// The greeting comes before any input and Feed does not send it, so the session's owner calls this
// first.
void Session::Start() {
    Say({220, "", fHostName + " LMTP ready"});
}

void Session::Say(const Reply& reply) {
    fOutput += FormatReply(reply);
}

// With maxErrors at 3, the third counted error gets its own reply, then the 421, and the session
// closes.
void Session::Error(const Reply& reply) {
    Say(reply);
    // What a client sends in the wrong order is its mistake; lines that are no command at all
    // are what a client that speaks something else sends, and are counted.
    if ((reply.code == 500 || reply.code == 501) && ++fErrors >= fLimits.maxErrors) {
        Say({421, "4.7.0", "too many bad commands, closing"});
        fClosed = true;
    }
}

// fGreeted and fErrors are left alone on purpose: a client need not say LHLO again for its next
// message, and a new transaction does not wipe out its bad commands.
void Session::Reset() {
    fMail = false;
    fEnvelope = Envelope();
    fChunking = false;
    fBegun = false;
    fFailed = false;
    fFailure = Reply();
    fSize = 0;
    fReader.Reset();
}

// LMTP answers the end of a message once for each accepted recipient, so a failure of the whole
// message with three recipients is said three times.
void Session::RecipientReplies(const Reply& reply) {
    for (size_t i = 0; i < fEnvelope.recipients.size(); i++)
        Say(reply);
}

// Returns how many bytes were used, which is fewer than `size` when the session starts to wait or
// closes. The caller keeps the rest and, after a wait, feeds it again once Answer has been called.
size_t Session::Feed(const char* data, size_t size) {
    size_t used = 0;
    while (used < size && !fWaiting && !fClosed) {
        const char* at = data + used;
        size_t left = size - used;
        switch (fMode) {
        case Mode::kCommand: {
            const void* lf = memchr(at, '\n', left);
            size_t take = lf ? size_t(static_cast<const char*>(lf) - at) : left;
            if (!fLineTooLong) {
                // The limit counts the line's CR and LF: at 512, a line of 510 characters plus CR
                // LF just fits. Past it the text is dropped and only the flag is kept, so fLine
                // never outgrows the limit while the rest of the line is skipped.
                if (fLine.size() + take + (lf ? 1 : 0) > fLimits.maxCommandLine) {
                    fLineTooLong = true;
                    fLine.clear();
                } else {
                    fLine.append(at, take);
                }
            }
            used += take + (lf ? 1 : 0);
            // No LF yet: the part so far stays in fLine, and the next call goes on from there.
            if (!lf)
                break;
            if (fLineTooLong) {
                fLineTooLong = false;
                Error({500, "5.5.6", "line too long"});
                break;
            }
            std::string line;
            line.swap(fLine);
            // A line ended by a bare LF is accepted as well. Only one CR is removed; another one
            // is refused by ParseCommand.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            Command(line);
            break;
        }
        case Mode::kData: {
            fText.clear();
            // The reader stops right after the end line, so commands the client sent behind it
            // stay unused and are read in command mode.
            used += fReader.Read(at, left, &fText);
            Write(fText.data(), fText.size());
            if (fReader.Done())
                EndText(true);
            break;
        }
        case Mode::kChunk: {
            // The cast loses nothing, since it is made only when fChunkLeft is no larger than
            // `left`.
            size_t take = left < fChunkLeft ? left : size_t(fChunkLeft);
            // Discarded bytes must still be counted off, or the chunk's text would be read as
            // commands.
            if (!fChunkDiscard)
                Write(at, take);
            used += take;
            fChunkLeft -= take;
            if (fChunkLeft == 0)
                EndText(fChunkLast);
            break;
        }
        }
    }
    return used;
}

void Session::Write(const char* data, size_t size) {
    // After a failure the rest of the text is consumed but not written, and the first reason stays
    // in fFailure.
    if (size == 0 || fFailed)
        return;
    fSize += size;
    // A message of exactly maxMessage bytes passes; the piece that crosses the limit is not
    // written at all.
    if (fSize > fLimits.maxMessage) {
        fFailed = true;
        fFailure = {552, "5.3.4",
                    "message larger than " + std::to_string(fLimits.maxMessage) + " bytes"};
        return;
    }
    if (!fBackend->WriteMessage(data, size, &fFailure))
        fFailed = true;
}

// A refusal by the backend is not answered here. It is kept in fFailure until EndText, because the
// client is already sending its text.
void Session::BeginText() {
    fInMessage = true;
    fBegun = fBackend->BeginMessage(fEnvelope, &fFailure);
    fFailed = !fBegun;
}

// Called when the text of a DATA or of one chunk is used up; `last` is false only for a chunk
// without LAST.
void Session::EndText(bool last) {
    fMode = Mode::kCommand;
    if (fChunkDiscard) {
        fChunkDiscard = false;
        Error({503, "5.5.1", "no recipient has been accepted for this message"});
        return;
    }
    // An earlier failure keeps its own reason. Chunks do not pass through fReader, so this limit
    // applies to DATA alone.
    if (!fFailed && fReader.LineTooLong()) {
        fFailed = true;
        fFailure = {554, "5.6.0",
                    "a line of the message is longer than " + std::to_string(fLimits.maxLine) +
                        " bytes"};
    }
    // A chunk that is not the last gets one reply, not one per recipient, and the message stays
    // open for the next chunk.
    if (!last) {
        if (!fFailed) {
            Say({250, "2.0.0", std::to_string(fSize) + " bytes received"});
            return;
        }
        // A failed chunk fails the transaction at once.
        fInMessage = false;
        if (fBegun)
            fBackend->AbortMessage();
        Say(fFailure);
        // This also clears the recipients, so chunks the client has already sent behind the failed
        // one are discarded and answered with 503.
        Reset();
        return;
    }
    fInMessage = false;
    if (fFailed) {
        // The backend is told to abort only a message it agreed to begin, and before Reset, which
        // clears fBegun.
        if (fBegun)
            fBackend->AbortMessage();
        RecipientReplies(fFailure);
        Reset();
        return;
    }
    // Set before the call, so that an Answer made from inside EndMessage is not ignored.
    fWaiting = true;
    fBackend->EndMessage();
}

void Session::Answer(const std::vector<Reply>& replies) {
    if (!fWaiting)
        return;
    fWaiting = false;
    // Replies match recipients by position. With three recipients and two replies, the third gets
    // the 451, a temporary failure; surplus replies are ignored.
    for (size_t i = 0; i < fEnvelope.recipients.size(); i++)
        Say(i < replies.size() ? replies[i] : Reply{451, "4.3.0", "no answer for this recipient"});
    Reset();
    if (fCloseAfterAnswer) {
        Say(fCloseReply);
        fClosed = true;
    }
}

void Session::Close(const Reply& reply) {
    if (fClosed)
        return;
    // The client is still owed its recipients' replies, so the closing reply is kept and Answer
    // sends it after them.
    if (fWaiting) {
        fCloseAfterAnswer = true;
        fCloseReply = reply;
        return;
    }
    if (fInMessage) {
        fInMessage = false;
        if (fBegun)
            fBackend->AbortMessage();
    }
    Reset();
    Say(reply);
    fClosed = true;
}

void Session::Command(const std::string& line) {
    // Qualified because inside Session the plain name means this method.
    lmtp::Command command;
    Reply error;
    if (!ParseCommand(line, &command, &error)) {
        Error(error);
        return;
    }
    switch (command.verb) {
    case Verb::kLhlo:
        // A repeated LHLO drops the open transaction's envelope.
        Reset();
        fGreeted = true;
        fOutput +=
            FormatReplyLines(250, {fHostName, "PIPELINING", "ENHANCEDSTATUSCODES", "8BITMIME",
                                   "SIZE " + std::to_string(fLimits.maxMessage), "CHUNKING"});
        return;
    case Verb::kHelo:
        Error({500, "5.5.1", "this is an LMTP server: say LHLO"});
        return;
    case Verb::kMail: {
        if (!fGreeted) {
            Error({503, "5.5.1", "say LHLO first"});
            return;
        }
        if (fMail) {
            Error({503, "5.5.1", "a transaction is open already: RSET ends it"});
            return;
        }
        // Parameters are checked before anything changes, so a refused MAIL opens no transaction.
        for (const auto& [name, value] : command.parameters) {
            if (name == "SIZE") {
                uint64_t declared = 0;
                // Nineteen digits are at most 9999999999999999999, which fits in 64 bits, so the
                // sum below cannot overflow for a real number. For other characters it may wrap,
                // but `number` is then false and the sum is not used.
                bool number = !value.empty() && value.size() <= 19;
                for (char c : value) {
                    number = number && c >= '0' && c <= '9';
                    declared = declared * 10 + uint64_t(c - '0');
                }
                if (!number) {
                    Error({501, "5.5.4", "SIZE takes a number"});
                    return;
                }
                if (declared > fLimits.maxMessage) {
                    Say({552, "5.3.4",
                         "message larger than " + std::to_string(fLimits.maxMessage) + " bytes"});
                    return;
                }
            } else if (name == "BODY") {
                if (value != "7BIT" && value != "8BITMIME") {
                    Error({501, "5.5.4", "BODY is 7BIT or 8BITMIME"});
                    return;
                }
            } else {
                Error({555, "5.5.4", "unknown parameter " + name});
                return;
            }
        }
        Reset();
        fMail = true;
        fEnvelope.sender = command.argument;
        Say({250, "2.1.0", "sender OK"});
        return;
    }
    case Verb::kRcpt: {
        if (!fMail) {
            Error({503, "5.5.1", "MAIL comes first"});
            return;
        }
        if (!command.parameters.empty()) {
            Error({555, "5.5.4", "unknown parameter " + command.parameters.front().first});
            return;
        }
        if (fEnvelope.recipients.size() >= fLimits.maxRecipients) {
            Say({452, "4.5.3",
                 "at most " + std::to_string(fLimits.maxRecipients) + " recipients a message"});
            return;
        }
        Reply refusal;
        // Only accepted recipients enter the envelope, and so only they are counted in the replies
        // after the message.
        if (!fBackend->AcceptRecipient(command.argument, &refusal)) {
            Say(refusal);
            return;
        }
        fEnvelope.recipients.push_back(command.argument);
        Say({250, "2.1.5", "recipient OK"});
        return;
    }
    case Verb::kData:
        if (fEnvelope.recipients.empty() || fChunking) {
            Error({503, "5.5.1",
                   fChunking ? "BDAT began this message" : "no recipient has been accepted"});
            return;
        }
        // The 354 goes out before the backend is asked, so a refusal to begin reaches the client
        // after its text, once per recipient.
        Say({354, "", "send the message, then a line of one dot"});
        fMode = Mode::kData;
        BeginText();
        return;
    case Verb::kBdat:
        // Chunk mode is set even when the command will fail, because the client sends the bytes
        // without waiting for a reply.
        fMode = Mode::kChunk;
        fChunkLeft = command.chunkSize;
        fChunkLast = command.lastChunk;
        if (fEnvelope.recipients.empty()) {
            fChunkDiscard = true;
        } else if (!fChunking) {
            fChunking = true;
            BeginText();
        }
        // An empty chunk, as in "BDAT 0 LAST", has no bytes to bring Feed to its end, so it is
        // finished here.
        if (fChunkLeft == 0)
            EndText(fChunkLast);
        return;
    case Verb::kRset:
        Reset();
        Say({250, "2.0.0", "reset"});
        return;
    case Verb::kNoop:
        Say({250, "2.0.0", "OK"});
        return;
    case Verb::kQuit:
        Say({221, "2.0.0", "bye"});
        // Stops Feed's loop, so whatever the client sent after QUIT stays unused.
        fClosed = true;
        return;
    case Verb::kVrfy:
        Say({252, "2.5.0", "not verified; send the message and see"});
        return;
    case Verb::kHelp:
        Say({214, "2.0.0", "LHLO MAIL RCPT DATA BDAT RSET NOOP QUIT VRFY HELP (RFC 2033)"});
        return;
    case Verb::kExpn:
        Error({502, "5.5.1", "EXPN is not offered"});
        return;
    case Verb::kUnknown:
        break;
    }
}

} // namespace lmtp
