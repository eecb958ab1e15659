/*
 * Finds filter add-ons by name in a list of folders and loads them as shared objects.
 * AddonSearchPath builds the list and FindAddon takes the first regular file that matches.
 * AddonModule opens that file and holds its handle along with the entry points looked up in it,
 * which are valid only until Unload. NeverActs and Summary then call into the loaded module and
 * copy its answers out of local buffers.
 */
#include "mailkit/chain/addon_loader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Empty pieces are dropped, so "a::b:" gives "a" and "b". Kept, an empty folder would make
// FindAddon look for "/name" in the root directory.
void AppendColonList(const char* text, std::vector<std::string>* out) {
    if (text == nullptr)
        return;
    std::string list(text);
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start)
            out->push_back(list.substr(start, end - start));
        start = end + 1;
    }
}

} // namespace

std::string ProgramAddonDir() {
    // The kernel's link names the running program's file with every symbolic link resolved,
    // so ".." steps from its folder can be taken by name.
    std::string exe(4096, '\0');
    ssize_t length = readlink("/proc/self/exe", exe.data(), exe.size());
    // readlink writes no terminating zero and cuts a long path without an error, so a result that
    // fills the buffer is treated as a failure. The caller then leaves this folder out.
    if (length <= 0 || static_cast<size_t>(length) >= exe.size())
        return "";
    exe.resize(length);
    std::filesystem::path dir = std::filesystem::path(exe).parent_path();
    return (dir / QUILL_ADDON_DIR_FROM_PROGRAM).lexically_normal().string();
}

// The order is the precedence, since FindAddon stops at its first match: the environment's
// folders, then the configured ones, then the program's own.
std::vector<std::string> AddonSearchPath(const std::vector<std::string>& configured) {
    std::vector<std::string> path;
    AppendColonList(getenv("QUILLMAIL_ADDON_PATH"), &path);
    for (const std::string& dir : configured) {
        if (!dir.empty())
            path.push_back(dir);
    }
    std::string own = ProgramAddonDir();
    if (!own.empty())
        path.push_back(own);
    return path;
}

status_t FindAddon(const char* name, const std::vector<std::string>& searchPath,
                   std::string* foundPath, std::string* error) {
    std::string text = name ? name : "";
    // A name is a file name in the search folders, never a path of its own.
    if (text.empty() || text.find('/') != std::string::npos || text == "." || text == "..") {
        if (error)
            *error = "add-on name \"" + text + "\" is not a module name";
        return B_BAD_VALUE;
    }
    for (const std::string& dir : searchPath) {
        std::string candidate = dir + "/" + text;
        struct stat st;
        // stat follows symbolic links, so a link to a regular file counts, while a directory of
        // that name is passed over and the search goes on.
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (foundPath)
                *foundPath = candidate;
            return B_OK;
        }
    }
    if (error) {
        std::string dirs;
        for (const std::string& dir : searchPath)
            dirs += (dirs.empty() ? "" : ":") + dir;
        *error = "add-on \"" + text + "\": no module of that name in " + dirs;
    }
    return B_ENTRY_NOT_FOUND;
}

AddonModule::AddonModule() = default;

// Whatever still uses the module's code must be finished with before this runs, because closing
// the handle may unmap that code.
AddonModule::~AddonModule() {
    Unload();
}

// When the name is not found, the module loaded before stays in place. Once a file is found,
// LoadFile drops the old module first, so a failure there leaves none loaded.
status_t AddonModule::Load(const char* name, const std::vector<std::string>& searchPath,
                           std::string* error) {
    std::string path;
    status_t status = FindAddon(name, searchPath, &path, error);
    if (status != B_OK)
        return status;
    status = LoadFile(path.c_str(), error);
    if (status == B_OK)
        fName = name;
    return status;
}

status_t AddonModule::LoadFile(const char* path, std::string* error) {
    Unload();
    std::string file = path ? path : "";
    // RTLD_LOCAL keeps modules apart; they share the kits through the shared libraries.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW resolves the module's undefined functions while it loads, so a missing one ends
    // here with a reason instead of at the first call.
    if (handle == nullptr) {
        const char* reason = dlerror();
        if (error)
            *error = "cannot load add-on module " + file + ": " + (reason ? reason : "unknown");
        return B_ERROR;
    }
    dlerror();
    auto instantiate =
        reinterpret_cast<instantiate_mailfilter_func>(dlsym(handle, "instantiate_mailfilter"));
    if (instantiate == nullptr) {
        if (error)
            *error = "add-on module " + file + " exports no instantiate_mailfilter";
        // fHandle has not been set yet, so Unload would not close this handle.
        dlclose(handle);
        return B_NAME_NOT_FOUND;
    }
    fHandle = handle;
    fPath = file;
    size_t slash = file.rfind('/');
    fName = slash == std::string::npos ? file : file.substr(slash + 1);
    fInstantiateFilter = instantiate;
    // This entry point and the next are optional: a module without them still loads and the
    // pointer stays null, which Summary checks for.
    fInstantiatePanel =
        reinterpret_cast<instantiate_config_panel_func>(dlsym(handle, "instantiate_config_panel"));
    fDescriptiveName = reinterpret_cast<descriptive_name_func>(dlsym(handle, "descriptive_name"));
    return B_OK;
}

// Can be called again with nothing loaded. The function pointers are cleared with the handle
// because they point into the module.
void AddonModule::Unload() {
    if (fHandle != nullptr)
        dlclose(fHandle);
    fHandle = nullptr;
    fName.clear();
    fPath.clear();
    fInstantiateFilter = nullptr;
    fInstantiatePanel = nullptr;
    fDescriptiveName = nullptr;
}

void* AddonModule::Symbol(const char* symbol) const {
    // A null handle must not reach dlsym: on Linux it equals RTLD_DEFAULT, which searches the
    // whole program instead of one module.
    if (fHandle == nullptr || symbol == nullptr)
        return nullptr;
    return dlsym(fHandle, symbol);
}

// True only when the module exports check_settings and that returns something other than B_OK.
// Without the export nothing is known, so the answer is false.
bool AddonModule::NeverActs(const BMessage* settings, std::string* why) const {
    auto check = reinterpret_cast<check_settings_func>(Symbol("check_settings"));
    if (check == nullptr)
        return false;
    char buffer[256] = {};
    BMessage empty;
    if (check(settings ? settings : &empty, buffer, sizeof buffer) == B_OK)
        return false;
    // The add-on may have filled the buffer to its end, so the last byte is made zero before the
    // text is read as a string.
    buffer[sizeof(buffer) - 1] = '\0';
    if (why)
        *why = buffer[0] != '\0' ? buffer : "the add-on does not say why";
    return true;
}

// On false, `summary` is left as it was. Null settings are passed on as an empty message, so the
// add-on gets a message in either case.
bool AddonModule::Summary(const BMessage* settings, std::string* summary) const {
    if (fDescriptiveName == nullptr)
        return false;
    // The contract promises 53 bytes; the rest is a margin against a careless add-on.
    char buffer[B_DESCRIPTIVE_NAME_LENGTH + 203] = {};
    BMessage empty;
    if (fDescriptiveName(settings ? settings : &empty, buffer) != B_OK)
        return false;
    buffer[sizeof(buffer) - 1] = '\0';
    if (summary)
        *summary = buffer;
    return true;
}
