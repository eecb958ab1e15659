// Finding and loading add-on modules. A module's file name is the add-on's visible name
// ("Header Reader"); it is looked for in each folder of the search path in turn.
#pragma once

#include <string>
#include <vector>

#include "mailkit/mail_filter.h"

// The add-on folder of the running program: lib/quillmail/addons beside the folder that holds
// it (bin/), so an installed program finds the add-ons installed with it, wherever the tree was
// installed or moved to, and a program in a build tree those of its build. Empty when the
// program's location cannot be read.
std::string ProgramAddonDir();

// The folders searched for modules, in order: the QUILLMAIL_ADDON_PATH environment variable
// (colon-separated), then `configured` (an "addon_path" of a chain file), then
// ProgramAddonDir(). Empty entries are left out.
std::vector<std::string> AddonSearchPath(const std::vector<std::string>& configured = {});

// The path of the first module named `name` on `searchPath`. B_ENTRY_NOT_FOUND when there is
// none, B_BAD_VALUE for a name that is empty or holds a '/'; `error` then says why.
status_t FindAddon(const char* name, const std::vector<std::string>& searchPath,
                   std::string* foundPath, std::string* error);

// One loaded module and its entry points. The module stays loaded until the object is
// destroyed, so every stage, callback and panel made by it must be gone by then.
class AddonModule {
  public:
    AddonModule();
    ~AddonModule();
    AddonModule(const AddonModule&) = delete;
    AddonModule& operator=(const AddonModule&) = delete;

    // Finds `name` on `searchPath` and loads it. Fails when the module is missing, cannot be
    // loaded (the loader's own text), or exports no instantiate_mailfilter; `error` then names
    // the file and the reason.
    status_t Load(const char* name, const std::vector<std::string>& searchPath, std::string* error);
    // Loads the module at `path` itself; the same checks.
    status_t LoadFile(const char* path, std::string* error);
    void Unload();

    bool IsLoaded() const { return fHandle != nullptr; }
    const std::string& Name() const { return fName; }
    const std::string& Path() const { return fPath; }

    // The entry points; null when the module does not export them (instantiate_mailfilter is
    // never null once loaded).
    instantiate_mailfilter_func InstantiateFilter() const { return fInstantiateFilter; }
    instantiate_config_panel_func InstantiateConfigPanel() const { return fInstantiatePanel; }
    descriptive_name_func DescriptiveName() const { return fDescriptiveName; }

    // Any other exported symbol by name; null when absent.
    void* Symbol(const char* symbol) const;

    // The one-line summary that descriptive_name gives for `settings`; false when the module
    // exports none or it answers an error.
    bool Summary(const BMessage* settings, std::string* summary) const;
    // Whether the module's check_settings says that a stage made from `settings` never acts,
    // with its reason in `why`; false when it can act or the module exports no such check.
    bool NeverActs(const BMessage* settings, std::string* why) const;

  private:
    void* fHandle = nullptr;
    std::string fName;
    std::string fPath;
    instantiate_mailfilter_func fInstantiateFilter = nullptr;
    instantiate_config_panel_func fInstantiatePanel = nullptr;
    descriptive_name_func fDescriptiveName = nullptr;
};
