#pragma once
// One generator of model operations and one checker of the model's
// invariants, shared by the random sequences and the exhaustive short ones.
//
// A `Step` is a concrete command (window ids, numbers and display keys fixed),
// so a failing sequence prints as a list of steps that replays exactly.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "model/model.hpp"

namespace gen {

using layout::Rect;
using model::Model;
using model::Op;
using model::Screen;
using model::WinId;
using model::Ws;

enum class Kind : std::uint8_t {
    Add,        // a window appeared (win, limits, focus, at)
    AddFloat,   // a window that a float rule keeps out of the tiling (win, r: its frame)
    Remove,     // a window is gone
    Quit,       // an application quit: its record, then each of its windows gone (n: pid)
    Switch,     // alt-N (n)
    MoveTo,     // alt-shift-N (n)
    FocusDir,   // focus keys (n: Dir)
    Swap,       // alt-shift-direction (n: Dir)
    Flip,       // alt-t
    Zoom,       // alt-f (v: fixed size; r: the frame read)
    Float,      // alt-shift-space
    TileFloat,  // a window floated by rule is an ordinary one after all
    Rotate,     // alt-shift-r
    Reset,      // alt-shift-0
    Cycle,      // alt-r
    EndRun,     // alt released
    Scroll,     // ctrl-alt-scroll (v: show)
    LearnMin,   // a minimum learned (r.w, r.h), then the engine's re-solve
    LearnMax,   // a maximum learned
    Drag,       // the end of a mouse drag (win, start r2, end r, pointer, v: float modifier)
    ReadBack,   // a row window read back (win, r)
    Reported,   // an operating-system focus report (win, n: cause, v: value)
    Unplug,     // a display goes (key)
    Plug,       // a display comes (back) (key, n: index in the list)
    Dock,       // a display's visible frame changes (key, v: Dock height)
    MovedOnto,  // a managed window found on another display (win, key)
    Tick,       // the clock moves on (v: ms)
    Trial,      // a dry layout trial on a copy (n: layout)
};

struct Step {
    Kind kind = Kind::Tick;
    WinId win = 0;
    int n = 0;
    int v = 0;
    Rect r{};                  // limits (min w, min h, max w, max h), learned size, drag end, read-back frame
    std::optional<Rect> r2;    // drag start
    std::optional<std::pair<double, double>> at;  // a new window's point, a drag's pointer
    std::string key;           // a display

    static Step of(Kind k, WinId w = 0, int n = 0, int v = 0) {
        Step s;
        s.kind = k;
        s.win = w;
        s.n = n;
        s.v = v;
        return s;
    }

    // One line that names the command and every argument.
    std::string text() const;
};

// The model with the desktop the platform reports around it.
struct Sim {
    Model m;
    std::vector<Screen> pool;  // every display that may be connected
    std::vector<Screen> now;   // connected, in the platform's order
    WinId next = 1;
    std::uint64_t clock = 0;
};

// 1 to 3 displays connected of a pool of four; `binding` 1 or 2 sets one of
// two "screen_workspaces" tables (0: none).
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

// A random step that fits the model as it stands.
Step random_step(std::mt19937& rng, const Sim& s);
// A small fixed set of steps for the exhaustive sequences.
std::vector<Step> small_set();

// Every managed window in exactly one place of its own workspace (a leaf,
// the row, floating), trees and rows holding managed windows only, node
// identities unique, every tree solving to finite tiles (inside its area
// when it fits).
::testing::AssertionResult placed(const Model& m);
// Every invariant of a model at rest: `placed`, each connected display
// showing one workspace and none twice, the current one shown, every shown
// workspace fitting, bookkeeping naming managed windows only.
::testing::AssertionResult sound(const Model& m);
// The invariants of one step: the model after it is sound, its ops name
// managed (or just removed) windows with finite frames and agree with where
// the windows are, a refused key left the model as it was, and a key without
// ops moved no window.
::testing::AssertionResult step_ok(const Model& before, const Model& after, const Outcome& out);

// Texts and records the after-step takes whole, dropped between steps.
void drain(Model& m);

}  // namespace gen
