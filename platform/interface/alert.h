// BAlert: a short message to the user with up to three buttons. On this system an alert is
// shown as a desktop notification (notify-send) when a graphical session and the tool are
// present, else as one line in the user's log (platform/app/user_log.h), and also on standard
// error when the program asks for that:
//     [Title] Text [Button0] [Button1]
// Showing never waits for the user. Every alert shown is recorded in the event record; with
// QUILLMAIL_QUIET_DESKTOP set no outside program is started (the line is still logged).
#pragma once

#include <string>
#include <vector>

#include "platform/support/status.h"

class BInvoker;

enum button_width {
    B_WIDTH_AS_USUAL = 0,
    B_WIDTH_FROM_WIDEST = 1,
    B_WIDTH_FROM_LABEL = 2,
};

enum alert_type {
    B_EMPTY_ALERT = 0,
    B_INFO_ALERT = 1,
    B_IDEA_ALERT = 2,
    B_WARNING_ALERT = 3,
    B_STOP_ALERT = 4,
};

// Shared with the window declarations; whichever header comes first declares them.
#ifndef QUILL_WINDOW_FEEL_DECLARED
#define QUILL_WINDOW_FEEL_DECLARED
enum window_feel {
    B_NORMAL_WINDOW_FEEL = 0,
    B_MODAL_SUBSET_WINDOW_FEEL = 2,
    B_MODAL_APP_WINDOW_FEEL = 1,
    B_MODAL_ALL_WINDOW_FEEL = 3,
    B_FLOATING_SUBSET_WINDOW_FEEL = 5,
    B_FLOATING_APP_WINDOW_FEEL = 4,
    B_FLOATING_ALL_WINDOW_FEEL = 6,
};
#endif

class BAlert {
  public:
    // Created with new; Go shows it and deletes it.
    BAlert(const char* title, const char* text, const char* button0, const char* button1 = nullptr,
           const char* button2 = nullptr, button_width width = B_WIDTH_AS_USUAL,
           alert_type type = B_INFO_ALERT);

    status_t SetFeel(window_feel feel);
    window_feel Feel() const { return fFeel; }

    // Shows the alert, deletes it and returns at once. Nobody can press a button of a
    // notification, so an invoker, when given, is invoked with the message's "which" field set
    // to 0, the first button, as if the alert had been acknowledged.
    status_t Go(BInvoker* invoker);
    // Shows the alert, deletes it and returns the index of the button taken: 0.
    int32 Go();

    const char* Title() const { return fTitle.c_str(); }
    const char* Text() const { return fText.c_str(); }
    int32 CountButtons() const { return static_cast<int32>(fButtons.size()); }
    alert_type Type() const { return fType; }

    // The line logged when no notification service is at hand.
    std::string TextLine() const;

  private:
    ~BAlert();
    BAlert(const BAlert&) = delete;
    BAlert& operator=(const BAlert&) = delete;
    void Show();

    std::string fTitle;
    std::string fText;
    std::vector<std::string> fButtons;
    button_width fWidth;
    alert_type fType;
    window_feel fFeel = B_MODAL_APP_WINDOW_FEEL;
};

// Whether an alert shown without a desktop is also written on standard error; off unless set.
void set_alerts_on_standard_error(bool shown);
