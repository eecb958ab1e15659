/*
 * Stores named, typed lists of values and turns them into flat bytes and back. A value is kept as
 * a std::string of raw bytes; the typed Add, Find and Replace calls are thin layers over AddData,
 * Lookup and ReplaceData, and CheckValue guards what gets stored. fFields keeps the fields in the
 * order they were added while fIndex maps a name to its place there, so the two must change
 * together. Parse checks flat bytes completely before it replaces the contents. Nested messages
 * are held as values in their flat form.
 */
#include "platform/support/message.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "platform/support/printable_text.h"

namespace {

// Flattened layout (docs/message-format.md): every integer little-endian, fixed width.
constexpr uint32 kFlatMagic = 0x47534D51;       // the bytes "QMSG"
constexpr size_t kHeaderSize = 16;              // magic, total size, what, field count
// The least room a field can take, with an empty name and no values counted. Parse divides by it
// to bound the field count.
constexpr size_t kFieldMinSize = 4 + 1 + 4 + 4; // type, flags, name length, value count
constexpr uint8 kFlagFixedSize = 0x01;
// Nested messages are checked when a message is unflattened; this bounds the recursion.
constexpr int kMaxNesting = 32;

// The byte width of the types whose values have one fixed size; 0 for the others.
size_t FixedWidth(type_code type) {
    switch (type) {
    case B_BOOL_TYPE:
    case B_INT8_TYPE:
    case B_UINT8_TYPE:
    case B_CHAR_TYPE:
        return 1;
    case B_INT16_TYPE:
    case B_UINT16_TYPE:
        return 2;
    case B_INT32_TYPE:
    case B_UINT32_TYPE:
    case B_FLOAT_TYPE:
        return 4;
    case B_INT64_TYPE:
    case B_UINT64_TYPE:
    case B_DOUBLE_TYPE:
    case B_OFF_T_TYPE:
        return 8;
    case B_POINTER_TYPE:
        // The width is that of the running build, so Parse refuses a flat pointer field written
        // with pointers of another size.
        return sizeof(void*);
    default:
        return 0;
    }
}

bool IsVariableType(type_code type) {
    return FixedWidth(type) == 0;
}

// Fixed-width numbers are kept in host order in memory and little-endian when flat.
std::string ToFlatOrder(type_code type, std::string value) {
    // Reversing is its own inverse, so FlatBytes and Parse share this function for both
    // directions.
    if constexpr (std::endian::native == std::endian::big) {
        if (FixedWidth(type) > 1)
            std::reverse(value.begin(), value.end());
    }
    (void)type;
    return value;
}

// Shifting gives the same bytes on every host: 0x01020304 is written as 04 03 02 01.
void PutU32(std::string& out, uint32 value) {
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Reads the flattened bytes with every length checked against what is left.
class FlatReader {
  public:
    FlatReader(const char* data, size_t size) : fData(data), fSize(size) {}

    // Cannot wrap, because each read compares with it before moving fOffset, which therefore never
    // passes fSize.
    size_t Remaining() const { return fSize - fOffset; }

    bool U8(uint8* value) {
        if (Remaining() < 1)
            return false;
        *value = static_cast<uint8>(fData[fOffset++]);
        return true;
    }

    // With too few bytes left, neither the offset nor the output changes.
    bool U32(uint32* value) {
        if (Remaining() < 4)
            return false;
        // The inner cast to uint8 below matters: where char is signed, a byte such as 0xFF would
        // otherwise be sign-extended and set the higher bits of the result.
        uint32 result = 0;
        for (int i = 0; i < 4; i++)
            result |= static_cast<uint32>(static_cast<uint8>(fData[fOffset + i])) << (8 * i);
        fOffset += 4;
        *value = result;
        return true;
    }

    // Compares count with what is left and does not add it to the offset, so a huge count cannot
    // wrap. The test comes before the copy, so a claimed length never allocates more than the
    // input really holds.
    bool Bytes(size_t count, std::string* out) {
        if (Remaining() < count)
            return false;
        out->assign(fData + fOffset, count);
        fOffset += count;
        return true;
    }

  private:
    const char* fData;
    size_t fSize;
    size_t fOffset = 0;
};

// Has no bounds check: the caller must know that four bytes can be read.
uint32 ReadU32At(const char* data) {
    uint32 result = 0;
    for (int i = 0; i < 4; i++)
        result |= static_cast<uint32>(static_cast<uint8>(data[i])) << (8 * i);
    return result;
}

// Four-character codes print as 'abcd' when all four bytes are printable, else in hex.
std::string CodeText(uint32 code) {
    char chars[4];
    bool printable = true;
    // Takes the highest byte first, so 0x51554954 prints as 'QUIT'. One byte out of range is
    // enough for hex: 7 prints as 0x00000007.
    for (int i = 0; i < 4; i++) {
        chars[i] = static_cast<char>((code >> (8 * (3 - i))) & 0xFF);
        // Bytes from 0x80 up fail one of the two tests whether char is signed (negative) or
        // unsigned (above 0x7E).
        if (chars[i] < 0x20 || chars[i] > 0x7E)
            printable = false;
    }
    char text[16];
    if (printable)
        snprintf(text, sizeof text, "'%.4s'", chars);
    else
        snprintf(text, sizeof text, "0x%08" PRIx32, code);
    return text;
}

std::string QuotedText(const std::string& bytes) {
    return "\"" + PrintableValue(bytes, '"') + "\"";
}

// Copies instead of casting the pointer, since the string's bytes need not be aligned for T. The
// bytes must number at least sizeof(T); for stored values CheckValue has seen to that.
template <typename T> T ValueAs(const std::string& bytes) {
    T value;
    memcpy(&value, bytes.data(), sizeof value);
    return value;
}

// Declared ahead because ValueText and MessageText call each other for nested messages.
std::string ValueText(type_code type, const std::string& bytes, int depth);

std::string MessageText(const BMessage& message, int depth);

// Reads fixed-width values without testing their size, relying on CheckValue having accepted them.
// A case that breaks out of the switch ends in the hex dump at the bottom.
std::string ValueText(type_code type, const std::string& bytes, int depth) {
    char text[64];
    switch (type) {
    case B_STRING_TYPE:
    case B_MIME_STRING_TYPE:
        // The closing NUL belongs to the storage form and is not shown; NULs inside the text stay
        // in what is quoted.
        if (!bytes.empty() && bytes.back() == '\0')
            return QuotedText(bytes.substr(0, bytes.size() - 1));
        break;
    case B_BOOL_TYPE:
        return bytes[0] != 0 ? "true" : "false";
    case B_INT8_TYPE:
        return std::to_string(ValueAs<int8>(bytes));
    case B_UINT8_TYPE:
        return std::to_string(ValueAs<uint8>(bytes));
    case B_CHAR_TYPE:
        // A character prints as its number, so 'A' shows as 65.
        return std::to_string(ValueAs<int8>(bytes));
    case B_INT16_TYPE:
        return std::to_string(ValueAs<int16>(bytes));
    case B_UINT16_TYPE:
        return std::to_string(ValueAs<uint16>(bytes));
    case B_INT32_TYPE:
        return std::to_string(ValueAs<int32>(bytes));
    case B_UINT32_TYPE:
        return std::to_string(ValueAs<uint32>(bytes));
    case B_INT64_TYPE:
    case B_OFF_T_TYPE:
        return std::to_string(ValueAs<int64>(bytes));
    case B_UINT64_TYPE:
        return std::to_string(ValueAs<uint64>(bytes));
    case B_FLOAT_TYPE:
        // Nine significant digits for a float, and seventeen for a double below, are enough to
        // read the same value back.
        snprintf(text, sizeof text, "%.9g", static_cast<double>(ValueAs<float>(bytes)));
        return text;
    case B_DOUBLE_TYPE:
        snprintf(text, sizeof text, "%.17g", ValueAs<double>(bytes));
        return text;
    case B_POINTER_TYPE:
        snprintf(text, sizeof text, "0x%" PRIxPTR,
                 reinterpret_cast<uintptr_t>(ValueAs<const void*>(bytes)));
        return text;
    case B_MESSAGE_TYPE: {
        // AddData does not parse the bytes it is given as B_MESSAGE_TYPE, so unflattening can fail
        // here. Such a value, or one nested too deeply, is shown in hex instead.
        BMessage nested;
        if (depth < kMaxNesting && nested.Unflatten(bytes.data(), bytes.size()) == B_OK)
            return MessageText(nested, depth + 1);
        break;
    }
    default:
        break;
    }
    // Anything else: the size and the first bytes in hex.
    std::string out = "<" + std::to_string(bytes.size()) + " bytes>";
    // A 40-byte value prints as "<40 bytes>", 32 hex pairs and " ...".
    const size_t shown = std::min<size_t>(bytes.size(), 32);
    for (size_t i = 0; i < shown; i++) {
        snprintf(text, sizeof text, " %02x", static_cast<unsigned char>(bytes[i]));
        out += text;
    }
    if (shown < bytes.size())
        out += " ...";
    return out;
}

std::string MessageText(const BMessage& message, int depth) {
    // Four spaces a level. The opening line gets no indent because a nested message starts in the
    // middle of its field's line; the closing brace then lines up with the start of that line.
    const std::string indent(4 * static_cast<size_t>(depth), ' ');
    std::string out = "BMessage(" + CodeText(message.what) + ") {\n";
    char* name;
    type_code type;
    int32 count;
    // The index runs over the fields in stored order until GetInfo reports that it is past the
    // last one. The name points into the message and is not to be freed.
    for (int32 i = 0; message.GetInfo(B_ANY_TYPE, i, &name, &type, &count) == B_OK; i++) {
        for (int32 index = 0; index < count; index++) {
            const void* data = nullptr;
            ssize_t size = 0;
            if (message.FindData(name, type, index, &data, &size) != B_OK)
                continue;
            std::string bytes(static_cast<const char*>(data), static_cast<size_t>(size));
            out += indent + "    " + QuotedText(name) + " " + CodeText(type) + " [" +
                   std::to_string(index) + "] = " + ValueText(type, bytes, depth) + "\n";
        }
    }
    out += indent + "}";
    return out;
}

} // namespace

BMessage::BMessage() : what(0) {}

BMessage::BMessage(uint32 what) : what(what) {}

BMessage::BMessage(const BMessage& other) = default;

BMessage& BMessage::operator=(const BMessage& other) = default;

BMessage::BMessage(BMessage&& other) noexcept
    : what(other.what), fFields(std::move(other.fFields)), fIndex(std::move(other.fIndex)) {
    // A moved-from container may hold anything, so both are cleared; the source is then an empty
    // message whose index agrees with its fields. Its what stays.
    other.fFields.clear();
    other.fIndex.clear();
}

BMessage& BMessage::operator=(BMessage&& other) noexcept {
    // Without this test, moving a message onto itself would clear its own fields.
    if (this != &other) {
        what = other.what;
        fFields = std::move(other.fFields);
        fIndex = std::move(other.fIndex);
        other.fFields.clear();
        other.fIndex.clear();
    }
    return *this;
}

BMessage::~BMessage() = default;

// The pointer leads into fFields and goes stale once a field is added or removed, so it must not
// be kept across such calls.
BMessage::Field* BMessage::FindField(const char* name) {
    if (name == nullptr)
        return nullptr;
    auto found = fIndex.find(name);
    return found != fIndex.end() ? &fFields[found->second] : nullptr;
}

// Needed whenever positions in fFields shift or the whole vector is replaced. Names must be unique
// by then, since emplace would not record a second field of the same name.
void BMessage::Reindex() {
    fIndex.clear();
    for (size_t i = 0; i < fFields.size(); i++)
        fIndex.emplace(fFields[i].name, i);
}

const BMessage::Field* BMessage::FindField(const char* name) const {
    // The other overload only looks up, so casting const away changes nothing.
    return const_cast<BMessage*>(this)->FindField(name);
}

// Sets the rules that the finders build on: exact width for fixed-width types, a final NUL for
// strings, 0 or 1 for a bool. Other types pass with any size, and the bytes of a nested message
// are not parsed here.
status_t BMessage::CheckValue(type_code type, const std::string& value) {
    size_t width = FixedWidth(type);
    if (width != 0 && value.size() != width)
        return B_BAD_VALUE;
    if ((type == B_STRING_TYPE || type == B_MIME_STRING_TYPE) &&
        (value.empty() || value.back() != '\0'))
        return B_BAD_VALUE;
    // The first byte exists, because the width test above has already demanded exactly one.
    if (type == B_BOOL_TYPE && static_cast<uint8>(value[0]) > 1)
        return B_BAD_VALUE;
    return B_OK;
}

// The caller must have refused null data and a negative size. "abc" with size 3 is stored as 4
// bytes, and with size 4, its NUL included, also as 4; an empty string becomes a single NUL.
std::string BMessage::MakeValue(type_code type, const void* data, ssize_t numBytes) {
    std::string value(static_cast<const char*>(data), static_cast<size_t>(numBytes));
    // A string given without its NUL gets one.
    if ((type == B_STRING_TYPE || type == B_MIME_STRING_TYPE) &&
        (value.empty() || value.back() != '\0'))
        value.push_back('\0');
    return value;
}

// The order of the tests decides the error when several things are wrong: name, then type, then
// index. B_ANY_TYPE accepts whatever type the field has. The output is set on success alone and
// points at the stored value itself.
status_t BMessage::Lookup(const char* name, type_code type, int32 index,
                          const std::string** value) const {
    if (name == nullptr)
        return B_BAD_VALUE;
    const Field* field = FindField(name);
    if (field == nullptr)
        return B_NAME_NOT_FOUND;
    if (type != B_ANY_TYPE && field->type != type)
        return B_BAD_TYPE;
    if (index < 0 || static_cast<size_t>(index) >= field->values.size())
        return B_BAD_INDEX;
    *value = &field->values[static_cast<size_t>(index)];
    return B_OK;
}

// Field information

status_t BMessage::GetInfo(const char* name, type_code* typeFound, int32* countFound) const {
    if (name == nullptr)
        return B_BAD_VALUE;
    const Field* field = FindField(name);
    if (field == nullptr) {
        // An unknown name zeroes the outputs, so a loop up to the count runs no times. A null name
        // returns earlier and leaves them as they were.
        if (typeFound != nullptr)
            *typeFound = 0;
        if (countFound != nullptr)
            *countFound = 0;
        return B_NAME_NOT_FOUND;
    }
    if (typeFound != nullptr)
        *typeFound = field->type;
    if (countFound != nullptr)
        *countFound = static_cast<int32>(field->values.size());
    return B_OK;
}

status_t BMessage::GetInfo(const char* name, type_code* typeFound, bool* fixedSize) const {
    if (name == nullptr)
        return B_BAD_VALUE;
    const Field* field = FindField(name);
    if (field == nullptr)
        return B_NAME_NOT_FOUND;
    if (typeFound != nullptr)
        *typeFound = field->type;
    if (fixedSize != nullptr)
        *fixedSize = field->fixedSize;
    return B_OK;
}

status_t BMessage::GetInfo(type_code typeRequested, int32 index, char** nameFound,
                           type_code* typeFound, int32* countFound) const {
    if (index < 0)
        return B_BAD_INDEX;
    // The index counts matching fields, not positions. With fields of type int32, string and
    // int32, asking for B_INT32_TYPE at index 1 skips the string and finds the third field; index
    // 2 gives B_BAD_INDEX.
    int32 seen = 0;
    for (const Field& field : fFields) {
        if (typeRequested != B_ANY_TYPE && field.type != typeRequested)
            continue;
        if (seen++ != index)
            continue;
        // This is the field's own name, not a copy. Writing through it would put the field out of
        // step with fIndex, and it goes stale when the field is renamed or removed.
        if (nameFound != nullptr)
            *nameFound = const_cast<char*>(field.name.c_str());
        if (typeFound != nullptr)
            *typeFound = field.type;
        if (countFound != nullptr)
            *countFound = static_cast<int32>(field.values.size());
        return B_OK;
    }
    // No match at all counts as a wrong type, which is also the answer for an empty message asked
    // with B_ANY_TYPE.
    return seen == 0 ? B_BAD_TYPE : B_BAD_INDEX;
}

int32 BMessage::CountNames(type_code type) const {
    if (type == B_ANY_TYPE)
        return static_cast<int32>(fFields.size());
    return static_cast<int32>(std::count_if(fFields.begin(), fFields.end(),
                                            [type](const Field& f) { return f.type == type; }));
}

bool BMessage::IsEmpty() const {
    return fFields.empty();
}

bool BMessage::HasData(const char* name, type_code type, int32 index) const {
    // Stays unset when the lookup fails; the status is all that is used.
    const std::string* value;
    return Lookup(name, type, index, &value) == B_OK;
}

bool BMessage::HasString(const char* name, int32 index) const {
    return HasData(name, B_STRING_TYPE, index);
}

bool BMessage::HasInt32(const char* name, int32 index) const {
    return HasData(name, B_INT32_TYPE, index);
}

bool BMessage::HasBool(const char* name, int32 index) const {
    return HasData(name, B_BOOL_TYPE, index);
}

bool BMessage::HasPointer(const char* name, int32 index) const {
    return HasData(name, B_POINTER_TYPE, index);
}

bool BMessage::HasMessage(const char* name, int32 index) const {
    return HasData(name, B_MESSAGE_TYPE, index);
}

// Removing

status_t BMessage::MakeEmpty() {
    // The what code is kept; the fields and their index go together.
    fFields.clear();
    fIndex.clear();
    return B_OK;
}

status_t BMessage::RemoveName(const char* name) {
    if (name == nullptr)
        return B_BAD_VALUE;
    auto found = fIndex.find(name);
    if (found == fIndex.end())
        return B_NAME_NOT_FOUND;
    // Fields behind the erased one move down a place: after "a" is removed from a, b, c, "b" sits
    // at 0 and no longer at 1. The index must be rebuilt before the next lookup.
    fFields.erase(fFields.begin() + static_cast<std::ptrdiff_t>(found->second));
    Reindex();
    return B_OK;
}

status_t BMessage::RemoveData(const char* name, int32 index) {
    if (name == nullptr)
        return B_BAD_VALUE;
    Field* field = FindField(name);
    if (field == nullptr)
        return B_NAME_NOT_FOUND;
    if (index < 0 || static_cast<size_t>(index) >= field->values.size())
        return B_BAD_INDEX;
    // Later values move down by one, so a caller that removes several by index should go from the
    // highest to the lowest.
    field->values.erase(field->values.begin() + index);
    // A name without values is no field at all.
    if (field->values.empty())
        return RemoveName(name);
    return B_OK;
}

status_t BMessage::Rename(const char* oldName, const char* newName) {
    if (oldName == nullptr || newName == nullptr)
        return B_BAD_VALUE;
    Field* field = FindField(oldName);
    if (field == nullptr)
        return B_NAME_NOT_FOUND;
    // Must come before the test for a name in use, which would find this very field and refuse a
    // harmless rename.
    if (field->name == newName)
        return B_OK;
    if (FindField(newName) != nullptr)
        return B_NAME_IN_USE;
    // The index entry is read and erased while the field still bears its old name; afterwards
    // field->name no longer leads to it. The field keeps its place in fFields, so no full Reindex
    // is needed.
    size_t position = fIndex[field->name];
    fIndex.erase(field->name);
    field->name = newName;
    fIndex.emplace(field->name, position);
    return B_OK;
}

// Printing

void BMessage::PrintToStream() const {
    std::string text = ToString();
    // Written by length and then flushed, so that the text appears before whatever the program
    // does next.
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
}

std::string BMessage::ToString() const {
    return MessageText(*this, 0) + "\n";
}

// Flattening

ssize_t BMessage::FlattenedSize() const {
    // Summed in 64 bits so that a total too large for the 32-bit size in the header can be
    // noticed. One int32 value named "id" takes 16 for the header, 13 + 2 for the field and 4 + 4
    // for the value: 39 bytes.
    uint64 size = kHeaderSize;
    for (const Field& field : fFields) {
        size += kFieldMinSize + field.name.size();
        for (const std::string& value : field.values)
            size += 4 + value.size();
    }
    if (size > UINT32_MAX)
        return B_BAD_VALUE;
    return static_cast<ssize_t>(size);
}

// Writes exactly what Parse reads, in the same order; a change to one needs the same change in the
// other. A message too large to flatten gives an empty string, which is why Flatten and
// NestedBytes ask FlattenedSize first.
std::string BMessage::FlatBytes() const {
    std::string out;
    ssize_t size = FlattenedSize();
    if (size < 0)
        return out;
    out.reserve(static_cast<size_t>(size));
    PutU32(out, kFlatMagic);
    // The total counts the header too and stands ahead of the fields, so a reader of a stream
    // knows early how much to fetch.
    PutU32(out, static_cast<uint32>(size));
    PutU32(out, what);
    PutU32(out, static_cast<uint32>(fFields.size()));
    for (const Field& field : fFields) {
        PutU32(out, field.type);
        out.push_back(static_cast<char>(field.fixedSize ? kFlagFixedSize : 0));
        PutU32(out, static_cast<uint32>(field.name.size()));
        out += field.name;
        PutU32(out, static_cast<uint32>(field.values.size()));
        for (const std::string& value : field.values) {
            PutU32(out, static_cast<uint32>(value.size()));
            out += ToFlatOrder(field.type, value);
        }
    }
    return out;
}

status_t BMessage::Flatten(char* buffer, ssize_t size) const {
    if (buffer == nullptr)
        return B_BAD_VALUE;
    // The buffer may be larger than needed; the bytes past the message are left alone.
    ssize_t needed = FlattenedSize();
    if (needed < 0)
        return static_cast<status_t>(needed);
    if (size < needed)
        return B_BAD_VALUE;
    std::string bytes = FlatBytes();
    memcpy(buffer, bytes.data(), bytes.size());
    return B_OK;
}

status_t BMessage::Flatten(BDataIO* stream, ssize_t* size) const {
    if (stream == nullptr)
        return B_BAD_VALUE;
    ssize_t needed = FlattenedSize();
    if (needed < 0)
        return static_cast<status_t>(needed);
    std::string bytes = FlatBytes();
    size_t done = 0;
    // A stream may take fewer bytes than offered, so the rest is offered again. A write of 0
    // counts as an error, since the loop would otherwise never end. After a failure part of the
    // message may already be in the stream, and *size is not set.
    while (done < bytes.size()) {
        ssize_t written = stream->Write(bytes.data() + done, bytes.size() - done);
        if (written < 0)
            return static_cast<status_t>(written);
        if (written == 0)
            return B_IO_ERROR;
        done += static_cast<size_t>(written);
    }
    if (size != nullptr)
        *size = static_cast<ssize_t>(bytes.size());
    return B_OK;
}

// Builds the new fields aside and installs them at the end, so a failure leaves the message as it
// was. The data may even point into one of this message's own values, because it is not read after
// that last step.
status_t BMessage::Parse(const char* data, size_t size, int depth) {
    if (data == nullptr)
        return B_BAD_VALUE;
    FlatReader reader(data, size);
    uint32 magic, total, newWhat, fieldCount;
    // The total must cover at least the header and at most the bytes at hand, which keeps the
    // narrower reader below within the data.
    if (!reader.U32(&magic) || magic != kFlatMagic || !reader.U32(&total) || total < kHeaderSize ||
        total > size || !reader.U32(&newWhat) || !reader.U32(&fieldCount))
        return B_BAD_DATA;
    // Only the bytes that the header claims belong to this message.
    reader = FlatReader(data, total);
    std::string skip;
    // The new reader starts at offset 0, so the header is stepped over. This cannot fail, as total
    // is at least kHeaderSize.
    reader.Bytes(kHeaderSize, &skip);
    // Bounds the reserve below by the input's real size. A 39-byte message has 23 bytes after its
    // header, room for one field of at least 13, so a count of 2 is refused.
    if (fieldCount > reader.Remaining() / kFieldMinSize)
        return B_BAD_DATA;

    std::vector<Field> fields;
    std::unordered_set<std::string> names;
    fields.reserve(fieldCount);
    for (uint32 i = 0; i < fieldCount; i++) {
        Field field;
        uint8 flags;
        uint32 nameLength, valueCount;
        // Flag bits other than kFlagFixedSize are refused, not ignored.
        if (!reader.U32(&field.type) || !reader.U8(&flags) || (flags & ~kFlagFixedSize) != 0 ||
            !reader.U32(&nameLength) || !reader.Bytes(nameLength, &field.name) ||
            !reader.U32(&valueCount))
            return B_BAD_DATA;
        field.fixedSize = (flags & kFlagFixedSize) != 0;
        // A field without values does not exist in a message, as RemoveData also ensures. Each
        // value needs four bytes for its length, which bounds the count. A NUL in the name would
        // put the field out of reach of lookups by C string.
        if (valueCount == 0 || valueCount > reader.Remaining() / 4 ||
            field.name.find('\0') != std::string::npos)
            return B_BAD_DATA;
        // fIndex can lead to one field per name, so a repeated name is refused.
        if (!names.insert(field.name).second)
            return B_BAD_DATA;
        field.values.reserve(valueCount);
        for (uint32 v = 0; v < valueCount; v++) {
            uint32 length;
            std::string value;
            if (!reader.U32(&length) || !reader.Bytes(length, &value))
                return B_BAD_DATA;
            // From here on the value is in host order, the form that the finders copy out.
            value = ToFlatOrder(field.type, std::move(value));
            if (CheckValue(field.type, value) != B_OK)
                return B_BAD_DATA;
            if (field.type == B_MESSAGE_TYPE) {
                BMessage nested;
                // The outermost message has depth 0, so it can hold up to 32 levels of messages
                // inside it. The parsed copy is a check and is thrown away; the flat bytes are
                // what is stored.
                if (depth >= kMaxNesting ||
                    nested.Parse(value.data(), value.size(), depth + 1) != B_OK)
                    return B_BAD_DATA;
            }
            field.values.push_back(std::move(value));
        }
        fields.push_back(std::move(field));
    }
    // Bytes left over inside the claimed total are an error, while bytes of the input beyond that
    // total are ignored.
    if (reader.Remaining() != 0)
        return B_BAD_DATA;
    // Nothing above this point has changed the message; from here on no check can fail.
    what = newWhat;
    fFields = std::move(fields);
    Reindex();
    return B_OK;
}

status_t BMessage::Unflatten(const char* flatBuffer) {
    if (flatBuffer == nullptr)
        return B_BAD_VALUE;
    // Without a size the header must be trusted for it; the magic is checked first.
    if (ReadU32At(flatBuffer) != kFlatMagic)
        return B_BAD_DATA;
    // The caller's buffer must hold at least the eight bytes read here and then as many as the
    // header states.
    return Parse(flatBuffer, ReadU32At(flatBuffer + 4), 0);
}

status_t BMessage::Unflatten(const char* flatBuffer, ssize_t size) {
    if (flatBuffer == nullptr || size < 0)
        return B_BAD_VALUE;
    return Parse(flatBuffer, static_cast<size_t>(size), 0);
}

status_t BMessage::Unflatten(BDataIO* stream) {
    if (stream == nullptr)
        return B_BAD_VALUE;
    // Eight bytes are enough for the magic and the total size, which tells how much more to read.
    std::string bytes(8, '\0');
    size_t have = 0;
    // The buffer grows with the bytes that actually arrive, never with the size claimed.
    size_t wanted = 8;
    while (have < wanted) {
        // With a total of 100000 and full reads, the steps are 8, 65536 and 34456 bytes. A short
        // read just leads to another round.
        const size_t chunk = std::min<size_t>(wanted - have, 64 * 1024);
        if (bytes.size() < have + chunk)
            bytes.resize(have + chunk);
        ssize_t got = stream->Read(bytes.data() + have, chunk);
        if (got < 0)
            return static_cast<status_t>(got);
        // The stream ended before the message did.
        if (got == 0)
            return B_BAD_DATA;
        have += static_cast<size_t>(got);
        // Runs once: afterwards wanted is at least kHeaderSize and no longer 8. Refusing a smaller
        // total also keeps the loop from stopping before the header is complete.
        if (wanted == 8 && have >= 8) {
            if (ReadU32At(bytes.data()) != kFlatMagic)
                return B_BAD_DATA;
            wanted = ReadU32At(bytes.data() + 4);
            if (wanted < kHeaderSize)
                return B_BAD_DATA;
        }
    }
    // No more than the message's own bytes were asked for, so another message may follow directly
    // in the stream.
    return Parse(bytes.data(), have, 0);
}

// Adding

status_t BMessage::AddData(const char* name, type_code type, const void* data, ssize_t numBytes,
                           bool isFixedSize, int32) {
    // B_ANY_TYPE is the wildcard of lookups and cannot be the type of a field. The last parameter
    // has no effect.
    if (name == nullptr || data == nullptr || numBytes < 0 || type == B_ANY_TYPE)
        return B_BAD_VALUE;
    return AddValue(name, type, MakeValue(type, data, numBytes), isFixedSize);
}

status_t BMessage::AddValue(const char* name, type_code type, std::string&& value,
                            bool isFixedSize) {
    // Checked before the name is looked up, so a bad value never leaves a new, empty field behind.
    status_t status = CheckValue(type, value);
    if (status != B_OK)
        return status;
    Field* field = FindField(name);
    if (field == nullptr) {
        Field added;
        added.name = name;
        added.type = type;
        // Known types decide for themselves; the caller's word counts for the others.
        if (!IsVariableType(type))
            added.fixedSize = true;
        else if (type == B_STRING_TYPE || type == B_MIME_STRING_TYPE || type == B_MESSAGE_TYPE)
            added.fixedSize = false;
        else
            added.fixedSize = isFixedSize;
        added.values.push_back(std::move(value));
        // The size before the push is the position that the new field is about to take. Pushing
        // first would make every entry one too high.
        fIndex.emplace(added.name, fFields.size());
        fFields.push_back(std::move(added));
        return B_OK;
    }
    // The first value settles the type of a name; later values must match it exactly.
    if (field->type != type)
        return B_BAD_TYPE;
    field->values.push_back(std::move(value));
    return B_OK;
}

status_t BMessage::AddString(const char* name, const char* string) {
    if (string == nullptr)
        return B_BAD_VALUE;
    // The extra byte is the string's own NUL, so MakeValue has nothing to append.
    return AddData(name, B_STRING_TYPE, string, static_cast<ssize_t>(strlen(string) + 1), false);
}

status_t BMessage::AddString(const char* name, const BString& string) {
    // Goes by Length, not strlen, so NULs inside the string are stored too.
    return AddData(name, B_STRING_TYPE, string.String(), string.Length() + 1, false);
}

status_t BMessage::AddString(const char* name, BString&& string) {
    if (name == nullptr)
        return B_BAD_VALUE;
    // Takes over the bytes instead of copying them, which pays off for large strings. The source
    // is emptied before the value is offered, so it ends up empty even when the name already holds
    // another type; a null name is refused earlier and leaves it intact.
    std::string value = std::move(string.Std());
    string.Std().clear();
    value.push_back('\0');
    return AddValue(name, B_STRING_TYPE, std::move(value), false);
}

status_t BMessage::AddInt8(const char* name, int8 value) {
    return AddData(name, B_INT8_TYPE, &value, sizeof value);
}

status_t BMessage::AddInt16(const char* name, int16 value) {
    return AddData(name, B_INT16_TYPE, &value, sizeof value);
}

status_t BMessage::AddInt32(const char* name, int32 value) {
    return AddData(name, B_INT32_TYPE, &value, sizeof value);
}

status_t BMessage::AddUInt32(const char* name, uint32 value) {
    return AddData(name, B_UINT32_TYPE, &value, sizeof value);
}

status_t BMessage::AddInt64(const char* name, int64 value) {
    return AddData(name, B_INT64_TYPE, &value, sizeof value);
}

status_t BMessage::AddBool(const char* name, bool value) {
    // Stored as exactly 0 or 1 in one byte, whatever the size of bool, as CheckValue demands.
    uint8 byte = value ? 1 : 0;
    return AddData(name, B_BOOL_TYPE, &byte, 1);
}

status_t BMessage::AddFloat(const char* name, float value) {
    return AddData(name, B_FLOAT_TYPE, &value, sizeof value);
}

status_t BMessage::AddDouble(const char* name, double value) {
    return AddData(name, B_DOUBLE_TYPE, &value, sizeof value);
}

status_t BMessage::AddPointer(const char* name, const void* pointer) {
    // Passes the address of the parameter, so that the pointer itself is stored and not what it
    // points to. The message does not own the target or keep it alive.
    return AddData(name, B_POINTER_TYPE, &pointer, sizeof pointer);
}

status_t BMessage::NestedBytes(const BMessage* message, std::string* bytes) {
    // Sizes are tested first because FlatBytes answers an oversized message with an empty string.
    if (message == nullptr || message->FlattenedSize() < 0)
        return B_BAD_VALUE;
    *bytes = message->FlatBytes();
    // Refused when it is nested so deeply that the holder could not be unflattened again.
    BMessage probe;
    // Starts at depth 1 because the bytes will sit one level inside their holder.
    if (probe.Parse(bytes->data(), bytes->size(), 1) != B_OK)
        return B_BAD_VALUE;
    return B_OK;
}

// Stores a snapshot: later changes to *message do not reach the copy. A message may be added to
// itself, as its bytes are taken before the field is added.
status_t BMessage::AddMessage(const char* name, const BMessage* message) {
    std::string bytes;
    status_t status = NestedBytes(message, &bytes);
    if (status != B_OK)
        return status;
    return AddData(name, B_MESSAGE_TYPE, bytes.data(), static_cast<ssize_t>(bytes.size()), false);
}

// Finding

status_t BMessage::FindData(const char* name, type_code type, int32 index, const void** data,
                            ssize_t* numBytes) const {
    if (data == nullptr)
        return B_BAD_VALUE;
    const std::string* value;
    status_t status = Lookup(name, type, index, &value);
    // On failure the data pointer is cleared but *numBytes stays as it was, so the status has to
    // be looked at before the size.
    if (status != B_OK) {
        *data = nullptr;
        return status;
    }
    *data = value->data();
    // The pointer leads into the stored value. It goes stale when that value is replaced or
    // removed, and adding another value under the same name may move it as well.
    if (numBytes != nullptr)
        *numBytes = static_cast<ssize_t>(value->size());
    return B_OK;
}

status_t BMessage::FindData(const char* name, type_code type, const void** data,
                            ssize_t* numBytes) const {
    return FindData(name, type, 0, data, numBytes);
}

status_t BMessage::FindString(const char* name, const char** string) const {
    return FindString(name, 0, string);
}

status_t BMessage::FindString(const char* name, int32 index, const char** string) const {
    if (string == nullptr)
        return B_BAD_VALUE;
    const std::string* value;
    // The text is not copied; the pointer lasts no longer than the stored value. C string reading
    // stops at an embedded NUL, where the BString form gives the whole value.
    status_t status = Lookup(name, B_STRING_TYPE, index, &value);
    *string = status == B_OK ? value->c_str() : nullptr;
    return status;
}

status_t BMessage::FindString(const char* name, BString* string) const {
    return FindString(name, 0, string);
}

status_t BMessage::FindString(const char* name, int32 index, BString* string) const {
    if (string == nullptr)
        return B_BAD_VALUE;
    const std::string* value;
    status_t status = Lookup(name, B_STRING_TYPE, index, &value);
    if (status != B_OK)
        return status;
    // Every stored byte but the final NUL, embedded NULs included.
    string->SetTo("");
    // The subtraction cannot go below zero, because CheckValue refuses a string value without its
    // NUL. Append takes an exact count, which SetTo with a length does not.
    string->Append(value->data(), static_cast<int32>(value->size() - 1));
    return B_OK;
}

// T must be as wide as FixedWidth(type), or the copy would read past the value or fill only part
// of the output. The callers pass a concrete type, never B_ANY_TYPE, so Lookup guarantees the
// width. On failure *out is untouched.
template <typename T>
status_t BMessage::FindFixed(const char* name, type_code type, int32 index, T* out) const {
    if (out == nullptr)
        return B_BAD_VALUE;
    const std::string* value;
    status_t status = Lookup(name, type, index, &value);
    if (status != B_OK)
        return status;
    memcpy(out, value->data(), sizeof(T));
    return B_OK;
}

status_t BMessage::FindInt8(const char* name, int32 index, int8* value) const {
    return FindFixed(name, B_INT8_TYPE, index, value);
}

status_t BMessage::FindInt16(const char* name, int32 index, int16* value) const {
    return FindFixed(name, B_INT16_TYPE, index, value);
}

status_t BMessage::FindInt32(const char* name, int32* value) const {
    return FindFixed(name, B_INT32_TYPE, 0, value);
}

status_t BMessage::FindInt32(const char* name, int32 index, int32* value) const {
    return FindFixed(name, B_INT32_TYPE, index, value);
}

status_t BMessage::FindUInt32(const char* name, int32 index, uint32* value) const {
    return FindFixed(name, B_UINT32_TYPE, index, value);
}

status_t BMessage::FindInt64(const char* name, int64* value) const {
    return FindFixed(name, B_INT64_TYPE, 0, value);
}

status_t BMessage::FindInt64(const char* name, int32 index, int64* value) const {
    return FindFixed(name, B_INT64_TYPE, index, value);
}

status_t BMessage::FindBool(const char* name, bool* value) const {
    return FindBool(name, 0, value);
}

status_t BMessage::FindBool(const char* name, int32 index, bool* value) const {
    // Read as a byte and then converted, so that the copy does not depend on how a bool is laid
    // out in memory.
    uint8 byte;
    if (value == nullptr)
        return B_BAD_VALUE;
    status_t status = FindFixed(name, B_BOOL_TYPE, index, &byte);
    if (status == B_OK)
        *value = byte != 0;
    return status;
}

status_t BMessage::FindFloat(const char* name, int32 index, float* value) const {
    return FindFixed(name, B_FLOAT_TYPE, index, value);
}

status_t BMessage::FindDouble(const char* name, int32 index, double* value) const {
    return FindFixed(name, B_DOUBLE_TYPE, index, value);
}

status_t BMessage::FindPointer(const char* name, void** pointer) const {
    // Gives back the address as it was stored; whether its target still exists is for the caller
    // to know.
    return FindFixed(name, B_POINTER_TYPE, 0, pointer);
}

status_t BMessage::FindPointer(const char* name, int32 index, void** pointer) const {
    return FindFixed(name, B_POINTER_TYPE, index, pointer);
}

status_t BMessage::FindMessage(const char* name, BMessage* message) const {
    return FindMessage(name, 0, message);
}

status_t BMessage::FindMessage(const char* name, int32 index, BMessage* message) const {
    if (message == nullptr)
        return B_BAD_VALUE;
    const std::string* value;
    status_t status = Lookup(name, B_MESSAGE_TYPE, index, &value);
    if (status != B_OK)
        return status;
    // Can fail with B_BAD_DATA although the value was found, when raw bytes were added under
    // B_MESSAGE_TYPE. The target then keeps its former contents, since Parse installs its result
    // last.
    return message->Unflatten(value->data(), static_cast<ssize_t>(value->size()));
}

// The forms that return the value itself answer every failure with null, 0 or false, so a missing
// value looks like a stored zero. Use the forms with a status, or HasData, where that matters.
const char* BMessage::FindString(const char* name, int32 index) const {
    const char* string = nullptr;
    FindString(name, index, &string);
    return string;
}

int32 BMessage::FindInt32(const char* name, int32 index) const {
    int32 value = 0;
    return FindInt32(name, index, &value) == B_OK ? value : 0;
}

int64 BMessage::FindInt64(const char* name, int32 index) const {
    int64 value = 0;
    return FindInt64(name, index, &value) == B_OK ? value : 0;
}

bool BMessage::FindBool(const char* name, int32 index) const {
    bool value = false;
    return FindBool(name, index, &value) == B_OK ? value : false;
}

// Replacing

status_t BMessage::ReplaceData(const char* name, type_code type, int32 index, const void* data,
                               ssize_t numBytes) {
    // B_ANY_TYPE is refused because Lookup would let it match a field of any type, and the new
    // value would then be checked against no rule.
    if (name == nullptr || data == nullptr || numBytes < 0 || type == B_ANY_TYPE)
        return B_BAD_VALUE;
    const std::string* found;
    // Replaces an existing value and never adds one: a missing name, another type or an index past
    // the end comes back as the error of Lookup.
    status_t status = Lookup(name, type, index, &found);
    if (status != B_OK)
        return status;
    // The new value is a complete copy before the old one is overwritten, so data may point into
    // the old value, as handed out by FindData. A value that fails the check leaves the old one in
    // place.
    std::string value = MakeValue(type, data, numBytes);
    status = CheckValue(type, value);
    if (status != B_OK)
        return status;
    *const_cast<std::string*>(found) = std::move(value);
    return B_OK;
}

status_t BMessage::ReplaceData(const char* name, type_code type, const void* data,
                               ssize_t numBytes) {
    return ReplaceData(name, type, 0, data, numBytes);
}

status_t BMessage::ReplaceString(const char* name, const char* string) {
    return ReplaceString(name, 0, string);
}

status_t BMessage::ReplaceString(const char* name, int32 index, const char* string) {
    if (string == nullptr)
        return B_BAD_VALUE;
    return ReplaceData(name, B_STRING_TYPE, index, string,
                       static_cast<ssize_t>(strlen(string) + 1));
}

status_t BMessage::ReplaceString(const char* name, const BString& string) {
    return ReplaceData(name, B_STRING_TYPE, 0, string.String(), string.Length() + 1);
}

status_t BMessage::ReplaceInt32(const char* name, int32 value) {
    return ReplaceData(name, B_INT32_TYPE, 0, &value, sizeof value);
}

status_t BMessage::ReplaceInt32(const char* name, int32 index, int32 value) {
    return ReplaceData(name, B_INT32_TYPE, index, &value, sizeof value);
}

status_t BMessage::ReplaceInt64(const char* name, int64 value) {
    return ReplaceData(name, B_INT64_TYPE, 0, &value, sizeof value);
}

status_t BMessage::ReplaceBool(const char* name, bool value) {
    // The same one-byte form as in AddBool, which FindBool expects.
    uint8 byte = value ? 1 : 0;
    return ReplaceData(name, B_BOOL_TYPE, 0, &byte, 1);
}

status_t BMessage::ReplacePointer(const char* name, const void* pointer) {
    return ReplaceData(name, B_POINTER_TYPE, 0, &pointer, sizeof pointer);
}

status_t BMessage::ReplaceMessage(const char* name, const BMessage* message) {
    std::string bytes;
    // Flattened and checked for depth before the lookup, so a message that cannot be nested leaves
    // the stored one unchanged.
    status_t status = NestedBytes(message, &bytes);
    if (status != B_OK)
        return status;
    return ReplaceData(name, B_MESSAGE_TYPE, 0, bytes.data(), static_cast<ssize_t>(bytes.size()));
}
