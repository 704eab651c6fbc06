// The steps: what each one is made of, and how it prints.
#include "model_gen.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace gen {

namespace {

using model::Placement;
using model::SettleMode;

// Infinity prints as the constant's name because the printed steps are meant to read as C++. Other
// values use fmt's shortest form that reads back as the same double, so 0.1 stays 0.1.
std::string num(double v) {
    if (v == model::INF) return "model::INF";
    return fmt::format("{}", v);
}

// Doubled braces are fmt's escape for a single one, giving for example {8, 8, 300, 784}. The type
// name is left out; callers add "Rect" where they want it.
std::string rect(const Rect& r) { return fmt::format("{{{}, {}, {}, {}}}", num(r.x), num(r.y), num(r.w), num(r.h)); }

// The table must keep the order of the Dir enumerators, since focus() and swap() store the
// direction as an int. The mask keeps the index within 0 to 3: 5 gives 1, Dir::Down.
std::string_view dir_name(int n) {
    static constexpr std::string_view names[] = {"Dir::Left", "Dir::Down", "Dir::Up", "Dir::Right"};
    return names[n & 3];
}

// In the order of the SettleMode enumerators, which lower_min() and settle() cast to int. A number
// out of range takes the nearest end: 7 gives SettleMode::NoFlow.
std::string_view mode_name(int n) {
    static constexpr std::string_view names[] = {"SettleMode::Flow", "SettleMode::KnownMayFlow", "SettleMode::NoFlow"};
    return names[std::clamp(n, 0, 2)];
}

// Follows the order of the Placement enumerators, as trial() casts one to int. A new enumerator
// needs an entry here and a higher upper bound in the clamp.
std::string_view layout_name(int n) {
    static constexpr std::string_view names[] = {"Placement::Dwindle", "Placement::Spiral", "Placement::Focused",
                                                 "Placement::DwindleLeft", "Placement::Master"};
    return names[std::clamp(n, 0, 4)];
}

// The key is put between quotes as it stands, with nothing escaped, so it has to be plain text
// such as a display's name.
std::string quoted(const std::string& key) { return "\"" + key + "\""; }

// The builders below start from this, directly or through sized() and keyed(). What n means
// depends on the kind: a workspace, a process, a direction, a time and so on. Fields not set here
// keep Step's defaults, which text() relies on to leave out options nobody chose.
Step of(Kind k, WinId w = 0, int n = 0) {
    Step s;
    s.kind = k;
    s.win = w;
    s.n = n;
    return s;
}

// Only the size counts; x and y are zero fillers that text() does not print for these kinds.
Step sized(Kind k, WinId w, double width, double height) {
    Step s = of(k, w);
    s.r = Rect{0, 0, width, height};
    return s;
}

Step keyed(Kind k, std::string key, int n = 0) {
    Step s = of(k, 0, n);
    s.key = std::move(key);
    return s;
}

}  // namespace

// ---- steps ----------------------------------------------------------------

Step& Step::min(double w, double h) {
    // The modifiers change the step in place and return it, so calls can be chained. On a
    // temporary, as in open(1).min(300, 100), the reference lasts only to the end of the full
    // expression: copy the step, don't bind a reference to it.
    limits.min_w = w;
    limits.min_h = h;
    return *this;
}
// text() prints both maxima as soon as one is finite, so a cap on the width alone reads .max(300,
// model::INF).
Step& Step::max(double w, double h) {
    limits.max_w = w;
    limits.max_h = h;
    return *this;
}
Step& Step::fixed() {
    limits.fixed = true;
    return *this;
}
Step& Step::unfocused() {
    focus = false;
    return *this;
}
// Shares the field where with pointer(): text() prints it as .at() for an opened window and as
// .pointer() for a drag.
Step& Step::at(double x, double y) {
    where = std::pair{x, y};
    return *this;
}
// Zero counts as no process chosen: text() then leaves .app() out.
Step& Step::app(int p) {
    pid = p;
    return *this;
}
// Holds the start of a drag in r2, because r already holds its end.
Step& Step::from(Rect start) {
    r2 = start;
    return *this;
}
Step& Step::pointer(double x, double y) {
    where = std::pair{x, y};
    return *this;
}
// The same flag serves zoom() for a fixed size and scroll() for showing the row, so it has a
// meaning only together with the kind.
Step& Step::float_modifier() {
    flag = true;
    return *this;
}

