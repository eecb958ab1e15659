/*
 * Converts attribute types and raw data bytes into text, for people (format_value) and for scripts
 * (plain_value). Both treat string types first, then ask number_of for a number, and fall back to
 * hex_bytes when the type is unknown or the data has the wrong size. The helpers text_of,
 * number_of and hex_bytes are shared with the JSON output, so a change to them alters every output
 * form.
 */
#include "tools/mailattr/attr_format.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/support/printable_text.h"

namespace {

// "2026-12-20T21:05:00+01:00" in the local time zone.
std::string local_iso_date(int64_t seconds) {
    time_t when = static_cast<time_t>(seconds);
    struct tm local;
    // A 64-bit time can lie beyond the years struct tm can hold; localtime_r then returns null.
    if (localtime_r(&when, &local) == nullptr)
        return "invalid date";
    char date[64];
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    // The offset is put together by hand because strftime's %z has no colon. The sign is taken
    // apart first: -12600 gives "-", 12600 / 3600 = 3 and 1800 / 60 = 30, so "-03:30".
    long offset = local.tm_gmtoff;
    char zone[32];
    snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', labs(offset) / 3600,
             (labs(offset) % 3600) / 60);
    return std::string(date) + zone;
}

bool is_string_type(type_code type) {
    return type == B_STRING_TYPE || type == B_MIME_STRING_TYPE;
}

} // namespace

std::string hex_bytes(const std::string& data, const char* separator) {
    std::string out;
    char byte[4];
    for (size_t i = 0; i < data.size(); ++i) {
        if (i > 0)
            out += separator;
        // Without the cast a negative char would be sign-extended: 0xe9 would print as "ffffffe9",
        // cut to "fff" by the buffer.
        snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(data[i]));
        out += byte;
    }
    return out;
}

std::string text_of(const std::string& data) {
    size_t length = data.size();
    // Only one NUL is dropped. Earlier ones stay in the text, whereas plain_value stops at the
    // first.
    if (length > 0 && data[length - 1] == '\0')
        --length;
    return data.substr(0, length);
}

// Returns false, with `value` untouched, for another type or a size that does not fit. The bytes
// are copied with memcpy because a string's data need not be aligned for an integer.
bool number_of(type_code type, const std::string& data, int64_t* value) {
    switch (type) {
    case B_INT32_TYPE:
        if (data.size() == 4) {
            int32_t number;
            memcpy(&number, data.data(), 4);
            *value = number;
            return true;
        }
        return false;
    case B_TIME_TYPE:
        // Stored as 32 bits; a 64-bit time is read too.
        if (data.size() == 4) {
            int32_t number;
            memcpy(&number, data.data(), 4);
            *value = number;
            return true;
        }
        if (data.size() == 8) {
            memcpy(value, data.data(), 8);
            return true;
        }
        return false;
    case B_BOOL_TYPE:
        if (data.size() == 1) {
            *value = data[0] != 0;
            return true;
        }
        return false;
    default:
        return false;
    }
}

std::string format_type(type_code type) {
    char chars[5] = {static_cast<char>(type >> 24), static_cast<char>(type >> 16),
                     static_cast<char>(type >> 8), static_cast<char>(type), '\0'};
    for (int i = 0; i < 4; ++i) {
        // One unprintable byte turns the whole code into hex: 0x43535452 is "CSTR", but 1 is
        // "0x00000001". Where char is signed, bytes from 0x80 up are negative and fail the first
        // test.
        if (chars[i] < 0x20 || chars[i] > 0x7e) {
            char hex[11];
            snprintf(hex, sizeof hex, "0x%08" PRIx32, type);
            return hex;
        }
    }
    return chars;
}

std::string format_value(type_code type, const std::string& data) {
    if (is_string_type(type))
        return PrintableValue(text_of(data));
    int64_t number;
    // A LONG with three bytes 1, 2, 3 is shown as "01 02 03"; plain_value gives "010203".
    if (!number_of(type, data, &number))
        return hex_bytes(data, " ");
    if (type == B_BOOL_TYPE)
        return number != 0 ? "true" : "false";
    if (type == B_TIME_TYPE)
        return std::to_string(number) + " (" + local_iso_date(number) + ")";
    return std::to_string(number);
}

std::string plain_value(type_code type, const std::string& data) {
    if (is_string_type(type))
        return std::string(data.c_str());
    int64_t number;
    if (!number_of(type, data, &number))
        return hex_bytes(data, "");
    if (type == B_BOOL_TYPE)
        return number != 0 ? "true" : "false";
    return std::to_string(number);
}
