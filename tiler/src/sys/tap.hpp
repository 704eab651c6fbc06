#pragma once
// The event tap's callback and the handler slots it calls into.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/once.hpp"
#include "platform/eventtap.hpp"

namespace sys {

using KeyHandler = bool (*)(std::uint16_t code, std::uint64_t flags, bool autorepeat);
using ScrollHandler = bool (*)(double delta, std::uint64_t flags);
using MouseHandler = void (*)(double x, double y, std::uint64_t flags, bool left, bool up);
using FlagsHandler = void (*)(std::uint64_t flags);

// Filled by the shell start before the tap is created.
extern once::Slot<KeyHandler> KEY_HANDLER;
extern once::Slot<ScrollHandler> SCROLL_HANDLER;
extern once::Slot<MouseHandler> MOUSE_HANDLER;
extern once::Slot<FlagsHandler> FLAGS_HANDLER;
// The enabled tap, so that the callback can switch it back on.
extern std::atomic<CFMachPortRef> EVENT_TAP;

// The tap's callback: the event itself to let it through, null to swallow it.
CGEventRef tap_cb(CGEventTapProxy proxy, CGEventType type, CGEventRef event, void* user);

// The callback's work with the handlers given here instead of the slots
// (a null handler counts as a slot not yet set), for tests.
struct Handlers {
    KeyHandler key = nullptr;
    ScrollHandler scroll = nullptr;
    MouseHandler mouse = nullptr;
    FlagsHandler flags = nullptr;
};
CGEventRef tap_with(const Handlers& h, CGEventType type, CGEventRef event);

// Measurements kept between two flushes of the engine.
inline constexpr std::size_t TAP_LATENCY_CAP = 4096;
inline constexpr std::size_t TAP_SLOW_CAP = 64;
inline constexpr std::uint32_t TAP_SLOW_US = 10'000;

}  // namespace sys
