// BFileControl: a labelled path field ("file_path") with a browse button ("select_file") that
// opens a file panel for the node flavours given. Headless, the file panel is a request that the
// host answers with the chosen path (ChoosePath), as a person picking an entry would.
#pragma once

#include <string>

#include "platform/interface/button.h"
#include "platform/interface/text_control.h"
#include "platform/storage/storage_defs.h"

// Sent by the browse button to its file control.
enum : uint32 { B_FILE_CONTROL_BROWSE = 'fcbr' };
// The file panel's answer: the string "path" of the chosen entry.
enum : uint32 { B_FILE_CONTROL_CHOSEN = 'fcch' };

class BFileControl : public BView {
  public:
    BFileControl(BRect frame, const char* name, const char* label, const char* pathOfFile = nullptr,
                 uint32 flavors = B_DIRECTORY_NODE);
    ~BFileControl() override;

    void AttachedToWindow() override;
    void MessageReceived(BMessage* message) override;

    void SetText(const char* text);
    const char* Text() const;

    // Enables or disables both the path field and the browse button.
    void SetEnabled(bool enabled);
    bool IsEnabled() const;

    uint32 Flavors() const { return fFlavors; }

    // Whether the browse button has opened the file panel and it waits for an answer.
    bool IsFilePanelOpen() const { return fPanelOpen; }
    // Answers the open file panel with `path`, as if the user had picked it: the panel's
    // message (posted to the window when the control is in one) closes the panel and puts the
    // path into the field. B_NOT_ALLOWED when no panel is open; B_BAD_TYPE when
    // the entry is not of a flavour the panel offers (a folder, for directories only), or
    // missing; the panel then stays open.
    status_t ChoosePath(const char* path);

  private:
    BTextControl* PathField() const;
    BButton* BrowseButton() const;

    uint32 fFlavors;
    bool fPanelOpen = false;
};
