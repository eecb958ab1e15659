// The chain files on disk: one TOML file per chain in the chains folder of the user's
// configuration, loaded, saved, listed and found by name or ID.
#pragma once

#include <string>
#include <vector>

#include "mailkit/chain/chain_config.h"
#include "platform/support/status.h"

// Reads and checks one chain file. On failure `error` names the file and the problem (with
// line and column where the parser gives them); `config` is then unspecified.
status_t LoadChainConfig(const char* path, ChainConfig* config, std::string* error);
// Writes the chain file atomically: a temporary file in the folder of the file it replaces,
// with that file's mode, synced and renamed over it. Where `path` is a symbolic link, the file
// it leads to is replaced and the link stays. Creates missing folders. Sets config->file (to
// `path`) on success.
status_t SaveChainConfig(ChainConfig* config, const char* path, std::string* error);
// Writes a new chain file as SaveChainConfig does, except that the finished file is linked
// under `path`, so that an existing file (or link) there is never replaced: B_FILE_EXISTS then.
status_t CreateChainConfig(ChainConfig* config, const char* path, std::string* error);

// Every *.toml file of `dir` (default ChainConfigDir()), sorted by file name. Files that fail to
// load are left out and their errors added to `errors`; a missing folder is no chains at all.
status_t ListChainConfigs(std::vector<ChainConfig>* configs, std::vector<std::string>* errors,
                          const char* dir = nullptr);

// One text per ID that several of `configs` carry: "the id N is shared by FILE and FILE".
std::vector<std::string> SharedChainIds(const std::vector<ChainConfig>& configs);

// The chain named `key`: by file name without ".toml", then by name, then by ID. An ID that
// several chains share names none of them: B_NAME_IN_USE, naming their files.
status_t FindChainConfig(const char* key, ChainConfig* config, std::string* error,
                         const char* dir = nullptr);
