/*
 * Implements an editable byte string over a single std::string, fData. Most editing methods change
 * fData in place and return the object, so that calls can be chained; searches give a byte offset
 * or kNotFound. Lengths and offsets are int32 in the interface and are checked or clamped before
 * they become size_t, as a negative value would turn into a huge one. Case and letter tests cover
 * ASCII only, so the bytes of other UTF-8 characters pass through unchanged. LockBuffer and
 * UnlockBuffer form a pair around direct writes to the bytes.
 */
#include "platform/support/bstring.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr int32 kNotFound = -1;

// Every const char* argument may be null; it then stands for the empty string.
const char* Safe(const char* string) {
    return string != nullptr ? string : "";
}

// For the maxLength forms: a negative limit gives 0 here, whereas ExactLength reads it as "up to
// the NUL". strnlen stops at the limit, so the text needs no NUL within it.
size_t BoundedLength(const char* string, int32 maxLength) {
    if (string == nullptr || maxLength <= 0)
        return 0;
    return strnlen(string, static_cast<size_t>(maxLength));
}

// Byte count for the (string, length) forms: a negative length means up to the NUL.
size_t ExactLength(const char* string, int32 length) {
    // A null string must give 0 even with a positive length, because the empty string that
    // replaces it has no bytes to read. Otherwise a positive length is taken as it is, NULs
    // included, and the caller must have that many bytes.
    if (string == nullptr || length == 0)
        return 0;
    if (length < 0)
        return strlen(string);
    return static_cast<size_t>(length);
}

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int Sign(int value) {
    // Reduces a comparison result to -1, 0 or 1: for 7 it is 1 - 0, for -7 it is 0 - 1.
    return (value > 0) - (value < 0);
}

} // namespace

BString::BString() = default;

BString::BString(const char* string) : fData(Safe(string)) {}

BString::BString(const char* string, int32 maxLength)
    : fData(Safe(string), BoundedLength(string, maxLength)) {}

BString::BString(const BString& other) = default;

BString::BString(BString&& other) noexcept : fData(std::move(other.fData)) {
    // A moved-from std::string holds an unspecified value; clearing it makes the source reliably
    // empty.
    other.fData.clear();
}

BString::~BString() = default;

BString& BString::operator=(const BString& other) {
    fData = other.fData;
    return *this;
}

BString& BString::operator=(BString&& other) noexcept {
    // Without this test, moving a string to itself would end in the clear() below and lose the
    // text.
    if (this != &other) {
        fData = std::move(other.fData);
        other.fData.clear();
    }
    return *this;
}

BString& BString::operator=(const char* string) {
    return SetTo(string);
}

BString& BString::operator=(char c) {
    fData.assign(1, c);
    return *this;
}

BString& BString::SetTo(const char* string) {
    // assign() copes with a pointer into our own bytes.
    fData.assign(Safe(string));
    return *this;
}

BString& BString::SetTo(const char* string, int32 maxLength) {
    fData.assign(Safe(string), BoundedLength(string, maxLength));
    return *this;
}

BString& BString::SetTo(const BString& other) {
    fData = other.fData;
    return *this;
}

BString& BString::SetTo(char c, int32 count) {
    fData.assign(count > 0 ? static_cast<size_t>(count) : 0, c);
    return *this;
}

BString& BString::SetToFormat(const char* format, ...) {
    if (format == nullptr) {
        fData.clear();
        return *this;
    }
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up its argument list, so the second pass needs its own copy.
    va_copy(again, args);
    // A null buffer of size 0 makes this a measuring run: it returns the length without the NUL,
    // or a negative value on an error, which leaves the string empty.
    int needed = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (needed < 0) {
        fData.clear();
    } else {
        // The text is built apart from fData, so an argument may point into this string's own
        // bytes. For "%d" and 42, needed is 2 and the second run writes 3 bytes, its NUL landing
        // on the terminator std::string keeps.
        std::string text(static_cast<size_t>(needed), '\0');
        vsnprintf(text.data(), text.size() + 1, format, again);
        fData = std::move(text);
    }
    va_end(again);
    return *this;
}

