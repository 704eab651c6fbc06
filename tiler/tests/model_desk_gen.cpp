// The desks the steps play on, and a step played on one: the model's command
// with the outcome it has to answer for.
#include "model_gen.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace gen {

namespace {

using model::Placement;
using model::SettleMode;

// A laptop panel, a Dell at its right, an LG further right and an Eizo at its
// left: plugging them in any order moves the main display and the sort.
std::vector<Screen> pool() {
    // desk() connects a prefix of this list and leaves the rest to be plugged in, so the order
    // matters. The frames touch without gaps: 0 + 1440 is the Dell's left edge, 1440 + 1920 the
    // LG's, and the Eizo ends at -1280 + 1280 = 0.
    return {display("B", "Built-in Retina Display", {0, 0, 1440, 900}, true),
            display("D", "DELL U2720Q", {1440, 0, 1920, 1080}), display("G", "LG HDR 4K", {3360, 0, 2560, 1440}),
            display("E", "EIZO EV2785", {-1280, 0, 1280, 800})};
}

// The kinds that apply() marks quiet when they give no ops; step_ok then demands that trees,
// windows, rows and zoom stayed as they were. A kind left to the default is not held to that.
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

// A tile of the window's workspace taken out for one of the lower
// operations; none for a floating or unknown window.
std::optional<Ws> taken_out(Model& m, WinId w) {
    // The caller gets the workspace the tile came from and must place the window again or send it
    // up, since the window is in no tree once take_out has run.
    const model::Win* win = m.windows.get(w);
    if (!win || win->floating) return std::nullopt;
    const Ws from = win->ws;
    m.take_out(from, w);
    return from;
}

}  // namespace

// The visible area loses 25 at the top: a frame of 1440 x 900 at 0, 0 leaves 1440 x 875 at 0, 25.
// Dock and Resize in apply() rebuild it with the same 25.
Screen display(std::string key, std::string name, Rect frame, bool builtin) {
    return Screen{std::move(key), std::move(name), frame, Rect{frame.x, frame.y + 25, frame.w, frame.h - 25},
                  builtin};
}

// ---- desks ------------------------------------------------------------------

Sim desk_of(std::vector<Screen> screens, std::vector<Screen> more) {
    Sim s;
    s.now = std::move(screens);
    // The pool holds the connected displays too, so that one unplugged later can be found by its
    // key and plugged in again.
    s.pool = s.now;
    s.pool.insert(s.pool.end(), more.begin(), more.end());
    s.m = Model::with_screens(s.now);
    return s;
}

// At most three displays are connected, so the Eizo at least is left for a Plug step. A binding of
// 0 leaves the setting out.
Sim desk(int displays, int binding) {
    std::vector<Screen> all = pool();
    const auto n = static_cast<std::ptrdiff_t>(std::clamp(displays, 1, 3));
    Sim s = desk_of({all.begin(), all.begin() + n}, {all.begin() + n, all.end()});
    // The setting is read at start; display changes bind again.
    switch (binding) {
        case 1: s.m.screen_workspaces = {{"dell", {2, 5}}, {"lg", {3, 6}}}; break;
        // Workspace 1 stands in two entries here, and the Eizo is named before it is connected:
        // its entry has a display to match only after a Plug.
        case 2: s.m.screen_workspaces = {{"retina", {1, 4}}, {"eizo", {7}}, {"dell", {1}}}; break;
        default: break;
    }
    if (binding) {
        // with_screens ran before the setting was there, so the binding has to be asked for.
        // Draining then keeps its lines out of the first step's log.
        s.m.bind_screens();
        drain(s.m);
    }
    return s;
}

