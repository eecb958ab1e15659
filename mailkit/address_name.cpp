// extract_address_name: the display name of the first address of an address header.
#include <algorithm>
#include <string>

#include "mailkit/mail_util.h"

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string CollapseSpaces(const std::string& s) {
    std::string out;
    bool pending = false;
    for (char c : s) {
        if (IsSpace(c)) {
            pending = !out.empty();
            continue;
        }
        if (pending)
            out += ' ';
        pending = false;
        out += c;
    }
    return out;
}

// Index just past the encoded word ("=?charset?Q?text?=") that starts at s[i], or i when none
// does. Its text may hold ':', '<', '@' or quotes, which must not be read as structure.
size_t EncodedWordEnd(const std::string& s, size_t i) {
    if (s.compare(i, 2, "=?") != 0)
        return i;
    size_t charsetEnd = s.find('?', i + 2);
    if (charsetEnd == std::string::npos || charsetEnd + 2 >= s.size() || s[charsetEnd + 2] != '?')
        return i;
    for (size_t k = i + 2; k < charsetEnd; k++) {
        if (IsSpace(s[k]))
            return i;
    }
    char encoding = s[charsetEnd + 1];
    if (encoding != 'Q' && encoding != 'q' && encoding != 'B' && encoding != 'b')
        return i;
    // The text holds no white space; the length cap keeps hostile headers linear.
    const size_t limit = std::min(s.size(), charsetEnd + 3 + 512);
    for (size_t k = charsetEnd + 3; k + 1 < limit; k++) {
        if (IsSpace(s[k]))
            return i;
        if (s[k] == '?' && s[k + 1] == '=')
            return k + 2;
    }
    return i;
}

// Index just past the quoted string or comment that opens at s[i] ('"' or '('); the end of
// the text when it is not closed. Backslash pairs are skipped, comments nest.
size_t SkipDelimited(const std::string& s, size_t i) {
    char open = s[i];
    int depth = 0;
    for (; i < s.size(); i++) {
        char c = s[i];
        if (c == '\\') {
            i++;
            continue;
        }
        if (open == '"') {
            if (c == '"' && depth++ > 0)
                return i + 1;
        } else if (c == '(') {
            depth++;
        } else if (c == ')' && --depth == 0) {
            return i + 1;
        }
    }
    return s.size();
}

// The content of a quoted string or comment [begin, end) without its delimiters, backslash
// escapes resolved.
std::string Unescape(const std::string& s, size_t begin, size_t end) {
    std::string out;
    for (size_t i = begin; i < end; i++) {
        if (s[i] == '\\' && i + 1 < end)
            i++;
        out += s[i];
    }
    return out;
}

size_t ContentEnd(const std::string& s, size_t begin, size_t end, char close) {
    return end > begin + 1 && s[end - 1] == close ? end - 1 : end;
}

// The text of [begin, end) with quoted strings unquoted; comments dropped, or (when
// `comment` is given) the first non-empty one stored there.
std::string PlainText(const std::string& s, size_t begin, size_t end, std::string* comment) {
    std::string out;
    for (size_t i = begin; i < end;) {
        size_t word = EncodedWordEnd(s, i);
        if (word > i && word <= end) {
            out.append(s, i, word - i);
            i = word;
        } else if (s[i] == '"' || s[i] == '(') {
            size_t next = SkipDelimited(s, i);
            if (next > end)
                next = end;
            char close = s[i] == '"' ? '"' : ')';
            std::string inner = Unescape(s, i + 1, ContentEnd(s, i, next, close));
            if (close == '"')
                out += inner;
            else if (comment != nullptr && comment->empty())
                *comment = CollapseSpaces(inner);
            i = next;
        } else {
            out += s[i++];
        }
    }
    return CollapseSpaces(out);
}

// Where the first address ends: a comma or semicolon outside quotes, comments and angle
// brackets. A comma before anything that looks like an address ("Doe, Jane <j@x>", written
// without quotes) is taken as part of the name.
size_t FirstAddressEnd(const std::string& s, size_t begin) {
    bool angle = false;
    bool addressSeen = false;
    for (size_t i = begin; i < s.size();) {
        char c = s[i];
        size_t word = EncodedWordEnd(s, i);
        if (word > i) {
            i = word;
            continue;
        }
        if (c == '"' || c == '(') {
            i = SkipDelimited(s, i);
            continue;
        }
        if (c == '<') {
            angle = true;
            addressSeen = true;
        } else if (c == '>') {
            angle = false;
        } else if (c == '@') {
            addressSeen = true;
        } else if (!angle && (c == ';' || (c == ',' && addressSeen))) {
            return i;
        }
        i++;
    }
    return s.size();
}

// Index of the first c at top level (outside quotes and comments) in [begin, end), or end.
size_t FindTopLevel(const std::string& s, size_t begin, size_t end, char wanted) {
    for (size_t i = begin; i < end;) {
        size_t word = EncodedWordEnd(s, i);
        if (word > i) {
            i = word;
            continue;
        }
        if (s[i] == '"' || s[i] == '(') {
            i = SkipDelimited(s, i);
            continue;
        }
        if (s[i] == wanted)
            return i;
        i++;
    }
    return end;
}

std::string StripQuotes(std::string s) {
    while (s.size() >= 2 &&
           ((s.front() == '"' && s.back() == '"') || (s.front() == '\'' && s.back() == '\''))) {
        s = CollapseSpaces(s.substr(1, s.size() - 2));
    }
    return s;
}

// The name of the first address in s[begin, end of text).
std::string NameOf(const std::string& s, size_t begin, bool groupAllowed) {
    size_t end = FirstAddressEnd(s, begin);

    // A group ("Team: a@x, b@y;"): the first member, or the group's name when it has none.
    size_t colon = FindTopLevel(s, begin, end, ':');
    size_t angle = FindTopLevel(s, begin, end, '<');
    size_t at = FindTopLevel(s, begin, end, '@');
    if (groupAllowed && colon < angle && colon < at) {
        std::string member = NameOf(s, colon + 1, false);
        return member.empty() ? PlainText(s, begin, colon, nullptr) : member;
    }

    if (angle < end) {
        std::string phrase = PlainText(s, begin, angle, nullptr);
        if (!phrase.empty())
            return phrase;
        size_t close = FindTopLevel(s, angle + 1, end, '>');
        return PlainText(s, angle + 1, close, nullptr);
    }
    std::string comment;
    std::string address = PlainText(s, begin, end, &comment);
    return comment.empty() ? address : comment;
}

} // namespace

void extract_address_name(BString& address) {
    std::string name = NameOf(address.Std(), 0, true);
    BString decoded(name.data(), static_cast<int32>(name.size()));
    DecodeHeaderText(decoded);
    name = StripQuotes(CollapseSpaces(decoded.Std()));
    address.SetTo(name.data(), static_cast<int32>(name.size()));
}
