#include "tools/mailattr/attr_format.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/support/printable_text.h"

namespace {

std::string hex_bytes(const std::string& data) {
    std::string out;
    char byte[4];
    for (size_t i = 0; i < data.size(); ++i) {
        snprintf(byte, sizeof byte, i == 0 ? "%02x" : " %02x", static_cast<unsigned char>(data[i]));
        out += byte;
    }
    return out;
}

// Text without its terminating NUL.
std::string escaped_text(const std::string& data) {
    size_t length = data.size();
    if (length > 0 && data[length - 1] == '\0')
        --length;
    return PrintableValue(std::string_view(data).substr(0, length));
}

// "2026-12-20T21:05:00+01:00" in the local time zone.
std::string local_iso_date(int64_t seconds) {
    time_t when = static_cast<time_t>(seconds);
    struct tm local;
    if (localtime_r(&when, &local) == nullptr)
        return "invalid date";
    char date[64];
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    long offset = local.tm_gmtoff;
    char zone[32];
    snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', labs(offset) / 3600,
             (labs(offset) % 3600) / 60);
    return std::string(date) + zone;
}

} // namespace

std::string format_type(type_code type) {
    char chars[5] = {static_cast<char>(type >> 24), static_cast<char>(type >> 16),
                     static_cast<char>(type >> 8), static_cast<char>(type), '\0'};
    for (int i = 0; i < 4; ++i) {
        if (chars[i] < 0x20 || chars[i] > 0x7e) {
            char hex[11];
            snprintf(hex, sizeof hex, "0x%08" PRIx32, type);
            return hex;
        }
    }
    return chars;
}

std::string format_value(type_code type, const std::string& data) {
    switch (type) {
    case B_STRING_TYPE:
    case B_MIME_STRING_TYPE:
        return escaped_text(data);
    case B_INT32_TYPE:
        if (data.size() == 4) {
            int32_t value;
            memcpy(&value, data.data(), 4);
            return std::to_string(value);
        }
        break;
    case B_TIME_TYPE:
        // Stored as 32 bits; a 64-bit time is read too.
        if (data.size() == 4 || data.size() == 8) {
            int64_t seconds;
            if (data.size() == 4) {
                int32_t value;
                memcpy(&value, data.data(), 4);
                seconds = value;
            } else {
                memcpy(&seconds, data.data(), 8);
            }
            return std::to_string(seconds) + " (" + local_iso_date(seconds) + ")";
        }
        break;
    case B_BOOL_TYPE:
        if (data.size() == 1)
            return data[0] != 0 ? "true" : "false";
        break;
    default:
        break;
    }
    return hex_bytes(data);
}
