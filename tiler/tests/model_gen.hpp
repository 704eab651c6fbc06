#pragma once
// The model's operations as named steps: one vocabulary for the random
// sequences, the exhaustive short ones, the regression tests they leave and
// the states the other model tests build.
//
// A `Step` is a concrete command (window ids, numbers and display keys
// fixed), written as it prints: `open(3).min(400, 0)`, `send(3)`,
// `unplug("D")`. A failing sequence prints as such a list, which pasted
// into `play` replays it exactly.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/model/model.hpp"

namespace gen {

using layout::Dir;
using layout::Rect;
using model::Model;
using model::Op;
using model::Screen;
using model::WinId;
using model::Ws;

enum class Kind : std::uint8_t {
    // What the user and the platform do.
    Open,          // a window appeared (discovery's report)
    OpenFloating,  // a window that a float rule keeps out of the tiling
    Close,         // a window is gone
    Quit,          // an application quit: its record, then each of its windows gone
    Show,          // alt-N
    Send,          // alt-shift-N: the focused window to workspace N
    FocusDir,      // alt-direction
    Swap,          // alt-shift-direction
    Flip,          // alt-t
    Zoom,          // alt-f, with the frame read
    ToggleFloat,   // alt-shift-space
    TileFloating,  // a window floated by rule is an ordinary one after all
    Rotate,        // alt-shift-r
    ResetSplits,   // alt-shift-0
    Cycle,         // alt-r
    ReleaseAlt,    // alt released: the alt-r run ends
    Scroll,        // ctrl-alt-scroll on the overflow row
    LearnMin,      // a minimum learned, then the engine's re-solve
    LearnMax,      // a maximum learned, then the engine's re-solve
    Drag,          // the end of a mouse drag
    ReadBack,      // a row window read back where macOS put it
    Reported,      // a focus report with the engine's judgement of its cause
    Focused,       // the operating system's focus moved to a window
    Unplug,        // a display goes
    Plug,          // a display of the pool comes (back), at a place in the list
    Dock,          // a display's visible frame loses the Dock's height
    Resize,        // a display takes another size (its frame, same origin)
    RoundTrip,     // a display unplugged and plugged straight back at its place
    FoundOn,       // a managed window found on another display
    Wait,          // the clock moves on
    Trial,         // a dry layout trial on the current workspace
    // The engine's own steps and the model's lower operations, for the
    // narrower random tests.
    LowerMin,      // a learned minimum lowered as the engine writes it, then a settle
    Settle,        // a workspace settles
    Tidy,          // a workspace tidied
    ShowOn,        // a display shows a workspace
    FocusDisplay,  // the focus moves to a display
    GoesUp,        // a tile taken out and sent up to the next workspace
    ToEdge,        // a tile taken out and inserted at an edge of its workspace
    IntoRow,       // a tile taken out and put into its workspace's row
    ShowRow,       // the row of a shown workspace scrolled into view
    HideRow,       // the row hidden, the focus given to a window
    Culprit,       // the look for a culprit of a workspace (a const trial)
};

struct Step {
    Kind kind = Kind::Wait;
    WinId win = 0;
    int n = 0;           // a workspace, pid, direction, layout, mode, index, cause or ms
    int v = 0;           // a second number: the focus value, a Dock height, an edge
    bool flag = false;   // fixed, a fixed size, the float modifier, show, bring_here
    bool focus = true;   // an opened window takes the focus
    int pid = 0;         // an opened window's application (0: its id); names it "App<pid>"
    model::Limits limits;
    std::optional<Rect> r;   // a frame read, a learned size (w, h), a drag's end, a display's size
    std::optional<Rect> r2;  // a drag's start
    std::optional<std::pair<double, double>> where;  // an opened window's point, a drag's pointer
    std::string key;         // a display

    // Modifiers, as they print.
    Step& min(double w, double h);
    Step& max(double w, double h);
    Step& fixed();
    Step& unfocused();
    Step& at(double x, double y);
    Step& app(int p);
    Step& from(Rect start);
    Step& pointer(double x, double y);
    Step& float_modifier();

