// BMailFileConfigView: a file control that edits one path setting, stored under the view's name.
#pragma once

#include <string>

#include "mailkit/file_control.h"

class BMailFileConfigView : public BFileControl {
  public:
    // `useMeta`: when the settings hold no path, the metadata message may supply it.
    BMailFileConfigView(const char* label, const char* name, bool useMeta, const char* defaultPath,
                        uint32 flavors = B_DIRECTORY_NODE);
    ~BMailFileConfigView() override;

    // Takes the string stored under the view's name from `settings`, else (with useMeta) from
    // `metadata`, else the default path.
    void SetTo(BMessage* settings, BMessage* metadata);

    // Writes the field's text as the string under the view's name, replacing any value stored
    // there; other fields of `into` are kept.
    status_t Archive(BMessage* into, bool deep = true) const override;

  private:
    std::string fDefaultPath;
    bool fUseMeta;
};
