#include "tools/mailattr/attr_json.h"

#include <cstdio>

namespace {

// The length of the valid UTF-8 sequence at the start of `text`, or 0: no overlong forms, no
// surrogates, nothing above U+10FFFF.
size_t utf8_sequence(std::string_view text) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    size_t length;
    unsigned char low = 0x80, high = 0xbf; // the range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0;
        else if (lead == 0xed)
            high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xbf)
            return 0;
    return length;
}

// "name":string, and "name_hex":"..." when the string had to lose bytes.
std::string json_text_member(const char* name, std::string_view bytes) {
    bool lossy = false;
    std::string out = "\"" + std::string(name) + "\":" + json_string(bytes, &lossy);
    if (lossy)
        out += ",\"" + std::string(name) + "_hex\":\"" + hex_bytes(std::string(bytes), "") + "\"";
    return out;
}

std::string json_value_member(const Attribute& attribute) {
    if (attribute.type == B_STRING_TYPE || attribute.type == B_MIME_STRING_TYPE)
        return json_text_member("value", text_of(attribute.data));
    int64_t number;
    if (!number_of(attribute.type, attribute.data, &number))
        return "\"value\":\"" + hex_bytes(attribute.data, "") + "\"";
    if (attribute.type == B_BOOL_TYPE)
        return number != 0 ? "\"value\":true" : "\"value\":false";
    return "\"value\":" + std::to_string(number);
}

} // namespace

std::string json_string(std::string_view bytes, bool* lossy) {
    std::string out = "\"";
    size_t i = 0;
    while (i < bytes.size()) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        size_t length = utf8_sequence(bytes.substr(i));
        if (length == 0) {
            out += "\xef\xbf\xbd"; // U+FFFD
            if (lossy)
                *lossy = true;
            ++i;
            continue;
        }
        if (length > 1) {
            out.append(bytes.substr(i, length));
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20) {
            out += static_cast<char>(c);
        } else {
            switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default: {
                char escape[8];
                snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            }
            }
        }
        i += length;
    }
    return out + "\"";
}

std::string json_file_record(const std::string& path, const std::vector<Attribute>& attributes) {
    std::string out = "{" + json_text_member("file", path) + ",\"attributes\":[";
    for (size_t i = 0; i < attributes.size(); ++i) {
        const Attribute& attribute = attributes[i];
        if (i > 0)
            out += ",";
        out += "{" + json_text_member("name", attribute.name) +
               ",\"type\":" + json_string(format_type(attribute.type)) + "," +
               json_value_member(attribute) + "}";
    }
    return out + "]}";
}
