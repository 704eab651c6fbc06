#pragma once
// The scenario driver: scripts the simulated desktop from a file of timed
// steps, on a thread of its own in the program's process. The program starts
// it where it starts on the stand-in; it is the one part of the program that
// uses the desktop's test hooks.

#include <string>

namespace mac::scenario {

// Scenarios: JSON {"steps": [{"at": seconds, <one step>}, ...]} played by a
// driver thread on the process-wide clock, from when play starts. Steps:
// "launch" {"name", "bundle"}, "quit" name, "open" {"app", "title", "frame",
// "min_size", "max_size", "behaviour"}, "close" title, "move" {"title",
// "frame"}, "behaviour" {"title", "lag_ms", "settle_late_ms", "refuse",
// "refuse_move", "refuse_size", "vanish_after", "size_step", "moves_to",
// "move_after_ms"}, "hang" / "recover" app, "latency" {"app", "ms"}, "focus"
// title, "displays" [{"id", "frame", "visible", "name", "uuid", "builtin"}],
// "space" n, "trust" bool, "pointer" [x, y], "button" bool (a drag is pointer
// and button steps), "default" {"domain", "key", "value"}, "wait" (nothing).
// Playing again stops the one before. False on a malformed file.
bool play(const std::string& json_text, std::string* error = nullptr);
bool play_file(const std::string& path, std::string* error = nullptr);
void stop();
// Plays the file VORLIX_RIRUR_SCENARIO names, once per process.
void play_from_environment();

}  // namespace mac::scenario