Step open(WinId w) { return of(Kind::Open, w); }
// An empty frame is kept as empty, and text() then prints the call with the window alone.
Step open_floating(WinId w, std::optional<Rect> frame) {
    Step s = of(Kind::OpenFloating, w);
    s.r = frame;
    return s;
}
Step closed(WinId w) { return of(Kind::Close, w); }
// The process goes into n here, not into pid, which belongs to the modifier of an opened window.
Step quit(int pid) { return of(Kind::Quit, 0, pid); }
Step show(int ws) { return of(Kind::Show, 0, ws); }
Step send(int ws) { return of(Kind::Send, 0, ws); }
Step focus(Dir d) { return of(Kind::FocusDir, 0, static_cast<int>(d)); }
Step swap(Dir d) { return of(Kind::Swap, 0, static_cast<int>(d)); }
Step flip() { return of(Kind::Flip); }
Step zoom(std::optional<Rect> frame, bool fixed_size) {
    Step s = of(Kind::Zoom);
    s.r = frame;
    s.flag = fixed_size;
    return s;
}
Step toggle_float() { return of(Kind::ToggleFloat); }
Step tile_floating(WinId w) { return of(Kind::TileFloating, w); }
Step rotate() { return of(Kind::Rotate); }
Step reset_splits() { return of(Kind::ResetSplits); }
Step cycle() { return of(Kind::Cycle); }
Step release_alt() { return of(Kind::ReleaseAlt); }
Step scroll(bool show_row) {
    Step s = of(Kind::Scroll);
    s.flag = show_row;
    return s;
}
Step learn_min(WinId w, double width, double height) { return sized(Kind::LearnMin, w, width, height); }
Step learn_max(WinId w, double width, double height) { return sized(Kind::LearnMax, w, width, height); }
Step drag(WinId w, Rect end) {
    Step s = of(Kind::Drag, w);
    s.r = end;
    return s;
}
Step read_back(WinId w, Rect frame) {
    Step s = of(Kind::ReadBack, w);
    s.r = frame;
    return s;
}
// The cause travels as a plain int in n and its extra value in v; text() prints both as bare
// numbers, as in reported(3, 1, 0).
Step reported(WinId w, int cause, int value) {
    Step s = of(Kind::Reported, w, cause);
    s.v = value;
    return s;
}
Step focused(WinId w) { return of(Kind::Focused, w); }
Step unplug(std::string key) { return keyed(Kind::Unplug, std::move(key)); }
Step plug(std::string key, int index) { return keyed(Kind::Plug, std::move(key), index); }
Step dock(std::string key, int height) {
    Step s = keyed(Kind::Dock, std::move(key));
    s.v = height;
    return s;
}
Step resize(std::string key, double width, double height) {
    Step s = keyed(Kind::Resize, std::move(key));
    s.r = Rect{0, 0, width, height};
    return s;
}
Step round_trip(std::string key) { return keyed(Kind::RoundTrip, std::move(key)); }
// keyed() fills in only the key and n, so the window has to be added afterwards.
Step found_on(WinId w, std::string key) {
    Step s = keyed(Kind::FoundOn, std::move(key));
    s.win = w;
    return s;
}
Step wait(int ms) { return of(Kind::Wait, 0, ms); }
Step trial(Placement layout) { return of(Kind::Trial, 0, static_cast<int>(layout)); }
// The mode fits in n because the window and the size have fields of their own. In settle() the
// workspace already takes n, so there the mode goes into v; text() has to read each from the same
// place.
Step lower_min(WinId w, double width, double height, SettleMode mode) {
    Step s = sized(Kind::LowerMin, w, width, height);
    s.n = static_cast<int>(mode);
    return s;
}
Step settle(int ws, SettleMode mode) {
    Step s = of(Kind::Settle, 0, ws);
    s.v = static_cast<int>(mode);
    return s;
}
Step tidy(int ws) { return of(Kind::Tidy, 0, ws); }
Step show_on(std::string key, int ws) { return keyed(Kind::ShowOn, std::move(key), ws); }
Step focus_display(std::string key) { return keyed(Kind::FocusDisplay, std::move(key)); }
Step goes_up(WinId w) { return of(Kind::GoesUp, w); }
// The side gets its own coding, 0 for left and 1 for right, so it does not depend on the order of
// the Edge enumerators.
Step to_edge(WinId w, model::Edge side) {
    Step s = of(Kind::ToEdge, w);
    s.v = side == model::Edge::Left ? 0 : 1;
    return s;
}
Step into_row(WinId w) { return of(Kind::IntoRow, w); }
Step show_row() { return of(Kind::ShowRow); }
// The argument is the window to focus, not the row or its workspace, and it is stored in win.
Step hide_row(WinId focus) { return of(Kind::HideRow, focus); }
Step culprit(int ws) { return of(Kind::Culprit, 0, ws); }

