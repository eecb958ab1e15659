// What both mailbox converters share: the separator-line recognisers and the error reporter
// (their line reading is in line_reader.h).
#pragma once

#include <cstdio>

#include "platform/support/status.h"

// The code of a run that printed the usage text because it was given no arguments.
constexpr status_t kUsageShownStatus = -10;

// Where the recognisers write their "False alarm" diagnostics; standard output until a
// program chooses otherwise at start-up.
void SetDiagnosticStream(FILE* stream);

// True when `line` (without its line end) is a mailbox separator: "From ", the sender, the day
// and month names, the day of the month, hh:mm:ss, an optional three-letter zone, a four-digit
// year and an optional +hhmm/-hhmm offset. A line that begins with "From " but breaks that
// form gets one "False alarm" diagnostic.
bool IsStartOfMailMessage(char* line);

// True when `line` is a saved-article separator: "Article ", a number, "of " and the newsgroup
// name ending in a colon. A line that begins with "Article " but breaks that form gets one
// "False alarm" diagnostic.
bool IsStartOfUsenetArticle(char* line);

// Writes the title ("Error Message:" when null) and the message to `out`; a non-zero code
// appends its hexadecimal and decimal values and its reason. A composed message that would not
// fit its 1,184-byte buffer loses the end of the message text, never the code part.
void DisplayErrorMessage(const char* message, int errorCode, const char* title, FILE* out = stderr);
