// Header Reader: parses the header block of each message into the header message and adds
// the thread name, the sender's name and the length of the header block.
#include <cstdio>
#include <utility>

#include "mailkit/mail_filter.h"
#include "mailkit/mail_util.h"

class ParseFilter : public BMailFilter {
  public:
    explicit ParseFilter(BMessage* settings);
    ~ParseFilter() override;

    status_t InitCheck(BString* out_message = nullptr) override;
    status_t ProcessMailMessage(BPositionIO** io, BEntry* entry, BMessage* headers, BPath* folder,
                                const char* uid) override;

  private:
    // The header field from which "NAME" is taken; "From" unless the settings hold a "name_field".
    BString name_field;
};

ParseFilter::ParseFilter(BMessage* settings) : BMailFilter(settings), name_field("From") {
    const char* name = settings != nullptr ? settings->FindString("name_field", 0) : nullptr;
    if (name != nullptr)
        name_field = name;
}

ParseFilter::~ParseFilter() = default;

status_t ParseFilter::InitCheck(BString*) {
    return B_OK;
}

status_t ParseFilter::ProcessMailMessage(BPositionIO** io, BEntry*, BMessage* headers, BPath*,
                                         const char*) {
    // The byte read is not used. The seek after it makes parsing start at offset 0, wherever the
    // stream stood before.
    char scratch;
    (*io)->ReadAt(0, &scratch, 1);
    (*io)->Seek(0, SEEK_SET);

    // On failure the error goes back to the caller before any of the derived fields is added.
    status_t status = parse_header(*headers, **io);
    if (status < 0)
        return status;

    BString string;
    headers->FindString("Subject", 0, &string);
    // Rewrites the string in place. A message without a subject still gets a "THREAD", made from
    // an empty string.
    SubjectToThread(string);
    headers->AddString("THREAD", std::move(string));

    const char* name = name_field.Length() > 0 ? name_field.String() : "";
    // The string was moved from above, so it is read again only if this lookup has filled it.
    // Without the field, no "NAME" is added.
    if (headers->FindString(name, 0, &string) == B_OK) {
        extract_address_name(string);
        headers->AddString("NAME", string);
    }

    // Parsing left the stream where the header block ends, so the position is the block's length:
    // 412 bytes of header give 412. It must be read before the seek back to 0.
    off_t position = (*io)->Position();
    headers->AddInt32("MAIL:header_length", (int32)position);

    (*io)->Seek(0, SEEK_SET);
    return B_OK;
}

QUILL_ADDON_EXPORT BMailFilter* instantiate_mailfilter(BMessage* settings, BMailChainRunner*) {
    return new ParseFilter(settings);
}
