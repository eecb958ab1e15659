// The chain file reader over arbitrary text; a chain it accepts must format to text that reads
// back to the same chain.
#include <cstdint>
#include <string>

#include "mailkit/chain/chain_config.h"
#include "mailkit/chain/chain_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    ChainConfig config;
    std::string error;
    if (ParseChainConfig(text, "fuzz.toml", &config, &error) != B_OK) {
        if (error.empty())
            __builtin_trap(); // a refusal always says why
        return 0;
    }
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
