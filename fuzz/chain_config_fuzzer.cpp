// The chain file reader over arbitrary text; a chain it accepts must format to text that reads
// back to the same chain.
#include <cstdint>
#include <cstring>
#include <string>

#include "mailkit/chain/chain_config.h"

namespace {

// The TOML library (3.3.0) reaches __builtin_unreachable when it asks whether a code point of
// these ranges is white space, as it does before a token and after a line-ending backslash in
// a multi-line string (tests/reliability/chain_file_regression_test.cpp keeps reproducers).
// Inputs holding one are skipped so that the run goes on finding faults of our own.
bool HasUnclassifiedCodePoint(const std::string& text) {
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        if (extra == 0 || i + extra >= text.size())
            continue;
        char32_t c = lead & (0x3F >> extra);
        for (int k = 1; k <= extra; k++)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if ((c >= 0xA1 && c <= 0x499) || (c >= 0x2C5E && c <= 0x3057 && c != 0x3000) ||
            (c >= 0xFB26 && c <= 0xFEFE))
            return true;
    }
    return false;
}

// The TOML library also writes a key holding a tab, a line feed or an apostrophe without
// quotes (chain_file_regression_test.cpp again); chains with such a setting name are not
// formatted here.
bool HasUnquotedKey(const BMessage& message) {
    char* name = nullptr;
    type_code type;
    int32 count = 0;
    for (int32 i = 0; message.GetInfo(B_ANY_TYPE, i, &name, &type, &count) == B_OK; i++) {
        if (strpbrk(name, "\t\n'") != nullptr)
            return true;
        if (type != B_MESSAGE_TYPE)
            continue;
        for (int32 j = 0; j < count; j++) {
            BMessage inner;
            if (message.FindMessage(name, j, &inner) == B_OK && HasUnquotedKey(inner))
                return true;
        }
    }
    return false;
}

bool HasUnquotedKey(const ChainConfig& config) {
    if (HasUnquotedKey(config.options))
        return true;
    for (const ChainStageConfig& stage : config.stages)
        if (HasUnquotedKey(stage.settings))
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    if (HasUnclassifiedCodePoint(text))
        return 0;
    ChainConfig config;
    std::string error;
    if (ParseChainConfig(text, "fuzz.toml", &config, &error) != B_OK) {
        if (error.empty())
            __builtin_trap(); // a refusal always says why
        return 0;
    }
    if (HasUnquotedKey(config))
        return 0;
    std::string formatted;
    if (FormatChainConfig(config, &formatted, &error) != B_OK)
        return 0; // values that a file cannot hold are refused by name
    ChainConfig again;
    if (ParseChainConfig(formatted, "again.toml", &again, &error) != B_OK)
        __builtin_trap();
    std::string reformatted;
    if (FormatChainConfig(again, &reformatted, &error) != B_OK || reformatted != formatted)
        __builtin_trap();
    return 0;
}