    // The step as code: `open(3).min(400, 0).at(100, 100)`.
    std::string text() const;
    friend bool operator==(const Step&, const Step&) = default;
};

inline void PrintTo(const Step& s, std::ostream* os) { *os << s.text(); }

// The steps by name.
Step open(WinId w);
Step open_floating(WinId w, std::optional<Rect> frame = std::nullopt);
Step closed(WinId w);
Step quit(int pid);
Step show(int ws);
Step send(int ws);
Step focus(Dir d);
Step swap(Dir d);
Step flip();
Step zoom(std::optional<Rect> frame = std::nullopt, bool fixed_size = false);
Step toggle_float();
Step tile_floating(WinId w);
Step rotate();
Step reset_splits();
Step cycle();
Step release_alt();
Step scroll(bool show_row);
Step learn_min(WinId w, double width, double height);
Step learn_max(WinId w, double width, double height);
Step drag(WinId w, Rect end);
Step read_back(WinId w, Rect frame);
Step reported(WinId w, int cause, int value);
Step focused(WinId w);
Step unplug(std::string key);
Step plug(std::string key, int index);
Step dock(std::string key, int height);
Step resize(std::string key, double width, double height);
Step round_trip(std::string key);
Step found_on(WinId w, std::string key);
Step wait(int ms);
Step trial(model::Placement layout);
Step lower_min(WinId w, double width, double height, model::SettleMode mode);
Step settle(int ws, model::SettleMode mode);
Step tidy(int ws);
Step show_on(std::string key, int ws);
Step focus_display(std::string key);
Step goes_up(WinId w);
Step to_edge(WinId w, model::Edge side);
Step into_row(WinId w);
Step show_row();
Step hide_row(WinId focus);
Step culprit(int ws);

// The model with the desktop the platform reports around it.
struct Sim {
    Model m;
    std::vector<Screen> pool;  // every display that may be connected
    std::vector<Screen> now;   // connected, in the platform's order
    WinId next = 1;            // the next new window
    std::uint64_t clock = 0;
};

// A display whose menu bar takes the top 25 points of its visible frame.
Screen display(std::string key, std::string name, Rect frame, bool builtin = false);

// A desk over `screens`, all connected, with `pool` the displays that may
// come later; the model as `Model::with_screens` makes it.
Sim desk_of(std::vector<Screen> screens, std::vector<Screen> more = {});
// 1 to 3 displays connected of a pool of four; `binding` 1 or 2 sets one of
// two "screen_workspaces" tables (0: none), as start-up reads it.
Sim desk(int displays, int binding = 0);
// The same desk with windows on several workspaces, some large, some
// floating, one row, made by the operations themselves.
Sim populated(int displays, int binding = 0);

// What one step returned.
struct Outcome {
    std::vector<Op> ops;
    bool refused = false;  // a refused key or a trial: the model must be unchanged
    bool quiet = false;    // a key without ops: no window may have moved
};

Outcome apply(Sim& s, const Step& step);

// Plays `steps` from `s`, each checked by `step_ok`; the first failure
// names the step.
::testing::AssertionResult play(Sim& s, const std::vector<Step>& steps);
// The model a list of steps leaves on `start`'s displays (a failure of the
// invariants on the way fails the test).
Model built(Model start, const std::vector<Step>& steps);

// A random step that fits the model as it stands.
Step random_step(std::mt19937& rng, const Sim& s);
// A small fixed set of steps for the exhaustive sequences.
std::vector<Step> small_set();

// The model's invariants (`Model::check_invariants`), and every shown
// workspace fitting unless a tile alone is too big for it: the model at rest
// after a step, whose learned sizes the step re-solved.
::testing::AssertionResult sound(const Model& m);
// The invariants of one step: the model after it is sound, its ops name
// managed (or just removed) windows with finite frames and agree with where
// the windows are, a refused key left the model as it was, and a key without
// ops moved no window.
::testing::AssertionResult step_ok(const Model& before, const Model& after, const Outcome& out);

// Texts and records the after-step takes whole, dropped between steps.
void drain(Model& m);

}  // namespace gen
