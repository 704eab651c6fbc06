/*
 * Plays nothing: it keeps a table of issued sound ids behind one mutex and counts creations and
 * plays. Creating judges a path by its spelling alone and issues an id. Playing counts only ids
 * still in the table, and disposing removes them. The mac::sim functions set the failure switch
 * and read the counters back.
 */
#include "platform/audio.hpp"

#include <mutex>
#include <set>
#include <string>

#include "platform/objects.hpp"
#include "platform/sim_ui.hpp"
#include "platform/ui_internal.hpp"

namespace {

struct SoundState {
    bool missing = false;
    int created = 0;
    int played = 0;
    // Only ever counts up, and reset_sound does not rewind it, so a disposed id is not handed out
    // again.
    SystemSoundID next = 4096;
    std::set<SystemSoundID> ids;
};
std::mutex sound_m;
SoundState sounds;

bool is_sound_file(const std::string& path) {
    const std::string dir = "/System/Library/Sounds/";
    // The strict size test also keeps size() - 5 from wrapping. The folder is 23 characters, so a
    // path needs at least 29, and the folder followed by a bare ".aiff" (28) fails.
    return path.size() > dir.size() + 5 && path.compare(0, dir.size(), dir) == 0 &&
           path.compare(path.size() - 5, 5, ".aiff") == 0;
}

}  // namespace

OSStatus AudioServicesCreateSystemSoundID(CFURLRef url, SystemSoundID* out) {
    const auto& u = mac::cf::as<mac::cf::Url>(url, mac::cf::kUrlTypeID, "AudioServicesCreateSystemSoundID");
    if (!out) return kAudioServicesSystemSoundUnspecifiedError;
    std::lock_guard g(sound_m);
    if (sounds.missing || !is_sound_file(u.path)) return kAudioServicesSystemSoundUnspecifiedError;
    ++sounds.created;
    *out = sounds.next++;
    sounds.ids.insert(*out);
    return kAudioServicesNoError;
}

void AudioServicesPlaySystemSound(SystemSoundID sound) {
    std::lock_guard g(sound_m);
    if (sounds.ids.count(sound)) ++sounds.played;
}

OSStatus AudioServicesDisposeSystemSoundID(SystemSoundID sound) {
    std::lock_guard g(sound_m);
    return sounds.ids.erase(sound) ? kAudioServicesNoError : kAudioServicesSystemSoundUnspecifiedError;
}

namespace mac::ui {
void reset_sound() {
    // Ids stay valid: a program makes its sound once per process.
    std::lock_guard g(sound_m);
    sounds.missing = false;
    sounds.created = 0;
    sounds.played = 0;
}
}  // namespace mac::ui

namespace mac::sim {

void set_sound_missing(bool missing) {
    std::lock_guard g(sound_m);
    sounds.missing = missing;
}

int sounds_created() {
    std::lock_guard g(sound_m);
    return sounds.created;
}

int sounds_played() {
    std::lock_guard g(sound_m);
    return sounds.played;
}

}  // namespace mac::sim
