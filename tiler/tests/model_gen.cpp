#include "model_gen.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "core/text.hpp"

namespace gen {

namespace {

using model::Placement;
using model::SettleMode;

// A laptop panel, a Dell at its right, an LG further right and an Eizo at its
// left: plugging them in any order moves the main display and the sort.
std::vector<Screen> pool() {
    return {display("B", "Built-in Retina Display", {0, 0, 1440, 900}, true),
            display("D", "DELL U2720Q", {1440, 0, 1920, 1080}), display("G", "LG HDR 4K", {3360, 0, 2560, 1440}),
            display("E", "EIZO EV2785", {-1280, 0, 1280, 800})};
}

std::string num(double v) {
    if (v == model::INF) return "model::INF";
    return fmt::format("{}", v);
}

std::string rect(const Rect& r) { return fmt::format("{{{}, {}, {}, {}}}", num(r.x), num(r.y), num(r.w), num(r.h)); }

std::string_view dir_name(int n) {
    static constexpr std::string_view names[] = {"Dir::Left", "Dir::Down", "Dir::Up", "Dir::Right"};
    return names[n & 3];
}

std::string_view mode_name(int n) {
    static constexpr std::string_view names[] = {"SettleMode::Flow", "SettleMode::KnownMayFlow", "SettleMode::NoFlow"};
    return names[std::clamp(n, 0, 2)];
}

std::string_view layout_name(int n) {
    static constexpr std::string_view names[] = {"Placement::Dwindle", "Placement::Spiral", "Placement::Focused",
                                                 "Placement::DwindleLeft", "Placement::Master"};
    return names[std::clamp(n, 0, 4)];
}

std::string quoted(const std::string& key) { return "\"" + key + "\""; }

bool finite(const Rect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.w) && std::isfinite(r.h);
}

bool is_key(Kind k) {
    switch (k) {
        case Kind::Show:
        case Kind::Send:
        case Kind::FocusDir:
        case Kind::Swap:
        case Kind::Flip:
        case Kind::Zoom:
        case Kind::ToggleFloat:
        case Kind::Rotate:
        case Kind::ResetSplits:
        case Kind::Cycle:
        case Kind::Scroll: return true;
        default: return false;
    }
}

Model without_texts(Model m) {
    m.log.clear();
    m.toasts.clear();
    return m;
}

// A key that gives no ops may still show other workspaces (empty ones),
// move the focus or choose a layout for later; it moves no window.
bool same_places(const Model& a, const Model& b) {
    return a.trees == b.trees && a.windows == b.windows && a.rows == b.rows && a.rows_shown == b.rows_shown &&
           a.zoomed == b.zoomed;
}

// The fields of two models that differ, for a readable failure.
std::string differences(const Model& a, const Model& b) {
    std::vector<std::string> out;
#define GEN_FIELD(f) \
    if (!(a.f == b.f)) out.push_back(#f);
    GEN_FIELD(screens) GEN_FIELD(main_key) GEN_FIELD(shown) GEN_FIELD(focused_screen) GEN_FIELD(home)
    GEN_FIELD(displaced_ws) GEN_FIELD(was_showing) GEN_FIELD(return_to) GEN_FIELD(displaced) GEN_FIELD(ws_shown)
    GEN_FIELD(follow_screen) GEN_FIELD(current) GEN_FIELD(trees) GEN_FIELD(windows) GEN_FIELD(focused)
    GEN_FIELD(os_focus) GEN_FIELD(focus_stamp) GEN_FIELD(os_stamp) GEN_FIELD(last_focus) GEN_FIELD(seq)
    GEN_FIELD(flowed_new) GEN_FIELD(newest) GEN_FIELD(log) GEN_FIELD(toasts) GEN_FIELD(zoomed) GEN_FIELD(zoom_back)
    GEN_FIELD(min_tile) GEN_FIELD(layouts) GEN_FIELD(rebuilding) GEN_FIELD(moved) GEN_FIELD(memos)
    GEN_FIELD(alt_r_ws) GEN_FIELD(alt_r_layout) GEN_FIELD(now) GEN_FIELD(relaunches) GEN_FIELD(hand_tiled)
    GEN_FIELD(refusals) GEN_FIELD(flipped) GEN_FIELD(probes) GEN_FIELD(min_grew) GEN_FIELD(refusing)
    GEN_FIELD(rows) GEN_FIELD(rows_shown) GEN_FIELD(peek_top) GEN_FIELD(row_retry) GEN_FIELD(put_backs)
    GEN_FIELD(fresh) GEN_FIELD(arrived) GEN_FIELD(tombs) GEN_FIELD(squeezed) GEN_FIELD(unseen)
    GEN_FIELD(last_resort) GEN_FIELD(first_shown)
#undef GEN_FIELD
    return text::join(out, ", ", [](const std::string& s) { return s; });
}

std::optional<WinId> tiled_on(const Model& m, Ws ws, std::size_t pick) {
    const dwindle::Tree* t = m.trees.get(ws);
    if (!t) return std::nullopt;
    const auto wins = t->wins();
    if (wins.empty()) return std::nullopt;
    return wins[pick % wins.size()];
}

Step of(Kind k, WinId w = 0, int n = 0) {
    Step s;
    s.kind = k;
    s.win = w;
    s.n = n;
    return s;
}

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

// A tile of the window's workspace taken out for one of the lower
// operations; none for a floating or unknown window.
std::optional<Ws> taken_out(Model& m, WinId w) {
    const model::Win* win = m.windows.get(w);
    if (!win || win->floating) return std::nullopt;
    const Ws from = win->ws;
    m.take_out(from, w);
    return from;
}

}  // namespace

Screen display(std::string key, std::string name, Rect frame, bool builtin) {
    return Screen{std::move(key), std::move(name), frame, Rect{frame.x, frame.y + 25, frame.w, frame.h - 25},
                  builtin};
}

// ---- steps ----------------------------------------------------------------

Step& Step::min(double w, double h) {
    limits.min_w = w;
    limits.min_h = h;
    return *this;
}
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
Step& Step::at(double x, double y) {
    where = std::pair{x, y};
    return *this;
}
Step& Step::app(int p) {
    pid = p;
    return *this;
}
Step& Step::from(Rect start) {
    r2 = start;
    return *this;
}
Step& Step::pointer(double x, double y) {
    where = std::pair{x, y};
    return *this;
}
Step& Step::float_modifier() {
    flag = true;
    return *this;
}

Step open(WinId w) { return of(Kind::Open, w); }
Step open_floating(WinId w, std::optional<Rect> frame) {
    Step s = of(Kind::OpenFloating, w);
    s.r = frame;
    return s;
}
Step closed(WinId w) { return of(Kind::Close, w); }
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
Step found_on(WinId w, std::string key) {
    Step s = keyed(Kind::FoundOn, std::move(key));
    s.win = w;
    return s;
}
Step wait(int ms) { return of(Kind::Wait, 0, ms); }
Step trial(Placement layout) { return of(Kind::Trial, 0, static_cast<int>(layout)); }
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
Step to_edge(WinId w, model::Edge side) {
    Step s = of(Kind::ToEdge, w);
    s.v = side == model::Edge::Left ? 0 : 1;
    return s;
}
Step into_row(WinId w) { return of(Kind::IntoRow, w); }
Step show_row() { return of(Kind::ShowRow); }
Step hide_row(WinId focus) { return of(Kind::HideRow, focus); }
Step culprit(int ws) { return of(Kind::Culprit, 0, ws); }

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
            return fmt::format("zoom({}{})", r ? "Rect" + rect(*r) : opt_rect(r), flag ? ", true" : "");
        case Kind::ToggleFloat: return "toggle_float()";
        case Kind::TileFloating: return fmt::format("tile_floating({})", win);
        case Kind::Rotate: return "rotate()";
        case Kind::ResetSplits: return "reset_splits()";
        case Kind::Cycle: return "cycle()";
        case Kind::ReleaseAlt: return "release_alt()";
        case Kind::Scroll: return fmt::format("scroll({})", flag);
        case Kind::LearnMin:
        case Kind::LearnMax:
        case Kind::LowerMin: {
            const std::string_view name =
                kind == Kind::LearnMin ? "learn_min" : kind == Kind::LearnMax ? "learn_max" : "lower_min";
            const Rect q = r.value_or(Rect{});
            return fmt::format("{}({}, {}, {}{})", name, win, num(q.w), num(q.h),
                               kind == Kind::LowerMin ? std::string(", ") + std::string(mode_name(n)) : "");
        }
        case Kind::Drag: {
            std::string out = fmt::format("drag({}, {})", win, rect(r.value_or(Rect{})));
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
    return "?";
}

// ---- desks ------------------------------------------------------------------

Sim desk_of(std::vector<Screen> screens, std::vector<Screen> more) {
    Sim s;
    s.now = std::move(screens);
    s.pool = s.now;
    s.pool.insert(s.pool.end(), more.begin(), more.end());
    s.m = Model::with_screens(s.now);
    return s;
}

Sim desk(int displays, int binding) {
    std::vector<Screen> all = pool();
    const auto n = static_cast<std::ptrdiff_t>(std::clamp(displays, 1, 3));
    Sim s = desk_of({all.begin(), all.begin() + n}, {all.begin() + n, all.end()});
    // The setting is read at start; display changes bind again.
    switch (binding) {
        case 1: s.m.screen_workspaces = {{"dell", {2, 5}}, {"lg", {3, 6}}}; break;
        case 2: s.m.screen_workspaces = {{"retina", {1, 4}}, {"eizo", {7}}, {"dell", {1}}}; break;
        default: break;
    }
    if (binding) {
        s.m.bind_screens();
        drain(s.m);
    }
    return s;
}

Sim populated(int displays, int binding) {
    Sim s = desk(displays, binding);
    auto add = [&](double min_w, double min_h) {
        const WinId w = s.next;
        apply(s, open(w).min(min_w, min_h).at(100, 100).app(static_cast<int>(1 + w % 4)));
    };
    // Workspace 1: five tiles, one of them wide; workspace 4: three tiles
    // and a floating one; workspace 2 holds a window too big to tile beside.
    for (int i = 0; i < 5; ++i) add(i == 2 ? 500 : 0, 0);
    apply(s, show(4));
    for (int i = 0; i < 4; ++i) add(0, 0);
    apply(s, toggle_float());
    apply(s, show(2));
    add(900, 600);
    add(900, 600);
    add(0, 0);
    apply(s, show(1));
    drain(s.m);
    return s;
}

// ---- playing ----------------------------------------------------------------

Outcome apply(Sim& s, const Step& st) {
    Model& m = s.m;
    Outcome out;
    m.set_now(s.clock);
    const Ws before_current = m.current;
    const auto ws_of = [](int n) { return static_cast<Ws>(n); };
    switch (st.kind) {
        case Kind::Open:
        case Kind::OpenFloating: {
            const auto pid = static_cast<std::int32_t>(st.pid ? st.pid : static_cast<int>(st.win));
            const std::string app = st.pid ? fmt::format("App{}", st.pid) : std::string();
            // Named before the model hears of it, as the engine does.
            if (!app.empty()) m.app_names.insert_or_assign(st.win, app);
            if (st.kind == Kind::Open) {
                out.ops = m.add_c_at(st.win, pid, app, st.limits, st.focus, st.where);
            } else {
                out.ops = m.add_float_at(st.win, pid, st.r);
            }
            if (!m.windows.contains(st.win)) m.app_names.erase(st.win);
            s.next = std::max(s.next, st.win + 1);
            break;
        }
        case Kind::Close:
            out.ops = m.remove(st.win);
            if (!m.windows.contains(st.win)) m.app_names.erase(st.win);
            break;
        case Kind::Quit: {
            // The engine's record of the quit, then each window gone.
            m.quit_apps.insert_or_assign(st.n, std::pair{fmt::format("App{}", st.n), m.now});
            std::vector<WinId> gone;
            for (const auto& [id, w] : m.windows)
                if (w.pid == st.n) gone.push_back(id);
            for (WinId w : gone) {
                auto ops = m.remove(w);
                out.ops.insert(out.ops.end(), ops.begin(), ops.end());
                m.app_names.erase(w);
            }
            break;
        }
        case Kind::Show: out.ops = m.switch_to(ws_of(st.n)); break;
        case Kind::Send: out.ops = m.move_to(ws_of(st.n)); break;
        case Kind::FocusDir: out.ops = m.focus_dir(static_cast<Dir>(st.n)); break;
        case Kind::Swap: out.ops = m.swap_dir(static_cast<Dir>(st.n)); break;
        case Kind::Flip: {
            auto r = m.toggle_split();
            if (auto* ok = std::get_if<model::Flipped>(&r)) {
                out.ops = ok->ops;
            } else {
                out.refused = true;
            }
            return out;
        }
        case Kind::Zoom: out.ops = m.toggle_zoom(st.r, st.flag); break;
        case Kind::ToggleFloat: out.ops = m.toggle_float(); break;
        case Kind::TileFloating: out.ops = m.tile_floating(st.win); break;
        case Kind::Rotate: out.ops = m.rotate(); break;
        case Kind::ResetSplits: out.ops = m.reset_splits(); break;
        case Kind::Cycle: out.ops = m.cycle_layout(); break;
        case Kind::ReleaseAlt: m.end_run(); break;
        case Kind::Scroll: out.ops = m.overflow_scroll(st.flag); break;
        case Kind::LearnMin:
        case Kind::LearnMax: {
            const Rect size = st.r.value_or(Rect{});
            const bool changed = st.kind == Kind::LearnMin ? m.set_min({st.win}, size.w, size.h)
                                                           : m.set_max({st.win}, size.w, size.h);
            if (!changed) break;
            // The engine's learn re-solve: the window is placed again while its
            // workspace does not fit, then the workspace settles. The engine
            // re-solves the current workspace; here every shown one is, and a
            // hidden one waits until it is shown.
            const model::Win* win = m.windows.get(st.win);
            if (!win || !m.showing(win->ws)) break;
            const Ws ws = win->ws;
            if (const dwindle::Tree* t = m.trees.get(ws); t && !m.fits_ws(ws)) {
                const dwindle::Tree copy = *t;
                const auto wins = copy.wins();
                if (wins.size() >= 2 && std::find(wins.begin(), wins.end(), st.win) != wins.end()) {
                    m.take_out(ws, st.win);
                    if (auto v = m.place(ws, st.win, false); v.placed) {
                        m.log.push_back("re-placed after a constraint change: " + v.text);
                    } else {
                        m.trees.insert_or_assign(ws, copy);
                    }
                }
            }
            out.ops = m.settle_with(ws, std::nullopt, SettleMode::Flow);
            break;
        }
        case Kind::LowerMin: {
            // The model has no operation for a lower minimum: the engine
            // writes it (only ever lower on each axis) and settles.
            model::Win* win = m.windows.get(st.win);
            if (!win || win->fixed) break;
            const Rect size = st.r.value_or(Rect{});
            win->min_w = std::fmin(win->min_w, size.w);
            win->min_h = std::fmin(win->min_h, size.h);
            out.ops = m.settle_with(win->ws, std::nullopt, static_cast<SettleMode>(st.n));
            break;
        }
        case Kind::Drag: out.ops = m.user_dragged(st.win, st.r2, st.r.value_or(Rect{}), st.where, st.flag); break;
        case Kind::ReadBack: out.ops = m.row_read_back(st.win, st.r.value_or(Rect{})); break;
        case Kind::Reported:
            out.ops = m.focus_reported(st.win ? std::optional<WinId>(st.win) : std::nullopt,
                                       static_cast<model::FocusCause>(st.n), static_cast<std::uint8_t>(st.v));
            break;
        case Kind::Focused: out.ops = m.os_focused(st.win ? std::optional<WinId>(st.win) : std::nullopt); break;
        case Kind::Unplug: {
            // The platform never reports no display at all.
            const bool connected = std::any_of(s.now.begin(), s.now.end(), [&](const Screen& x) { return x.key == st.key; });
            if (!connected || s.now.size() < 2) break;
            std::erase_if(s.now, [&](const Screen& x) { return x.key == st.key; });
            out.ops = m.set_screens(s.now);
            break;
        }
        case Kind::Plug: {
            if (std::any_of(s.now.begin(), s.now.end(), [&](const Screen& x) { return x.key == st.key; })) break;
            for (const Screen& p : s.pool)
                if (p.key == st.key)
                    s.now.insert(s.now.begin() + std::clamp<std::ptrdiff_t>(st.n, 0, std::ssize(s.now)), p);
            out.ops = m.set_screens(s.now);
            break;
        }
        case Kind::Dock:
            for (Screen& x : s.now)
                if (x.key == st.key) x.visible = Rect{x.frame.x, x.frame.y + 25, x.frame.w, x.frame.h - 25 - st.v};
            out.ops = m.set_screens(s.now);
            break;
        case Kind::Resize: {
            const Rect size = st.r.value_or(Rect{});
            for (Screen& x : s.now)
                if (x.key == st.key) {
                    x.frame.w = size.w;
                    x.frame.h = size.h;
                    x.visible = Rect{x.frame.x, x.frame.y + 25, size.w, size.h - 25};
                }
            out.ops = m.set_screens(s.now);
            break;
        }
        case Kind::RoundTrip: {
            const auto at = std::find_if(s.now.begin(), s.now.end(), [&](const Screen& x) { return x.key == st.key; });
            if (at == s.now.end() || s.now.size() < 2) break;
            std::vector<Screen> less = s.now;
            less.erase(less.begin() + (at - s.now.begin()));
            out.ops = m.set_screens(less);
            auto back = m.set_screens(s.now);
            out.ops.insert(out.ops.end(), back.begin(), back.end());
            break;
        }
        case Kind::FoundOn: out.ops = m.moved_onto(st.win, st.key, "dragged there"); break;
        case Kind::Wait:
            s.clock += static_cast<std::uint64_t>(std::max(st.n, 0));
            m.set_now(s.clock);
            break;
        case Kind::Trial: {
            std::vector<WinId> order;
            if (const dwindle::Tree* t = m.trees.get(m.current)) order = t->wins();
            (void)m.dry_rebuild(m.current, static_cast<Placement>(st.n % 5), order, std::nullopt);
            out.refused = true;  // a trial changes nothing
            return out;
        }
        case Kind::Settle: out.ops = m.settle_with(ws_of(st.n), std::nullopt, static_cast<SettleMode>(st.v)); break;
        case Kind::Tidy: out.ops = m.tidy_ws(ws_of(st.n)); break;
        case Kind::ShowOn: out.ops = m.show_on(st.key, ws_of(st.n), true); break;
        case Kind::FocusDisplay: m.focus_screen(st.key); break;
        case Kind::GoesUp:
            if (const auto from = taken_out(m, st.win)) out.ops = m.send_up(st.win, *from, false);
            break;
        case Kind::ToEdge:
            if (const auto from = taken_out(m, st.win))
                if (!m.edge_insert(*from, st.win, st.v ? model::Edge::Right : model::Edge::Left).placed)
                    out.ops = m.send_up(st.win, *from, false);
            break;
        case Kind::IntoRow:
            if (const auto from = taken_out(m, st.win))
                if (!m.overflow_add(*from, st.win)) out.ops = m.send_up(st.win, *from, false);
            break;
        case Kind::ShowRow:
            // The display whose workspace has a row takes the focus first.
            for (const auto& [key, shows] : flat::Map<std::string, Ws>(m.shown))
                if (m.rows.contains(shows)) m.focus_screen(key);
            out.ops = m.show_overflow();
            break;
        case Kind::HideRow: out.ops = m.hide_overflow(st.win ? std::optional<WinId>(st.win) : std::nullopt); break;
        case Kind::Culprit:
            (void)m.known_culprit(ws_of(st.n));
            out.refused = true;  // a look changes nothing
            return out;
    }
    if (is_key(st.kind) && out.ops.empty()) out.quiet = true;
    // Keys that name no workspace, or the one already current, do nothing.
    if ((st.kind == Kind::Show || st.kind == Kind::Send) && (st.n < 1 || st.n > 9)) out.refused = true;
    if (st.kind == Kind::Show && st.n == before_current) out.refused = true;
    return out;
}

::testing::AssertionResult play(Sim& s, const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Model before = s.m;
        const Outcome out = apply(s, steps[i]);
        if (auto ok = step_ok(before, s.m, out); !ok)
            return ::testing::AssertionFailure() << "step " << i << ", " << steps[i].text() << ": " << ok.message();
        drain(s.m);
    }
    return ::testing::AssertionSuccess();
}

