// Header bytes to UTF-8: raw 8-bit text, and text in a named charset through iconv.
#include "mailkit/charset_convert.h"

#include <cerrno>
#include <iconv.h>

#include <array>
#include <cstring>

#include "platform/support/utf8_text.h"

namespace mailkit {

namespace {

std::string CharsetKey(const std::string& charset) {
    std::string key;
    key.reserve(charset.size());
    for (char c : charset)
        key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return key;
}

// A charset name is a MIME token; anything else (a '/' would carry iconv options, for
// instance) is refused before it reaches iconv.
bool IsCharsetToken(const std::string& key) {
    if (key.empty() || key.size() > 64)
        return false;
    for (char c : key) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                  c == '.' || c == ':' || c == '+';
        if (!ok)
            return false;
    }
    return true;
}

bool IsOneOf(const std::string& key, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (key == name)
            return true;
    }
    return false;
}

// A few converters per thread stay open: opening one per encoded word costs more than the
// conversion itself on large mailboxes.
class ConverterCache {
  public:
    ~ConverterCache() {
        for (Slot& slot : fSlots) {
            if (slot.cd != kNone)
                iconv_close(slot.cd);
        }
    }

    // An iconv descriptor from `key` to UTF-8 in its initial state, or kNone.
    iconv_t Get(const std::string& key) {
        for (Slot& slot : fSlots) {
            if (slot.cd != kNone && slot.key == key) {
                iconv(slot.cd, nullptr, nullptr, nullptr, nullptr);
                return slot.cd;
            }
        }
        iconv_t cd = iconv_open("UTF-8", key.c_str());
        if (cd == kNone)
            return kNone;
        Slot& slot = fSlots[fNext];
        fNext = (fNext + 1) % fSlots.size();
        if (slot.cd != kNone)
            iconv_close(slot.cd);
        slot.key = key;
        slot.cd = cd;
        return cd;
    }

    static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

  private:
    struct Slot {
        std::string key;
        iconv_t cd = kNone;
    };
    std::array<Slot, 4> fSlots;
    size_t fNext = 0;
};

bool ConvertWithIconv(const std::string& key, const std::string& bytes, std::string& out) {
    static thread_local ConverterCache cache;
    iconv_t cd = cache.Get(key);
    if (cd == ConverterCache::kNone)
        return false;

    std::string result(bytes.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    size_t used = 0;
    bool flushing = false;
    for (;;) {
        char* outPtr = result.data() + used;
        size_t outLeft = result.size() - used;
        size_t rc = flushing ? iconv(cd, nullptr, nullptr, &outPtr, &outLeft)
                             : iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        used = result.size() - outLeft;
        if (rc != static_cast<size_t>(-1)) {
            if (flushing)
                break;
            flushing = true; // stateful charsets may still owe a shift sequence
            continue;
        }
        if (errno != E2BIG)
            return false; // EILSEQ or an incomplete sequence at the end
        result.resize(result.size() * 2);
    }
    result.resize(used);
    out += result;
    return true;
}

} // namespace

bool IsAscii(const char* data, size_t length) {
    for (size_t i = 0; i < length; i++) {
        if (static_cast<unsigned char>(data[i]) >= 0x80)
            return false;
    }
    return true;
}

bool IsUtf8(const char* data, size_t length) {
    return Utf8PrefixLength(data, length) == length;
}

size_t Utf8PrefixLength(const char* data, size_t length) {
    size_t i = 0;
    while (i < length) {
        size_t n = Utf8SequenceLength(std::string_view(data + i, length - i));
        if (n == 0)
            return i;
        i += n;
    }
    return length;
}

void AppendRawAsUtf8(const char* data, size_t length, std::string& out) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    size_t i = 0;
    while (i < length) {
        size_t run = i;
        while (run < length && p[run] < 0x80)
            run++;
        out.append(data + i, run - i);
        i = run;
        while (i < length && p[i] >= 0x80) {
            size_t n = Utf8SequenceLength(std::string_view(data + i, length - i));
            if (n == 0) {
                AppendWindows1252Byte(p[i], out);
                i++;
            } else {
                out.append(data + i, n);
                i += n;
            }
        }
    }
}

bool AppendCharsetAsUtf8(const std::string& charset, const std::string& bytes, std::string& out) {
    std::string key = CharsetKey(charset);
    if (!IsCharsetToken(key))
        return false;
    // Mislabelled text is common: UTF-8 and ASCII labels get the raw-text rule, and the Latin-1
    // labels are read as their Windows superset, as every mail reader does.
    if (IsOneOf(key, {"utf-8", "utf8", "us-ascii", "ascii", "ansi_x3.4-1968"})) {
        AppendRawAsUtf8(bytes.data(), bytes.size(), out);
        return true;
    }
    if (IsOneOf(key, {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "latin-1", "l1",
                      "windows-1252", "cp1252", "x-cp1252"})) {
        for (char c : bytes)
            AppendWindows1252Byte(static_cast<unsigned char>(c), out);
        return true;
    }
    return ConvertWithIconv(key, bytes, out);
}

} // namespace mailkit
