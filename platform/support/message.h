// BMessage: a 'what' code and named, typed fields, each field holding one or more values of
// its type. Flattens to bytes and back (format in docs/message-format.md).
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/support/bstring.h"
#include "platform/support/data_io.h"
#include "platform/support/status.h"

class BMessage {
  public:
    uint32 what;

    BMessage();
    explicit BMessage(uint32 what);
    BMessage(const BMessage& other);
    BMessage& operator=(const BMessage& other);
    // Moving takes the fields over; `other` is left empty, its 'what' kept.
    BMessage(BMessage&& other) noexcept;
    BMessage& operator=(BMessage&& other) noexcept;
    virtual ~BMessage();

    // Field information. GetInfo by type walks the fields of that type (B_ANY_TYPE: all) in the
    // order they were first added.
    status_t GetInfo(const char* name, type_code* typeFound, int32* countFound = nullptr) const;
    status_t GetInfo(const char* name, type_code* typeFound, bool* fixedSize) const;
    status_t GetInfo(type_code typeRequested, int32 index, char** nameFound, type_code* typeFound,
                     int32* countFound = nullptr) const;
    int32 CountNames(type_code type) const;
    bool IsEmpty() const;
    bool HasData(const char* name, type_code type, int32 index = 0) const;
    bool HasString(const char* name, int32 index = 0) const;
    bool HasInt32(const char* name, int32 index = 0) const;
    bool HasBool(const char* name, int32 index = 0) const;
    bool HasPointer(const char* name, int32 index = 0) const;
    bool HasMessage(const char* name, int32 index = 0) const;

    status_t MakeEmpty();
    status_t RemoveName(const char* name);
    status_t RemoveData(const char* name, int32 index = 0);
    status_t Rename(const char* oldName, const char* newName);

    void PrintToStream() const;
    // The same text that PrintToStream writes to standard output.
    std::string ToString() const;

    // Flattening.
    ssize_t FlattenedSize() const;
    status_t Flatten(char* buffer, ssize_t size) const;
    status_t Flatten(BDataIO* stream, ssize_t* size = nullptr) const;
    // Unflatten checks every length and returns B_BAD_DATA for bytes that are no flattened
    // message; on failure the message is left as it was. The unsized form trusts the size
    // that the buffer's header states: give it only a whole flattened message.
    status_t Unflatten(const char* flatBuffer);
    status_t Unflatten(const char* flatBuffer, ssize_t size);
    status_t Unflatten(BDataIO* stream);

    // Adding values. A name holds values of one type only: adding another type fails with
    // B_BAD_TYPE. A value must fit its type (an int32 is 4 bytes, a bool 0 or 1), else
    // B_BAD_VALUE; a string given to AddData without its final NUL is stored with one.
    status_t AddData(const char* name, type_code type, const void* data, ssize_t numBytes,
                     bool isFixedSize = true, int32 count = 1);
    status_t AddString(const char* name, const char* string);
    status_t AddString(const char* name, const BString& string);
    // Takes the bytes of `string` over instead of copying them; `string` is left empty, also
    // when the value cannot be added.
    status_t AddString(const char* name, BString&& string);
    status_t AddInt8(const char* name, int8 value);
    status_t AddInt16(const char* name, int16 value);
    status_t AddInt32(const char* name, int32 value);
    status_t AddUInt32(const char* name, uint32 value);
    status_t AddInt64(const char* name, int64 value);
    status_t AddBool(const char* name, bool value);
    status_t AddFloat(const char* name, float value);
    status_t AddDouble(const char* name, double value);
    status_t AddPointer(const char* name, const void* pointer);
    // Stores a flattened copy; a message nested more than 32 deep is refused (B_BAD_VALUE).
    status_t AddMessage(const char* name, const BMessage* message);

