// The chain document's keys over the settings codec: a chain's own keys, its [[addon]]
// tables, and the settings and options that the codec reads and writes.
#include "mailkit/chain/chain_file.h"

#include <algorithm>
#include <memory>
#include <sstream>

#include "mailkit/chain/settings_toml.h"
#include "mailkit/chain/toml_text_guard.h"
#include "mailkit/charset_convert.h"

namespace {

// An absent key is no error and leaves *out untouched, so the caller presets the default there. A
// key of another type, such as a number, fails at its own node.
bool OptionalString(SettingsDecoder& d, const toml::table& table, const char* key,
                    std::string* out) {
    const toml::node* node = table.get(key);
    if (node == nullptr)
        return true;
    if (!node->is_string())
        return d.Fail(*node, std::string("\"") + key + "\" must be a string");
    *out = *node->value_exact<std::string>();
    return true;
}

// A key that holds one string or an array of them.
bool OptionalStrings(SettingsDecoder& d, const toml::table& table, const char* key,
                     std::vector<std::string>* values) {
    // Strings are appended, so *values should arrive empty, as it does from ParseChainConfig's
    // fresh ChainConfig. "a" and ["a"] both give one element, an empty array none. When a later
    // item is not a string, those before it stay in *values.
    const toml::node* node = table.get(key);
    if (node == nullptr)
        return true;
    if (node->is_string()) {
        values->push_back(*node->value_exact<std::string>());
        return true;
    }
    const std::string name = std::string("\"") + key + "\"";
    if (const toml::array* list = node->as_array()) {
        for (const toml::node& item : *list) {
            if (!item.is_string())
                return d.Fail(item, name + " holds strings only");
            values->push_back(*item.value_exact<std::string>());
        }
        return true;
    }
    return d.Fail(*node, name + " is a string or an array of strings");
}

// Fills *stage from one [[addon]] entry. Unknown keys are looked for first, so a misspelt
// "setings" is refused instead of being dropped, and is reported ahead of a missing name.
bool DecodeStage(SettingsDecoder& d, const toml::node& node, ChainStageConfig* stage) {
    const toml::table* table = node.as_table();
    if (table == nullptr)
        return d.Fail(node, "each [[addon]] must be a table");
    for (const auto& [key, value] : *table) {
        if (key.str() != "name" && key.str() != "settings")
            return d.Fail(value, "unknown key \"" + std::string(key.str()) +
                                     "\" in [[addon]] (known: name, settings)");
    }
    const toml::node* name = table->get("name");
    if (name == nullptr)
        return d.Fail(node, "[[addon]] without a name");
    // The type test must come first: value_exact gives an empty optional for a node that is not a
    // string, and that must not be dereferenced.
    if (!name->is_string() || name->value_exact<std::string>()->empty())
        return d.Fail(*name, "an add-on's name is a non-empty string");
    stage->addon = *name->value_exact<std::string>();
    // Without a settings table the stage keeps its empty BMessage, the same state for which
    // FormatChainConfig writes no table.
    if (const toml::node* settings = table->get("settings")) {
        if (!settings->is_table())
            return d.Fail(*settings, "\"settings\" of \"" + stage->addon + "\" must be a table");
        if (!d.Fields(*settings->as_table(), &stage->settings))
            return false;
    }
    return true;
}

// The top-level keys that the file itself reads; any other goes into ChainConfig::options.
const char* const kKnown[] = {"name",  "id",         "direction", "inbox",     "queue",
                              "spool", "addon_path", "addon",     "recipients"};

// Stops at the first failure and leaves *config partly filled. The direction is settled before the
// folders are checked, because it decides which of them is required.
bool DecodeChain(SettingsDecoder& d, const toml::table& root, ChainConfig* config) {
    const toml::node* name = root.get("name");
    if (name == nullptr || !name->is_string() || name->value_exact<std::string>()->empty())
        return d.Fail(name ? *name : (const toml::node&)root,
                      "a chain needs a \"name\" (a non-empty string)");
    config->name = *name->value_exact<std::string>();

    // The id is required although ChainConfig presets -1, so a file without one is refused, not
    // loaded under the preset.
    const toml::node* id = root.get("id");
    if (id == nullptr)
        return d.Fail(root, "a chain needs an \"id\" (an integer)");
    if (!d.IntegerIn(*id, "id", "int32", &config->id))
        return false;

    std::string direction = "inbound";
    if (!OptionalString(d, root, "direction", &direction))
        return false;
    // An absent key leaves the preset "inbound", so the last branch is reached only with text from
    // the file, and root.get("direction") is not null there.
    if (direction == "inbound")
        config->direction = ChainDirection::kInbound;
    else if (direction == "outbound")
        config->direction = ChainDirection::kOutbound;
    else
        return d.Fail(*root.get("direction"),
                      "\"direction\" is \"inbound\" or \"outbound\", not \"" + direction + "\"");

    if (!OptionalString(d, root, "inbox", &config->inbox) ||
        !OptionalString(d, root, "queue", &config->queue) ||
        !OptionalString(d, root, "spool", &config->spool))
        return false;
    // Only the folder of the chain's own direction is required; the other one is kept if given.
    // The test is on the text, so inbox = "" counts as missing.
    if (config->direction == ChainDirection::kInbound && config->inbox.empty())
        return d.Fail(root, "an inbound chain needs an \"inbox\" folder");
    if (config->direction == ChainDirection::kOutbound && config->queue.empty())
        return d.Fail(root, "an outbound chain needs a \"queue\" folder");

    if (!OptionalStrings(d, root, "addon_path", &config->addonPath) ||
        !OptionalStrings(d, root, "recipients", &config->recipients))
        return false;

    // A chain without add-ons is valid and has no stages. A single-bracket [addon] reads as a
    // table, not an array, and is refused here.
    if (const toml::node* stages = root.get("addon")) {
        const toml::array* list = stages->as_array();
        if (list == nullptr)
            return d.Fail(*stages, "add-ons are given as [[addon]] tables");
        config->stages.reserve(list->size());
        for (const toml::node& node : *list) {
            ChainStageConfig stage;
            if (!DecodeStage(d, node, &stage))
                return false;
            config->stages.push_back(std::move(stage));
        }
    }

    // Keys outside kKnown are kept, not refused: a misspelt "spol" becomes an option and the spool
    // stays empty. A key that gets its own field above must also be listed in kKnown, or it would
    // land in the options too and be written twice on save.
    for (const auto& [key, value] : root) {
        const std::string k(key.str());
        if (std::find_if(std::begin(kKnown), std::end(kKnown),
                         [&](const char* known) { return k == known; }) != std::end(kKnown))
            continue;
        if (!d.Value(value, k, &config->options))
            return false;
    }
    return true;
}

// "key = value" and its line feed (SettingLine).
std::string Line(const std::string& key, std::unique_ptr<toml::node> node) {
    return SettingLine(key, std::move(node)) + "\n";
}

// String literals, such as the direction's, come here too, since a unique_ptr is not made
// implicitly from a raw pointer.
std::string Line(const std::string& key, const std::string& value) {
    return Line(key, std::make_unique<toml::value<std::string>>(value));
}
} // namespace