Model built(Model start, const std::vector<Step>& steps) {
    Sim s;
    s.now = start.screens;
    s.pool = start.screens;
    s.clock = start.now;
    for (const auto& [id, w] : start.windows) s.next = std::max(s.next, id + 1);
    s.m = std::move(start);
    EXPECT_TRUE(play(s, steps));
    return std::move(s.m);
}

// ---- random steps -------------------------------------------------------------

Step random_step(std::mt19937& rng, const Sim& s) {
    const Model& m = s.m;
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    auto chance = [&](int in) { return pick(0, in - 1) == 0; };
    std::vector<WinId> ids;
    for (const auto& [id, w] : m.windows) ids.push_back(id);
    auto any_window = [&]() -> WinId {
        if (ids.empty() || chance(40)) return static_cast<WinId>(pick(1, 60));  // sometimes one nobody knows
        return ids[static_cast<std::size_t>(pick(0, static_cast<int>(ids.size()) - 1))];
    };
    auto connected = [&]() -> const Screen& { return s.now[static_cast<std::size_t>(pick(0, std::ssize(s.now) - 1))]; };
    auto point_on = [&](const Screen& d) {
        return std::pair{real(d.frame.x, d.frame.x + d.frame.w), real(d.frame.y, d.frame.y + d.frame.h)};
    };

    // How often each user step comes; the engine's own steps never do here.
    static constexpr std::pair<Kind, int> weights[] = {
        {Kind::Open, 10},        {Kind::OpenFloating, 2}, {Kind::Close, 5},      {Kind::Quit, 1},
        {Kind::Show, 6},         {Kind::Send, 4},         {Kind::FocusDir, 4},   {Kind::Swap, 3},
        {Kind::Flip, 2},         {Kind::Zoom, 2},         {Kind::ToggleFloat, 2}, {Kind::TileFloating, 1},
        {Kind::Rotate, 2},       {Kind::ResetSplits, 1},  {Kind::Cycle, 2},      {Kind::ReleaseAlt, 2},
        {Kind::Scroll, 2},       {Kind::LearnMin, 3},     {Kind::LearnMax, 2},   {Kind::Drag, 5},
        {Kind::ReadBack, 2},     {Kind::Reported, 4},     {Kind::Unplug, 1},     {Kind::Plug, 1},
        {Kind::Dock, 1},         {Kind::FoundOn, 2},      {Kind::Wait, 2},       {Kind::Trial, 1},
    };
    std::vector<int> w;
    for (const auto& [kind, weight] : weights) w.push_back(weight);
    std::discrete_distribution<int> which(w.begin(), w.end());
    Step st;
    st.kind = weights[which(rng)].first;
    switch (st.kind) {
        case Kind::Open: {
            st.win = s.next;
            if (!m.tombs.empty() && chance(3))
                st.win = m.tombs[static_cast<std::size_t>(pick(0, std::ssize(m.tombs) - 1))].window;
            const double min_w = chance(3) ? real(100, 1300) : 0;
            const double min_h = chance(3) ? real(100, 900) : 0;
            double max_w = model::INF, max_h = model::INF;
            if (chance(8)) max_w = std::max(min_w, real(150, 700));
            if (chance(10)) max_h = std::max(min_h, real(150, 600));
            st.limits = model::Limits{min_w, min_h, max_w, max_h, chance(12)};
            st.focus = !chance(4);
            if (!chance(10)) st.where = point_on(connected());
            st.pid = static_cast<int>(1 + st.win % 4);
            break;
        }
        case Kind::OpenFloating: {
            st.win = s.next;
            const auto p = point_on(connected());
            if (!chance(6)) st.r = Rect{p.first - 200, p.second - 150, 400, 300};
            st.pid = static_cast<int>(1 + st.win % 4);
            break;
        }
        case Kind::Close:
        case Kind::TileFloating: st.win = any_window(); break;
        case Kind::Quit: st.n = pick(1, 4); break;
        case Kind::Show:
        case Kind::Send: st.n = chance(30) ? pick(0, 10) : pick(1, 9); break;
        case Kind::FocusDir:
        case Kind::Swap: st.n = pick(0, 3); break;
        case Kind::Zoom:
            st.r = Rect{real(-100, 2000), real(0, 800), real(50, 900), real(50, 700)};
            st.flag = chance(6);
            break;
        case Kind::Scroll: st.flag = pick(0, 1) == 1; break;
        case Kind::LearnMin:
            st.win = any_window();
            st.r = Rect{0, 0, chance(3) ? 0 : real(50, 1100), chance(3) ? 0 : real(50, 800)};
            break;
        case Kind::LearnMax:
            st.win = any_window();
            st.r = Rect{0, 0, chance(10) ? -5.0 : real(100, 1200), chance(10) ? model::INF : real(100, 900)};
            break;
        case Kind::Drag: {
            // Mostly a tile of a shown workspace, as only those can be dragged.
            std::vector<WinId> tiles;
            for (const auto& [key, ws] : m.shown)
                if (const dwindle::Tree* t = m.trees.get(ws))
                    for (WinId w : t->wins()) tiles.push_back(w);
            st.win = tiles.empty() || chance(15) ? any_window()
                                                  : tiles[static_cast<std::size_t>(pick(0, std::ssize(tiles) - 1))];
            const Rect from = m.tile_of(st.win).value_or(Rect{100, 100, 400, 300});
            Rect to = from;
            switch (pick(0, 5)) {
                case 0: {  // onto another tile of its workspace
                    const model::Win* w = m.windows.get(st.win);
                    if (auto other = w ? tiled_on(m, w->ws, static_cast<std::size_t>(pick(0, 20))) : std::nullopt)
                        if (auto t = m.tile_of(*other)) {
                            to.x = t->x + t->w / 2 - from.w / 2;
                            to.y = t->y + t->h / 2 - from.h / 2;
                            st.where = std::pair{t->x + t->w / 2, t->y + t->h / 2};
                        }
                    break;
                }
                case 1: {  // onto another display
                    const auto p = point_on(connected());
                    to.x = p.first - from.w / 2;
                    to.y = p.second - from.h / 2;
                    if (chance(2)) st.where = p;
                    break;
                }
                case 2: {  // one edge resized by hand
                    const double d = real(-400, 400);
                    switch (pick(0, 3)) {
                        case 0: to.w += d; break;
                        case 1: to.x -= d, to.w += d; break;
                        case 2: to.h += d; break;
                        default: to.y -= d, to.h += d; break;
                    }
                    break;
                }
                case 3:  // two edges
                    to.w += real(-300, 300);
                    to.h += real(-300, 300);
                    break;
                case 4:  // barely moved
                    to.x += real(-4.5, 4.5);
                    to.y += real(-4.5, 4.5);
                    break;
                default:
                    to.x += real(-800, 800);
                    to.y += real(-400, 400);
                    if (chance(2)) st.where = std::pair{to.x + real(0, to.w), to.y + real(0, 30)};
                    break;
            }
            st.r = to;
            if (!chance(4)) st.r2 = from;
            st.flag = chance(8);
            break;
        }
        case Kind::ReadBack: {
            std::vector<std::pair<WinId, Rect>> row;
            for (const auto& [key, ws] : m.shown)
                for (const auto& f : m.overflow_frames(ws)) row.push_back(f);
            if (row.empty()) {
                st.win = any_window();
                st.r = Rect{real(0, 1000), real(0, 800), 300, 200};
            } else {
                const auto& [w, r] = row[static_cast<std::size_t>(pick(0, std::ssize(row) - 1))];
                st.win = w;
                st.r = r;
                if (!chance(3)) st.r->y -= real(0, 400);
            }
            break;
        }
        case Kind::Reported:
            st.win = chance(8) ? 0 : any_window();
            st.n = pick(0, 3);
            st.v = pick(0, 2);
            break;
        case Kind::Unplug:
            if (s.now.size() < 2) {
                st.kind = Kind::Wait;
                st.n = pick(0, 2000);
                break;
            }
            st.key = connected().key;
            break;
        case Kind::Plug: {
            std::vector<std::string> missing;
            for (const Screen& p : s.pool)
                if (std::none_of(s.now.begin(), s.now.end(), [&](const Screen& x) { return x.key == p.key; }))
                    missing.push_back(p.key);
            // At most three at once, as the desks have.
            if (missing.empty() || s.now.size() >= 3) {
                st.kind = Kind::Dock;
                st.key = connected().key;
                st.v = pick(0, 120);
                break;
            }
            st.key = missing[static_cast<std::size_t>(pick(0, std::ssize(missing) - 1))];
            st.n = pick(0, static_cast<int>(s.now.size()));
            break;
        }
        case Kind::Dock:
            st.key = connected().key;
            st.v = pick(0, 120);
            break;
        case Kind::FoundOn:
            st.win = any_window();
            st.key = connected().key;
            break;
        case Kind::Wait: st.n = chance(4) ? pick(55000, 70000) : pick(0, 3000); break;
        case Kind::Trial: st.n = pick(0, 4); break;
        default: break;
    }
    return st;
}

