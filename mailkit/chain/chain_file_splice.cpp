#include "mailkit/chain/chain_file_splice.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "mailkit/chain/chain_file.h"
#include "mailkit/chain/settings_toml.h"

namespace {

using SettingLines = std::vector<std::pair<std::string, std::string>>;

// One `key = value` of the text: where it begins, where its value begins and where it ends.
struct Entry {
    std::vector<std::string> key; // its dotted parts
    bool plainKey = true;         // every part read as it stands (no escapes to decode)
    size_t begin = 0;
    size_t valueBegin = 0;
    size_t end = 0;
    bool inlineTable = false;
    std::vector<Entry> inner; // an inline table's entries
};

enum class SettingsForm { kNone, kTable, kInline };

// Where the text of one [[addon]] keeps what a splice needs.
struct StageText {
    size_t lastLineEnd = 0; // after the line of its last own entry, or of its header
    SettingsForm form = SettingsForm::kNone;
    size_t settingsLineEnd = 0; // kTable: after the [addon.settings] line
    std::vector<Entry> entries; // kTable: the settings' entries; kInline: the one `settings`
    bool odd = false;           // settings spread in some other way
};

// Finds the statements of a TOML text and their places: enough of the grammar to know where
// each key, value, comment and table header begins and ends. What it reads is checked by the
// real parser afterwards; this only has to be right about places.
class Scanner {
  public:
    explicit Scanner(const std::string& text) : fText(text) {}

    // False where the text is not what this scanner knows how to read.
    bool Scan(std::vector<StageText>* stages) {
        enum class Where { kTop, kStage, kSettings, kOther } where = Where::kTop;
        for (;;) {
            SkipBlank(true);
            if (fAt >= fText.size())
                return true;
            if (fText[fAt] == '[') {
                const bool array = fText.compare(fAt, 2, "[[") == 0;
                fAt += array ? 2 : 1;
                std::vector<std::string> path;
                bool plain = true;
                if (!Key(&path, &plain) || !plain)
                    return false;
                SkipSpaces();
                if (fText.compare(fAt, array ? 2 : 1, array ? "]]" : "]") != 0)
                    return false;
                fAt += array ? 2 : 1;
                const size_t lineEnd = LineEnd();
                if (lineEnd == std::string::npos)
                    return false;
                const bool addon = path[0] == "addon";
                if (array && path.size() == 1 && addon) {
                    stages->emplace_back();
                    stages->back().lastLineEnd = lineEnd;
                    where = Where::kStage;
                } else if (!array && path.size() == 2 && addon && path[1] == "settings" &&
                           where == Where::kStage && stages->back().form == SettingsForm::kNone) {
                    stages->back().form = SettingsForm::kTable;
                    stages->back().settingsLineEnd = lineEnd;
                    where = Where::kSettings;
                } else {
                    if (addon && stages->empty())
                        return false;
                    if (addon)
                        stages->back().odd = true;
                    where = Where::kOther;
                }
                fAt = lineEnd;
                continue;
            }
            Entry entry;
            if (!KeyValue(&entry))
                return false;
            const size_t lineEnd = LineEnd();
            if (lineEnd == std::string::npos)
                return false;
            switch (where) {
            case Where::kTop:
                // The stages written as an array of inline tables: not spliced.
                if (!entry.plainKey || entry.key[0] == "addon")
                    return false;
                break;
            case Where::kStage: {
                StageText& stage = stages->back();
                if (!entry.plainKey) {
                    stage.odd = true;
                } else if (entry.key[0] == "settings") {
                    if (entry.key.size() == 1 && entry.inlineTable &&
                        stage.form == SettingsForm::kNone) {
                        stage.form = SettingsForm::kInline;
                        stage.entries.push_back(std::move(entry));
                    } else {
                        stage.odd = true;
                    }
                }
                stage.lastLineEnd = lineEnd;
                break;
            }
            case Where::kSettings:
                if (!entry.plainKey || entry.key.size() != 1)
                    stages->back().odd = true;
                else
                    stages->back().entries.push_back(std::move(entry));
                break;
            case Where::kOther:
                break;
            }
            fAt = lineEnd;
        }
    }

  private:
    bool At(char c) const { return fAt < fText.size() && fText[fAt] == c; }

    void SkipSpaces() {
        while (At(' ') || At('\t'))
            fAt++;
    }

    // Spaces, and with `lines` also line breaks and comments.
    void SkipBlank(bool lines) {
        for (;;) {
            SkipSpaces();
            if (lines && (At('\r') || At('\n'))) {
                fAt++;
            } else if (lines && At('#')) {
                while (fAt < fText.size() && fText[fAt] != '\n')
                    fAt++;
            } else {
                return;
            }
        }
    }

    // Where the line goes on after a statement that ends at fAt: past the line break that
    // follows spaces and a comment, or the end of the text; npos where anything else follows.
    size_t LineEnd() const {
        size_t at = fAt;
        while (at < fText.size() && (fText[at] == ' ' || fText[at] == '\t'))
            at++;
        if (at < fText.size() && fText[at] == '#')
            at = fText.find('\n', at);
        if (at == std::string::npos || at == fText.size())
            return fText.size();
        if (fText[at] == '\r')
            at++;
        if (at < fText.size() && fText[at] == '\n')
            return at + 1;
        return std::string::npos;
    }

