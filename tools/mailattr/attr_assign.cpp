/*
 * Turns the text of one --set option into a name, a type code and the exact bytes to store. The
 * type comes from a suffix on the name, else from a table of known mail attributes, else it is a
 * string; the type then decides how the value is checked and encoded. Nothing is written to a file
 * here.
 */
#include "tools/mailattr/attr_assign.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

struct NamedType {
    const char* name;
    type_code type;
};

// The colon is part of each suffix, so a name that merely ends in "LONG" keeps its whole name.
const NamedType kTypeSuffixes[] = {
    {":CSTR", B_STRING_TYPE}, {":MIMS", B_MIME_STRING_TYPE}, {":LONG", B_INT32_TYPE},
    {":TIME", B_TIME_TYPE},   {":BOOL", B_BOOL_TYPE},
};

// The attributes of mail files that are not strings.
const NamedType kKnownTypes[] = {
    {"BEOS:TYPE", B_MIME_STRING_TYPE},
    {"MAIL:when", B_TIME_TYPE},
    {"MAIL:flags", B_INT32_TYPE},
    {"MAIL:reply_with", B_INT32_TYPE},
};

bool ends_with(const std::string& text, const char* suffix) {
    size_t length = strlen(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

bool parse_int32(const std::string& text, int32_t* value) {
    // strtoll would turn an empty text into 0 with nothing left over, so it has to be refused
    // first.
    if (text.empty())
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise look like a new one.
    errno = 0;
    char* end = nullptr;
    long long number = strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || number < INT32_MIN || number > INT32_MAX)
        return false;
    *value = static_cast<int32_t>(number);
    return true;
}

} // namespace

status_t parse_assignment(const std::string& text, Attribute* attribute, std::string* error) {
    // Only the first "=" separates: "A=b=c" gives the name "A" and the value "b=c". An empty value
    // is allowed, an empty name is not.
    size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
        *error = "\"" + text + "\" is not NAME=VALUE";
        return B_BAD_VALUE;
    }
    std::string name = text.substr(0, equals);
    std::string value = text.substr(equals + 1);
    type_code type = B_STRING_TYPE;
    bool typed = false;
    for (const NamedType& suffix : kTypeSuffixes) {
        // A name that is nothing but a suffix, such as ":LONG", is kept as a plain string name.
        // The break limits this to one suffix: "X:BOOL:CSTR" becomes the string "X:BOOL".
        if (ends_with(name, suffix.name) && name.size() > strlen(suffix.name)) {
            name.resize(name.size() - strlen(suffix.name));
            type = suffix.type;
            typed = true;
            break;
        }
    }
    // A suffix wins over the table, so "MAIL:when:CSTR" makes a string.
    if (!typed) {
        for (const NamedType& known : kKnownTypes)
            if (name == known.name)
                type = known.type;
    }

    // Name and type are filled in before the value is checked, so after B_BAD_VALUE the attribute
    // is incomplete and must not be used.
    attribute->name = name;
    attribute->type = type;
    switch (type) {
    case B_INT32_TYPE:
    case B_TIME_TYPE: {
        int32_t number;
        if (!parse_int32(value, &number)) {
            *error = "\"" + name + "\" is a " + format_type(type) +
                     ": a decimal integer from -2147483648 to 2147483647, not \"" + value + "\"";
            return B_BAD_VALUE;
        }
        // Four bytes in the machine's own byte order, the form number_of reads back.
        attribute->data.assign(reinterpret_cast<const char*>(&number), sizeof number);
        return B_OK;
    }
    case B_BOOL_TYPE:
        if (value == "true" || value == "1" || value == "false" || value == "0") {
            attribute->data.assign(1, value == "true" || value == "1" ? 1 : 0);
            return B_OK;
        }
        *error = "\"" + name + "\" is a BOOL: true, false, 1 or 0, not \"" + value + "\"";
        return B_BAD_VALUE;
    default:
        attribute->data = value;
        attribute->data += '\0';
        return B_OK;
    }
}
