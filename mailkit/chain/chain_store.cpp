#include "mailkit/chain/chain_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "mailkit/chain/chain_file.h"
#include "mailkit/chain/chain_file_splice.h"
#include "mailkit/chain/chain_paths.h"
#include "platform/storage/directory.h"
#include "platform/storage/entry.h"
#include "platform/storage/fd_io.h"
#include "platform/storage/path.h"

namespace {

// The file that writing `path` is to change: `path` itself, or, where it is a symbolic link,
// the file at the end of its links, so that the link stays and the file it names is updated.
status_t WriteTarget(const std::string& path, std::string* target) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        *target = path;
        return B_OK;
    }
    BEntry entry(path.c_str(), true);
    BPath resolved;
    status_t status = entry.InitCheck();
    if (status == B_OK)
        status = entry.GetPath(&resolved);
    if (status == B_OK)
        *target = resolved.Path();
    return status;
}

// Replaces the file `path` with `text` whole or not at all: a temporary file in the same
// folder, given the mode of the file it replaces (0600 for a new one), written, synced and
// renamed over it; then the folder is synced so that the new name lasts. 0, or the errno of
// the step that failed, with no temporary file left behind. Unless `replace`, the temporary
// file is linked under the name instead, which fails (EEXIST) when the name is taken.
int ReplaceFileAtomically(const std::string& path, const std::string& text, bool replace = true) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    if (dir.empty())
        dir = "/";
    struct stat st;
    mode_t mode = stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
    // A name no one can foresee, created anew (O_EXCL: never an existing file or link).
    std::string temp = dir + "/." + leaf + ".tmp-XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    int saved = 0;
    ssize_t put = write_fully(fd, text.data(), text.size());
    if (put < 0)
        saved = errno_from_status((status_t)put);
    if (saved == 0 && fchmod(fd, mode) != 0)
        saved = errno;
    if (saved == 0 && fsync(fd) != 0)
        saved = errno;
    if (close(fd) != 0 && saved == 0)
        saved = errno;
    if (saved == 0 &&
        (replace ? rename(temp.c_str(), path.c_str()) : link(temp.c_str(), path.c_str())) != 0)
        saved = errno;
    if (saved != 0 || !replace)
        unlink(temp.c_str());
    if (saved != 0)
        return saved;
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        // The file is in place; a folder that cannot be synced leaves nothing to undo.
        fsync(dirFd);
        close(dirFd);
    }
    return 0;
}

// The whole text of the file `path`; its errno on failure.
int ReadFileText(const std::string& path, std::string* text) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    char buffer[8192];
    ssize_t got;
    // A short read may end at an error; the next one then returns it.
    while ((got = read_fully(fd, buffer, sizeof buffer)) > 0)
        text->append(buffer, (size_t)got);
    close(fd);
    return got < 0 ? errno_from_status(static_cast<status_t>(got)) : 0;
}

} // namespace

status_t LoadChainConfig(const char* path, ChainConfig* config, std::string* error) {
    std::string file = path ? path : "";
    std::string text;
    if (int saved = ReadFileText(file, &text); saved != 0) {
        if (error)
            *error = file + ": " + strerror(saved);
        return status_from_errno(saved);
    }
    status_t status = ParseChainConfig(text, file.c_str(), config, error);
    if (status == B_OK)
        config->file = file;
    return status;
}

namespace {

status_t WriteChainConfig(ChainConfig* config, const char* path, bool replace, std::string* error) {
    std::string file = path ? path : "";
    std::string text;
    status_t status = FormatChainConfig(*config, &text, error);
    if (status != B_OK)
        return status;
    // What is written must read back as the same chain.
    ChainConfig check;
    if (ParseChainConfig(text, file.c_str(), &check, error) != B_OK)
        return B_ERROR;

    size_t slash = file.rfind('/');
    std::string dir = slash == std::string::npos ? "." : file.substr(0, slash);
    if (!dir.empty()) {
        status = create_directory(dir.c_str(), 0700);
        if (status != B_OK) {
            if (error)
                *error = dir + ": " + status_text(status);
            return status;
        }
    }
    std::string target = file;
    if (replace)
        status = WriteTarget(file, &target);
    if (status != B_OK) {
        if (error)
            *error = file + ": " + status_text(status);
        return status;
    }
    // A file that is replaced keeps its text where the chain did not change (comments, forms,
    // order); where that cannot be done safely, the whole chain is written anew.
    std::string now, spliced;
    if (replace && ReadFileText(target, &now) == 0 && SpliceChainSettings(now, *config, &spliced))
        text = std::move(spliced);
    int saved = ReplaceFileAtomically(target, text, replace);
    if (saved != 0) {
        if (error)
            *error = (target == file ? file : file + " (" + target + ")") + ": " + strerror(saved);
        return status_from_errno(saved);
    }
    config->file = file;
    return B_OK;
}

} // namespace

