#pragma once
// The scenario driver: scripts the simulated desktop from a file of timed
// steps, on a thread of its own in the program's process. The program starts
// it where it starts on the stand-in; it is the one part of the program that
// uses the desktop's test hooks.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/clock.hpp"
#include "platform/eventtap.hpp"

namespace mac::scenario {

// Scenarios: JSON {"about": text, "start": [<step>, ...], "steps": [{"at":
// seconds, <one step>}, ...], "end": [<expectation>, ...], "picture_after":
// seconds}. The "start" steps are done before play returns (the desktop the
// program first sees); the others are played by a driver thread on the
// process-wide clock, from when play starts.
//
// The desktop: "launch" {"name", "bundle"}, "quit" name, "open" {"app",
// "title", "frame", "min_size", "max_size", "behaviour", "listed" (false: not
// in its application's "AXWindows", as a window Accessibility does not
// show)}, "close" title,
// "move" {"title", "frame"}, "behaviour" {"title", "lag_ms",
// "settle_late_ms", "refuse", "refuse_move", "refuse_size", "vanish_after",
// "size_step", "moves_to", "move_after_ms"}, "hang" / "recover" app,
// "latency" {"app", "ms"}, "focus" title, "displays" [{"id", "frame",
// "visible", "name", "uuid", "builtin"}], "space" n, "trust" bool, "pointer"
// [x, y], "button" bool, "default" {"domain", "key", "value"}, "wait",
// "parked_file" [{"window": title, "home": [x, y, w, h], "exe"}] (parked.json
// in the program's folder as an earlier run or a hand left it: the first
// display's visible frame, every display's, and a record a window, with the
// window's process and its application's name unless "exe" says otherwise).
//
// The user: "key" "alt-shift-1" (modifiers shift, ctrl, alt, cmd, caps, then
// one key; the modifiers go down before the key and up after it; with
// "repeats": n the key repeats n times while held), "scroll" {"lines", "with"}
// (lines < 0 scroll down), "click" [x, y], "drag" {"from", "to"} or {"title",
// "by", "resize"} (a window dragged by its title bar, or by its lower right
// corner with "resize", over "ms" milliseconds in "steps" moves; with "hold"
// the button stays down until a "release" step lets go), "menu"
// title (a status-menu row by its title or the start of it), "alert"
// {"button", "checkbox"} (the answer to the next dialog).
//
// The system: "sleep", "wake", "lock", "unlock" (any value), "screens"
// "sleep" / "wake", "session" "away" / "back".
//
// Expectations: a step {"at": seconds, "expect": {...}} checks what the user
// would see at that time. With "within_ms": N it is checked again every 20 ms
// until it holds, for up to N ms; a step is never played before the
// expectations before it are done, and when one is still waiting at a later
// step's time, the rest of the scenario is played that much later. "label"
// names it (one word); without one it is named by its words
// ("window-mail-2-overflow-hidden", numbered "-2", "-3" when repeated). The
// list "end": [{"expect": {...}}, ...] holds checks made once, when the
// process ends, after the program's restore at quit (or when finish() is
// called); an expectation whose time the process did not live to see fails
// as not checked. One thing per expectation:
//   "window": title, with any of
//     "display": id or name (the display holding the window's centre, else the
//       one it overlaps most), "frame": [x, y, w, h] (within "tolerance"
//       points, default 1, which the edges below allow too), "parked": true, false or the
//       edge it peeks out at ("left", "right", "bottom-left", "bottom-right";
//       no display shows more than a 1 pt strip of it), "overflow": true,
//       false, "hidden" (its top within the lowest "peek" points, default 8, of
//       its display's visible frame, the rest below it) or "shown" (standing on
//       the bottom of the visible frame, within "peek", and listed in an
//       overflow row of state.json), "floating" (listed as floating in
//       state.json), "on_screen" (where a user can grab it, as the restore at
//       quit confirms a window back: its title bar within a display's frame,
//       with 40 pt of it on that display),
//       "absent": true;
//   "window": "*" with "display", "parked", "on_screen" or "floating": every
//     window of the other applications;
//   "toast": text, or true / false (any toast; a toast lasts 1.65 s, so one
//     shown and gone again since the previous expectation counts for a text
//     and for true); "sticky" (the sticky flow toast): text, true or false;
//     "shortcuts": true or false; each with "display" (where its centre is);
//   "border": a window's title (the focus border around it) or true / false;
//   "focus": a window's title (the front application's focused window, the
//     one the keys go to);
//   "outline": true (the destination outline on screen, or shown and gone
//     since the previous expectation: it lasts 400 ms at most) or false (not
//     on screen), with "display";
//   "status": text (the status item's title);
//   "sound": true or false (the flow sound played since the previous
//     expectation);
//   "log": text (a line of $VORLIX_RIRUR_TMP/rirur.log, written since the
//     previous expectation, holds it), with "absent": true for none;
//   "parked_file": [titles] (the windows parked.json names; [] when it is
//     absent or names none), or {"any_of": [titles]} (none, some or all of
//     them and no other, each record with its home on screen).
//   "given": true, with "tolerance": every window the program wrote to that
//     stands on a shown Space, not parked, minimised, hidden, hung, refusing
//     its writes or moving itself after each, has no write on its way and,
//     unless another hand moved it since, stands at the frame those writes
//     gave it; no two of them overlap but those state.json lists as floating
//     or in an overflow row.
// A text is a string (the whole text; for the log, part of the line) or
// {"starts": s}, {"contains": s} or {"regex": s}. Expectations that share a
// time share their "since the previous expectation".
//
// A failed expectation is written as one line, "expect failed at step N
// (t=...) <label>: expected ...; seen ...", to stderr and to the report,
// expectations.txt beside the pictures (in the program's folder when there
// are none); at the end the report and stderr get the summary line,
// "expectations: 41 met, 2 failed (known: <label>, ...)". Known faults are
// listed in known-faults.txt beside the scenario file ("<scenario file>
// <label> <reason>" a line); a run passes when every failure is listed there,
// every listed one still fails, and every listed label is in the scenario.
// An expectation never changes how the program ends.
//
// With VORLIX_RIRUR_PICTURES naming a folder, a picture of the desktop is
// written there after each step that is not an expectation, as NN-<step>.png
// (NN counting those steps), taken when the next such step is due or
// "picture_after" seconds (default 1) after the step, whichever comes first; a
// "menu" step's picture shows the menu open, taken before the row is chosen.
// steps.txt in the folder lists the steps with their pictures. Taking one
// draws the desktop into memory; the PNG is written off the steps' way (see
// step_pictures.hpp), so that the steps come at their times either way, and
// stop() and finish() wait for the writes (bounded).
//
// Playing again stops the one before. A malformed file (not JSON, an unknown
// step, a malformed expectation) is refused whole before anything is played,
// with the reason and the step's number (from 1) in `error`.
//
// The settled point. An expectation with "settled": true (or every
// expectation of a file with "settled": true at its top, unless it says
// "settled": false) is checked at the settled point, not at its time: once the
// desktop's own changes on their way have landed (late writes, late sizes,
// windows that move themselves), every event, notice and main-thread task it
// queued has reached the program, and the program has answered that it has
// handled them (see Settler); in rounds, until a round leaves the desktop as
// it found it. Expectations that share a time share their point, when one of
// them asks for it; "within_ms" then checks again from there. Applications the
// desktop marks hung are excused: their batches stay in flight and their
// windows stay where they are, and the point is reached without them. A point
// not reached within SETTLE_LIMIT fails the expectations that waited for it,
// saying what still had work; while the program quits, it is reached at once.
// "settled": "engine" waits for the program's engine alone, not for a look
// over the desktop that a slow application holds up: for a scenario whose
// point is to act before that look ends.
bool play(const std::string& json_text, std::string* error = nullptr);
bool play_file(const std::string& path, std::string* error = nullptr);
// Stops the steps; the expectations are left unweighed.
void stop();
// Stops the steps, counts the expectations not reached as failed, makes the
// end checks and writes the summary. Runs by itself when the process exits.
void finish();

struct Outcome {
    int met = 0;
    int failed = 0;
    std::vector<std::string> failures;  // the lines, as written
    std::string summary;
    bool passed = true;
};
Outcome outcome();
// Whether a summary line tells of a run that passed.
bool summary_passes(const std::string& line);

// The program's side of the settled point: called on the driver's thread once
// the desktop's deliveries have reached the program, it answers when the
// program has handled everything sent before the call, leaving out the work
// of the applications in `excused`, or at `deadline`.
struct Settled {
    bool reached = false;
    bool quitting = false;  // the program quits: nothing more will settle
    std::string busy;       // not reached: what still had work
};
// `engine_only`: the program's engine alone, while a look of the program's
// over the desktop may still be running ("settled": "engine").
using Settler = std::function<Settled(clock::Instant deadline, const std::set<pid_t>& excused, bool engine_only)>;
// Installed by the program before it plays; without one, the point is the
// desktop's alone.
void set_settler(Settler settler);
// The program's book of its own writes to windows: how many writes of its
// position and of its size it has sent each window (by window number). At
// every settled point the driver checks that no window was sent a write of
// either that the book does not know, and says which as a failed
// expectation, "writes-booked". Installed by the program before it plays;
// without one, nothing is checked.
struct Booked {
    std::uint64_t pos = 0;
    std::uint64_t size = 0;
};
using WriteBook = std::function<std::map<std::uint32_t, Booked>()>;
void set_write_book(WriteBook book);
// Where the program's log is, by the program's own rule for its place (the
// temporary folder, or the user's log folder while that one is refused);
// empty when there is none. Installed by the program before it plays; without
// one, rirur.log in the program's folder.
using LogFile = std::function<std::string()>;
void set_log_file(LogFile where);
// Generous: a loaded machine under the sanitizers takes seconds for what
// takes milliseconds at rest; the limit is there for a program that hangs.
inline constexpr clock::Duration SETTLE_LIMIT = std::chrono::seconds(60);
// A scenario the program plays ends it by a step (a Quit, the panic key). A
// program still running this long after the last step is ended as a logout
// would end it, and the run counts that as a failure ("program-ends").
inline constexpr clock::Duration UNENDED_LIMIT = std::chrono::seconds(30);

// Plays the file VORLIX_RIRUR_SCENARIO names, once per process; false, with
// the reason on stderr, when the file cannot be read or is malformed: the
// program then ends with this status.
bool play_from_environment();
inline constexpr int EXIT_SCENARIO_REFUSED = 65;

// A key as a scenario names it: "alt-2", "ctrl-alt-cmd-escape", "alt-/".
struct Chord {
    std::uint16_t code = 0;
    CGEventFlags flags = 0;
    friend bool operator==(const Chord&, const Chord&) = default;
};
std::optional<Chord> chord(const std::string& name);

}  // namespace mac::scenario
