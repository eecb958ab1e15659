#include "mailkit/daemon_requests.h"

#include "platform/app/beep.h"

namespace {

// Registered as the library loads, before any code of the kit can play the sound.
struct SoundRegistration {
    SoundRegistration() { register_beep_event(kNewMailSound, "message-new-email"); }
} gSoundRegistration;

} // namespace