std::vector<Step> small_set() {
    const auto add = [](WinId w, double min_w, double min_h) {
        return open(w).min(min_w, min_h).at(200, 200).app(static_cast<int>(1 + w % 4));
    };
    return {add(100, 0, 0),
            add(101, 800, 500),
            closed(1),
            show(2),
            send(3),
            focus(Dir::Right),
            swap(Dir::Left),
            flip(),
            zoom(Rect{0, 0, 0, 0}),
            toggle_float(),
            rotate(),
            cycle(),
            scroll(true),
            learn_min(1, 900, 500),
            drag(1, {40, 40, 400, 300}),
            drag(2, {600, 8, 100, 784}).from({500, 8, 200, 784}),
            unplug("D"),
            plug("D", 1)};
}

::testing::AssertionResult sound(const Model& m) {
    if (const auto broken = m.check_invariants(); !broken.empty())
        return ::testing::AssertionFailure() << text::join(broken, "; ", [](const std::string& s) { return s; });
    // Every shown workspace fits at its windows' minimum sizes, unless one of
    // its tiles is too big for the area on its own: such a window stays
    // clamped on screen, as nothing else can make room for it.
    for (const auto& [key, ws] : m.shown) {
        if (m.fits_ws(ws)) continue;
        const Rect area = m.area_of(ws);
        bool alone_too_big = false;
        if (const dwindle::Tree* t = m.trees.get(ws)) {
            const auto mins = m.mins_in(ws, *t);
            for (WinId w : t->wins())
                if (auto it = mins.find(w); it != mins.end())
                    alone_too_big = alone_too_big || it->second.first > area.w + 0.01 || it->second.second > area.h + 0.01;
        }
        if (!alone_too_big) return ::testing::AssertionFailure() << "shown workspace " << int(ws) << " does not fit";
    }
    // No tile is smaller than what discovery counts as a window, unless the
    // window's own maximum is: an area smaller than a window tiles nothing.
    for (const auto& [key, ws] : m.shown) {
        if (!m.fits_ws(ws)) continue;
        for (const auto& [w, r] : m.frames_of(ws)) {
            const model::Win& win = m.windows.at(w);
            if (r.w + 0.01 < std::min(model::WINDOW_MIN, win.max_w) ||
                r.h + 0.01 < std::min(model::WINDOW_MIN, win.max_h))
                return ::testing::AssertionFailure() << "window " << w << " tiled at " << text::debug(r)
                                                     << ", smaller than a window";
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult step_ok(const Model& before, const Model& after, const Outcome& out) {
    if (auto r = sound(after); !r) return r;
    std::map<WinId, const Op*> last;
    for (const Op& op : out.ops) {
        if (!after.windows.contains(op.win) && !before.windows.contains(op.win))
            return ::testing::AssertionFailure() << model::debug(op) << " names an unmanaged window";
        if (op.has_rect() && !finite(op.rect))
            return ::testing::AssertionFailure() << model::debug(op) << " has no finite frame";
        last[op.win] = &op;
    }
    // The op that counts for a window agrees with where the window is.
    for (const auto& [w, op] : last) {
        const model::Win* win = after.windows.get(w);
        if (!win) continue;
        const bool shown = after.showing(win->ws).has_value();
        if (op->kind == Op::Kind::Tile && (!shown || !after.tile_of(w)))
            return ::testing::AssertionFailure() << model::debug(*op) << " for a window that is not a shown tile";
        if (op->kind == Op::Kind::Park && shown) {
            const auto parked = after.parked_by_overflow(win->ws);
            if (std::find(parked.begin(), parked.end(), w) == parked.end())
                return ::testing::AssertionFailure() << model::debug(*op) << " parks a window of shown workspace "
                                                     << int(win->ws);
        }
    }
    if (out.refused && !(without_texts(after) == without_texts(before)))
        return ::testing::AssertionFailure() << "a refused command changed " << differences(before, after);
    if (out.quiet && !same_places(before, after))
        return ::testing::AssertionFailure() << "a key without ops changed " << differences(before, after);
    return ::testing::AssertionSuccess();
}

void drain(Model& m) {
    m.log.clear();
    m.toasts.clear();
    m.moved.clear();
    m.probes.clear();
}

}  // namespace gen