BString& BString::operator+=(const BString& other) {
    return Append(other);
}

BString& BString::operator+=(const char* string) {
    return Append(string);
}

BString& BString::operator+=(char c) {
    fData.push_back(c);
    return *this;
}

BString& BString::Append(const BString& other) {
    fData.append(other.fData);
    return *this;
}

BString& BString::Append(const char* string) {
    fData.append(Safe(string));
    return *this;
}

BString& BString::Append(const char* string, int32 length) {
    fData.append(Safe(string), ExactLength(string, length));
    return *this;
}

BString& BString::Append(char c, int32 count) {
    if (count > 0)
        fData.append(static_cast<size_t>(count), c);
    return *this;
}

BString& BString::Prepend(const BString& other) {
    fData.insert(0, other.fData);
    return *this;
}

BString& BString::Prepend(const char* string) {
    fData.insert(0, Safe(string));
    return *this;
}

BString& BString::Prepend(const char* string, int32 length) {
    fData.insert(0, Safe(string), ExactLength(string, length));
    return *this;
}

BString& BString::Prepend(char c, int32 count) {
    if (count > 0)
        fData.insert(0, static_cast<size_t>(count), c);
    return *this;
}

BString& BString::Insert(const char* string, int32 position) {
    // A position equal to the length appends; one outside the string changes nothing.
    if (position >= 0 && position <= Length())
        fData.insert(static_cast<size_t>(position), Safe(string));
    return *this;
}

BString& BString::Insert(char c, int32 count, int32 position) {
    if (count > 0 && position >= 0 && position <= Length())
        fData.insert(static_cast<size_t>(position), static_cast<size_t>(count), c);
    return *this;
}

BString& BString::operator<<(const char* string) {
    return Append(string);
}

BString& BString::operator<<(const BString& other) {
    return Append(other);
}

BString& BString::operator<<(char c) {
    fData.push_back(c);
    return *this;
}

BString& BString::operator<<(int32 value) {
    fData += std::to_string(value);
    return *this;
}

BString& BString::operator<<(uint32 value) {
    fData += std::to_string(value);
    return *this;
}

BString& BString::operator<<(int64 value) {
    fData += std::to_string(value);
    return *this;
}

BString& BString::operator<<(uint64 value) {
    fData += std::to_string(value);
    return *this;
}

// Only shortens, never pads: a length beyond the end leaves the text alone. With lazy the spare
// capacity is kept for later growth; without it the string asks to give it back.
BString& BString::Truncate(int32 newLength, bool lazy) {
    if (newLength < 0)
        newLength = 0;
    if (newLength < Length())
        fData.resize(static_cast<size_t>(newLength));
    if (!lazy)
        fData.shrink_to_fit();
    return *this;
}

BString& BString::Remove(int32 from, int32 length) {
    // erase() stops at the end by itself, so only the start needs a check: "hello" with from 3 and
    // length 10 becomes "hel".
    if (from >= 0 && length > 0 && from < Length())
        fData.erase(static_cast<size_t>(from), static_cast<size_t>(length));
    return *this;
}

BString& BString::RemoveFirst(const char* string) {
    return ReplaceFirst(string, "");
}

BString& BString::RemoveLast(const char* string) {
    int32 at = FindLast(string);
    // A null string was reported as not found, so strlen never sees it. An empty one is found at
    // the end and erases nothing.
    if (at >= 0)
        fData.erase(static_cast<size_t>(at), strlen(string));
    return *this;
}

BString& BString::RemoveAll(const char* string) {
    return ReplaceAll(string, "");
}

