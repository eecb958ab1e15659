// The settings codec: the fields of a settings message as TOML values and back, each value
// keeping its type (the forms are in docs/chain-config.md). The chain file (chain_file.h) is
// read and written with it; the TOML library's types stay inside the chain kit.
#pragma once

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/support/message.h"
#include "platform/support/status.h"

// Parse failures come back as results, not exceptions.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

// Reads TOML values into settings messages. A problem is kept in `error` (when not null) as
// "ORIGIN:LINE:COLUMN: problem", and the call that met it returns false.
struct SettingsDecoder {
    std::string origin;
    std::string* error;

    // Keeps `problem`, placed at `node`; false.
    bool Fail(const toml::node& node, const std::string& problem);

    // The integer of `node` within [min, max]; `typeName` names the range in the error.
    bool IntegerIn(const toml::node& node, const std::string& name, const char* typeName, int64 min,
                   int64 max, int64* out);
    // The integer of `node` within the range of T.
    template <typename T>
    bool IntegerIn(const toml::node& node, const std::string& name, const char* typeName, T* out) {
        constexpr int64 kMax = (uint64)std::numeric_limits<T>::max() > (uint64)INT64_MAX
                                   ? INT64_MAX
                                   : (int64)std::numeric_limits<T>::max();
        int64 value;
        if (!IntegerIn(node, name, typeName, (int64)std::numeric_limits<T>::min(), kMax, &value))
            return false;
        *out = (T)value;
        return true;
    }

    // One value of a settings field named `name`, added to `message`; an array gives several
    // values of the field.
    bool Value(const toml::node& node, const std::string& name, BMessage* message,
               bool inArray = false);
    // Every key of `table` as a field of `message`.
    bool Fields(const toml::table& table, BMessage* message);

  private:
    bool Added(status_t status, const toml::node& node, const std::string& name);
    bool Unsigned64(const toml::node& node, const std::string& name, uint64* out);
    bool TypeCode(const toml::node& node, const std::string& name, type_code* code);
    bool Hex(const toml::node& node, const std::string& name, std::string* bytes);
    bool Explicit(const toml::table& table, const std::string& name, BMessage* message);
};

// A chain file is UTF-8: other bytes would be read back as other text. False, with the reason
// in `error` (when not null), for such text under `key`.
bool WritableSettingText(const std::string& key, const std::string& text, std::string* error);

// Calls `emit(name, node)` for every field of `message` in its order, its values as one TOML
// node (an array for several). False, with the reason in `error`, for a name or a value that a
// chain file cannot hold.
bool ForEachSettingField(
    const BMessage& message, std::string* error,
    const std::function<void(const std::string& name, std::unique_ptr<toml::node> node)>& emit);

// Puts `node` into `table` under `name`.
void InsertTomlNode(toml::table* table, const std::string& name, std::unique_ptr<toml::node> node);

// "key = value" for one setting (no line feed), with the key quoted where TOML needs it and
// strings in plain double quotes, as the TOML library writes them.
std::string SettingLine(const std::string& key, std::unique_ptr<toml::node> node);

// Each field of a settings message as its line of a chain file (SettingLine), with the field's
// name, in the message's order. B_BAD_VALUE, with the reason in `error` (when not null), for a
// field that a chain file cannot hold (ForEachSettingField).
status_t FormatSettingLines(const BMessage& settings,
                            std::vector<std::pair<std::string, std::string>>* lines,
                            std::string* error);
