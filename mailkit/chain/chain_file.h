// The text of a chain file: a chain and its settings messages as TOML and back. Settings keep
// their BMessage types across the round trip (the codec: settings_toml.h).
#pragma once

#include <string>
#include <vector>

#include "mailkit/chain/chain_config.h"
#include "platform/support/status.h"

// Parses chain text and checks it; `origin` names it in error texts.
status_t ParseChainConfig(const std::string& text, const char* origin, ChainConfig* config,
                          std::string* error);

// The chain as TOML text. Fails (naming the field) for a settings value of a type that a file
// cannot hold, such as a pointer.
status_t FormatChainConfig(const ChainConfig& config, std::string* text, std::string* error);

// The top-level keys that a chain file gives a meaning of its own ("name", "inbox", ...); any
// other is one of ChainConfig::options.
std::vector<std::string> ChainFileKeys();
