/*
 * Recognises the two kinds of separator line and prints error reports. Both recognisers walk one
 * cursor from left to right, skipping spaces between the fields, and stop at the first field that
 * does not fit. Such a stop goes through FalseAlarm, which writes to the stream in sDiagnostics
 * and supplies the false result; a line without the opening word is refused silently.
 * DisplayErrorMessage is independent of that stream and writes to the one it is given.
 */
#include "converters/mailbox_common.h"

#include <cstring>

#include "platform/support/printable_text.h"
#include "platform/support/status.h"

namespace {

FILE* sDiagnostics = stdout;

// Every name here and in the month table has three letters; the recognisers step over a match with
// a fixed cursor + 3.
const char* const kDayNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Composed error messages never exceed this buffer, its NUL included.
constexpr size_t kErrorBufferSize = 1184;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsCapital(char c) {
    return c >= 'A' && c <= 'Z';
}

const char* SkipSpaces(const char* cursor) {
    while (*cursor == ' ')
        cursor++;
    return cursor;
}

// True when `text` begins with `word`. Compares byte by byte and stops at the first mismatch,
// so a short line is never read past its NUL; most lines fail on their first byte, without a
// call into the C library.
bool StartsWith(const char* text, const char* word) {
    for (; *word != '\0'; text++, word++) {
        if (*text != *word)
            return false;
    }
    return true;
}

template <size_t N> bool StartsWithOneOf(const char* cursor, const char* const (&names)[N]) {
    for (const char* name : names) {
        if (StartsWith(cursor, name))
            return true;
    }
    return false;
}

// Digits at the first `count` bytes; stops at the first mismatch, so never passes the NUL.
bool AllDigits(const char* cursor, int count) {
    for (int i = 0; i < count; i++) {
        if (!IsDigit(cursor[i]))
            return false;
    }
    return true;
}

// `format` must hold exactly one %s, for the line. The result is false so that a caller can report
// and refuse in one return.
bool FalseAlarm(const char* format, const char* line) {
    fprintf(sDiagnostics, format, PrintableText(line).c_str());
    return false;
}

} // namespace

// The stream is borrowed: it must stay open until another one is set.
void SetDiagnosticStream(FILE* stream) {
    sDiagnostics = stream;
}

bool IsStartOfMailMessage(char* line) {
    if (!StartsWith(line, "From "))
        return false;
    // Offset 4 is the space that ended "From ", so any further spaces are skipped with it.
    const char* cursor = SkipSpaces(line + 4);

    while (*cursor != '\0' && *cursor != ' ')
        cursor++;
    cursor = SkipSpaces(cursor);

    if (!StartsWithOneOf(cursor, kDayNames))
        return FalseAlarm("False alarm, not a valid day of the week in \"%s\".\n", line);
    cursor = SkipSpaces(cursor + 3);

    if (!StartsWithOneOf(cursor, kMonthNames))
        return FalseAlarm("False alarm, not a valid month name in \"%s\".\n", line);
    cursor = SkipSpaces(cursor + 3);

    if (!IsDigit(*cursor))
        return FalseAlarm("False alarm, not a valid day of the month number in \"%s\".\n", line);
    while (IsDigit(*cursor))
        cursor++;
    cursor = SkipSpaces(cursor);

    // The order of the tests keeps short lines in bounds: each && stops at a NUL before a later
    // offset is read. Only the shape counts, so "99:99:99" passes, while "9:05:00" fails for want
    // of a second digit.
    if (!(AllDigits(cursor, 2) && cursor[2] == ':' && AllDigits(cursor + 3, 2) &&
          cursor[5] == ':' && AllDigits(cursor + 6, 2)))
        return FalseAlarm("False alarm, not a valid time value in \"%s\".\n", line);
    cursor = SkipSpaces(cursor + 8);

    if (IsCapital(cursor[0]) && IsCapital(cursor[1]) && IsCapital(cursor[2]))
        cursor = SkipSpaces(cursor + 3);

    // A fifth digit is not caught here: "20245" leaves "5", which the end-of-line test refuses.
    if (!AllDigits(cursor, 4))
        return FalseAlarm("False alarm, not a valid 4 digit year in \"%s\".\n", line);
    cursor = SkipSpaces(cursor + 4);

    if ((*cursor == '+' || *cursor == '-') && AllDigits(cursor + 1, 4))
        cursor = SkipSpaces(cursor + 5);

    if (*cursor != '\0')
        return FalseAlarm("False alarm, extra stuff after the year/time zone in \"%s\".\n", line);
    return true;
}

bool IsStartOfUsenetArticle(char* line) {
    if (!StartsWith(line, "Article "))
        return false;
    const char* cursor = SkipSpaces(line + 7);

    if (!IsDigit(*cursor))
        return FalseAlarm("False alarm, not a valid article number in \"%s\".\n", line);
    while (IsDigit(*cursor))
        cursor++;
    cursor = SkipSpaces(cursor);

    if (!StartsWith(cursor, "of "))
        return FalseAlarm("False alarm, article line \"of\" misssing in \"%s\".\n", line);
    cursor = SkipSpaces(cursor + 2);

    // The name stops at its first colon or space, and that colon must be the line's last byte:
    // "a.b:" passes, "a:b:" and "a.b: " do not.
    while (*cursor != '\0' && *cursor != ':' && *cursor != ' ')
        cursor++;
    if (*cursor == ':' && cursor[1] == '\0')
        return true;
    return FalseAlarm("False alarm, article doesn't end with a colon in \"%s\".\n", line);
}

void DisplayErrorMessage(const char* message, int errorCode, const char* title, FILE* out) {
    if (title == nullptr)
        title = "Error Message:";
    if (message == nullptr)
        message = errorCode != 0 ? "Something went wrong" : "No error, no message, why bother?";
    if (errorCode == 0) {
        fprintf(out, "%s\n%s\n", title, PrintableText(message).c_str());
        return;
    }

    char suffix[256];
    // A negative code shows its unsigned bit pattern first: -1 gives "$FFFFFFFF/-1".
    int suffixLength =
        snprintf(suffix, sizeof(suffix), ", error code $%X/%d (%s) has occured.",
                 static_cast<unsigned>(errorCode), errorCode, status_text(errorCode));
    if (suffixLength < 0)
        suffixLength = 0;
    // snprintf returns the length the full text would have had, so a cut suffix is counted as the
    // 255 bytes really stored.
    if (static_cast<size_t>(suffixLength) >= sizeof(suffix))
        suffixLength = sizeof(suffix) - 1;

    // Keep the whole code part; cut the message text to what is left, at a character start
    // so that a multi-byte UTF-8 sequence is not split.
    char composed[kErrorBufferSize];
    // A 60-byte suffix, for example, leaves 1184 - 1 - 60 = 1123 bytes for the message.
    size_t room = kErrorBufferSize - 1 - static_cast<size_t>(suffixLength);
    size_t messageLength = strlen(message);
    if (messageLength > room) {
        messageLength = room;
        // message[messageLength] is the first byte dropped. While it is a continuation byte
        // (binary 10xxxxxx) the cut moves back, so a character that straddles the limit is dropped
        // whole.
        while (messageLength > 0 &&
               (static_cast<unsigned char>(message[messageLength]) & 0xC0) == 0x80)
            messageLength--;
    }
    memcpy(composed, message, messageLength);
    memcpy(composed + messageLength, suffix, static_cast<size_t>(suffixLength));
    composed[messageLength + static_cast<size_t>(suffixLength)] = '\0';
    fprintf(out, "%s\n%s\n", title, PrintableText(composed).c_str());
}
