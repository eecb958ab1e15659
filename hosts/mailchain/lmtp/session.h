// One LMTP conversation, without its socket: bytes from the client go in, replies come out,
// and the messages go to a Backend, which answers for each recipient when it has delivered.
// Knows nothing of chains or files, so that whatever delivers can stand behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hosts/mailchain/lmtp/data_reader.h"
#include "hosts/mailchain/lmtp/reply.h"

namespace lmtp {

struct Limits {
    uint64_t maxMessage = 64ull << 20; // bytes of message text
    size_t maxLine = 64 << 10;         // a line of message text, CR LF included
    size_t maxCommandLine = 2048;      // a command line, CR LF included
    size_t maxRecipients = 100;        // per message
    int maxErrors = 10;                // lines that are no command, before the client is dropped
};

struct Envelope {
    std::string sender;                  // MAIL FROM's address; empty for the null sender
    std::vector<std::string> recipients; // the accepted ones, in their order
};

// What delivers the messages of a session.
class Backend {
  public:
    virtual ~Backend() = default;
    // RCPT: true to take mail for `address`; else `refusal` is the reply.
    virtual bool AcceptRecipient(const std::string& address, Reply* refusal) = 0;
    // A message's text begins. False, with the reply for every recipient in `failure`, when
    // it cannot be taken; its text is read all the same, and dropped.
    virtual bool BeginMessage(const Envelope& envelope, Reply* failure) = 0;
    // More of the text; false as for BeginMessage, after which no more comes.
    virtual bool WriteMessage(const char* data, size_t size, Reply* failure) = 0;
    // The text is complete: deliver it, then call Session::Answer.
    virtual void EndMessage() = 0;
    // The text begun will not be complete (too big, a line too long, a dropped connection):
    // nothing of it may stay.
    virtual void AbortMessage() = 0;
};

class Session {
  public:
    Session(Backend* backend, const Limits& limits, std::string hostName);

    // The greeting, into Output().
    void Start();
    // Takes bytes from the client and returns how many it used: all of them, unless it now
    // waits for the backend's answers (the rest is for after them) or has closed.
    size_t Feed(const char* data, size_t size);
    // The backend's replies to the message it was given: one per recipient, in their order.
    void Answer(const std::vector<Reply>& replies);
    // Ends the conversation with `reply` (421: shutting down, a timeout): a message being read
    // is aborted; one that is being delivered gets its answers first.
    void Close(const Reply& reply);

    bool Waiting() const { return fWaiting; }     // for the backend's answers
    bool Closed() const { return fClosed; }       // nothing more is read; send Output, then close
    bool InMessage() const { return fInMessage; } // reading a message's text
    std::string& Output() { return fOutput; }

  private:
    enum class Mode { kCommand, kData, kChunk };

    void Say(const Reply& reply);
    void Error(const Reply& reply); // a refused command
    void Command(const std::string& line);
    void Reset();     // the transaction
    void BeginText(); // DATA or the first BDAT
    void Write(const char* data, size_t size);
    void EndText(bool last); // DATA's end line, or a BDAT chunk's end
    void RecipientReplies(const Reply& reply);

    Backend* fBackend;
    Limits fLimits;
    std::string fHostName;
    std::string fOutput;

    Mode fMode = Mode::kCommand;
    std::string fLine; // a command line so far
    bool fLineTooLong = false;
    int fErrors = 0;
    bool fGreeted = false; // LHLO given
    bool fWaiting = false;
    bool fClosed = false;
    bool fCloseAfterAnswer = false;
    Reply fCloseReply;

    // The transaction.
    bool fMail = false;
    Envelope fEnvelope;
    bool fInMessage = false; // BeginMessage called, and neither EndMessage nor AbortMessage
    bool fChunking = false;  // BDAT began the text
    bool fBegun = false;     // the backend took BeginMessage
    bool fFailed = false;    // `fFailure` answers every recipient
    Reply fFailure;
    uint64_t fSize = 0;
    DataReader fReader;
    std::string fText; // text read from one Feed, for the backend
    uint64_t fChunkLeft = 0;
    bool fChunkLast = false;
    bool fChunkDiscard = false; // a BDAT without a transaction: its bytes are dropped
};

} // namespace lmtp
