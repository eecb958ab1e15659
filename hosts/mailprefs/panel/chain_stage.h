// What mailprefs knows of a chain's stages: finding one by its key, the metadata a panel is
// given, and saving what a panel archived back into the chain file.
#pragma once

#include <string>

#include "mailkit/chain/chain_config.h"

class AddonModule;
class BView;

const char* DirectionText(ChainDirection direction);

// The stage that `key` names: a position from 1, else an add-on name with an optional "#N".
// Null, with the reason in `error`, when there is none; `position` is then unspecified.
ChainStageConfig* FindStage(ChainConfig& config, const std::string& key, int32* position,
                            std::string* error);

// Whether stage `position` (from 1) of `config` holds the add-on `addon`: a page or a panel
// that showed that stage may still act on it.
bool StageHolds(const ChainConfig& config, int32 position, const std::string& addon);

// What the host tells a panel about the chain it belongs to. An outbound chain's queue goes
// under "path", the name under which the Outbox panel looks for its folder, made absolute as
// send takes it.
BMessage ChainMetadata(const ChainConfig& config);

// Loads the add-on of `stage` into `module` and makes its panel, in `panel`, from `settings`
// (which must outlive the panel, as must `module`) and the chain's metadata. On failure the
// reason is in `error`.
status_t MakeStagePanel(const ChainConfig& chain, const ChainStageConfig& stage, BMessage* settings,
                        AddonModule* module, BView** panel, std::string* error);

// What to tell the user who saves stage `position` with `settings` when its add-on's
// check_settings says that it never acts ("stage 2 (Rule Sieve) never acts: ..."); empty when
// it can act.
std::string NeverActsWarning(const AddonModule& module, int32 position, const BMessage& settings);

// Puts `archived` in as the settings of stage `position` (from 1) and writes the chain file
// (atomically, through SaveChainConfig).
status_t SaveStageSettings(ChainConfig* config, int32 position, const BMessage& archived,
                           std::string* error);
