// BString: a growable byte string. The text is always NUL-terminated; it may hold any byte.
#pragma once

#include <string>

#include "platform/support/types.h"

// A null const char* argument stands for the empty string. The (string, maxLength) forms take
// text: at most maxLength bytes, stopping at a NUL. The (string, length) forms of Append and
// Prepend take bytes: exactly length of them, NULs included (a negative length: up to the NUL).
// Positions out of range leave the string as it is; the Find operations return -1 when absent.
class BString {
  public:
    BString();
    BString(const char* string);
    BString(const char* string, int32 maxLength);
    BString(const BString& other);
    BString(BString&& other) noexcept;
    ~BString();

    const char* String() const { return fData.c_str(); }
    operator const char*() const { return fData.c_str(); }
    int32 Length() const { return static_cast<int32>(fData.size()); }
    bool IsEmpty() const { return fData.empty(); }

    BString& operator=(const BString& other);
    BString& operator=(BString&& other) noexcept;
    BString& operator=(const char* string);
    BString& operator=(char c);
    BString& SetTo(const char* string);
    BString& SetTo(const char* string, int32 maxLength);
    BString& SetTo(const BString& other);
    BString& SetTo(char c, int32 count);
    BString& SetToFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));

    BString& operator+=(const BString& other);
    BString& operator+=(const char* string);
    BString& operator+=(char c);
    BString& Append(const BString& other);
    BString& Append(const char* string);
    BString& Append(const char* string, int32 length);
    BString& Append(char c, int32 count);
    BString& Prepend(const BString& other);
    BString& Prepend(const char* string);
    BString& Prepend(const char* string, int32 length);
    BString& Prepend(char c, int32 count);
    BString& Insert(const char* string, int32 position);
    BString& Insert(char c, int32 count, int32 position);

    BString& operator<<(const char* string);
    BString& operator<<(const BString& other);
    BString& operator<<(char c);
    BString& operator<<(int32 value);
    BString& operator<<(uint32 value);
    BString& operator<<(int64 value);
    BString& operator<<(uint64 value);

    BString& Truncate(int32 newLength, bool lazy = true);
    BString& Remove(int32 from, int32 length);
    BString& RemoveFirst(const char* string);
    BString& RemoveLast(const char* string);
    BString& RemoveAll(const char* string);
    BString& RemoveSet(const char* setOfBytesToRemove);
    // The char* forms copy the bytes only; no NUL is written after them.
    BString& MoveInto(BString& into, int32 from, int32 length);
    void MoveInto(char* into, int32 from, int32 length);
    BString& CopyInto(BString& into, int32 from, int32 length) const;
    void CopyInto(char* into, int32 from, int32 length) const;

    BString& ReplaceFirst(char replaceThis, char withThis);
    BString& ReplaceAll(char replaceThis, char withThis, int32 fromOffset = 0);
    BString& ReplaceFirst(const char* replaceThis, const char* withThis);
    BString& ReplaceAll(const char* replaceThis, const char* withThis, int32 fromOffset = 0);
    BString& ReplaceSet(const char* setOfBytes, char with);
    BString& ReplaceSet(const char* setOfBytes, const char* with);

    int32 FindFirst(const BString& string, int32 fromOffset = 0) const;
    int32 FindFirst(const char* string, int32 fromOffset = 0) const;
    int32 FindFirst(char c, int32 fromOffset = 0) const;
    int32 FindLast(const char* string) const;
    int32 FindLast(char c) const;
    int32 IFindFirst(const char* string, int32 fromOffset = 0) const;
    bool StartsWith(const char* prefix) const;
    bool EndsWith(const char* suffix) const;

    int Compare(const BString& other) const;
    int Compare(const char* string) const;
    int Compare(const char* string, int32 length) const;
    int ICompare(const char* string) const;
    int ICompare(const char* string, int32 length) const;
    bool operator==(const BString& other) const { return fData == other.fData; }
    bool operator==(const char* string) const;
    bool operator!=(const BString& other) const { return fData != other.fData; }
    bool operator!=(const char* string) const { return !(*this == string); }
    bool operator<(const BString& other) const { return fData < other.fData; }

    char ByteAt(int32 index) const;
    char operator[](int32 index) const { return fData[static_cast<size_t>(index)]; }

    // ASCII case changes. CapitalizeEachWord upper-cases the first letter of every run of
    // letters and lower-cases the rest of the run; every other byte ends a run.
    BString& ToLower();
    BString& ToUpper();
    BString& Capitalize();
    BString& CapitalizeEachWord();
    BString& Trim();

    // Direct access to the bytes: LockBuffer makes room for maxLength bytes (plus the NUL);
    // UnlockBuffer sets the length (-1: up to the first NUL).
    char* LockBuffer(int32 maxLength);
    BString& UnlockBuffer(int32 length = -1);

    const std::string& Std() const { return fData; }
    // The bytes themselves, so that a large value can be moved in or out instead of copied.
    std::string& Std() { return fData; }

  private:
    std::string fData;
};
