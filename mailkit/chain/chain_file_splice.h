// Saving a chain into a file written by hand: only the settings that changed are written into
// its text, so comments, number forms, key order and the other stages stay as they were.
#pragma once

#include <string>

#include "mailkit/chain/chain_config.h"

// `text`, the chain file as it is, with the settings of each stage that `wanted` holds
// differently written in: within such a stage, a changed value's line is replaced (its comment
// stays), a removed key's line goes, a new key is added after the others; every other byte
// stays. False, and the caller writes the whole file, where that cannot be done safely: `text`
// does not read as a chain; it differs from `wanted` elsewhere than in stages' settings (a
// top-level key, the stages' number or add-ons); a changed stage writes its settings other than
// as one [addon.settings] table or one inline `settings = { ... }` of plain keys; or the result
// does not read back as `wanted`. A byte-order mark is dropped, as a saved file has none.
bool SpliceChainSettings(const std::string& text, const ChainConfig& wanted, std::string* out);