BString& BString::RemoveSet(const char* setOfBytesToRemove) {
    const char* set = Safe(setOfBytesToRemove);
    // strchr also finds the terminator of the set, so NUL bytes in the text are excluded first;
    // without that they would all be removed.
    fData.erase(std::remove_if(fData.begin(), fData.end(),
                               [set](char c) { return c != '\0' && strchr(set, c) != nullptr; }),
                fData.end());
    return *this;
}

BString& BString::MoveInto(BString& into, int32 from, int32 length) {
    // Moving a range into the string itself does nothing, as copying and then removing would
    // destroy it.
    if (&into == this)
        return into;
    // The copy has to come first, since Remove closes the gap and other bytes would then stand at
    // `from`.
    CopyInto(into, from, length);
    Remove(from, length);
    return into;
}

void BString::MoveInto(char* into, int32 from, int32 length) {
    CopyInto(into, from, length);
    Remove(from, length);
}

BString& BString::CopyInto(BString& into, int32 from, int32 length) const {
    if (&into == this)
        return into;
    // A range that selects nothing empties the target, so it never keeps old text that could pass
    // for the result.
    if (from < 0 || length <= 0 || from >= Length())
        into.fData.clear();
    else
        into.fData = fData.substr(static_cast<size_t>(from), static_cast<size_t>(length));
    return into;
}

void BString::CopyInto(char* into, int32 from, int32 length) const {
    if (into == nullptr || from < 0 || length <= 0 || from >= Length())
        return;
    // The count is cut to the bytes after `from`. No NUL is written after them, so the caller must
    // provide the room and end the text itself.
    size_t count = std::min(static_cast<size_t>(length), fData.size() - static_cast<size_t>(from));
    memcpy(into, fData.data() + from, count);
}

BString& BString::ReplaceFirst(char replaceThis, char withThis) {
    size_t at = fData.find(replaceThis);
    if (at != std::string::npos)
        fData[at] = withThis;
    return *this;
}

BString& BString::ReplaceAll(char replaceThis, char withThis, int32 fromOffset) {
    if (fromOffset < 0)
        fromOffset = 0;
    for (size_t i = static_cast<size_t>(fromOffset); i < fData.size(); i++) {
        if (fData[i] == replaceThis)
            fData[i] = withThis;
    }
    return *this;
}

BString& BString::ReplaceFirst(const char* replaceThis, const char* withThis) {
    if (replaceThis == nullptr || *replaceThis == '\0')
        return *this;
    size_t at = fData.find(replaceThis);
    if (at != std::string::npos)
        fData.replace(at, strlen(replaceThis), Safe(withThis));
    return *this;
}

BString& BString::ReplaceAll(const char* replaceThis, const char* withThis, int32 fromOffset) {
    // An empty pattern matches everywhere without moving `start` forward, so the loop below would
    // never end.
    if (replaceThis == nullptr || *replaceThis == '\0')
        return *this;
    if (fromOffset < 0)
        fromOffset = 0;
    if (fromOffset > Length())
        return *this;
    // Built into a new string so that a replacement holding the pattern is not searched again.
    const std::string pattern(replaceThis);
    const std::string with(Safe(withThis));
    // The bytes before fromOffset are carried over unsearched.
    std::string result(fData, 0, static_cast<size_t>(fromOffset));
    size_t start = static_cast<size_t>(fromOffset);
    for (;;) {
        size_t at = fData.find(pattern, start);
        if (at == std::string::npos)
            break;
        result.append(fData, start, at - start);
        result += with;
        // The search goes on behind the match, so matches do not overlap: in "aaa", replacing "aa"
        // by "b" gives "ba".
        start = at + pattern.size();
    }
    result.append(fData, start, std::string::npos);
    fData = std::move(result);
    return *this;
}

BString& BString::ReplaceSet(const char* setOfBytes, char with) {
    const char* set = Safe(setOfBytes);
    for (char& c : fData) {
        // As in RemoveSet, the NUL test keeps strchr from matching the end of the set.
        if (c != '\0' && strchr(set, c) != nullptr)
            c = with;
    }
    return *this;
}

