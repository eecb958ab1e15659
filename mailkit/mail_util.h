// Header parsing and the reductions of header texts that the e-mail file attributes use.
#pragma once

#include <ctime>

#include "platform/support/bstring.h"
#include "platform/support/data_io.h"
#include "platform/support/message.h"

class BNode;

// The most bytes of a message that parse_header reads as its header block, so that the memory
// a message's header costs has a bound.
inline constexpr size_t kMaxHeaderBlockSize = 1 << 20;

// Reads the header block from the stream's position up to and including the first empty line
// (LF or CR LF line ends; or up to the end of the stream) and adds one string field per header
// line: folded lines joined, the name capitalised word by word ("Reply-To"), the value trimmed
// and decoded to UTF-8 (encoded words, raw 8-bit text). A mailbox "From " line at the start and
// lines that are no header line are skipped. A block is at most kMaxHeaderBlockSize bytes:
// without an empty line within them it ends after the last line that ends within them, and
// the rest is body. Leaves the stream right after the header block. Negative only when the
// stream cannot be read.
status_t parse_header(BMessage& headers, BPositionIO& input);

// Seconds since 1970-01-01 00:00 UTC for a date as mail carries it (RFC 5322 and its obsolete
// forms, the ctime form), -1 when it is no date. A date without a zone is taken as UTC.
time_t ParseDateWithTimeZone(const char* dateString);

// Rewrites a subject in place to its thread name (reply and forward markers, list tags,
// "(fwd)" trailers and surplus white space removed).
void SubjectToThread(BString& string);

// Rewrites an address header in place to the display name of its first address, else that
// address itself; encoded words are decoded.
void extract_address_name(BString& address);

// Decodes the encoded words of a header value to UTF-8, and raw 8-bit text that is not UTF-8
// as Windows-1252. Undecodable parts stay as they were.
void DecodeHeaderText(BString& text);

// Copies every attribute of the node into a field of the same name and type.
BNode& operator>>(BNode& node, BMessage& message);
