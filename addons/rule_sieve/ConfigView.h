// RuleFilterConfig: the panel on which one rule is edited. It reads as a sentence: "If" [header]
// " is " [pattern], "Then" [action] [argument]; the argument area follows the chosen action.
#pragma once

#include "mailkit/file_control.h"
#include "platform/interface/menu_field.h"
#include "platform/interface/pop_up_menu.h"
#include "platform/interface/text_control.h"

class RuleFilterConfig : public BView {
  public:
    explicit RuleFilterConfig(BMessage* settings);
    // Also releases whichever of the argument field and the account field is not shown, and the
    // account menu when the panel was never attached.
    ~RuleFilterConfig() override;

    status_t Archive(BMessage* into, bool deep = true) const override;
    void MessageReceived(BMessage* message) override;
    // Builds the action menu and both menu fields the first time; later calls do nothing.
    void AttachedToWindow() override;
    void GetPreferredSize(float* width, float* height) override;

  private:
    void ShowArgumentField();

    BTextControl* attributeControl;
    BTextControl* patternControl;
    BFileControl* argumentControl;
    BPopUpMenu* actionMenu;
    BPopUpMenu* accountMenu;
    BMenuField* accountField;
    int32 doWhat;
    int32 replyChainID;
};
