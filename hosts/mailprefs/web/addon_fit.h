// What the chains page may offer of an add-on: whether it fits a chain's direction, and
// whether it has a settings panel to open.
#pragma once

#include <string>
#include <vector>

#include "mailkit/chain/chain_config.h"

// Whether a stage of `addon` belongs in a chain of `direction`. The add-ons of this tree say
// where they work: Outbox produces outgoing mail, Header Reader reads the header of incoming
// mail (Outbox fills it for outgoing mail itself), Rule Sieve files and marks incoming mail,
// Arrival Herald tells of arrivals. An add-on this host does not know fits either.
bool AddonFitsDirection(const std::string& addon, ChainDirection direction);

// Whether the add-on `addon`, found on `searchPath`, exports a configuration panel.
bool AddonHasPanel(const std::string& addon, const std::vector<std::string>& searchPath);