    // Finding values: status-returning forms.
    status_t FindData(const char* name, type_code type, int32 index, const void** data,
                      ssize_t* numBytes) const;
    status_t FindData(const char* name, type_code type, const void** data, ssize_t* numBytes) const;
    status_t FindString(const char* name, const char** string) const;
    status_t FindString(const char* name, int32 index, const char** string) const;
    status_t FindString(const char* name, BString* string) const;
    status_t FindString(const char* name, int32 index, BString* string) const;
    status_t FindInt8(const char* name, int32 index, int8* value) const;
    status_t FindInt16(const char* name, int32 index, int16* value) const;
    status_t FindInt32(const char* name, int32* value) const;
    status_t FindInt32(const char* name, int32 index, int32* value) const;
    status_t FindUInt32(const char* name, int32 index, uint32* value) const;
    status_t FindInt64(const char* name, int64* value) const;
    status_t FindInt64(const char* name, int32 index, int64* value) const;
    status_t FindBool(const char* name, bool* value) const;
    status_t FindBool(const char* name, int32 index, bool* value) const;
    status_t FindFloat(const char* name, int32 index, float* value) const;
    status_t FindDouble(const char* name, int32 index, double* value) const;
    status_t FindPointer(const char* name, void** pointer) const;
    status_t FindPointer(const char* name, int32 index, void** pointer) const;
    status_t FindMessage(const char* name, BMessage* message) const;
    status_t FindMessage(const char* name, int32 index, BMessage* message) const;

    // Finding values: value-returning forms; null, 0 or false when the value is absent.
    const char* FindString(const char* name, int32 index = 0) const;
    int32 FindInt32(const char* name, int32 index = 0) const;
    int64 FindInt64(const char* name, int32 index = 0) const;
    bool FindBool(const char* name, int32 index = 0) const;

    // Replacing values. Fails with B_NAME_NOT_FOUND or B_BAD_INDEX when the value is absent.
    status_t ReplaceData(const char* name, type_code type, int32 index, const void* data,
                         ssize_t numBytes);
    status_t ReplaceData(const char* name, type_code type, const void* data, ssize_t numBytes);
    status_t ReplaceString(const char* name, const char* string);
    status_t ReplaceString(const char* name, int32 index, const char* string);
    status_t ReplaceString(const char* name, const BString& string);
    status_t ReplaceInt32(const char* name, int32 value);
    status_t ReplaceInt32(const char* name, int32 index, int32 value);
    status_t ReplaceInt64(const char* name, int64 value);
    status_t ReplaceBool(const char* name, bool value);
    status_t ReplacePointer(const char* name, const void* pointer);
    status_t ReplaceMessage(const char* name, const BMessage* message);

  private:
    struct Field {
        std::string name;
        type_code type;
        bool fixedSize = true;
        std::vector<std::string> values; // each value's bytes; a string keeps its NUL
    };
    Field* FindField(const char* name);
    const Field* FindField(const char* name) const;
    // The value at name/index if it has the type (B_ANY_TYPE: any); the status says why not.
    status_t Lookup(const char* name, type_code type, int32 index, const std::string** value) const;
    template <typename T>
    status_t FindFixed(const char* name, type_code type, int32 index, T* out) const;
    static std::string MakeValue(type_code type, const void* data, ssize_t numBytes);
    // Adds a value already made (MakeValue) to the field `name`, made when missing.
    status_t AddValue(const char* name, type_code type, std::string&& value, bool isFixedSize);
    // B_BAD_VALUE when a value does not fit its type (width, a string's NUL, a bool's 0 or 1).
    static status_t CheckValue(type_code type, const std::string& value);
    std::string FlatBytes() const;
    // The bytes that AddMessage stores for message; B_BAD_VALUE when it nests too deeply.
    static status_t NestedBytes(const BMessage* message, std::string* bytes);
    // Unflattens size bytes that must hold one whole message; depth bounds the nesting.
    status_t Parse(const char* data, size_t size, int depth);

    // Rebuilds fIndex from fFields, after fields were removed or replaced wholesale.
    void Reindex();

    std::vector<Field> fFields;
    std::unordered_map<std::string, size_t> fIndex; // name -> position in fFields
};
