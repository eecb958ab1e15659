/*
 * Converts settings between BMessage fields and TOML nodes, in both directions. Decoding starts at
 * Fields, which hands each key to Value; Value stores plain values itself and passes tables to
 * Explicit, which calls back into Fields for a nested message. Encoding starts at
 * ForEachSettingField, which turns each field into a node through EncodeValue and gives it to a
 * callback; a nested message recurses through EncodeFields. Both directions share kValueForms, so
 * a form that one side writes is a form that the other side reads. Work stops at the first value
 * that cannot be converted, with the reason in the error text.
 */
#include "mailkit/chain/settings_toml.h"

#include <cinttypes>
#include <cstring>
#include <sstream>

#include "mailkit/charset_convert.h"

namespace {

// ---- value forms ----------------------------------------------------------------------------

// How a settings value is written: a bare TOML value (string, int32, bool, double), a table of
// one key naming its form ({ int8 = 5 }, { float = 0.5 }), the message form, or the raw form.
enum class FormKind { kString, kBool, kInteger, kDouble, kFloat };

// One row of kValueForms. For integers a negative `min` also marks the type as signed:
// EncodeInForm decides by it how to read the stored bytes.
struct ValueForm {
    const char* form; // the key of its one-key table
    type_code type;   // the settings type it stands for
    FormKind kind;
    bool bare;      // written as a bare TOML value rather than as { form = ... }
    int64 min, max; // kInteger: the range, which the type's width gives
    size_t size;    // kInteger: the width in bytes
};

// Decoding searches this table by form name and encoding by type code, and the first match wins,
// so both must stay unique. An integer row needs a size of 1, 2, 4 or 8, because IntegerBytes and
// IntegerOf treat every other size as 8.
constexpr ValueForm kValueForms[] = {
    {"string", B_STRING_TYPE, FormKind::kString, true, 0, 0, 0},
    {"int32", B_INT32_TYPE, FormKind::kInteger, true, INT32_MIN, INT32_MAX, 4},
    {"bool", B_BOOL_TYPE, FormKind::kBool, true, 0, 0, 0},
    {"double", B_DOUBLE_TYPE, FormKind::kDouble, true, 0, 0, 0},
    {"float", B_FLOAT_TYPE, FormKind::kFloat, false, 0, 0, 0},
    {"int8", B_INT8_TYPE, FormKind::kInteger, false, INT8_MIN, INT8_MAX, 1},
    {"int16", B_INT16_TYPE, FormKind::kInteger, false, INT16_MIN, INT16_MAX, 2},
    {"int64", B_INT64_TYPE, FormKind::kInteger, false, INT64_MIN, INT64_MAX, 8},
    {"uint8", B_UINT8_TYPE, FormKind::kInteger, false, 0, UINT8_MAX, 1},
    {"uint16", B_UINT16_TYPE, FormKind::kInteger, false, 0, UINT16_MAX, 2},
    {"uint32", B_UINT32_TYPE, FormKind::kInteger, false, 0, UINT32_MAX, 4},
    // A TOML integer is 64 bits and signed: larger uint64 values are written in decimal
    // digits as a string, { uint64 = "18446744073709551615" }.
    {"uint64", B_UINT64_TYPE, FormKind::kInteger, false, 0, INT64_MAX, 8},
};

// The TOML type of a bare value of that kind.
toml::node_type BareNodeType(FormKind kind) {
    switch (kind) {
    case FormKind::kString:
        return toml::node_type::string;
    case FormKind::kInteger:
        return toml::node_type::integer;
    case FormKind::kBool:
        return toml::node_type::boolean;
    // Reached for kDouble; the float form is not bare, so Explicit does not ask for its node type.
    default:
        return toml::node_type::floating_point;
    }
}

// Null when no row has that name, which Explicit reports as an unknown value form.
const ValueForm* FormNamed(const std::string& form) {
    for (const ValueForm& entry : kValueForms) {
        if (form == entry.form)
            return &entry;
    }
    return nullptr;
}

// Null when no row has that type; EncodeValue then falls back to the raw form.
const ValueForm* FormOfType(type_code type) {
    for (const ValueForm& entry : kValueForms) {
        if (entry.type == type)
            return &entry;
    }
    return nullptr;
}

// An integer of type U's width in host byte order, and back, signed as S or not.
template <typename U> std::string BytesOf(int64 value) {
    // Converting to the unsigned type of the same width keeps the two's complement bits: -2 as
    // uint16 becomes 0xFFFE, which ValueOf reads back as -2 when told that the type is signed.
    U v = (U)value;
    return std::string((const char*)&v, sizeof v);
}

// The bytes are copied out rather than read through a cast pointer, since field data need not be
// aligned for the type. The same byte 0xFF gives -1 when signed and 255 when not. An unsigned
// 64-bit value above INT64_MAX comes out negative, which EncodeInForm relies on.
template <typename S, typename U> int64 ValueOf(const void* data, bool isSigned) {
    S s;
    U u;
    memcpy(&s, data, sizeof s);
    memcpy(&u, data, sizeof u);
    return isSigned ? (int64)s : (int64)u;
}

// The `size` bytes of an integer value of that width, in host byte order.
std::string IntegerBytes(int64 value, size_t size) {
    switch (size) {
    case 1:
        return BytesOf<uint8>(value);
    case 2:
        return BytesOf<uint16>(value);
    case 4:
        return BytesOf<uint32>(value);
    default:
        return BytesOf<uint64>(value);
    }
}

// The integer that `size` bytes in host byte order hold, signed or not.
int64 IntegerOf(const void* data, size_t size, bool isSigned) {
    switch (size) {
    case 1:
        return ValueOf<int8, uint8>(data, isSigned);
    case 2:
        return ValueOf<int16, uint16>(data, isSigned);
    case 4:
        return ValueOf<int32, uint32>(data, isSigned);
    default:
        return ValueOf<int64, uint64>(data, isSigned);
    }
}

// The value of one hex digit in either case, or -1 for another character, which Hex takes as the
// sign of bad input.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// The result is false in every case, so that a decoder method can report a problem and give up in
// one return statement.
bool SettingsDecoder::Fail(const toml::node& node, const std::string& problem) {
    const toml::source_position& at = node.source().begin;
    std::ostringstream text;
    text << origin;
    if (at.line > 0)
        text << ":" << at.line << ":" << at.column;
    text << ": " << problem;
    if (error)
        *error = text.str();
    return false;
}

// Turns the status of a BMessage Add call into the decoder's bool. A type clash shows up here and
// not earlier, because the elements of an array are added one by one under one name: for [1, "a"]
// the int32 goes in and the string is then refused.
bool SettingsDecoder::Added(status_t status, const toml::node& node, const std::string& name) {
    if (status == B_OK)
        return true;
    if (status == B_BAD_TYPE)
        return Fail(node, "\"" + name + "\": all values of a field must have one type");
    return Fail(node, "\"" + name + "\": cannot be stored");
}

// The range is inclusive at both ends, and `out` is written only on success. `typeName` serves the
// error text alone; the limits come from `min` and `max`.
bool SettingsDecoder::IntegerIn(const toml::node& node, const std::string& name,
                                const char* typeName, int64 min, int64 max, int64* out) {
    // The exact lookup accepts integer nodes only, so 5.0 or true is refused rather than
    // converted.
    std::optional<int64_t> value = node.value_exact<int64_t>();
    if (!value)
        return Fail(node, "\"" + name + "\": " + typeName + " needs an integer");
    if (*value < min || *value > max)
        return Fail(node,
                    "\"" + name + "\": " + std::to_string(*value) + " does not fit in " + typeName);
    *out = *value;
    return true;
}

// The uint64 that a string of decimal digits names.
bool SettingsDecoder::Unsigned64(const toml::node& node, const std::string& name, uint64* out) {
    // The node must already be known to be a string, since the optional is dereferenced unchecked;
    // Explicit tests is_string() before it calls this.
    const std::string text = *node.value_exact<std::string>();
    bool valid = !text.empty();
    uint64 value = 0;
    for (size_t i = 0; valid && i < text.size(); i++) {
        // A character below '0' wraps round to a huge unsigned number, so the single test against
        // 9 refuses characters on both sides of the digits.
        unsigned digit = (unsigned)(text[i] - '0');
        // Tests before multiplying that value * 10 + digit still fits. With value
        // 1844674407370955161, a last digit 5 passes, as (UINT64_MAX - 5) / 10 is that same
        // number; for a digit 6 the limit is one lower and the text is refused.
        valid = digit <= 9 && value <= (UINT64_MAX - digit) / 10;
        value = value * 10 + digit;
    }
    if (!valid)
        return Fail(node, "\"" + name + "\": \"" + text +
                              "\" is no uint64 (decimal digits, at most " +
                              std::to_string(UINT64_MAX) + ")");
    *out = value;
    return true;
}

// Packs the four characters with the first in the highest byte, so "RAWT" becomes 0x52415754;
// TypeText is the inverse. The length is counted in bytes, so a character that takes several bytes
// in UTF-8 counts as several.
bool SettingsDecoder::TypeCode(const toml::node& node, const std::string& name, type_code* code) {
    std::optional<std::string> text = node.value_exact<std::string>();
    if (!text || text->size() != 4)
        return Fail(node, "\"" + name + "\": a type is a four-character code (\"RAWT\")");
    *code = 0;
    // Taken as unsigned char, because a negative char would spread its sign bits over the
    // characters already packed.
    for (unsigned char c : *text)
        *code = (*code << 8) | c;
    return true;
}

// Each pair of digits gives one byte, high half first: "0aFF" gives 0x0A and 0xFF. Empty text is
// accepted and gives no bytes. After a failure `bytes` may hold the pairs that were read before
// the bad one.
bool SettingsDecoder::Hex(const toml::node& node, const std::string& name, std::string* bytes) {
    std::optional<std::string> text = node.value_exact<std::string>();
    if (!text || text->size() % 2 != 0)
        return Fail(node, "\"" + name + "\": data is an even number of hex digits");
    bytes->clear();
    for (size_t i = 0; i < text->size(); i += 2) {
        int hi = HexDigit((*text)[i]), lo = HexDigit((*text)[i + 1]);
        if (hi < 0 || lo < 0)
            return Fail(node, "\"" + name + "\": data is an even number of hex digits");
        bytes->push_back((char)(hi * 16 + lo));
    }
    return true;
}

// The node's own TOML type chooses the settings type: an integer becomes an int32, a
// floating-point number a double, and a table goes to Explicit. `inArray` is true for the elements
// of an array, which may be tables but not arrays.
bool SettingsDecoder::Value(const toml::node& node, const std::string& name, BMessage* message,
                            bool inArray) {
    const char* key = name.c_str();
    switch (node.type()) {
    case toml::node_type::string:
        return Added(message->AddString(key, node.value_exact<std::string>()->c_str()), node, name);
    case toml::node_type::integer: {
        int32 value;
        if (!IntegerIn(node, name, "int32 (write { int64 = ... } for a wider value)", &value))
            return false;
        return Added(message->AddInt32(key, value), node, name);
    }
    case toml::node_type::boolean:
        return Added(message->AddBool(key, *node.value_exact<bool>()), node, name);
    case toml::node_type::floating_point:
        return Added(message->AddDouble(key, *node.value_exact<double>()), node, name);
    case toml::node_type::array: {
        const toml::array& array = *node.as_array();
        if (inArray)
            return Fail(node, "\"" + name + "\": arrays do not nest");
        if (array.empty())
            return Fail(node, "\"" + name + "\": an empty array gives no value");
        // Every element is added under the same name, which makes them successive values of one
        // field. When a later element fails, the earlier ones stay in `message`.
        for (const toml::node& element : array) {
            if (!Value(element, name, message, true))
                return false;
        }
        return true;
    }
    case toml::node_type::table:
        return Explicit(*node.as_table(), name, message);
    default:
        return Fail(node, "\"" + name + "\": dates and times are not setting values");
    }
}

// { int64 = 5 }, { float = 0.5 }, { message = { ... }, what = "abcd" },
// { type = "TIME", data = "0000abcd" }, ...
bool SettingsDecoder::Explicit(const toml::table& table, const std::string& name,
                               BMessage* message) {
    const char* key = name.c_str();
    // Either key alone selects the raw form, so that { type = "TIME" } without its data is told
    // what the raw form needs instead of being called an unknown form.
    if (table.contains("type") || table.contains("data")) {
        const toml::node* type = table.get("type");
        const toml::node* data = table.get("data");
        if (type == nullptr || data == nullptr || table.size() != 2)
            return Fail(table,
                        "\"" + name + "\": the raw form is { type = \"ABCD\", data = \"hex\" }");
        type_code code;
        std::string bytes;
        if (!TypeCode(*type, name, &code) || !Hex(*data, name, &bytes))
            return false;
        // The last argument says that the items are not of a fixed size, so the raw values of one
        // field may differ in length.
        return Added(message->AddData(key, code, bytes.data(), (ssize_t)bytes.size(), false), table,
                     name);
    }
    if (table.contains("message")) {
        const toml::node* what = table.get("what");
        // The size test refuses stray keys: one key is allowed without `what` and two with it, so
        // { message = { }, size = 1 } fails with two keys where one is expected.
        if (table.size() != (what ? 2u : 1u) || !table.get("message")->is_table())
            return Fail(table,
                        "\"" + name +
                            "\": the message form is { message = { ... } } with an optional what");
        BMessage inner;
        if (what != nullptr) {
            // A string is read as a four-character code and anything else must be an integer that
            // fits uint32. EncodeValue writes the integer for codes that are not printable.
            if (what->is_string()) {
                if (!TypeCode(*what, name, &inner.what))
                    return false;
            } else if (!IntegerIn(*what, name, "uint32", &inner.what)) {
                return false;
            }
        }
        // The nested table obeys the same rules as the top level, so messages may nest to further
        // depth. `inner` is added only once all its fields have been decoded.
        if (!Fields(*table.get("message")->as_table(), &inner))
            return false;
        return Added(message->AddMessage(key, &inner), table, name);
    }
    if (table.size() != 1)
        return Fail(table,
                    "\"" + name + "\": a typed value is a table of one key, such as { int64 = 5 }");
    const std::string form(table.begin()->first.str());
    const toml::node& value = table.begin()->second;
    const ValueForm* entry = FormNamed(form);
    if (entry == nullptr)
        return Fail(table, "\"" + name + "\": unknown value form \"" + form + "\"");
    if (entry->bare) {
        // An integer is accepted for a double, so { double = 3 } stores 3.0, while a bare 3 would
        // become an int32.
        bool isDouble = entry->kind == FormKind::kDouble;
        if (value.type() != BareNodeType(entry->kind) && !(isDouble && value.is_integer()))
            return Fail(value, "\"" + name + "\": not a " + form);
        if (isDouble)
            return Added(message->AddDouble(key, *value.value<double>()), value, name);
        // The node type has just been matched to the form, so this lands in one of Value's plain
        // cases and cannot come back to Explicit. The int32 range is checked there.
        return Value(value, name, message, true);
    }
    if (entry->kind == FormKind::kFloat) {
        std::optional<double> number = value.value<double>();
        // The node type is tested as well as the conversion, so that only floating-point and
        // integer nodes count as numbers.
        if (!number || !(value.is_floating_point() || value.is_integer()))
            return Fail(value, "\"" + name + "\": float needs a number");
        return Added(message->AddFloat(key, (float)*number), value, name);
    }
    // The string form is for values above INT64_MAX, which a TOML integer cannot hold, though
    // smaller ones are accepted in it too. A uint64 written as an integer goes through the common
    // integer path below.
    if (entry->type == B_UINT64_TYPE && value.is_string()) {
        uint64 u = 0;
        if (!Unsigned64(value, name, &u))
            return false;
        std::string bytes = BytesOf<uint64>((int64)u);
        return Added(message->AddData(key, entry->type, bytes.data(), (ssize_t)bytes.size()), value,
                     name);
    }
    int64 v = 0;
    // The row supplies the limits, so { int8 = 200 } is refused against 127, and a negative number
    // against the 0 of an unsigned form. Only then is the value narrowed to the row's width.
    if (!IntegerIn(value, name, entry->form, entry->min, entry->max, &v))
        return false;
    std::string bytes = IntegerBytes(v, entry->size);
    return Added(message->AddData(key, entry->type, bytes.data(), (ssize_t)bytes.size()), value,
                 name);
}

// Serves the top-level table and the inside of a message form alike. Values are added as they are
// decoded, so after a failure `message` keeps the fields that came before it.
bool SettingsDecoder::Fields(const toml::table& table, BMessage* message) {
    for (const auto& [key, node] : table) {
        if (!Value(node, std::string(key.str()), message))
            return false;
    }
    return true;
}

// On success `error` is left untouched. EncodeInForm treats a refusal as final and does not fall
// back to the raw form, so one such text stops the encoding of all the settings.
bool WritableSettingText(const std::string& key, const std::string& text, std::string* error) {
    if (mailkit::IsUtf8(text.data(), text.size()))
        return true;
    if (error)
        *error =
            "\"" + key + "\": text that is not UTF-8 cannot be written (chain files are UTF-8)";
    return false;
}

namespace {

// Writes the highest byte first, so that 0x52415754 gives "RAWT". The result is readable text only
// for a code that passes IsPrintableCode, which the callers test first.
std::string TypeText(type_code code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text.push_back((char)((code >> shift) & 0xFF));
    return text;
}

// True when all four bytes lie between the space and '~'. Each byte is then one ASCII character,
// so the text is exactly the four bytes that TypeCode demands when reading it back.
bool IsPrintableCode(type_code code) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        unsigned char c = (code >> shift) & 0xFF;
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

// Builds the one-key table of a typed value, such as { int8 = 5 }. Marking it inline keeps it
// beside its key; otherwise the formatter would write it as a section with a header of its own.
toml::table Single(const char* form, toml::node&& value) {
    toml::table table;
    table.insert(form, std::move(value));
    table.is_inline(true);
    return table;
}

// Declared ahead because the recursion is mutual: EncodeValue needs it for nested messages, and
// its definition goes through ForEachSettingField, which calls EncodeValue.
bool EncodeFields(const BMessage& message, toml::table* out, std::string* error);

using NodePtr = std::unique_ptr<toml::node>;

// A value in its form of kValueForms; null where its size does not fit the form, so that it
// takes the raw form. `failed` is set, with the reason in `error`, for a string that cannot be
// written at all.
NodePtr EncodeInForm(const ValueForm& form, const char* name, const void* data, ssize_t size,
                     bool* failed, std::string* error) {
    switch (form.kind) {
    case FormKind::kString: {
        const char* text = (const char*)data;
        // The search for the NUL is bounded by `size`, as the data may lack one. "abc" stored in 4
        // bytes gives length 3 and passes the test below; the 4 bytes 'a', NUL, 'b', NUL give
        // length 1 and go to the raw form, as do 3 bytes without a NUL.
        size_t length = size > 0 ? strnlen(text, (size_t)size) : 0;
        // A string that holds a NUL of its own does not survive as text; keep its bytes.
        if (size <= 0 || length + 1 != (size_t)size)
            return nullptr;
        std::string value(text, length);
        if (!WritableSettingText(name, value, error)) {
            *failed = true;
            // Null together with `failed` means stop; null alone means try the raw form.
            return nullptr;
        }
        return std::make_unique<toml::value<std::string>>(std::move(value));
    }
    case FormKind::kBool:
        if (size != 1)
            return nullptr;
        return std::make_unique<toml::value<bool>>(*(const uint8*)data != 0);
    case FormKind::kDouble: {
        if (size != 8)
            return nullptr;
        double v;
        memcpy(&v, data, sizeof v);
        return std::make_unique<toml::value<double>>(v);
    }
    case FormKind::kFloat: {
        if (size != 4)
            return nullptr;
        float v;
        memcpy(&v, data, sizeof v);
        // Widening a float to double is exact, so the narrowing in Explicit gives the same float
        // back.
        return std::make_unique<toml::table>(Single(form.form, toml::value<double>(v)));
    }
    case FormKind::kInteger: {
        if (size != (ssize_t)form.size)
            return nullptr;
        // `min` below 0 selects the signed reading: the byte 0xFF is -1 for int8 but 255 for
        // uint8. A uint64 with all bits set arrives as -1, and the cast back to uint64 below
        // writes it as "18446744073709551615".
        int64 v = IntegerOf(data, form.size, form.min < 0);
        // A uint64 above the range reads as negative here, and takes the string form.
        if (form.type == B_UINT64_TYPE && v < 0)
            return std::make_unique<toml::table>(
                Single(form.form, toml::value<std::string>(std::to_string((uint64)v))));
        if (v < form.min || v > form.max)
            return nullptr;
        // Only int32 is a bare integer form; the other widths need their name beside the number,
        // or they would read back as int32.
        if (form.bare)
            return std::make_unique<toml::value<int64_t>>(v);
        return std::make_unique<toml::table>(Single(form.form, toml::value<int64_t>(v)));
    }
    }
    return nullptr;
}

// One value of a field as a TOML node; null, with the reason in `error`, for a value that a
// chain file cannot hold.
NodePtr EncodeValue(const BMessage& message, const char* name, type_code type, int32 index,
                    std::string* error) {
    // Messages are handled before the generic lookup because their fields are encoded one by one,
    // which keeps them readable in the file, rather than as one block of bytes.
    if (type == B_MESSAGE_TYPE) {
        BMessage inner;
        toml::table fields;
        if (message.FindMessage(name, index, &inner) != B_OK ||
            !EncodeFields(inner, &fields, error))
            return nullptr;
        fields.is_inline(true);
        toml::table form;
        form.insert("message", std::move(fields));
        // A `what` of 0 is left out, since a new BMessage starts with 0 and the decoder then
        // leaves it so. A code such as 0x61626364 is written as "abcd", and one such as 1 as the
        // integer 1.
        if (inner.what != 0) {
            if (IsPrintableCode(inner.what))
                form.insert("what", TypeText(inner.what));
            else
                form.insert("what", (int64_t)inner.what);
        }
        form.is_inline(true);
        return std::make_unique<toml::table>(std::move(form));
    }
    const void* data = nullptr;
    ssize_t size = 0;
    if (message.FindData(name, type, index, &data, &size) != B_OK) {
        *error = std::string("\"") + name + "\": value cannot be read";
        return nullptr;
    }
    // A pointer has meaning only within the running process. Without this test it would fall
    // through to the raw form and be saved as plain bytes.
    if (type == B_POINTER_TYPE) {
        *error = std::string("\"") + name + "\": a pointer cannot be stored in a chain file";
        return nullptr;
    }
    if (const ValueForm* form = FormOfType(type)) {
        bool failed = false;
        // There are three outcomes: a node is the result, a null with `failed` set ends the
        // encoding, and a null without it means that the stored size does not fit the form, so the
        // raw form below keeps the bytes as they are.
        if (NodePtr node = EncodeInForm(*form, name, data, size, &failed, error))
            return node;
        if (failed)
            return nullptr;
    }
    // The raw form names its type by four characters, so a code without a printable spelling has
    // no form left.
    if (!IsPrintableCode(type)) {
        *error = std::string("\"") + name + "\": type code cannot be written as text";
        return nullptr;
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (ssize_t i = 0; i < size; i++) {
        unsigned char c = ((const unsigned char*)data)[i];
        // High half first, as Hex reads it: the byte 0x3F becomes "3f".
        hex.push_back(kDigits[c >> 4]);
        hex.push_back(kDigits[c & 15]);
    }
    toml::table raw;
    raw.insert("type", TypeText(type));
    raw.insert("data", hex);
    raw.is_inline(true);
    return std::make_unique<toml::table>(std::move(raw));
}

} // namespace

// Calls `emit` once per field, in the message's own order, and hands over ownership of the node. A
// field is emitted only when all its values are encoded, but fields before a failing one have
// already been emitted by the time false is returned.
bool ForEachSettingField(
    const BMessage& message, std::string* error,
    const std::function<void(const std::string& name, std::unique_ptr<toml::node> node)>& emit) {
    int32 fields = message.CountNames(B_ANY_TYPE);
    for (int32 i = 0; i < fields; i++) {
        char* name = nullptr;
        type_code type = 0;
        int32 count = 0;
        if (message.GetInfo(B_ANY_TYPE, i, &name, &type, &count) != B_OK || name == nullptr)
            continue;
        std::string fieldName(name);
        // The TOML library writes a key that holds such a byte without quotes, which would read
        // back as another key or not at all.
        for (unsigned char c : fieldName) {
            // The loop reads unsigned chars so that the bytes of non-ASCII UTF-8 characters, 0x80
            // and above, do not compare as negative and get refused as control characters.
            if (c < 0x20 || c == 0x7F || c == '\'') {
                if (error)
                    *error = "\"" + fieldName +
                             "\": a setting name with control characters or apostrophes "
                             "cannot be written";
                return false;
            }
        }
        if (!mailkit::IsUtf8(fieldName.data(), fieldName.size())) {
            if (error)
                *error =
                    "\"" + fieldName + "\": a setting name that is not UTF-8 cannot be written";
            return false;
        }
        // A single value is written without an array; Value reads 5 and [5] into the same
        // one-value field.
        if (count == 1) {
            NodePtr node = EncodeValue(message, fieldName.c_str(), type, 0, error);
            if (!node)
                return false;
            emit(fieldName, std::move(node));
            continue;
        }
        auto array = std::make_unique<toml::array>();
        // Values of one field may take different forms: a uint64 field can give { uint64 = 5 }
        // beside { uint64 = "18446744073709551615" }. Decoding brings both back to the same type,
        // so the array still makes one field.
        for (int32 j = 0; j < count; j++) {
            NodePtr node = EncodeValue(message, fieldName.c_str(), type, j, error);
            if (!node)
                return false;
            // The array stores concrete node types, not pointers to the base, so visit is needed
            // to recover the type; the content is moved and the emptied node is freed with its
            // pointer.
            node->visit([&](auto&& value) { array->push_back(std::move(value)); });
        }
        emit(fieldName, std::unique_ptr<toml::node>(array.release()));
    }
    return true;
}

void InsertTomlNode(toml::table* table, const std::string& name, std::unique_ptr<toml::node> node) {
    // A name that the table already holds is overwritten, not kept beside the new value.
    node->visit([&](auto&& value) { table->insert_or_assign(name, std::move(value)); });
}

// Formats a table holding just this entry, so that the library takes care of quoting the key and
// escaping the value.
std::string SettingLine(const std::string& key, std::unique_ptr<toml::node> node) {
    toml::table one;
    InsertTomlNode(&one, key, std::move(node));
    std::ostringstream text;
    // With no flags set, the formatter uses neither literal nor multi-line strings, so a line
    // break within a text is written as an escape.
    text << toml::toml_formatter(one, toml::format_flags::none);
    std::string line = text.str();
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

// Adds to `lines` without clearing it, one pair of name and text per field. On failure the pairs
// of the fields before the failing one remain in it, and every failure gives B_BAD_VALUE.
status_t FormatSettingLines(const BMessage& settings,
                            std::vector<std::pair<std::string, std::string>>* lines,
                            std::string* error) {
    // EncodeValue writes its reason without testing the pointer, so a caller that passes no
    // `error` gets this local string used in its place.
    std::string scratch;
    const bool ok = ForEachSettingField(
        settings, error ? error : &scratch, [&](const std::string& name, auto node) {
            lines->emplace_back(name, SettingLine(name, std::move(node)));
        });
    return ok ? B_OK : B_BAD_VALUE;
}

namespace {

// The fields go into `out` directly, so after a failure it may be partly filled; EncodeValue drops
// its table in that case.
bool EncodeFields(const BMessage& message, toml::table* out, std::string* error) {
    return ForEachSettingField(message, error, [&](const std::string& name, auto node) {
        InsertTomlNode(out, name, std::move(node));
    });
}

} // namespace