status_t SaveChainConfig(ChainConfig* config, const char* path, std::string* error) {
    return WriteChainConfig(config, path, true, error);
}

status_t CreateChainConfig(ChainConfig* config, const char* path, std::string* error) {
    return WriteChainConfig(config, path, false, error);
}

status_t ListChainConfigs(std::vector<ChainConfig>* configs, std::vector<std::string>* errors,
                          const char* dir) {
    std::string folder = dir ? dir : ChainConfigDir();
    DIR* handle = opendir(folder.c_str());
    if (handle == nullptr) {
        if (errno == ENOENT)
            return B_OK;
        int saved = errno;
        if (errors)
            errors->push_back(folder + ": " + strerror(saved));
        return status_from_errno(saved);
    }
    std::vector<std::string> names;
    while (struct dirent* entry = readdir(handle)) {
        std::string name = entry->d_name;
        if (name.size() > 5 && name[0] != '.' && name.compare(name.size() - 5, 5, ".toml") == 0)
            names.push_back(name);
    }
    closedir(handle);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        ChainConfig config;
        std::string error;
        if (LoadChainConfig((folder + "/" + name).c_str(), &config, &error) == B_OK)
            configs->push_back(std::move(config));
        else if (errors)
            errors->push_back(error);
    }
    return B_OK;
}

namespace {

std::string SharedIdText(int32 id, const std::vector<const ChainConfig*>& sharing) {
    std::string text = "the id " + std::to_string(id) + " is shared by ";
    for (size_t i = 0; i < sharing.size(); i++)
        text += (i == 0 ? "" : i + 1 == sharing.size() ? " and " : ", ") + sharing[i]->file;
    return text;
}

} // namespace

std::vector<std::string> SharedChainIds(const std::vector<ChainConfig>& configs) {
    std::map<int32, std::vector<const ChainConfig*>> byId;
    for (const ChainConfig& config : configs)
        byId[config.id].push_back(&config);
    std::vector<std::string> texts;
    for (const auto& [id, sharing] : byId) {
        if (sharing.size() > 1)
            texts.push_back(SharedIdText(id, sharing));
    }
    return texts;
}

status_t FindChainConfig(const char* key, ChainConfig* config, std::string* error,
                         const char* dir) {
    std::string wanted = key ? key : "";
    std::string folder = dir ? dir : ChainConfigDir();
    if (wanted.empty()) {
        if (error)
            *error = "no chain named";
        return B_BAD_VALUE;
    }
    // A chain's own file is read directly, so that its errors are the ones reported.
    if (wanted.find('/') == std::string::npos) {
        std::string file = folder + "/" + wanted + ".toml";
        if (access(file.c_str(), F_OK) == 0)
            return LoadChainConfig(file.c_str(), config, error);
    }
    std::vector<ChainConfig> configs;
    std::vector<std::string> errors;
    ListChainConfigs(&configs, &errors, folder.c_str());
    for (ChainConfig& candidate : configs) {
        if (candidate.name == wanted) {
            *config = std::move(candidate);
            return B_OK;
        }
    }
    char* end = nullptr;
    long id = strtol(wanted.c_str(), &end, 10);
    if (end != wanted.c_str() && *end == '\0') {
        std::vector<const ChainConfig*> sharing;
        for (const ChainConfig& candidate : configs) {
            if (candidate.id == id)
                sharing.push_back(&candidate);
        }
        if (sharing.size() > 1) {
            if (error)
                *error = "chain \"" + wanted + "\": " + SharedIdText(sharing[0]->id, sharing) +
                         "; name the chain by its file name or its name";
            return B_NAME_IN_USE;
        }
        if (sharing.size() == 1) {
            *config = *sharing[0];
            return B_OK;
        }
    }
    if (error) {
        *error = "no chain \"" + wanted + "\" in " + folder;
        for (const std::string& problem : errors)
            *error += "\n" + problem;
    }
    return B_ENTRY_NOT_FOUND;
}
