/*
 * Records a named beep, then sounds it by the first means that works: the desktop's player in a
 * graphical session, else the terminal bell. A mutex-guarded table, filled by registration, turns
 * the event name into the theme id handed to the player.
 */
#include "platform/app/beep.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/app/desktop_spawn.h"
#include "platform/app/event_record.h"

namespace {

struct EventSound {
    const char* name;
    const char* themeId;
};

// The events that kits registered, after the platform's own "Beep". Never destroyed: a sound
// may still be asked for while the process ends.
struct EventSounds {
    std::mutex lock;
    std::vector<EventSound> sounds{{"Beep", "bell"}};
};

EventSounds& Registered() {
    // Built on first use, so a static initializer in another library can register before this
    // file's own statics are set up.
    static EventSounds* registered = new EventSounds;
    return *registered;
}

bool RingTerminalBell() {
    int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool rung = write(fd, "\a", 1) == 1;
    close(fd);
    return rung;
}

} // namespace

const char* sound_theme_event_id(const char* eventName) {
    if (eventName != nullptr) {
        EventSounds& registered = Registered();
        std::lock_guard<std::mutex> guard(registered.lock);
        // The first match wins: a later registration of the same name, "Beep" included, has no
        // effect.
        for (const EventSound& sound : registered.sounds) {
            if (std::strcmp(sound.name, eventName) == 0)
                return sound.themeId;
        }
    }
    return "bell";
}

void register_beep_event(const char* eventName, const char* themeId) {
    EventSounds& registered = Registered();
    std::lock_guard<std::mutex> guard(registered.lock);
    registered.sounds.push_back(EventSound{eventName, themeId});
}

status_t system_beep(const char* eventName) {
    if (eventName == nullptr)
        return B_BAD_VALUE;
    // Recorded before the quiet check, so a silenced beep still shows in the record.
    event_record::Add(RecordedEvent{RecordedEvent::kBeep, eventName, "", {}, 0, nullptr});
    if (event_record::QuietDesktop())
        return B_OK;

    if (desktop_session_present()) {
        std::string player = find_program_on_path("canberra-gtk-play");
        if (!player.empty() &&
            spawn_detached({player, "-i", sound_theme_event_id(eventName), "-d", eventName}))
            return B_OK;
    }
    // Also reached when the player is absent or could not be spawned.
    return RingTerminalBell() ? B_OK : B_UNSUPPORTED;
}