// *config is reset first, so nothing of an earlier load survives even a failure. After a syntax
// error it holds the defaults; after a failed DecodeChain, what was read up to then.
status_t ParseChainConfig(const std::string& text, const char* origin, ChainConfig* config,
                          std::string* error) {
    *config = ChainConfig();
    std::string name = origin ? origin : "";
    // A UTF-8 byte-order mark may open the file (editors on some systems write one); it is no
    // part of the document, and lines and columns are counted after it.
    static const char kByteOrderMark[] = "\xef\xbb\xbf";
    // A text shorter than three bytes compares unequal, so three bytes are cut off only when they
    // are there.
    const bool marked = text.compare(0, 3, kByteOrderMark) == 0;
    const std::string_view body = std::string_view(text).substr(marked ? 3 : 0);
    // ASCII text is what the guard would make of it: handed over as it is.
    const bool ascii = mailkit::IsAscii(body.data(), body.size());
    std::string guarded;
    if (!ascii) {
        TomlGuardError where;
        if (!GuardTomlText(std::string(body), &guarded, &where)) {
            if (error)
                *error = name + ":" + std::to_string(where.line) + ":" +
                         std::to_string(where.column) + ": " + where.reason;
            return B_BAD_DATA;
        }
    }
    // The outcome is tested on the result, without exceptions. The parsed nodes belong to
    // `result`, so it has to stay alive until DecodeChain has copied what it needs.
    toml::parse_result result = toml::parse(ascii ? body : std::string_view(guarded), name);
    if (!result) {
        const toml::parse_error& failure = result.error();
        std::ostringstream message;
        message << name << ":" << failure.source().begin.line << ":"
                << failure.source().begin.column << ": " << failure.description();
        if (error)
            *error = message.str();
        return B_BAD_DATA;
    }
    SettingsDecoder decoder{name, error};
    if (!DecodeChain(decoder, result.table(), config))
        return B_BAD_DATA;
    return B_OK;
}