    static bool IsBareKeyChar(char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    }

    // A dotted key. A quoted part with escapes is not decoded: `plain` becomes false.
    bool Key(std::vector<std::string>* parts, bool* plain) {
        for (;;) {
            SkipSpaces();
            const size_t start = fAt;
            if (At('"') || At('\'')) {
                const char quote = fText[fAt];
                if (!(quote == '"' ? BasicString() : LiteralString()))
                    return false;
                std::string part = fText.substr(start + 1, fAt - start - 2);
                if (quote == '"' && part.find('\\') != std::string::npos)
                    *plain = false;
                parts->push_back(std::move(part));
            } else {
                while (fAt < fText.size() && IsBareKeyChar(fText[fAt]))
                    fAt++;
                if (fAt == start)
                    return false;
                parts->push_back(fText.substr(start, fAt - start));
            }
            SkipSpaces();
            if (!At('.'))
                return true;
            fAt++;
        }
    }

    bool KeyValue(Entry* entry) {
        entry->begin = fAt;
        if (!Key(&entry->key, &entry->plainKey))
            return false;
        if (!At('='))
            return false;
        fAt++;
        SkipSpaces();
        entry->valueBegin = fAt;
        if (At('{')) {
            entry->inlineTable = true;
            if (!InlineTable(&entry->inner))
                return false;
        } else if (!Value()) {
            return false;
        }
        entry->end = fAt;
        return true;
    }

    bool Value() {
        if (fText.compare(fAt, 3, "\"\"\"") == 0 || fText.compare(fAt, 3, "'''") == 0)
            return MultiLineString(fText[fAt]);
        if (At('"'))
            return BasicString();
        if (At('\''))
            return LiteralString();
        if (At('['))
            return Array();
        if (At('{')) {
            std::vector<Entry> ignored;
            return InlineTable(&ignored);
        }
        // Numbers, booleans, dates: up to what ends a value.
        const size_t start = fAt;
        while (fAt < fText.size() &&
               std::string_view(" \t\r\n,]}#").find(fText[fAt]) == std::string_view::npos)
            fAt++;
        return fAt > start;
    }

    bool BasicString() {
        for (fAt++; fAt < fText.size(); fAt++) {
            if (fText[fAt] == '\\')
                fAt++;
            else if (fText[fAt] == '"')
                return ++fAt, true;
            else if (fText[fAt] == '\n')
                return false;
        }
        return false;
    }

    bool LiteralString() {
        size_t close = fText.find_first_of("'\n", fAt + 1);
        if (close == std::string::npos || fText[close] != '\'')
            return false;
        fAt = close + 1;
        return true;
    }

    // """...""" or '''...''': the closing three quotes may have one or two more before them.
    bool MultiLineString(char quote) {
        const std::string close(3, quote);
        for (fAt += 3; fAt < fText.size(); fAt++) {
            if (quote == '"' && fText[fAt] == '\\') {
                fAt++;
            } else if (fText.compare(fAt, 3, close) == 0) {
                fAt += 3;
                for (int extra = 0; extra < 2 && At(quote); extra++)
                    fAt++;
                return true;
            }
        }
        return false;
    }

    bool Array() {
        fAt++;
        for (;;) {
            SkipBlank(true);
            if (At(']'))
                return ++fAt, true;
            if (!Value())
                return false;
            SkipBlank(true);
            if (At(','))
                fAt++;
            else if (!At(']'))
                return false;
        }
    }

    bool InlineTable(std::vector<Entry>* entries) {
        fAt++;
        SkipBlank(false);
        if (At('}'))
            return ++fAt, true;
        for (;;) {
            Entry entry;
            if (!KeyValue(&entry))
                return false;
            entries->push_back(std::move(entry));
            SkipBlank(false);
            if (At('}'))
                return ++fAt, true;
            if (!At(','))
                return false;
            fAt++;
            SkipBlank(false);
        }
    }