BString& BString::ReplaceSet(const char* setOfBytes, const char* with) {
    const char* set = Safe(setOfBytes);
    const char* replacement = Safe(with);
    // The replacement may be longer or shorter than one byte, so the text is rebuilt; an empty or
    // null replacement drops the bytes of the set.
    std::string result;
    result.reserve(fData.size());
    for (char c : fData) {
        if (c != '\0' && strchr(set, c) != nullptr)
            result += replacement;
        else
            result += c;
    }
    fData = std::move(result);
    return *this;
}

int32 BString::FindFirst(const BString& string, int32 fromOffset) const {
    if (fromOffset < 0)
        fromOffset = 0;
    // An offset beyond the end finds nothing. An empty pattern is found at the offset itself if
    // that lies within the text or at its end.
    size_t at = fData.find(string.fData, static_cast<size_t>(fromOffset));
    return at == std::string::npos ? kNotFound : static_cast<int32>(at);
}

int32 BString::FindFirst(const char* string, int32 fromOffset) const {
    if (string == nullptr)
        return kNotFound;
    if (fromOffset < 0)
        fromOffset = 0;
    size_t at = fData.find(string, static_cast<size_t>(fromOffset));
    return at == std::string::npos ? kNotFound : static_cast<int32>(at);
}

int32 BString::FindFirst(char c, int32 fromOffset) const {
    if (fromOffset < 0)
        fromOffset = 0;
    size_t at = fData.find(c, static_cast<size_t>(fromOffset));
    return at == std::string::npos ? kNotFound : static_cast<int32>(at);
}

int32 BString::FindLast(const char* string) const {
    if (string == nullptr)
        return kNotFound;
    // An empty pattern is found at the end, so the result is then the length, which is not a valid
    // byte index.
    size_t at = fData.rfind(string);
    return at == std::string::npos ? kNotFound : static_cast<int32>(at);
}

int32 BString::FindLast(char c) const {
    size_t at = fData.rfind(c);
    return at == std::string::npos ? kNotFound : static_cast<int32>(at);
}

int32 BString::IFindFirst(const char* string, int32 fromOffset) const {
    if (string == nullptr)
        return kNotFound;
    if (fromOffset < 0)
        fromOffset = 0;
    size_t patternLength = strlen(string);
    // The first test guards the subtraction in the second: with an offset beyond the end, the
    // unsigned difference would wrap to a huge number.
    if (static_cast<size_t>(fromOffset) > fData.size() ||
        patternLength > fData.size() - static_cast<size_t>(fromOffset))
        return kNotFound;
    // Tries each start at which the pattern still fits, lowering both sides byte by byte: "WORLD"
    // in "Hello World" is found at 6. An empty pattern matches at once, at fromOffset.
    for (size_t i = static_cast<size_t>(fromOffset); i + patternLength <= fData.size(); i++) {
        size_t j = 0;
        while (j < patternLength && AsciiLower(fData[i + j]) == AsciiLower(string[j]))
            j++;
        if (j == patternLength)
            return static_cast<int32>(i);
    }
    return kNotFound;
}

bool BString::StartsWith(const char* prefix) const {
    // A null or empty prefix counts as present, and EndsWith treats a suffix the same way.
    return fData.starts_with(Safe(prefix));
}

bool BString::EndsWith(const char* suffix) const {
    return fData.ends_with(Safe(suffix));
}

int BString::Compare(const BString& other) const {
    return Sign(fData.compare(other.fData));
}

int BString::Compare(const char* string) const {
    return Sign(fData.compare(Safe(string)));
}

int BString::Compare(const char* string, int32 length) const {
    // Comparing no bytes gives equality, also for a negative length.
    if (length <= 0)
        return 0;
    const size_t n = static_cast<size_t>(length);
    // Both sides are cut to the length before comparing, so "abcdef" and "abcxyz" are equal for
    // length 3. A side that ends earlier stays shorter and sorts first.
    std::string_view mine(fData.data(), std::min(n, fData.size()));
    std::string_view theirs(Safe(string), BoundedLength(string, length));
    return Sign(mine.compare(theirs));
}

