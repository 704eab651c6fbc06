/*
 * Loads the sound file as a system sound on the first play, keeps its id and plays it from then
 * on.
 */
#include "sys/sound.hpp"

#include <fmt/format.h>

#include "base/perf.hpp"
#include "platform/audio.hpp"
#include "platform/cf.hpp"
#include "sys/cf.hpp"

namespace sys {

namespace {

std::optional<std::uint32_t> make_sound() {
    const Ref<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(kFlowSoundPath.data()), static_cast<CFIndex>(kFlowSoundPath.size()),
        false));
    if (!url) return std::nullopt;
    SystemSoundID id = 0;
    const OSStatus status = AudioServicesCreateSystemSoundID(url.get(), &id);
    if (status != kAudioServicesNoError) return std::nullopt;
    return id;
}

}  // namespace

void FlowSound::play() {
    // std::call_once makes racing callers wait for the one load, so id_ is not read while it is
    // being written.
    std::call_once(made_, [this] { id_ = make_sound(); });
    if (id_)
        AudioServicesPlaySystemSound(*id_);
    else
        wm::perf_log(fmt::format("flow sound: could not load {}", kFlowSoundPath));
}

void play_flow_sound() {
    static FlowSound FLOW_SOUND;
    FLOW_SOUND.play();
}

}  // namespace sys
