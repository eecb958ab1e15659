// Decoding of header text: encoded words ("=?charset?B|Q?text?=") and raw 8-bit bytes.
#include <cstring>
#include <string>
#include <vector>

#include "mailkit/charset_convert.h"
#include "mailkit/mail_util.h"

namespace {

using mailkit::AppendCharsetAsUtf8;
using mailkit::AppendRawAsUtf8;

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Base64 with or without its '=' padding; false on any other byte or a dangling sextet.
bool DecodeBase64(const char* text, size_t length, std::string& out) {
    while (length > 0 && text[length - 1] == '=')
        length--;
    uint32_t bits = 0;
    int count = 0;
    for (size_t i = 0; i < length; i++) {
        int value = Base64Value(text[i]);
        if (value < 0)
            return false;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return count < 6; // a single sextet left over encodes no byte: the text is cut
}

bool DecodeQ(const char* text, size_t length, std::string& out) {
    for (size_t i = 0; i < length; i++) {
        char c = text[i];
        if (c == '_') {
            out += ' ';
        } else if (c == '=') {
            if (i + 2 >= length)
                return false;
            int high = HexValue(text[i + 1]);
            int low = HexValue(text[i + 2]);
            if (high < 0 || low < 0)
                return false;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return true;
}

struct Piece {
    size_t begin;
    size_t end;          // one past the last byte of the original text
    bool word;           // an encoded word whose payload decoded
    std::string charset; // words: the charset, language suffix removed
    std::string payload; // words: the decoded bytes
    std::string text;    // words: UTF-8 for the whole run of words it opens
};

// Parses the encoded word that starts at text[at] ("=?"); on success fills the piece.
// `close` caches the next "?=" so that a long run of false starts stays linear.
bool ParseEncodedWord(const std::string& text, size_t at, size_t& close, Piece& piece) {
    size_t charsetEnd = text.find('?', at + 2);
    if (charsetEnd == std::string::npos || charsetEnd == at + 2)
        return false;
    if (charsetEnd + 2 >= text.size() || text[charsetEnd + 2] != '?')
        return false;
    char encoding = text[charsetEnd + 1];
    size_t payloadBegin = charsetEnd + 3;
    if (close < payloadBegin) {
        close = text.find("?=", payloadBegin);
        if (close == std::string::npos)
            close = text.size(); // none left: no later start can succeed either
    }
    if (close >= text.size())
        return false;
    for (size_t i = at + 2; i < charsetEnd; i++) {
        if (IsSpace(text[i]))
            return false;
    }

    std::string charset = text.substr(at + 2, charsetEnd - at - 2);
    size_t star = charset.find('*');
    if (star != std::string::npos)
        charset.resize(star);
    if (charset.empty())
        return false;

    std::string payload;
    const char* data = text.data() + payloadBegin;
    size_t length = close - payloadBegin;
    bool decoded;
    if (encoding == 'B' || encoding == 'b')
        decoded = DecodeBase64(data, length, payload);
    else if (encoding == 'Q' || encoding == 'q')
        decoded = DecodeQ(data, length, payload);
    else
        return false;
    if (!decoded)
        return false;

    piece.begin = at;
    piece.end = close + 2;
    piece.word = true;
    piece.charset = std::move(charset);
    piece.payload = std::move(payload);
    return true;
}

bool SameCharset(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

bool IsBlank(const std::string& text, size_t begin, size_t end) {
    for (size_t i = begin; i < end; i++) {
        if (!IsSpace(text[i]))
            return false;
    }
    return true;
}

void AppendWithoutNul(const std::string& text, std::string& out) {
    for (char c : text) {
        if (c == '\0')
            out += "\xEF\xBF\xBD"; // U+FFFD: a NUL would end the value early
        else
            out += c;
    }
}

} // namespace

void DecodeHeaderText(BString& text) {
    const std::string& source = text.Std();
    bool hasWord = source.find("=?") != std::string::npos;
    bool hasNul = source.find('\0') != std::string::npos;
    if (!hasWord && !hasNul && mailkit::IsAscii(source.data(), source.size()))
        return;

    // Split into encoded words and the plain text between them.
    std::vector<Piece> pieces;
    size_t plainBegin = 0;
    size_t at = hasWord ? source.find("=?") : std::string::npos;
    size_t close = 0;
    while (at != std::string::npos) {
        Piece word;
        if (ParseEncodedWord(source, at, close, word)) {
            if (at > plainBegin)
                pieces.push_back(Piece{plainBegin, at, false, {}, {}, {}});
            plainBegin = word.end;
            pieces.push_back(std::move(word));
            at = source.find("=?", plainBegin);
        } else {
            at = source.find("=?", at + 1);
        }
    }
    if (plainBegin < source.size())
        pieces.push_back(Piece{plainBegin, source.size(), false, {}, {}, {}});

    // Words of one charset separated only by white space are converted as one run, so that
    // a character split across two words survives. A run whose bytes do not convert becomes
    // plain text again, exactly as it stood.
    for (size_t i = 0; i < pieces.size(); i++) {
        if (!pieces[i].word)
            continue;
        std::vector<size_t> run{i};
        std::string bytes = pieces[i].payload;
        size_t next = i + 1;
        while (next < pieces.size()) {
            size_t candidate = next;
            if (!pieces[candidate].word) {
                if (!IsBlank(source, pieces[candidate].begin, pieces[candidate].end))
                    break;
                candidate++;
            }
            if (candidate >= pieces.size() || !pieces[candidate].word ||
                !SameCharset(pieces[candidate].charset, pieces[i].charset))
                break;
            run.push_back(candidate);
            bytes += pieces[candidate].payload;
            next = candidate + 1;
        }
        std::string converted;
        if (AppendCharsetAsUtf8(pieces[i].charset, bytes, converted)) {
            pieces[i].text = std::move(converted);
        } else {
            // One bad word must not take its neighbours down: each word on its own.
            for (size_t index : run) {
                Piece& word = pieces[index];
                word.word =
                    run.size() > 1 && AppendCharsetAsUtf8(word.charset, word.payload, word.text);
            }
        }
        i = run.back();
    }

    std::string out;
    out.reserve(source.size());
    for (size_t i = 0; i < pieces.size(); i++) {
        const Piece& piece = pieces[i];
        if (piece.word) {
            AppendWithoutNul(piece.text, out);
            continue;
        }
        bool betweenWords =
            i > 0 && i + 1 < pieces.size() && pieces[i - 1].word && pieces[i + 1].word;
        if (betweenWords && IsBlank(source, piece.begin, piece.end))
            continue;
        std::string plain;
        AppendRawAsUtf8(source.data() + piece.begin, piece.end - piece.begin, plain);
        AppendWithoutNul(plain, out);
    }
    text.Std() = std::move(out);
}
