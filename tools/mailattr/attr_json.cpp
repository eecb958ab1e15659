/*
 * Builds one JSON object per file as a string, piece by piece, without a line feed. Every text
 * that comes from a file or its path passes through json_string, and json_text_member adds the
 * exact bytes in hex where that was lossy.
 */
#include "tools/mailattr/attr_json.h"

#include "platform/support/json_text.h"

namespace {

// "name":string, and "name_hex":"..." when the string had to lose bytes.
std::string json_text_member(const char* name, std::string_view bytes) {
    // Must start as false, since json_string sets it only when a byte was replaced. The value
    // "Caf\xe9" gives "value" with U+FFFD at its end and "value_hex":"436166e9".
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
    // A number of the wrong size becomes a string of hex digits, so a reader has to check the JSON
    // type of "value" and not rely on "type" alone.
    if (!number_of(attribute.type, attribute.data, &number))
        return "\"value\":\"" + hex_bytes(attribute.data, "") + "\"";
    if (attribute.type == B_BOOL_TYPE)
        return number != 0 ? "\"value\":true" : "\"value\":false";
    return "\"value\":" + std::to_string(number);
}

} // namespace

std::string json_string(std::string_view bytes, bool* lossy) {
    return JsonString(bytes, {}, lossy);
}

std::string json_file_record(const std::string& path, const std::vector<Attribute>& attributes) {
    std::string out = "{" + json_text_member("file", path) + ",\"attributes\":[";
    for (size_t i = 0; i < attributes.size(); ++i) {
        const Attribute& attribute = attributes[i];
        if (i > 0)
            out += ",";
        // The type is escaped as well: its four characters are printable, but may include a quote
        // or a backslash.
        out += "{" + json_text_member("name", attribute.name) +
               ",\"type\":" + json_string(format_type(attribute.type)) + "," +
               json_value_member(attribute) + "}";
    }
    return out + "]}";
}
