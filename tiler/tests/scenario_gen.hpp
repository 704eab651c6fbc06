#pragma once
// Random but valid scenarios for the program, one per seed: displays that come
// and go, applications with slow, hung and awkward windows, focused windows
// that carry moves out up to 2 s late with keys coming faster than that, keys
// from the program's own key table, drags, sleep and locks, and one of the
// ways a run ends. At each point where nothing has been sent for longer than
// the longest late move in force (and the program is not told to stand still,
// nor an application hung, nor alt-f pressed yet), a settled expectation "given" labelled
// "given-N" checks the windows at the frames the program gave them. "Valid" means what a Mac and a user could do:
// windows open on a display, the pointer never leaves the screens, a paired event (sleep and wake, pause and resume)
// closes before a user ends the program from its menu or keys.
//
// Besides, on a fair share of seeds each, the scenario plays what found
// faults before: an application that takes and ignores its next writes as
// it opens a window, one that refuses moves or sizes for good, windows that
// move themselves (one in an overflow row too), a focused application that
// answers late or hangs while workspaces are switched (and a display goes),
// windows whose moves land late carried to another display and back before
// Quit, and a window titled like one of its application's tiles just before
// the end, with a next start after Quit; an application 2-6 s late while keys
// move its window about (its lag changing while writes are on their way), a
// hung application owing a focus answer and writes across a pause, a sleep or
// a lock, a drag that a freeze cuts short or that begins right after one, and
// a window carried across three displays 100-300 ms apart, with expectations
// of where the keys go and where the windows stand after them. And a cmd-tab
// while a park of a slow or hung application is on its way, or while a hung
// application owes a focus answer (a pause, a sleep or a lock around the
// answer, or none); an overflow row shown and hidden again and again, its
// application seconds late; Quit within seconds of a park the application
// ignored and its own move of the window; a kill while a slow application's
// writes to a display just unplugged are on their way, or just after a user
// put windows within a few points of an edge, or across two displays.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scenario_gen {

enum class Ending : std::uint8_t {
    MenuQuit,        // "Quit" from the status menu, the scenario's last step
    Sigterm,         // the test sends SIGTERM at `signal_at`
    PanicKey,        // ctrl-alt-cmd-escape, the scenario's last step
    KillThenStart,   // SIGKILL at `signal_at`, then a second start that is ended by SIGTERM
    KillThenUnpark,  // SIGKILL at `signal_at`, then "--unpark"
};
std::string_view text(Ending e);

struct Scenario {
    unsigned seed = 0;
    Ending ending = Ending::MenuQuit;
    nlohmann::json file;  // the scenario file: "about", "start" and "steps"
    double last_at = 0;   // the last step's time, in seconds from the start
    double signal_at = 0;  // when the test signals (Sigterm and the kills)
    bool performance_mode = false;  // config.json switches it on
    nlohmann::json config = nlohmann::json::object();  // config.json; empty: none is written
    // Quit from the menu, then the program starts once more on the desktop
    // it left and is ended by SIGTERM once it has started.
    bool next_start = false;
    // The behaviours drawn on purpose, besides those of the random steps
    // (`drawn` names them all).
    std::vector<std::string> recipes;
    // A kill (for the kill endings) that comes `after` seconds once the
    // step of that place in the file (from 1, as played.txt counts) has
    // played, in place of `signal_at`: the steps before it may come late.
    struct KillAfter {
        std::size_t step = 0;
        double after = 0;
    };
    std::optional<KillAfter> kill_after;
};

// What the scenario draws of the behaviours that found faults before, by
// name ("ignores writes", "refuses moves", "three displays, Quit"...), each once.
std::vector<std::string> drawn(const Scenario& sc);

// The behaviour a step gives a window, with that window's title: a behaviour
// step's, or that of an open step's window; none for any other step.
std::optional<std::pair<std::string, const nlohmann::json*>> behaviour_of(const nlohmann::json& step);

// The scenario of `seed`, of about `steps` steps; its ending follows from the
// seed (seed % 5), so that five seeds in a row end every way.
Scenario generate(unsigned seed, int steps);

// The name a scenario file gives each binding of the key table but the panic
// key ("alt-shift-3", "ctrl-alt-left"...); throws when the scenario driver
// cannot press one of them.
const std::vector<std::string>& binding_keys();

}  // namespace scenario_gen
