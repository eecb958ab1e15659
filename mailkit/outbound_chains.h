// The outbound chains as the add-ons see them. Defined by the chain machinery
// (mailkit/chain/outbound_chains.cpp), which reads them from the chain store.
#pragma once

#include "platform/support/blist.h"
#include "platform/support/status.h"

// Appends a new BMailChain (ID and name) per outbound chain of the user's configuration, in
// file-name order; the caller deletes them. B_OK also when there is none.
status_t GetOutboundMailChains(BList* list);
