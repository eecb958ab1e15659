/*
 * Builds a chain file's text in two strings, one for top-level keys and one for stages, which
 * Text() joins in that order. The typed setters turn their value into TOML and pass it to RawKey
 * or RawSet, which append one line and return the object so that calls can be strung together. Set
 * needs an earlier Stage, as its line lands under whatever stage was written last. A key given
 * twice is written twice.
 */
#include "tests/common/chain_text.h"

#include <cstdio>

#include "tests/common/testing.h"

namespace quilltest {

std::string TomlString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // As a signed char, a UTF-8 byte of 0x80 or more would be negative and pass for a control
        // character; unsigned, it is copied unchanged.
        unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

ChainText::ChainText(const std::string& name, int64_t id) {
    RawKey("name", TomlString(name));
    Key("id", id);
}

ChainText& ChainText::Inbox(const std::string& folder) {
    return Key("inbox", folder);
}

ChainText& ChainText::Queue(const std::string& folder) {
    Key("direction", "outbound");
    return Key("queue", folder);
}

ChainText& ChainText::Key(const std::string& key, const std::string& value) {
    return RawKey(key, TomlString(value));
}

ChainText& ChainText::Key(const std::string& key, int64_t value) {
    return RawKey(key, std::to_string(value));
}

ChainText& ChainText::ListKey(const std::string& key, const std::vector<std::string>& items) {
    // Items "a" and "b" give ["a", "b" and the bracket is closed after the loop. An empty list
    // never gets its opening bracket, so it is written whole.
    std::string list;
    for (const std::string& item : items)
        list += (list.empty() ? "[" : ", ") + TomlString(item);
    return RawKey(key, list.empty() ? "[]" : list + "]");
}

ChainText& ChainText::RawKey(const std::string& key, const std::string& toml) {
    fTop += key + " = " + toml + "\n";
    return *this;
}

ChainText& ChainText::Stage(const std::string& addon) {
    fStages += "\n[[addon]]\nname = " + TomlString(addon) + "\n";
    fStageHasSettings = false;
    return *this;
}

ChainText& ChainText::Set(const std::string& key, const std::string& value) {
    return RawSet(key, TomlString(value));
}

ChainText& ChainText::Set(const std::string& key, int64_t value) {
    return RawSet(key, std::to_string(value));
}

ChainText& ChainText::RawSet(const std::string& key, const std::string& toml) {
    // TOML lets a table be defined only once, so the header goes before the stage's first setting
    // and Stage() resets the flag.
    if (!fStageHasSettings)
        fStages += "[addon.settings]\n";
    fStageHasSettings = true;
    fStages += key + " = " + toml + "\n";
    return *this;
}

std::string ChainText::Text() const {
    return fTop + fStages;
}

void ChainText::Write(const std::string& path) const {
    WriteFileIn(path, Text());
}

} // namespace quilltest
