// A process-wide record of what the program asked of the desktop: beeps, alerts and messages
// posted to loopers. Off until a test or server turns it on; while off nothing is kept.
//
// QUILLMAIL_QUIET_DESKTOP=1 in the environment keeps system_beep and BAlert from starting any
// outside program (sound player, notification tool); they still record, and an alert still
// prints its line on standard error.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/support/message.h"

struct RecordedEvent {
    // kNote: a mark that a host or test puts into the same timeline.
    enum Kind { kBeep, kAlert, kPosted, kNote };
    Kind kind;
    // kBeep: the sound event's name. kAlert: the title. kPosted: the looper's name.
    // kNote: the text of the mark.
    std::string name;
    // kAlert: the text.
    std::string text;
    // kAlert: the button labels given.
    std::vector<std::string> buttons;
    // kPosted: the 'what' code and a copy of the message as posted.
    uint32 what = 0;
    std::shared_ptr<BMessage> message;
    // kAlert: its alert_type and its window_feel when it was shown.
    int32 alertType = 0;
    int32 alertFeel = 0;
};

namespace event_record {

void Start(); // begin recording (clears what was kept)
void Stop();  // stop recording (keeps what was kept)
bool IsRecording();
void Clear();
std::vector<RecordedEvent> Events();
void Add(RecordedEvent event); // ignored while not recording

// True when QUILLMAIL_QUIET_DESKTOP is set to anything but "" or "0".
bool QuietDesktop();

} // namespace event_record
