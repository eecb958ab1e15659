// system_beep: sounds a named system sound event.
#pragma once

#include "platform/support/status.h"

// Plays the event through the desktop's event-sound service (the freedesktop sound theme,
// through canberra-gtk-play) when a graphical session and the player are present, else rings
// the terminal bell on /dev/tty when there is one. Returns at once; never waits for the sound.
// Recorded in the event record; with QUILLMAIL_QUIET_DESKTOP set nothing is played or rung.
// B_OK when something was started or rung, B_UNSUPPORTED when there was nowhere to sound it,
// B_BAD_VALUE without a name.
status_t system_beep(const char* eventName);

// The freedesktop sound theme's event id that plays for a named beep event: the one registered
// for it, else "bell".
const char* sound_theme_event_id(const char* eventName);

// Lets a kit above this layer name the theme's event id for a beep event of its own. Both
// strings must live as long as the process; kits register from a static initializer of their
// library.
void register_beep_event(const char* eventName, const char* themeId);
