// BEmailMessage: a mail message read from RFC 822 text, answering its header fields.
#pragma once

#include "platform/support/bstring.h"
#include "platform/support/data_io.h"
#include "platform/support/message.h"

class BEmailMessage {
  public:
    BEmailMessage(BPositionIO* file = nullptr, bool own = false,
                  uint32 defaultCharSet = 0xFFFFFFFF);
    ~BEmailMessage();

    // Reads the header block of `length` bytes of text from the stream's start. 0 on success;
    // an error only when the text cannot be read at all: a message that parses badly still
    // answers what could be read.
    status_t SetToRFC822(BPositionIO* data, size_t length, bool parseNow = false);
    // Takes the fields that parse_header gave for the message's header block (a chain's header
    // message, which may hold other fields beside them) instead of reading the text again.
    void SetToHeaders(const BMessage& headers);
    status_t InitCheck() const;

    // Header texts, decoded; null when the header is absent.
    const char* To() const;
    const char* From() const;
    const char* CC() const;
    const char* ReplyTo() const;
    const char* Subject() const;
    const char* Date() const;
    // 1 (highest) to 5 (lowest) from the usual priority headers; 3 when none says otherwise.
    int Priority() const;

    // Any header field by name (any letter case), index-th occurrence.
    const char* HeaderField(const char* name, int32 index = 0) const;
    const BMessage& Headers() const { return fHeaders; }

  private:
    BEmailMessage(const BEmailMessage&) = delete;
    BEmailMessage& operator=(const BEmailMessage&) = delete;

    BPositionIO* fData;
    bool fOwnData;
    status_t fStatus;
    BMessage fHeaders;
};
