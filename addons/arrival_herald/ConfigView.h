// ConfigView: the panel on which the notification methods are picked. One pop-up field,
// "notify", whose items are marked and unmarked independently; its button names the marked
// methods, or "none".
#pragma once

#include "platform/interface/menu_field.h"
#include "platform/interface/pop_up_menu.h"

class ConfigView : public BView {
  public:
    ConfigView();
    ~ConfigView() override;

    // Writes "notification_method", replacing the value already there.
    status_t Archive(BMessage* into, bool deep = true) const override;
    // 'nomt' toggles the item that sent it.
    void MessageReceived(BMessage* message) override;
    void AttachedToWindow() override;
    // Width 258; height that of the first child's bounds plus 8.
    void GetPreferredSize(float* width, float* height) override;

    void SetTo(BMessage* settings);
    void UpdateNotifyText();

  private:
    // The method field, or null when there is no view "notify" or it is not a menu field.
    BMenuField* NotifyField() const;
};