int BString::ICompare(const char* string) const {
    return ICompare(string, INT32_MAX);
}

int BString::ICompare(const char* string, int32 length) const {
    if (length <= 0)
        return 0;
    const char* other = Safe(string);
    const size_t n = static_cast<size_t>(length);
    for (size_t i = 0; i < n; i++) {
        // Compared as unsigned, so bytes from 0x80 up sort after ASCII even where char is signed.
        unsigned char a = i < fData.size() ? static_cast<unsigned char>(AsciiLower(fData[i])) : 0;
        unsigned char b = static_cast<unsigned char>(AsciiLower(*other));
        // The end is judged by position, not by a zero byte, since fData may hold NULs of its own.
        // If only one side has ended, that one is smaller: "ab" comes before "ABC".
        bool mineEnded = i >= fData.size();
        bool theirsEnded = *other == '\0';
        if (mineEnded || theirsEnded) {
            if (mineEnded && theirsEnded)
                return 0;
            return mineEnded ? -1 : 1;
        }
        if (a != b)
            return a < b ? -1 : 1;
        // Reached only when the other string has not ended, so the pointer never passes its NUL.
        other++;
    }
    return 0;
}

bool BString::operator==(const char* string) const {
    return fData == Safe(string);
}

char BString::ByteAt(int32 index) const {
    // The NUL for a bad index looks the same as a NUL stored in the text; only Length() tells them
    // apart.
    if (index < 0 || index >= Length())
        return '\0';
    return fData[static_cast<size_t>(index)];
}

BString& BString::ToLower() {
    for (char& c : fData)
        c = AsciiLower(c);
    return *this;
}

BString& BString::ToUpper() {
    for (char& c : fData)
        c = AsciiUpper(c);
    return *this;
}

BString& BString::Capitalize() {
    // The rest is lowered too, so "hELLO wORLD" becomes "Hello world".
    ToLower();
    if (!fData.empty())
        fData[0] = AsciiUpper(fData[0]);
    return *this;
}

BString& BString::CapitalizeEachWord() {
    bool inWord = false;
    for (char& c : fData) {
        // Anything but an ASCII letter ends a word, digits and apostrophes included: "don't"
        // becomes "Don'T".
        if (IsAsciiLetter(c)) {
            c = inWord ? AsciiLower(c) : AsciiUpper(c);
            inWord = true;
        } else {
            inWord = false;
        }
    }
    return *this;
}

BString& BString::Trim() {
    size_t begin = 0;
    while (begin < fData.size() && IsSpace(fData[begin]))
        begin++;
    size_t end = fData.size();
    // Stopping at `begin` matters for a text of spaces only: begin has then reached the size, and
    // the result is empty.
    while (end > begin && IsSpace(fData[end - 1]))
        end--;
    fData = fData.substr(begin, end - begin);
    return *this;
}

// Gives direct access to the bytes. The string grows to maxLength if it is shorter, filled with
// NULs, and is never cut. Until UnlockBuffer sets the real length, those NULs count as text. The
// pointer holds only until another call changes the string.
char* BString::LockBuffer(int32 maxLength) {
    if (maxLength > Length())
        fData.resize(static_cast<size_t>(maxLength));
    return fData.data();
}

BString& BString::UnlockBuffer(int32 length) {
    // A negative length means up to the first NUL: after LockBuffer(100) on an empty string and
    // writing "abc", the filler ends the text at 3. A given length is cut to the present size, so
    // this never makes the string longer.
    size_t newLength = length < 0 ? strnlen(fData.data(), fData.size())
                                  : std::min(static_cast<size_t>(length), fData.size());
    fData.resize(newLength);
    return *this;
}
