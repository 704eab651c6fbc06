#pragma once
// The scenario driver: scripts the simulated desktop from a file of timed
// steps, on a thread of its own in the program's process. The program starts
// it where it starts on the stand-in; it is the one part of the program that
// uses the desktop's test hooks.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/eventtap.hpp"

namespace mac::scenario {

// Scenarios: JSON {"start": [<step>, ...], "steps": [{"at": seconds, <one
// step>}, ...], "picture_after": seconds}. The "start" steps are done before
// play returns (the desktop the program first sees); the others are played by
// a driver thread on the process-wide clock, from when play starts.
//
// The desktop: "launch" {"name", "bundle"}, "quit" name, "open" {"app",
// "title", "frame", "min_size", "max_size", "behaviour"}, "close" title,
// "move" {"title", "frame"}, "behaviour" {"title", "lag_ms",
// "settle_late_ms", "refuse", "refuse_move", "refuse_size", "vanish_after",
// "size_step", "moves_to", "move_after_ms"}, "hang" / "recover" app,
// "latency" {"app", "ms"}, "focus" title, "displays" [{"id", "frame",
// "visible", "name", "uuid", "builtin"}], "space" n, "trust" bool, "pointer"
// [x, y], "button" bool, "default" {"domain", "key", "value"}, "wait".
//
// The user: "key" "alt-shift-1" (modifiers shift, ctrl, alt, cmd, caps, then
// one key; the modifiers go down before the key and up after it; with
// "repeats": n the key repeats n times while held), "scroll" {"lines", "with"}
// (lines < 0 scroll down), "click" [x, y], "drag" {"from", "to"} or {"title",
// "by", "resize"} (a window dragged by its title bar, or by its lower right
// corner with "resize", over "ms" milliseconds in "steps" moves), "menu"
// title (a status-menu row by its title or the start of it), "alert"
// {"button", "checkbox"} (the answer to the next dialog).
//
// The system: "sleep", "wake", "lock", "unlock" (any value), "screens"
// "sleep" / "wake", "session" "away" / "back".
//
// With VORLIX_RIRUR_PICTURES naming a folder, a picture of the desktop is
// written there after each step as NN-<step>.png, taken when the next step is
// due or "picture_after" seconds (default 1) after the step, whichever comes
// first; a "menu" step's picture shows the menu open, taken before the row is
// chosen. steps.txt in the folder lists the steps with their pictures.
//
// Playing again stops the one before. False on a malformed file.
bool play(const std::string& json_text, std::string* error = nullptr);
bool play_file(const std::string& path, std::string* error = nullptr);
void stop();
// Plays the file VORLIX_RIRUR_SCENARIO names, once per process.
void play_from_environment();

// A key as a scenario names it: "alt-2", "ctrl-alt-cmd-escape", "alt-/".
struct Chord {
    std::uint16_t code = 0;
    CGEventFlags flags = 0;
    friend bool operator==(const Chord&, const Chord&) = default;
};
std::optional<Chord> chord(const std::string& name);

}  // namespace mac::scenario
