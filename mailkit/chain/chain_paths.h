// Where chain files and the messages of chains live: the user's configuration and data
// folders (XDG, environment) and the folder paths that chain files state.
#pragma once

#include <string>

struct ChainConfig;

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

// The spool folder of a chain: its "spool" expanded, else DefaultSpoolDir().
std::string ChainSpoolDir(const ChainConfig& config);