// Prints the step as the builder call that makes it, so each case must read the fields its builder
// wrote and list them in the builder's order. A new kind needs a builder and a case here. Window 3
// with a minimum of 300 by 100 and no focus gives open(3).min(300, 100).unfocused().
std::string Step::text() const {
    const auto opt_rect = [](const std::optional<Rect>& q) { return q ? rect(*q) : std::string("std::nullopt"); };
    switch (kind) {
        case Kind::Open: {
            std::string out = fmt::format("open({})", win);
            if (limits.min_w != 0 || limits.min_h != 0) out += fmt::format(".min({}, {})", num(limits.min_w), num(limits.min_h));
            if (limits.max_w != model::INF || limits.max_h != model::INF)
                out += fmt::format(".max({}, {})", num(limits.max_w), num(limits.max_h));
            if (limits.fixed) out += ".fixed()";
            if (!focus) out += ".unfocused()";
            if (where) out += fmt::format(".at({}, {})", num(where->first), num(where->second));
            if (pid) out += fmt::format(".app({})", pid);
            return out;
        }
        case Kind::OpenFloating:
            return r ? fmt::format("open_floating({}, Rect{})", win, rect(*r)) : fmt::format("open_floating({})", win);
        case Kind::Close: return fmt::format("closed({})", win);
        case Kind::Quit: return fmt::format("quit({})", n);
        case Kind::Show: return fmt::format("show({})", n);
        case Kind::Send: return fmt::format("send({})", n);
        case Kind::FocusDir: return fmt::format("focus({})", dir_name(n));
        case Kind::Swap: return fmt::format("swap({})", dir_name(n));
        case Kind::Flip: return "flip()";
        case Kind::Zoom:
            if (!r && !flag) return "zoom()";
            // The first argument must appear even when only the second was given: no frame with a
            // fixed size prints zoom(std::nullopt, true), while a frame alone prints
            // zoom(Rect{100, 100, 300, 200}).
            return fmt::format("zoom({}{})", r ? "Rect" + rect(*r) : opt_rect(r), flag ? ", true" : "");
        case Kind::ToggleFloat: return "toggle_float()";
        case Kind::TileFloating: return fmt::format("tile_floating({})", win);
        case Kind::Rotate: return "rotate()";
        case Kind::ResetSplits: return "reset_splits()";
        case Kind::Cycle: return "cycle()";
        case Kind::ReleaseAlt: return "release_alt()";
        // fmt writes a bool as true or false, which is valid C++ as it stands.
        case Kind::Scroll: return fmt::format("scroll({})", flag);
        case Kind::LearnMin:
        case Kind::LearnMax:
        case Kind::LowerMin: {
            const std::string_view name =
                kind == Kind::LearnMin ? "learn_min" : kind == Kind::LearnMax ? "learn_max" : "lower_min";
            // A step without a rectangle prints zeros here, where reading the empty optional
            // directly would be undefined.
            const Rect q = r.value_or(Rect{});
            // Only lower_min takes a fourth argument, for example lower_min(2, 300, 100,
            // SettleMode::NoFlow); for the other two the last placeholder is filled with nothing.
            return fmt::format("{}({}, {}, {}{})", name, win, num(q.w), num(q.h),
                               kind == Kind::LowerMin ? std::string(", ") + std::string(mode_name(n)) : "");
        }
        case Kind::Drag: {
            std::string out = fmt::format("drag({}, {})", win, rect(r.value_or(Rect{})));
            // The start, the pointer and the modifier are printed only if they were set, so a
            // plain drag stays a single call with its end frame.
            if (r2) out += fmt::format(".from({})", rect(*r2));
            if (where) out += fmt::format(".pointer({}, {})", num(where->first), num(where->second));
            if (flag) out += ".float_modifier()";
            return out;
        }
        case Kind::ReadBack: return fmt::format("read_back({}, {})", win, rect(r.value_or(Rect{})));
        case Kind::Reported: return fmt::format("reported({}, {}, {})", win, n, v);
        case Kind::Focused: return fmt::format("focused({})", win);
        case Kind::Unplug: return fmt::format("unplug({})", quoted(key));
        case Kind::Plug: return fmt::format("plug({}, {})", quoted(key), n);
        case Kind::Dock: return fmt::format("dock({}, {})", quoted(key), v);
        case Kind::Resize: {
            const Rect q = r.value_or(Rect{});
            return fmt::format("resize({}, {}, {})", quoted(key), num(q.w), num(q.h));
        }
        case Kind::RoundTrip: return fmt::format("round_trip({})", quoted(key));
        case Kind::FoundOn: return fmt::format("found_on({}, {})", win, quoted(key));
        case Kind::Wait: return fmt::format("wait({})", n);
        case Kind::Trial: return fmt::format("trial({})", layout_name(n));
        case Kind::Settle: return fmt::format("settle({}, {})", n, mode_name(v));
        case Kind::Tidy: return fmt::format("tidy({})", n);
        case Kind::ShowOn: return fmt::format("show_on({}, {})", quoted(key), n);
        case Kind::FocusDisplay: return fmt::format("focus_display({})", quoted(key));
        case Kind::GoesUp: return fmt::format("goes_up({})", win);
        case Kind::ToEdge: return fmt::format("to_edge({}, Edge::{})", win, v ? "Right" : "Left");
        case Kind::IntoRow: return fmt::format("into_row({})", win);
        case Kind::ShowRow: return "show_row()";
        case Kind::HideRow: return fmt::format("hide_row({})", win);
        case Kind::Culprit: return fmt::format("culprit({})", n);
    }
    // Reached only when kind holds a value that has no case. With no default in the switch, a
    // compiler that checks enum switches can warn about a kind that was forgotten.
    return "?";
}

}  // namespace gen
