// BEmailMessage: the header fields of a message read from RFC 822 text.
#include "mailkit/email_message.h"

#include <cstring>
#include <strings.h>

#include "mailkit/mail_util.h"

namespace {

// A read-only window on the first `length` bytes of another stream, so that the header is
// never read past the text the caller named.
class BoundedIO : public BPositionIO {
  public:
    // The source is borrowed: it must outlive this window and is not deleted by it.
    BoundedIO(BPositionIO* source, off_t length) : fSource(source), fLength(length) {}

    ssize_t ReadAt(off_t position, void* buffer, size_t size) override {
        if (position < 0)
            return B_BAD_VALUE;
        if (position >= fLength)
            return 0;
        // The position is below fLength here, so the difference is positive and the cast keeps its
        // value. With a length of 100, a read of 50 at 80 is cut to 20.
        if (static_cast<off_t>(size) > fLength - position)
            size = static_cast<size_t>(fLength - position);
        return fSource->ReadAt(position, buffer, size);
    }

    ssize_t WriteAt(off_t, const void*, size_t) override { return B_NOT_ALLOWED; }

    // Moves only the window's own position, not the source's. SEEK_END counts from fLength, and a
    // position past the end is allowed, where ReadAt then gives 0.
    off_t Seek(off_t position, uint32 seekMode) override {
        off_t base = seekMode == SEEK_CUR ? fPosition : seekMode == SEEK_END ? fLength : 0;
        if (base + position < 0)
            return B_BAD_VALUE;
        fPosition = base + position;
        return fPosition;
    }

    off_t Position() const override { return fPosition; }

  private:
    BPositionIO* fSource;
    off_t fLength;
    off_t fPosition = 0;
};

// The priority for a word of a Priority, Importance or X-MSMail-Priority header; 0 when the
// word means nothing.
int PriorityWord(const char* value, const char* high, const char* low) {
    // Works on a trimmed copy and ignores letter case, so " Urgent " matches "urgent".
    BString word(value);
    word.Trim();
    if (word.ICompare(high) == 0)
        return 1;
    if (word.ICompare("normal") == 0)
        return 3;
    if (word.ICompare(low) == 0)
        return 5;
    return 0;
}

} // namespace

// The status stays B_NO_INIT when there is no file or its size cannot be had.
BEmailMessage::BEmailMessage(BPositionIO* file, bool own, uint32 /*defaultCharSet*/)
    : fData(file), fOwnData(own), fStatus(B_NO_INIT) {
    off_t size = 0;
    if (file != nullptr && file->GetSize(&size) == B_OK)
        SetToRFC822(file, static_cast<size_t>(size));
}

BEmailMessage::~BEmailMessage() {
    if (fOwnData)
        delete fData;
}

status_t BEmailMessage::SetToRFC822(BPositionIO* data, size_t length, bool /*parseNow*/) {
    if (data == nullptr)
        return fStatus = B_BAD_VALUE;
    // The constructor passes the stream already held, which keeps its ownership flag. A different
    // stream replaces the old one, which is deleted if owned, and the new one stays the caller's.
    if (data != fData) {
        if (fOwnData)
            delete fData;
        fData = data;
        fOwnData = false;
    }
    fHeaders.MakeEmpty();

    BoundedIO text(data, static_cast<off_t>(length));
    status_t status = parse_header(fHeaders, text);
    // Only negative results count as errors; any other result becomes B_OK.
    fStatus = status < B_OK ? status : B_OK;
    return fStatus;
}

// Leaves the stream and its ownership as they were.
void BEmailMessage::SetToHeaders(const BMessage& headers) {
    fHeaders = headers;
    fStatus = B_OK;
}

status_t BEmailMessage::InitCheck() const {
    return fStatus;
}

const char* BEmailMessage::To() const {
    return fHeaders.FindString("To");
}

const char* BEmailMessage::From() const {
    return fHeaders.FindString("From");
}

const char* BEmailMessage::CC() const {
    return fHeaders.FindString("Cc");
}

const char* BEmailMessage::ReplyTo() const {
    return fHeaders.FindString("Reply-To");
}

const char* BEmailMessage::Subject() const {
    return fHeaders.FindString("Subject");
}

const char* BEmailMessage::Date() const {
    return fHeaders.FindString("Date");
}

// X-Priority goes first and is read by its leading digit, so "1 (Highest)" gives 1. If it has none
// from 1 to 5, the word headers are tried in table order, and one with an unknown word passes the
// choice on to the next.
int BEmailMessage::Priority() const {
    if (const char* value = fHeaders.FindString("X-Priority")) {
        while (*value == ' ' || *value == '\t')
            value++;
        if (*value >= '1' && *value <= '5')
            return *value - '0';
    }
    struct Source {
        const char* field;
        const char* high;
        const char* low;
    };
    // Field names are spelled as CapitalizeEachWord leaves them, hence "X-Msmail-Priority";
    // FindString is given them unchanged.
    static const Source kSources[] = {{"Priority", "urgent", "non-urgent"},
                                      {"Importance", "high", "low"},
                                      {"X-Msmail-Priority", "high", "low"}};
    for (const Source& source : kSources) {
        if (const char* value = fHeaders.FindString(source.field)) {
            int priority = PriorityWord(value, source.high, source.low);
            if (priority != 0)
                return priority;
        }
    }
    return 3;
}

const char* BEmailMessage::HeaderField(const char* name, int32 index) const {
    if (name == nullptr)
        return nullptr;
    // Stored names are capitalised word by word, so the same spelling of any name finds them.
    BString key(name);
    // "message-id" and "MESSAGE-ID" both become "Message-Id" before the lookup.
    key.CapitalizeEachWord();
    return fHeaders.FindString(key.String(), index);
}
