#pragma once
// The short system sound that comes with the sticky flow toast.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace sys {

inline constexpr std::string_view kFlowSoundPath = "/System/Library/Sounds/Tink.aiff";

// A sound made on the first play and kept for good: one that could not be
// made is not tried again, and every play without it says so in the timing log.
class FlowSound {
public:
    void play();

private:
    std::once_flag made_;
    std::optional<std::uint32_t> id_;  // never disposed
};

// The process's own, on the main thread; returns at once.
void play_flow_sound();

}  // namespace sys
