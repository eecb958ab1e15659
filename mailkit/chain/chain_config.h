// Chain definitions on disk: one TOML file per chain in the chains folder of the user's
// configuration (docs/chain-config.md gives the format). Settings keep their BMessage types
// across a load and a save.
#pragma once

#include <string>
#include <vector>

#include "platform/support/blist.h"
#include "platform/support/message.h"

enum class ChainDirection { kInbound, kOutbound };

// One stage of a chain: the add-on's visible name and the settings handed to it.
struct ChainStageConfig {
    std::string addon;
    BMessage settings;
};

struct ChainConfig {
    std::string name;
    int32 id = -1;
    ChainDirection direction = ChainDirection::kInbound;
    std::string inbox;                     // inbound: where messages are filed by default
    std::string queue;                     // outbound: where queued messages wait
    std::string spool;                     // where messages wait until filed; empty: default
    std::vector<std::string> addonPath;    // folders searched for modules before the built-in ones
    std::vector<ChainStageConfig> stages;  // in chain order
    // Any other top-level keys, for hosts that need more (typed like settings); kept on save.
    BMessage options;

    std::string file; // the file it was loaded from or last saved to; not stored
};

// The user's quillmail configuration folder: $QUILLMAIL_CONFIG_DIR, else
// $XDG_CONFIG_HOME/quillmail, else $HOME/.config/quillmail.
std::string QuillConfigDir();
// QuillConfigDir() + "/chains".
std::string ChainConfigDir();
// The default spool folder: $XDG_DATA_HOME/quillmail/spool, else
// $HOME/.local/share/quillmail/spool.
std::string DefaultSpoolDir();

// A folder path as a chain file states it, made absolute: "~" and "~/..." start at $HOME, and
// so does a relative path.
std::string ExpandMailPath(const std::string& path);
// `path` without trailing slashes ("/" stays "/"), so that folder names compare and join.
std::string WithoutTrailingSlashes(std::string path);

// The spool folder of a chain: its "spool" expanded, else DefaultSpoolDir().
std::string ChainSpoolDir(const ChainConfig& config);

// Reads and checks one chain file. On failure `error` names the file and the problem (with
// line and column where the parser gives them); `config` is then unspecified.
status_t LoadChainConfig(const char* path, ChainConfig* config, std::string* error);
// Parses chain text; `origin` names it in error texts.
status_t ParseChainConfig(const std::string& text, const char* origin, ChainConfig* config,
                          std::string* error);

// The chain as TOML text. Fails (naming the field) for a settings value of a type that a file
// cannot hold, such as a pointer.
status_t FormatChainConfig(const ChainConfig& config, std::string* text, std::string* error);
// Writes the chain file atomically: a temporary file in the folder of the file it replaces,
// with that file's mode, synced and renamed over it. Where `path` is a symbolic link, the file
// it leads to is replaced and the link stays. Creates missing folders. Sets config->file (to
// `path`) on success.
status_t SaveChainConfig(ChainConfig* config, const char* path, std::string* error);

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

// The index-th stage of the add-on `addon` in the chain, or null.
ChainStageConfig* FindChainStage(ChainConfig& config, const char* addon, int32 index = 0);

// GetOutboundMailChains (mailkit/mail_filter.h) lists the outbound chains of ChainConfigDir().
