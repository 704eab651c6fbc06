#include "model_gen.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "text.hpp"

namespace gen {

namespace {

using model::Dir;
using model::Placement;
using model::SettleMode;

Screen display(std::string key, std::string name, Rect frame, bool builtin = false) {
    return Screen{std::move(key), std::move(name), frame, Rect{frame.x, frame.y + 25, frame.w, frame.h - 25},
                  builtin};
}

// A laptop panel, a Dell at its right, an LG further right and an Eizo at its
// left: plugging them in any order moves the main display and the sort.
std::vector<Screen> pool() {
    return {display("B", "Built-in Retina Display", {0, 0, 1440, 900}, true),
            display("D", "DELL U2720Q", {1440, 0, 1920, 1080}), display("G", "LG HDR 4K", {3360, 0, 2560, 1440}),
            display("E", "EIZO EV2785", {-1280, 0, 1280, 800})};
}

std::string_view kind_name(Kind k) {
    static constexpr std::string_view names[] = {
        "add",       "add_float", "remove", "quit",   "switch", "move_to",  "focus_dir", "swap", "flip",    "zoom",   "float",
        "tile_float", "rotate", "reset",  "cycle",  "end_run",  "scroll",    "learn_min", "learn_max", "drag",
        "read_back", "reported", "unplug", "plug",   "dock",     "moved_onto", "tick",    "trial"};
    return names[static_cast<std::size_t>(k)];
}

std::string dir_name(int n) {
    static constexpr std::string_view names[] = {"Left", "Down", "Up", "Right"};
    return std::string(names[n & 3]);
}

bool finite(const Rect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.w) && std::isfinite(r.h);
}

bool inside(const Rect& r, const Rect& area) {
    constexpr double slack = 0.5;
    return r.x >= area.x - slack && r.y >= area.y - slack && r.x + r.w <= area.x + area.w + slack &&
           r.y + r.h <= area.y + area.h + slack;
}

bool is_key(Kind k) {
    switch (k) {
        case Kind::Switch:
        case Kind::MoveTo:
        case Kind::FocusDir:
        case Kind::Swap:
        case Kind::Flip:
        case Kind::Zoom:
        case Kind::Float:
        case Kind::Rotate:
        case Kind::Reset:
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

}  // namespace

std::string Step::text() const {
    const auto rect = [](const Rect& q) { return fmt::format("{{{}, {}, {}, {}}}", q.x, q.y, q.w, q.h); };
    switch (kind) {
        case Kind::Add:
            return fmt::format("add {} min {}x{} max {}x{}{}{} at {}", win, r.x, r.y, r.w, r.h, v & 1 ? " fixed" : "",
                               v & 2 ? " focus" : "",
                               at ? fmt::format("({}, {})", at->first, at->second) : std::string("none"));
        case Kind::Switch:
        case Kind::MoveTo: return fmt::format("{} {}", kind_name(kind), n);
        case Kind::FocusDir:
        case Kind::Swap: return fmt::format("{} {}", kind_name(kind), dir_name(n));
        case Kind::Zoom: return fmt::format("zoom frame {}{}", rect(r), v ? " fixed size" : "");
        case Kind::Scroll: return fmt::format("scroll {}", v ? "show" : "hide");
        case Kind::LearnMin:
        case Kind::LearnMax: return fmt::format("{} {} {}x{}", kind_name(kind), win, r.w, r.h);
        case Kind::Drag:
            return fmt::format("drag {} from {} to {} pointer {}{}", win, r2 ? rect(*r2) : std::string("none"),
                               rect(r), at ? fmt::format("({}, {})", at->first, at->second) : std::string("none"),
                               v ? " float modifier" : "");
        case Kind::ReadBack: return fmt::format("read_back {} {}", win, rect(r));
        case Kind::Reported: return fmt::format("reported {} cause {} value {}", win, n, v);
        case Kind::Unplug: return fmt::format("unplug {}", key);
        case Kind::Plug: return fmt::format("plug {} at {}", key, n);
        case Kind::Dock: return fmt::format("dock {} height {}", key, v);
        case Kind::MovedOnto: return fmt::format("moved_onto {} {}", win, key);
        case Kind::Quit: return fmt::format("quit pid {}", n);
        case Kind::Trial: return fmt::format("{} {}", kind_name(kind), n);
        case Kind::Tick: return fmt::format("tick {} ms", v);
        case Kind::AddFloat: return fmt::format("add_float {} {}", win, v ? rect(r) : std::string("none"));
        case Kind::Remove:
        case Kind::TileFloat: return fmt::format("{} {}", kind_name(kind), win);
        default: return std::string(kind_name(kind));
    }
}

Sim desk(int displays, int binding) {
    Sim s;
    s.pool = pool();
    s.now.assign(s.pool.begin(), s.pool.begin() + std::clamp(displays, 1, 3));
    s.m = Model::with_screens(s.now);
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
    auto add = [&](double min_w, double min_h, bool focus) {
        Step a = Step::of(Kind::Add);
        a.win = s.next;
        a.r = Rect{min_w, min_h, model::INF, model::INF};
        a.v = focus ? 2 : 0;
        a.at = std::pair{100.0, 100.0};
        apply(s, a);
    };
    // Workspace 1: five tiles, one of them wide; workspace 4: three tiles
    // and a floating one; workspace 2 holds a window too big to tile beside.
    for (int i = 0; i < 5; ++i) add(i == 2 ? 500 : 0, 0, true);
    apply(s, Step::of(Kind::Switch, 0, 4));
    for (int i = 0; i < 4; ++i) add(0, 0, true);
    apply(s, Step::of(Kind::Float));
    apply(s, Step::of(Kind::Switch, 0, 2));
    add(900, 600, true);
    add(900, 600, true);
    add(0, 0, true);
    apply(s, Step::of(Kind::Switch, 0, 1));
    drain(s.m);
    return s;
}

Outcome apply(Sim& s, const Step& st) {
    Model& m = s.m;
    Outcome out;
    m.set_now(s.clock);
    const Ws before_current = m.current;
    switch (st.kind) {
        case Kind::Add: {
            model::Limits l{st.r.x, st.r.y, st.r.w, st.r.h, (st.v & 1) != 0};
            const auto pid = static_cast<std::int32_t>(1 + st.win % 4);
            m.app_names.insert_or_assign(st.win, fmt::format("App{}", pid));
            out.ops = m.add_c_at(st.win, pid, fmt::format("App{}", pid), l, (st.v & 2) != 0, st.at);
            if (!m.windows.contains(st.win)) m.app_names.erase(st.win);
            s.next = std::max(s.next, st.win + 1);
            break;
        }
        case Kind::AddFloat: {
            const auto pid = static_cast<std::int32_t>(1 + st.win % 4);
            m.app_names.insert_or_assign(st.win, fmt::format("App{}", pid));
            out.ops = m.add_float_at(st.win, pid, st.v ? std::optional<Rect>(st.r) : std::nullopt);
            if (!m.windows.contains(st.win)) m.app_names.erase(st.win);
            s.next = std::max(s.next, st.win + 1);
            break;
        }
        case Kind::Remove:
            out.ops = m.remove(st.win);
            if (!m.windows.contains(st.win)) m.app_names.erase(st.win);
            break;
        case Kind::Quit: {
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
        case Kind::Switch: out.ops = m.switch_to(static_cast<Ws>(st.n)); break;
        case Kind::MoveTo: out.ops = m.move_to(static_cast<Ws>(st.n)); break;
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
        case Kind::Zoom: out.ops = m.toggle_zoom(st.r, st.v != 0); break;
        case Kind::Float: out.ops = m.toggle_float(); break;
        case Kind::TileFloat: out.ops = m.tile_floating(st.win); break;
        case Kind::Rotate: out.ops = m.rotate(); break;
        case Kind::Reset: out.ops = m.reset_splits(); break;
        case Kind::Cycle: out.ops = m.cycle_layout(); break;
        case Kind::EndRun: m.end_run(); break;
        case Kind::Scroll: out.ops = m.overflow_scroll(st.v != 0); break;
        case Kind::LearnMin:
        case Kind::LearnMax: {
            const bool changed = st.kind == Kind::LearnMin ? m.set_min({st.win}, st.r.w, st.r.h)
                                                           : m.set_max({st.win}, st.r.w, st.r.h);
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
        case Kind::Drag: out.ops = m.user_dragged(st.win, st.r2, st.r, st.at, st.v != 0); break;
        case Kind::ReadBack: out.ops = m.row_read_back(st.win, st.r); break;
        case Kind::Reported:
            out.ops = m.focus_reported(st.win ? std::optional<WinId>(st.win) : std::nullopt,
                                       static_cast<model::FocusCause>(st.n), static_cast<std::uint8_t>(st.v));
            break;
        case Kind::Unplug: {
            std::erase_if(s.now, [&](const Screen& x) { return x.key == st.key; });
            out.ops = m.set_screens(s.now);
            break;
        }
        case Kind::Plug: {
            if (std::any_of(s.now.begin(), s.now.end(), [&](const Screen& x) { return x.key == st.key; })) break;
            for (const Screen& p : s.pool)
                if (p.key == st.key)
                    s.now.insert(s.now.begin() + std::min<std::ptrdiff_t>(st.n, std::ssize(s.now)), p);
            out.ops = m.set_screens(s.now);
            break;
        }
        case Kind::Dock:
            for (Screen& x : s.now)
                if (x.key == st.key) x.visible = Rect{x.frame.x, x.frame.y + 25, x.frame.w, x.frame.h - 25 - st.v};
            out.ops = m.set_screens(s.now);
            break;
        case Kind::MovedOnto: out.ops = m.moved_onto(st.win, st.key, "dragged there"); break;
        case Kind::Tick:
            s.clock += static_cast<std::uint64_t>(st.v);
            m.set_now(s.clock);
            break;
        case Kind::Trial: {
            std::vector<WinId> order;
            if (const dwindle::Tree* t = m.trees.get(m.current)) order = t->wins();
            (void)m.dry_rebuild(m.current, static_cast<Placement>(st.n % 5), order, std::nullopt);
            out.refused = true;  // a trial changes nothing
            return out;
        }
    }
    if (is_key(st.kind) && out.ops.empty()) out.quiet = true;
    // Keys that name no workspace, or the one already current, do nothing.
    if ((st.kind == Kind::Switch || st.kind == Kind::MoveTo) && (st.n < 1 || st.n > 9)) out.refused = true;
    if (st.kind == Kind::Switch && st.n == before_current) out.refused = true;
    return out;
}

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

    Step st;
    static constexpr int weights[] = {
        10,  // Add
        2,   // AddFloat
        5,   // Remove
        1,   // Quit
        6,   // Switch
        4,   // MoveTo
        4,   // FocusDir
        3,   // Swap
        2,   // Flip
        2,   // Zoom
        2,   // Float
        1,   // TileFloat
        2,   // Rotate
        1,   // Reset
        2,   // Cycle
        2,   // EndRun
        2,   // Scroll
        3,   // LearnMin
        2,   // LearnMax
        5,   // Drag
        2,   // ReadBack
        4,   // Reported
        1,   // Unplug
        1,   // Plug
        1,   // Dock
        2,   // MovedOnto
        2,   // Tick
        1,   // Trial
    };
    std::discrete_distribution<int> which(std::begin(weights), std::end(weights));
    st.kind = static_cast<Kind>(which(rng));
    switch (st.kind) {
        case Kind::Add: {
            st.win = s.next;
            if (!m.tombs.empty() && chance(3))
                st.win = m.tombs[static_cast<std::size_t>(pick(0, std::ssize(m.tombs) - 1))].window;
            const double min_w = chance(3) ? real(100, 1300) : 0;
            const double min_h = chance(3) ? real(100, 900) : 0;
            double max_w = model::INF, max_h = model::INF;
            if (chance(8)) max_w = std::max(min_w, real(150, 700));
            if (chance(10)) max_h = std::max(min_h, real(150, 600));
            st.r = Rect{min_w, min_h, max_w, max_h};
            st.v = (chance(12) ? 1 : 0) | (chance(4) ? 0 : 2);
            if (!chance(10)) st.at = point_on(connected());
            break;
        }
        case Kind::AddFloat: {
            st.win = s.next;
            const auto p = point_on(connected());
            st.r = Rect{p.first - 200, p.second - 150, 400, 300};
            st.v = chance(6) ? 0 : 1;
            break;
        }
        case Kind::Remove:
        case Kind::TileFloat: st.win = any_window(); break;
        case Kind::Quit: st.n = pick(1, 4); break;
        case Kind::Switch:
        case Kind::MoveTo: st.n = chance(30) ? pick(0, 10) : pick(1, 9); break;
        case Kind::FocusDir:
        case Kind::Swap: st.n = pick(0, 3); break;
        case Kind::Zoom:
            st.r = Rect{real(-100, 2000), real(0, 800), real(50, 900), real(50, 700)};
            st.v = chance(6) ? 1 : 0;
            break;
        case Kind::Scroll: st.v = pick(0, 1); break;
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
                            st.at = std::pair{t->x + t->w / 2, t->y + t->h / 2};
                        }
                    break;
                }
                case 1: {  // onto another display
                    const auto p = point_on(connected());
                    to.x = p.first - from.w / 2;
                    to.y = p.second - from.h / 2;
                    if (chance(2)) st.at = p;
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
                    if (chance(2)) st.at = std::pair{to.x + real(0, to.w), to.y + real(0, 30)};
                    break;
            }
            st.r = to;
            if (!chance(4)) st.r2 = from;
            st.v = chance(8) ? 1 : 0;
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
                if (!chance(3)) st.r.y -= real(0, 400);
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
                st.kind = Kind::Tick;
                st.v = pick(0, 2000);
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
        case Kind::MovedOnto:
            st.win = any_window();
            st.key = connected().key;
            break;
        case Kind::Tick: st.v = chance(4) ? pick(55000, 70000) : pick(0, 3000); break;
        case Kind::Trial: st.n = pick(0, 4); break;
        default: break;
    }
    return st;
}

std::vector<Step> small_set() {
    auto add = [](WinId w, double min_w, double min_h) {
        Step a = Step::of(Kind::Add);
        a.win = w;
        a.r = Rect{min_w, min_h, model::INF, model::INF};
        a.v = 2;
        a.at = std::pair{200.0, 200.0};
        return a;
    };
    Step learn = Step::of(Kind::LearnMin, 1);
    learn.r = Rect{0, 0, 900, 500};
    Step drag = Step::of(Kind::Drag, 1);
    drag.r = Rect{40, 40, 400, 300};
    Step resize = Step::of(Kind::Drag, 2);
    resize.r = Rect{600, 8, 100, 784};
    resize.r2 = Rect{500, 8, 200, 784};
    Step unplug = Step::of(Kind::Unplug);
    unplug.key = "D";
    Step plug = Step::of(Kind::Plug);
    plug.key = "D";
    plug.n = 1;
    return {add(100, 0, 0),
            add(101, 800, 500),
            Step::of(Kind::Remove, 1),
            Step::of(Kind::Switch, 0, 2),
            Step::of(Kind::MoveTo, 0, 3),
            Step::of(Kind::FocusDir, 0, static_cast<int>(Dir::Right)),
            Step::of(Kind::Swap, 0, static_cast<int>(Dir::Left)),
            Step::of(Kind::Flip),
            Step::of(Kind::Zoom),
            Step::of(Kind::Float),
            Step::of(Kind::Rotate),
            Step::of(Kind::Cycle),
            Step::of(Kind::Scroll, 0, 0, 1),
            learn,
            drag,
            resize,
            unplug,
            plug};
}

::testing::AssertionResult placed(const Model& m) {
    auto fail = [] { return ::testing::AssertionFailure(); };
    // Every managed window in exactly one place of its own workspace.
    std::map<WinId, int> places;
    std::set<dwindle::NodeId> ids;
    for (const auto& [ws, t] : m.trees) {
        for (const dwindle::Leaf& leaf : t.leaves()) {
            if (!ids.insert(leaf.id).second) return fail() << "node " << leaf.id << " twice (workspace " << int(ws) << ")";
            if (!leaf.win) continue;
            const model::Win* w = m.windows.get(*leaf.win);
            if (!w) return fail() << "tree of workspace " << int(ws) << " holds unmanaged window " << *leaf.win;
            if (w->ws != ws || w->floating)
                return fail() << "window " << *leaf.win << " of workspace " << int(w->ws)
                              << (w->floating ? " (floating)" : "") << " is tiled on " << int(ws);
            ++places[*leaf.win];
        }
        std::vector<dwindle::NodeId> splits;
        model::split_ids::walk(t, splits);
        for (dwindle::NodeId id : splits)
            if (!ids.insert(id).second) return fail() << "split " << id << " twice (workspace " << int(ws) << ")";
        // The tree solves in its area: a tile per leaf, finite, inside the
        // area whenever the minimum sizes fit it.
        std::vector<std::pair<dwindle::Leaf, Rect>> solved;
        const Rect area = m.area_of(ws);
        fit::solve_into(t, m.mins_for(ws), m.maxs(), area, solved, 2 * m.gaps_in);
        if (solved.size() != t.leaves().size()) return fail() << "workspace " << int(ws) << " solves short";
        const bool fits = m.fits_ws(ws);
        for (const auto& [leaf, r] : solved) {
            if (!finite(r)) return fail() << "workspace " << int(ws) << " solves to " << text::debug(r);
            if (fits && !inside(r, area))
                return fail() << "workspace " << int(ws) << " tile " << text::debug(r) << " leaves its area "
                              << text::debug(area);
        }
    }
    for (const auto& [ws, row] : m.rows) {
        if (row.empty()) return fail() << "empty row kept for workspace " << int(ws);
        for (WinId id : row) {
            const model::Win* w = m.windows.get(id);
            if (!w) return fail() << "row of workspace " << int(ws) << " holds unmanaged window " << id;
            if (w->ws != ws || w->floating)
                return fail() << "window " << id << " of workspace " << int(w->ws) << " is in the row of " << int(ws);
            ++places[id];
        }
    }
    for (Ws ws : m.rows_shown)
        if (!m.rows.contains(ws)) return fail() << "workspace " << int(ws) << " marked row shown without a row";
    for (const auto& [id, w] : m.windows) {
        const int n = places[id] + (w.floating ? 1 : 0);
        if (n != 1) return fail() << "window " << id << " is in " << n << " places";
        if (w.ws < 1 || w.ws > 9) return fail() << "window " << id << " on workspace " << int(w.ws);
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult sound(const Model& m) {
    auto fail = [] { return ::testing::AssertionFailure(); };
    if (auto r = placed(m); !r) return r;
    for (const auto& [id, w] : m.windows)
        if (!(w.max_w >= w.min_w && w.max_h >= w.min_h))
            return fail() << "window " << id << " maximum below its minimum";

    // Displays: connected, one workspace each, none twice, the current one
    // and the focused display among them.
    std::set<Ws> shown;
    for (const auto& entry : m.shown) {
        const std::string& key = entry.first;
        const Ws ws = entry.second;
        if (std::none_of(m.screens.begin(), m.screens.end(), [&](const Screen& s) { return s.key == key; }))
            return fail() << "display " << key << " is gone yet shows " << int(ws);
        if (ws < 1 || ws > 9) return fail() << "display " << key << " shows " << int(ws);
        if (!shown.insert(ws).second) return fail() << "workspace " << int(ws) << " shown twice";
    }
    if (!m.screens.empty()) {
        if (!shown.contains(m.current)) return fail() << "current workspace " << int(m.current) << " not shown";
        if (!m.shown.contains(m.focused_screen)) return fail() << "focused display " << m.focused_screen << " shows nothing";
        if (m.screen_workspaces.empty() && m.shown.size() != std::min<std::size_t>(m.screens.size(), 9))
            return fail() << "a display shows nothing although a workspace is free";
    }
    // Every shown workspace fits at its windows' minimum sizes, unless one of
    // its tiles is too big for the area on its own: such a window stays
    // clamped on screen, as nothing else can make room for it.
    for (Ws ws : shown) {
        if (m.fits_ws(ws)) continue;
        const Rect area = m.area_of(ws);
        const auto mins = m.mins_for(ws);
        bool alone_too_big = false;
        if (const dwindle::Tree* t = m.trees.get(ws))
            for (WinId w : t->wins())
                if (auto it = mins.find(w); it != mins.end())
                    alone_too_big = alone_too_big || it->second.first > area.w + 0.01 || it->second.second > area.h + 0.01;
        if (!alone_too_big) return fail() << "shown workspace " << int(ws) << " does not fit";
    }

    // Bookkeeping names managed windows only.
    if (m.focused && !m.windows.contains(*m.focused)) return fail() << "focus on unmanaged " << *m.focused;
    for (const auto& [ws, w] : m.zoomed) {
        const model::Win* z = m.windows.get(w);
        if (!z || z->ws != ws) return fail() << "full-screen record of window " << w << " on workspace " << int(ws);
    }
    auto managed = [&](const auto& set, std::string_view what) -> ::testing::AssertionResult {
        for (const auto& e : set) {
            WinId w;
            if constexpr (requires { e.first; }) {
                w = e.first;
            } else {
                w = e;
            }
            if (!m.windows.contains(w)) return ::testing::AssertionFailure() << what << " keeps gone window " << w;
        }
        return ::testing::AssertionSuccess();
    };
    for (auto r : {managed(m.flowed_new, "flowed_new"), managed(m.zoom_back, "zoom_back"),
                   managed(m.memos, "memos"), managed(m.hand_tiled, "hand_tiled"), managed(m.refusals, "refusals"),
                   managed(m.min_grew, "min_grew"), managed(m.refusing, "refusing"),
                   managed(m.row_retry, "row_retry"), managed(m.put_backs, "put_backs"),
                   managed(m.last_resort, "last_resort"), managed(m.displaced, "displaced")})
        if (!r) return r;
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
