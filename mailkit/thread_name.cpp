// SubjectToThread: a subject reduced to the base subject that names its thread.
#include <cstring>
#include <string>
#include <strings.h>

#include "mailkit/mail_util.h"
#include "platform/support/utf8_text.h"

namespace {

// Reply and forward markers in the languages that mail programs write them, lower case.
const char* const kMarkers[] = {
    "re",
    "fwd",
    "fw",
    "aw",
    "wg",
    "sv",
    "vs",
    "antw",
    "antwort",
    "doorst",
    "ref",
    "r\xC3\xA9"
    "f",
    "rif",
    "r",
    "tr",
    "odp",
    "v\xC3\xA1",
    "rv",
    "res",
    "enc",
    "ynt",
    "ilt",
    "\xCE\xB1\xCF\x80",                 // Greek "ap"
    "\xCF\x83\xCF\x87\xCE\xB5\xCF\x84", // Greek "schet"
    "\xCF\x80\xCF\x81\xCE\xB8",         // Greek "prth"
    "\xE5\x9B\x9E\xE5\xA4\x8D",         // Chinese reply (simplified)
    "\xE5\x9B\x9E\xE8\xA6\x86",         // Chinese reply (traditional)
    "\xE7\xAD\x94\xE5\xA4\x8D",         // Chinese answer
    "\xE8\xBD\xAC\xE5\x8F\x91",         // Chinese forward (simplified)
    "\xE8\xBD\x89\xE5\xAF\x84",         // Chinese forward (traditional)
};

const char kFullwidthColon[] = "\xEF\xBC\x9A";

size_t SpaceLength(const std::string& s, size_t i) {
    if (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')
        return 1;
    if (s.compare(i, 2, "\xC2\xA0") == 0) // no-break space
        return 2;
    return 0;
}

// Runs of white space to one space, none at either end. In place, since the text never
// grows (a subject may be as large as the message).
void Collapse(std::string& s) {
    size_t out = 0;
    bool pending = false;
    for (size_t i = 0; i < s.size();) {
        size_t space = SpaceLength(s, i);
        if (space > 0) {
            pending = out > 0;
            i += space;
            continue;
        }
        if (pending)
            s[out++] = ' ';
        pending = false;
        s[out++] = s[i++];
    }
    s.resize(out);
}

// Lower case for the letters that markers use: ASCII, Latin-1, Greek. Other bytes are kept.
std::string FoldCase(const std::string& word) {
    std::string out;
    for (size_t i = 0; i < word.size();) {
        unsigned char c = static_cast<unsigned char>(word[i]);
        if (c < 0x80) {
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            i++;
            continue;
        }
        if ((c & 0xE0) == 0xC0 && i + 1 < word.size()) {
            uint32_t cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(word[i + 1]) & 0x3F);
            if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) || (cp >= 0x391 && cp <= 0x3A9))
                cp += 0x20;
            AppendUtf8(cp, out);
            i += 2;
            continue;
        }
        out += word[i++];
    }
    return out;
}

bool IsWordByte(const std::string& s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    if (c < 0x80)
        return false;
    return s.compare(i, 3, kFullwidthColon) != 0 && s.compare(i, 2, "\xC2\xA0") != 0;
}

bool IsMarker(const std::string& word) {
    std::string folded = FoldCase(word);
    for (const char* marker : kMarkers) {
        if (folded == marker)
            return true;
    }
    return false;
}

size_t SkipSpaces(const std::string& s, size_t i, size_t end) {
    while (i < end && s[i] == ' ')
        i++;
    return i;
}

// The subject being reduced: a window [begin, end) on the collapsed text, so that removing
// markers never copies the rest of it.
struct Window {
    const std::string& s;
    size_t begin;
    size_t end;

    bool StartsWith(size_t at, const char* text) const {
        size_t length = strlen(text);
        return at + length <= end && s.compare(at, length, text) == 0;
    }

    void Trim() {
        begin = SkipSpaces(s, begin, end);
        while (end > begin && s[end - 1] == ' ')
            end--;
    }
};

// Length of a reply or forward marker at the start of the window ("Re:", "RE :", "Re[2]:",
// "Fwd^3:"), with the space after it; 0 when there is none.
size_t MarkerLength(const Window& w) {
    const std::string& s = w.s;
    size_t i = w.begin;
    while (i < w.end && IsWordByte(s, i))
        i++;
    // No marker is longer than a few letters; a long word needs no folding to be refused.
    if (i == w.begin || i - w.begin > 16 || !IsMarker(s.substr(w.begin, i - w.begin)))
        return 0;
    i = SkipSpaces(s, i, w.end);
    if (i < w.end && (s[i] == '[' || s[i] == '(' || s[i] == '^')) {
        char close = s[i] == '[' ? ']' : s[i] == '(' ? ')' : '\0';
        size_t digits = i + 1;
        while (digits < w.end && s[digits] >= '0' && s[digits] <= '9')
            digits++;
        if (digits == i + 1)
            return 0;
        if (close != '\0') {
            if (digits >= w.end || s[digits] != close)
                return 0;
            digits++;
        }
        i = SkipSpaces(s, digits, w.end);
    }
    if (i < w.end && s[i] == ':')
        i++;
    else if (w.StartsWith(i, kFullwidthColon))
        i += 3;
    else
        return 0;
    return SkipSpaces(s, i, w.end) - w.begin;
}

// Length of a leading list tag ("[list] "), when text follows it; else 0.
size_t TagLength(const Window& w) {
    if (w.begin >= w.end || w.s[w.begin] != '[')
        return 0;
    size_t close = w.s.find_first_of("[]", w.begin + 1);
    if (close >= w.end || w.s[close] != ']')
        return 0;
    size_t rest = SkipSpaces(w.s, close + 1, w.end);
    return rest < w.end ? rest - w.begin : 0;
}

bool RemoveTrailer(Window& w) {
    static const char kTrailer[] = "(fwd)";
    const size_t length = sizeof kTrailer - 1;
    if (w.end - w.begin < length ||
        strncasecmp(w.s.c_str() + w.end - length, kTrailer, length) != 0)
        return false;
    w.end -= length;
    w.Trim();
    return true;
}

// "[Fwd: subject]" to "subject".
bool Unwrap(Window& w) {
    if (w.end - w.begin < 2 || w.s[w.begin] != '[' || w.s[w.end - 1] != ']')
        return false;
    Window inner{w.s, w.begin + 1, w.end - 1};
    size_t marker = MarkerLength(inner);
    if (marker == 0 || FoldCase(w.s.substr(inner.begin, 2)) != "fw")
        return false;
    inner.begin += marker;
    inner.Trim();
    w.begin = inner.begin;
    w.end = inner.end;
    return true;
}

} // namespace

void SubjectToThread(BString& string) {
    std::string& s = string.Std();
    Collapse(s);
    Window w{s, 0, s.size()};
    bool changed = true;
    while (changed) {
        changed = false;
        while (RemoveTrailer(w))
            changed = true;
        for (;;) {
            size_t cut = MarkerLength(w);
            if (cut == 0)
                cut = TagLength(w);
            if (cut == 0)
                break;
            w.begin += cut;
            changed = true;
        }
        if (Unwrap(w))
            changed = true;
    }
    s.erase(w.end);
    s.erase(0, w.begin);
}
