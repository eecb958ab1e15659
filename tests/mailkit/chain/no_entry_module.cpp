// A test module that is not an add-on: it exports no instantiate_mailfilter.
#include "mailkit/mail_filter.h"

QUILL_ADDON_EXPORT status_t descriptive_name(const BMessage*, char* buffer) {
    buffer[0] = '\0';
    return B_OK;
}
