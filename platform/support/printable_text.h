// Text as it is printed for a person: whatever a name, subject or pattern holds, it stays on
// its own line and cannot drive the terminal.
#pragma once

#include <string>
#include <string_view>

// `text` with a line feed, carriage return and tab written as "\n", "\r" and "\t", and every
// other control character as "\xHH": the bytes 0x00 to 0x1f and 0x7f, and the C1 controls
// U+0080 to U+009F in their UTF-8 form (each of their two bytes). Every other byte passes, so
// UTF-8 text stays readable. For lines of running text: messages, file names, summaries.
std::string PrintableText(std::string_view text);

// The same with a backslash written as "\\", and `quote` (when not NUL) as a backslash and
// itself: a value that reads back exactly, shown on its own or between such quotes.
std::string PrintableValue(std::string_view text, char quote = '\0');
