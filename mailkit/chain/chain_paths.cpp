/*
 * Builds folder paths as strings from environment variables, falling back to the home folder,
 * without creating or checking the folders.
 */
#include "mailkit/chain/chain_paths.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include "mailkit/chain/chain_config.h"

namespace {

std::string Env(const char* name) {
    const char* value = getenv(name);
    // An unset variable and an empty one look the same to callers.
    return value != nullptr ? value : "";
}

std::string HomeDir() {
    std::string home = Env("HOME");
    if (!home.empty())
        return home;
    if (struct passwd* pw = getpwuid(getuid()))
        return pw->pw_dir ? pw->pw_dir : "/";
    return "/";
}

} // namespace

std::string QuillConfigDir() {
    std::string dir = Env("QUILLMAIL_CONFIG_DIR");
    if (!dir.empty())
        return dir;
    dir = Env("XDG_CONFIG_HOME");
    // A relative value is ignored, as the XDG specification asks.
    if (!dir.empty() && dir[0] == '/')
        return dir + "/quillmail";
    return HomeDir() + "/.config/quillmail";
}

std::string ChainConfigDir() {
    return QuillConfigDir() + "/chains";
}

std::string DefaultSpoolDir() {
    std::string dir = Env("XDG_DATA_HOME");
    if (!dir.empty() && dir[0] == '/')
        return dir + "/quillmail/spool";
    return HomeDir() + "/.local/share/quillmail/spool";
}

std::string ExpandMailPath(const std::string& path) {
    // Stays empty, so an unset path does not turn into the home folder.
    if (path.empty())
        return path;
    if (path == "~")
        return HomeDir();
    // Keeps the slash: with HOME=/home/u, "~/in" gives "/home/u/in". "~bob/in" is no user lookup
    // and ends as "/home/u/~bob/in".
    if (path.compare(0, 2, "~/") == 0)
        return HomeDir() + path.substr(1);
    if (path[0] == '/')
        return path;
    return HomeDir() + "/" + path;
}

std::string ChainSpoolDir(const ChainConfig& config) {
    return config.spool.empty() ? DefaultSpoolDir() : ExpandMailPath(config.spool);
}