// Windows are opened through apply(), not play(), so the steps that build the desk are not checked
// one by one.
Sim populated(int displays, int binding) {
    Sim s = desk(displays, binding);
    auto add = [&](double min_w, double min_h) {
        // apply() raises s.next past each window it opens, which gives the next call a new id. The
        // ids share four apps: window 5 gets 1 + 5 % 4 = 2.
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
    // On the laptop panel two of these cannot share the area: side by side they need 1800 of 1440,
    // stacked 1200 of 875.
    add(900, 600);
    add(900, 600);
    add(0, 0);
    apply(s, show(1));
    drain(s.m);
    return s;
}

// ---- playing ----------------------------------------------------------------

Outcome apply(Sim& s, const Step& st) {
    // Each case turns the step into model calls and collects their ops. What st.n and st.v mean
    // depends on the kind: a workspace, a direction, a process, a mode or a length of time. Most
    // cases break to the marks at the end; those that settle their own outcome return early.
    Model& m = s.m;
    Outcome out;
    m.set_now(s.clock);
    // Kept from before the step, because after a Show the current workspace may already be the one
    // asked for.
    const Ws before_current = m.current;
    const auto ws_of = [](int n) { return static_cast<Ws>(n); };
    switch (st.kind) {
        case Kind::Open:
        case Kind::OpenFloating: {
            // Without a pid the window is a process of its own, without an app name: window 12
            // gets pid 12. With pid 3 it gets pid 3 and "App3", the name Quit builds from the same
            // number.
            const auto pid = static_cast<std::int32_t>(st.pid ? st.pid : static_cast<int>(st.win));
            const std::string app = st.pid ? fmt::format("App{}", st.pid) : std::string();
            // Named before the model hears of it, as the engine does.
            if (!app.empty()) m.app_names.insert_or_assign(st.win, app);
            if (st.kind == Kind::Open) {
                out.ops = m.add_c_at(st.win, pid, app, st.limits, st.focus, st.where);
            } else {
                out.ops = m.add_float_at(st.win, pid, st.r);
            }
            // If the model did not take the window, its name goes again, so that app_names keeps
            // no entry for it.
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
            // The ids are collected first, since remove() changes the map this loop walks.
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
            // toggle_split answers with either the flip or something else, and anything else
            // counts as a refusal. Returning here skips the quiet mark: a refused flip has to meet
            // the stricter check that nothing but texts changed.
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
            // A limit that was known already changes nothing, so the workspace is not settled
            // again.
            if (!changed) break;
            // The engine's learn re-solve: the window is placed again while its
            // workspace does not fit, then the workspace settles. The engine
            // re-solves the current workspace; here every shown one is, and a
            // hidden one waits until it is shown.
            const model::Win* win = m.windows.get(st.win);
            if (!win || !m.showing(win->ws)) break;
            const Ws ws = win->ws;
            if (const dwindle::Tree* t = m.trees.get(ws); t && !m.fits_ws(ws)) {
                // take_out and place change the tree t points to. The copy gives the list of tiles
                // and is what goes back if the window finds no place.
                const dwindle::Tree copy = *t;
                const auto wins = copy.wins();
                // A window alone in its tree has no neighbour to take room from, and a floating
                // one is not in the tree: both go straight to settling.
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
            // Each axis is lowered by itself: a minimum of 500 x 400 and a step of 600 x 300 give
            // 500 x 300.
            win->min_w = std::fmin(win->min_w, size.w);
            win->min_h = std::fmin(win->min_h, size.h);
            out.ops = m.settle_with(win->ws, std::nullopt, static_cast<SettleMode>(st.n));
            break;
        }
        case Kind::Drag: out.ops = m.user_dragged(st.win, st.r2, st.r.value_or(Rect{}), st.where, st.flag); break;
        case Kind::ReadBack: out.ops = m.row_read_back(st.win, st.r.value_or(Rect{})); break;
        case Kind::Reported:
            // In a step, window 0 stands for no window; the model wants an empty optional for
            // that.
            out.ops = m.focus_reported(st.win ? std::optional<WinId>(st.win) : std::nullopt,
                                       static_cast<model::FocusCause>(st.n), static_cast<std::uint8_t>(st.v));
            break;
        case Kind::Focused: out.ops = m.os_focused(st.win ? std::optional<WinId>(st.win) : std::nullopt); break;
        case Kind::Unplug: {
            // The platform never reports no display at all.
            const bool connected = std::any_of(s.now.begin(), s.now.end(), [&](const Screen& x) { return x.key == st.key; });
            if (!connected || s.now.size() < 2) break;
            std::erase_if(s.now, [&](const Screen& x) { return x.key == st.key; });
            // The model gets the whole list of connected displays, not the change, so s.now must
            // be up to date before the call.
            out.ops = m.set_screens(s.now);
            break;
        }
        case Kind::Plug: {
            if (std::any_of(s.now.begin(), s.now.end(), [&](const Screen& x) { return x.key == st.key; })) break;
            // st.n is the place in the list, held within its bounds: with two displays connected,
            // 7 appends at index 2. This lets a step vary the order in which displays are
            // reported.
            for (const Screen& p : s.pool)
                if (p.key == st.key)
                    s.now.insert(s.now.begin() + std::clamp<std::ptrdiff_t>(st.n, 0, std::ssize(s.now)), p);
            out.ops = m.set_screens(s.now);
            break;
        }
        case Kind::Dock:
            // st.v is the height taken at the bottom: 80 on the Dell leaves 1080 - 25 - 80 = 975.
            // Only s.now changes, so a display unplugged and plugged in again returns with the
            // pool's full visible area.
            for (Screen& x : s.now)
                if (x.key == st.key) x.visible = Rect{x.frame.x, x.frame.y + 25, x.frame.w, x.frame.h - 25 - st.v};
            out.ops = m.set_screens(s.now);
            break;
        case Kind::Resize: {
            const Rect size = st.r.value_or(Rect{});
            // The origin stays and the neighbours do not move. The visible area is built anew,
            // which drops the height an earlier Dock step took.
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
            // s.now itself stays whole, as the display is back when the step ends. Both changes
            // count as one step, and the ops are joined in order because step_ok judges a window
            // by its last op.
            std::vector<Screen> less = s.now;
            less.erase(less.begin() + (at - s.now.begin()));
            out.ops = m.set_screens(less);
            auto back = m.set_screens(s.now);
            out.ops.insert(out.ops.end(), back.begin(), back.end());
            break;
        }
        case Kind::FoundOn: out.ops = m.moved_onto(st.win, st.key, "dragged there"); break;
        case Kind::Wait:
            // A negative wait counts as none; cast to unsigned it would wrap. The model's time is
            // set again because the call at the top used the old clock.
            s.clock += static_cast<std::uint64_t>(std::max(st.n, 0));
            m.set_now(s.clock);
            break;
        case Kind::Trial: {
            std::vector<WinId> order;
            if (const dwindle::Tree* t = m.trees.get(m.current)) order = t->wins();
            (void)m.dry_rebuild(m.current, static_cast<Placement>(st.n % 5), order, std::nullopt);
            // Marked as refused so that step_ok compares the whole model, texts aside, with the
            // one before the trial.
            out.refused = true;  // a trial changes nothing
            return out;
        }
        case Kind::Settle: out.ops = m.settle_with(ws_of(st.n), std::nullopt, static_cast<SettleMode>(st.v)); break;
        case Kind::Tidy: out.ops = m.tidy_ws(ws_of(st.n)); break;
        case Kind::ShowOn: out.ops = m.show_on(st.key, ws_of(st.n), true); break;
        case Kind::FocusDisplay: m.focus_screen(st.key); break;
        case Kind::GoesUp:
            // The tile must be out of its tree before send_up gets it. For a floating or unknown
            // window the step does nothing.
            if (const auto from = taken_out(m, st.win)) out.ops = m.send_up(st.win, *from, false);
            break;
        case Kind::ToEdge:
            // If the edge has no room, the window is sent up instead, so it is not left without a
            // place. IntoRow falls back the same way.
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
            // show_overflow takes no workspace, hence the focus change before it. With rows on
            // several displays, the last one the loop meets keeps the focus.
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
    // Compared with the workspace from before the step: m.current would equal st.n after every
    // Show that worked.
    if (st.kind == Kind::Show && st.n == before_current) out.refused = true;
    return out;
}

::testing::AssertionResult play(Sim& s, const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // A full copy for each step, because step_ok compares the model before and after field by
        // field.
        const Model before = s.m;
        const Outcome out = apply(s, steps[i]);
        if (auto ok = step_ok(before, s.m, out); !ok)
            return ::testing::AssertionFailure() << "step " << i << ", " << steps[i].text() << ": " << ok.message();
        // Only after the check, and after every step, so that the next step starts with empty
        // texts, moves and probes.
        drain(s.m);
    }
    return ::testing::AssertionSuccess();
}

// Plays steps on a model made by hand. The pool holds only that model's displays, so a Plug step
// can bring back one of them but no new one.
Model built(Model start, const std::vector<Step>& steps) {
    Sim s;
    s.now = start.screens;
    s.pool = start.screens;
    // apply() sets the model's time from s.clock first of all; starting from anything else would
    // make the time jump at the first step.
    s.clock = start.now;
    // New windows must not reuse an id the model holds: with windows 11 and 41, next is at least
    // 42. This has to run before start is moved from.
    for (const auto& [id, w] : start.windows) s.next = std::max(s.next, id + 1);
    s.m = std::move(start);
    // EXPECT and not ASSERT, which returns without a value and so does not compile in a function
    // that returns a model.
    EXPECT_TRUE(play(s, steps));
    // s.m is a member, not a local variable, so without the move the return would copy it.
    return std::move(s.m);
}

}  // namespace gen