    const std::string& fText;
    size_t fAt = 0;
};

// A replacement of text[begin, end).
struct Edit {
    size_t begin, end;
    std::string text;
};

// Where the line that holds `at` begins (`at` itself when other text stands before it).
size_t LineStart(const std::string& text, size_t at) {
    size_t start = at;
    while (start > 0 && (text[start - 1] == ' ' || text[start - 1] == '\t'))
        start--;
    return start == 0 || text[start - 1] == '\n' ? start : at;
}

// Past the line break after `at`, or the end of the text.
size_t LineEndAfter(const std::string& text, size_t at) {
    size_t newline = text.find('\n', at);
    return newline == std::string::npos ? text.size() : newline + 1;
}

// The edits that turn the settings of `stage`, whose values `before` lists, into `after`.
bool SpliceStage(const std::string& text, const StageText& stage, const SettingLines& before,
                 const SettingLines& after, const std::string& newline, std::vector<Edit>* edits) {
    const std::map<std::string, std::string> was(before.begin(), before.end());
    const std::map<std::string, std::string> will(after.begin(), after.end());
    std::vector<std::string> added;
    for (const auto& [name, line] : after) {
        if (was.count(name) == 0)
            added.push_back(line);
    }
    // What stays of `entries`: null where an entry goes, its own text or its new line.
    auto kept = [&](const Entry& entry, std::string* line) {
        auto now = was.find(entry.key[0]);
        auto then = will.find(entry.key[0]);
        if (then == will.end())
            return false;
        *line = now != was.end() && now->second == then->second
                    ? text.substr(entry.begin, entry.end - entry.begin)
                    : then->second;
        return true;
    };
    if (stage.form == SettingsForm::kInline) {
        const Entry& settings = stage.entries[0];
        std::vector<std::string> parts;
        for (const Entry& entry : settings.inner) {
            std::string line;
            if (!entry.plainKey || entry.key.size() != 1)
                return false;
            if (kept(entry, &line))
                parts.push_back(line);
        }
        parts.insert(parts.end(), added.begin(), added.end());
        std::string table = parts.empty() ? "{}" : "{ ";
        for (size_t i = 0; i < parts.size(); i++) {
            if (parts[i].find('\n') != std::string::npos)
                return false; // an inline table is one line
            table += (i == 0 ? "" : ", ") + parts[i];
        }
        if (!parts.empty())
            table += " }";
        edits->push_back({settings.valueBegin, settings.end, table});
        return true;
    }
    size_t insertAt =
        stage.form == SettingsForm::kTable ? stage.settingsLineEnd : stage.lastLineEnd;
    for (const Entry& entry : stage.entries) {
        if (was.count(entry.key[0]) == 0)
            return false;
        insertAt = LineEndAfter(text, entry.end);
        std::string line;
        if (!kept(entry, &line))
            edits->push_back({LineStart(text, entry.begin), insertAt, ""});
        else if (line != text.substr(entry.begin, entry.end - entry.begin))
            edits->push_back({entry.begin, entry.end, line});
    }
    std::string insert;
    if (stage.form == SettingsForm::kNone)
        insert = "[addon.settings]" + newline;
    for (const std::string& line : added)
        insert += line + newline;
    if (insert.empty())
        return true;
    if (insertAt == text.size() && !text.empty() && text.back() != '\n')
        insert = newline + insert;
    edits->push_back({insertAt, insertAt, insert});
    return true;
}

// The chain as a saved file gives it: what two chains that read the same share.
bool Canonical(const ChainConfig& config, std::string* text) {
    return FormatChainConfig(config, text, nullptr) == B_OK;
}

} // namespace

bool SpliceChainSettings(const std::string& text, const ChainConfig& wanted, std::string* out) {
    static const char kByteOrderMark[] = "\xef\xbb\xbf";
    const std::string body = text.compare(0, 3, kByteOrderMark) == 0 ? text.substr(3) : text;
    ChainConfig now;
    if (ParseChainConfig(body, "", &now, nullptr) != B_OK)
        return false;
    // `wanted` as it reads back: its fields in the order of their names, as in `now`.
    std::string wantedText;
    ChainConfig target;
    if (!Canonical(wanted, &wantedText) ||
        ParseChainConfig(wantedText, "", &target, nullptr) != B_OK ||
        now.stages.size() != target.stages.size() || wanted.stages.size() != target.stages.size())
        return false;
    ChainConfig mixed = now;
    for (size_t i = 0; i < now.stages.size(); i++) {
        if (now.stages[i].addon != target.stages[i].addon)
            return false;
        mixed.stages[i].settings = target.stages[i].settings;
    }
    std::string mixedText, targetText;
    if (!Canonical(mixed, &mixedText) || !Canonical(target, &targetText) || mixedText != targetText)
        return false;

    std::vector<StageText> stages;
    Scanner scanner(body);
    if (!scanner.Scan(&stages) || stages.size() != now.stages.size())
        return false;
    const std::string newline = body.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    std::vector<Edit> edits;
    for (size_t i = 0; i < stages.size(); i++) {
        SettingLines before, after, settled;
        if (FormatSettingLines(now.stages[i].settings, &before, nullptr) != B_OK ||
            FormatSettingLines(target.stages[i].settings, &settled, nullptr) != B_OK ||
            FormatSettingLines(wanted.stages[i].settings, &after, nullptr) != B_OK)
            return false;
        if (before == settled)
            continue;
        if (stages[i].odd || !SpliceStage(body, stages[i], before, after, newline, &edits))
            return false;
    }
    std::sort(edits.begin(), edits.end(),
              [](const Edit& a, const Edit& b) { return a.begin > b.begin; });
    std::string spliced = body;
    for (const Edit& edit : edits)
        spliced.replace(edit.begin, edit.end - edit.begin, edit.text);

    ChainConfig result;
    std::string resultText;
    if (ParseChainConfig(spliced, "", &result, nullptr) != B_OK ||
        !Canonical(result, &resultText) || resultText != targetText)
        return false;
    *out = std::move(spliced);
    return true;
}