// The text grows in `out` and is assigned to *text last, so a failure leaves the caller's string
// as it was. Names, folders and addresses are checked before any output; options and settings can
// still fail while they are being written.
status_t FormatChainConfig(const ChainConfig& config, std::string* text, std::string* error) {
    std::string scratch;
    // `why` is never null, so the failure branches below can put the chain or add-on in front of
    // the message without testing for it.
    std::string* why = error ? error : &scratch;
    const std::pair<const char*, const std::string*> texts[] = {{"name", &config.name},
                                                                {"inbox", &config.inbox},
                                                                {"queue", &config.queue},
                                                                {"spool", &config.spool}};
    for (const auto& [key, text] : texts) {
        if (!WritableSettingText(key, *text, why))
            return B_BAD_VALUE;
    }
    for (const std::string& dir : config.addonPath) {
        if (!WritableSettingText("addon_path", dir, why))
            return B_BAD_VALUE;
    }
    for (const std::string& address : config.recipients) {
        if (!WritableSettingText("recipients", address, why))
            return B_BAD_VALUE;
    }
    for (const ChainStageConfig& stage : config.stages) {
        if (!WritableSettingText("addon", stage.addon, why))
            return B_BAD_VALUE;
    }
    std::string out = "# A mail chain (format: docs/chain-config.md).\n";
    out += Line("name", config.name);
    out += Line("id", std::make_unique<toml::value<int64_t>>(config.id));
    out +=
        Line("direction", config.direction == ChainDirection::kOutbound ? "outbound" : "inbound");
    // Empty folders are left out; on reading, an absent key leaves the field empty, so nothing is
    // lost.
    if (!config.inbox.empty())
        out += Line("inbox", config.inbox);
    if (!config.queue.empty())
        out += Line("queue", config.queue);
    if (!config.spool.empty())
        out += Line("spool", config.spool);
    // A list is written as an array whatever its length: a file's recipients = "a" is saved as an
    // array of one, which OptionalStrings reads back the same.
    for (const auto& [key, values] : {std::pair{"addon_path", &config.addonPath},
                                      std::pair{"recipients", &config.recipients}}) {
        if (values->empty())
            continue;
        auto list = std::make_unique<toml::array>();
        for (const std::string& value : *values)
            list->push_back(value);
        out += Line(key, std::unique_ptr<toml::node>(list.release()));
    }
    // The options must be written before the first [[addon]]: in TOML a key after a table header
    // belongs to that table, so DecodeStage would meet it there as an unknown key.
    bool ok = ForEachSettingField(config.options, why, [&](const std::string& name, auto node) {
        out += Line(name, std::move(node));
    });
    if (!ok) {
        *why = "chain \"" + config.name + "\": " + *why;
        return B_BAD_VALUE;
    }
    // In TOML, [addon.settings] belongs to the latest [[addon]], so each settings table directly
    // follows its own stage's name. The order of the tables is the chain order that DecodeChain
    // restores.
    for (const ChainStageConfig& stage : config.stages) {
        out += "\n[[addon]]\n";
        out += Line("name", stage.addon);
        if (stage.settings.IsEmpty())
            continue;
        out += "[addon.settings]\n";
        ok = ForEachSettingField(stage.settings, why, [&](const std::string& name, auto node) {
            out += Line(name, std::move(node));
        });
        // The codec's message is kept and prefixed with the add-on's name, because the same field
        // name may occur in several stages.
        if (!ok) {
            *why = "settings of \"" + stage.addon + "\": " + *why;
            return B_BAD_VALUE;
        }
    }
    *text = out;
    return B_OK;
}

// Copies the table that DecodeChain filters by, so callers and the parser agree on which keys are
// not options.
std::vector<std::string> ChainFileKeys() {
    return std::vector<std::string>(std::begin(kKnown), std::end(kKnown));
}
