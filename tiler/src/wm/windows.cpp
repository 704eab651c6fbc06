#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "intent.hpp"
#include "sys/proc.hpp"
#include "wm/late.hpp"
#include "wm/wm.hpp"

namespace wm {
namespace {

constexpr Duration SPACE_CHANGE_RECENT = std::chrono::seconds(10);
// A timed-out focus request explains a report this long after its application
// answers again; later, the application or the user moved the focus.
constexpr Duration LATE_ANSWER_AGE = std::chrono::seconds(5);
// A focus request's echo comes within this of its sending, a busy
// application's included; one that never comes (the application refused,
// or discovery looked only after the focus had moved on again) must not keep
// a user's later focus of the window for an echo.
constexpr Duration FOCUS_ECHO_WITHIN = std::chrono::seconds(5);

std::string side(double v) { return std::isfinite(v) ? fmt::format("{:.0f}", v) : std::string("-"); }

}  // namespace

std::atomic<Pid> FRONT_PID{0};
std::atomic<std::uint64_t> APP_ACTIVATIONS{0};
SpaceChange SPACE_CHANGED_AT;

void Wm::forget_window(WinId w, Forget why) {
    // What the window's next appearance learns afresh.
    appeared_at.erase(w);
    never.erase(w);
    adopt_logged.erase(w);
    transient.erase(w);
    stays_smaller.erase(w);
    parked_since.erase(w);
    park_landed.erase(w);
    radii.erase(w);
    radius_logged.erase(w);
    if (why == Forget::Unseen) return;
    ax.erase(w);
    pids.erase(w);
    tile_targets.erase(w);
    bundle_keys.erase(w);
    own_mins.erase(w);
    tile_frames.erase(w);
    pending_frames.erase(w);
    notices_held.erase(w);
    border_writes.erase(w);
    frame_changed_at.erase(w);
    dragged_at.erase(w);
    seen.erase(w);
    probing.erase(w);
    focus_unanswered.erase(w);
    std::erase_if(focus_asked, [&](const FocusAsked& f) { return f.win == w; });
    // Its own writes still explain the frames it reports when it comes back.
    if (why == Forget::FullScreen) return;
    left_as_is.erase(w);
    titles.erase(w);
    model.app_names.erase(w);
    {
        Latest l = latest();
        l.map.erase(w);
    }
    forget_own_writes(w);
}

bool Wm::frozen() const { return freeze.first.has_value() || model.frozen.has_value(); }

bool Wm::settling() const { return frozen() || (settle_until && *settle_until > mac::clock::now()); }

void Wm::window_appeared(const Cmd::WindowAppeared& c) {
    const WinId w = c.win;
    if (model.unseen.contains(w)) {
        model.unseen.erase(w);
        model.log.push_back(fmt::format("window {} seen again (it was unseen while frozen): nothing moved", w));
        ax.insert_or_assign(w, c.ax);
        pids.insert_or_assign(w, c.pid);
        log(fmt::format("window {} ({}) seen again after going unseen while frozen: kept in its slot", w, name(w)));
        return;
    }
    if (model.windows.contains(w) || never.contains(w)) return;
    if (!c.float_reason && !c.standard) {
        log(fmt::format("window {} (pid {}): not a standard window and not a dialog / panel; never tracked", w, c.pid));
        never.insert(w);
        return;
    }
    const std::optional<std::string> exe = sys::exe_name(c.pid);
    const std::string app = exe.value_or(fmt::format("pid {}", c.pid));
    if (c.full_screen) {
        log(fmt::format("skip window {} ({}): full screen", w, app));
        return;
    }
    const Instant now = mac::clock::now();
    bool space_changed = false;
    {
        std::lock_guard lk(SPACE_CHANGED_AT.m);
        space_changed = SPACE_CHANGED_AT.at && now - *SPACE_CHANGED_AT.at < SPACE_CHANGE_RECENT;
    }
    const bool has_parked = parked.contains(w);
    std::optional<std::pair<double, double>> point;
    if (!has_parked) point = std::pair{c.frame.centre().x, c.frame.centre().y};
    // After start-up a new window belongs where the user is working, unless
    // macOS just moved the user or the displays are still settling.
    const std::optional<std::pair<double, double>> kept =
        space_changed || !started || settling() ? point : std::nullopt;

    pid_names.insert_or_assign(c.pid, app);
    if (exe) exes.insert_or_assign(c.pid, *exe);
    titles.insert_or_assign(w, c.title);
    model.app_names.insert_or_assign(w, app);
    ax.insert_or_assign(w, c.ax);
    pids.insert_or_assign(w, c.pid);
    const std::string bundle = sys::bundle_key(c.pid).value_or("");
    // Whole points, as learned minimums are; a side no window can have says nothing.
    const auto own = [](double v) { return v > 0 && v <= minsize::MAX_LEARNED ? std::round(v) : 0.0; };
    if (c.ax_min && (own(c.ax_min->first) > 0 || own(c.ax_min->second) > 0))
        own_mins.insert_or_assign(w, std::pair{own(c.ax_min->first), own(c.ax_min->second)});
    else
        own_mins.erase(w);

    // Where it opened is what a park must hide, and where a float comes back
    // to, if it is parked before a full pass sees it.
    seen.insert_or_assign(w, border::Seen{c.frame, true});

    std::optional<std::string> reason = c.float_reason;
    const bool by_payload = reason.has_value();
    if (!reason) reason = float_apps.rule(bundle);
    if (reason) {
        model.add_float_at(w, c.pid, has_parked ? std::nullopt : std::optional<Rect>(c.frame));
        set_radius(w, bundle, c.style);
        const model::Win* win = model.windows.get(w);
        const model::Ws ws = win ? win->ws : model.current;
        if (by_payload) {
            transient.insert(w);
            log(fmt::format("float window {} pid {} {} ({}) on workspace {}: not tiled; parked and unparked with its "
                            "workspace",
                            w, c.pid, app, *reason, ws));
        } else {
            bundle_keys.insert_or_assign(w, bundle);
            log(fmt::format("float window {} pid {} {} ({}) on workspace {}: opens where macOS put it, not tiled "
                            "(alt-shift-space tiles it); parked and unparked with its workspace",
                            w, c.pid, app, *reason, ws));
        }
        if (has_parked) {
            log(fmt::format("window {} ({}): leftover parked window reappeared; restoring it", w, app));
            run({Op::Unpark(w)});
        }
        run(late_restore(model, late_restore_at, late_restored, loaded, titles, window_list, w, c.pid, now));
        return;
    }

    const Screen* screen = layout::holding(model.screens, c.frame, &Screen::frame);
    if (!screen)
        for (const Screen& s : model.screens)
            if (s.key == model.focused_screen) screen = &s;
    if (!screen && !model.screens.empty()) screen = &model.screens.front();
    const std::string skey = screen ? minsize::screen_key(screen->name, screen->frame.w, screen->frame.h)
                                    : std::string(minsize::UNKNOWN_SCREEN);
    if (c.ax_min && (c.ax_min->first > 0 || c.ax_min->second > 0) &&
        min_sizes.learn(bundle, skey, wm::today(), c.ax_min->first, c.ax_min->second)) {
        log(fmt::format("{}: AXMinimumSize {:.0f}x{:.0f}", bundle, c.ax_min->first, c.ax_min->second));
        save_store();
    }
    model::Limits limits;
    if (c.fixed) {
        limits.min_w = limits.max_w = std::round(c.frame.w);
        limits.min_h = limits.max_h = std::round(c.frame.h);
        limits.fixed = true;
    } else {
        std::tie(limits.min_w, limits.min_h) = min_sizes.get(bundle, skey);
        if (const auto own = own_mins.find(w); own != own_mins.end()) {
            limits.min_w = std::fmax(limits.min_w, own->second.first);
            limits.min_h = std::fmax(limits.min_h, own->second.second);
        }
        std::tie(limits.max_w, limits.max_h) = min_sizes.get_max(bundle);
    }
    std::string where = fmt::format("workspace {}", model.current);
    if (kept)
        for (const Screen& s : model.screens)
            if (s.frame.contains(kept->first, kept->second)) {
                where = fmt::format("the workspace shown on {} (where it is)", s.name);
                break;
            }
    log(fmt::format("tile window {} pid {} {} ({}, min {:.0f}x{:.0f}, max {}x{}{}) on {}", w, c.pid, name(w), bundle,
                    limits.min_w, limits.min_h, side(limits.max_w), side(limits.max_h),
                    limits.fixed ? ", fixed: AXSize not settable" : "", where));
    set_radius(w, bundle, c.style);
    bundle_keys.insert_or_assign(w, bundle);
    appeared_at.insert_or_assign(w, now);
    resolve_passes = 0;
    perf_begin("new_window", now);
    std::vector<Op> ops = model.add_c_at(w, c.pid, bundle, limits, c.focused, kept);
    std::vector<Op> late =
        late_restore(model, late_restore_at, late_restored, loaded, titles, window_list, w, c.pid, now);
    ops.insert(ops.end(), late.begin(), late.end());
    perf_model();
    run(std::move(ops));
    perf_commit();
}

void Wm::now_tileable(const Cmd::NowTileable& c) {
    if (!transient.erase(c.win)) return;
    const model::Win* win = model.windows.get(c.win);
    if (!win || !win->floating) return;
    log(fmt::format("window {} ({}) is no longer a dialog / transient window: tiling it", c.win, name(c.win)));
    resolve_passes = 0;
    perf_begin("new_window", mac::clock::now());
    std::vector<Op> ops = model.tile_floating(c.win);
    perf_model();
    run(std::move(ops));
    perf_commit();
}

void Wm::window_gone(const Cmd::WindowGone& c) {
    const WinId w = c.win;
    const model::Win* win = model.windows.get(w);
    if (win && model.frozen) {
        // Its element, title and name stay: it may only be unseen and come back.
        forget_window(w, Forget::Unseen);
        model.remove(w);
        log(fmt::format("window {} ({}) unseen while frozen: kept in its slot", w, name(w)));
        return;
    }
    if (!win) {
        // Out of the layout already (full screen): its entries go all the same.
        forget_window(w, Forget::Gone);
        return;
    }
    log(fmt::format("window {} ({}) gone", w, name(w)));
    perf_begin("window_closed_retile", mac::clock::now());
    intent::CloseCtx ctx;
    ctx.model_focus = model.focused == w;
    ctx.closed = w;
    ctx.os_last = os_last;
    ctx.os_now = os_now;
    if (os_lost_at) ctx.lost_ago = mac::clock::now() - *os_lost_at;
    ctx.away = AWAY_FROM_SPACE.load(std::memory_order_acquire);
    ctx.paused = PAUSED.load(std::memory_order_acquire);
    if (const auto p = pids.find(w); p != pids.end()) {
        ctx.pid = p->second;
        ctx.app_running = sys::exe_path(p->second).has_value();
    }
    if (const Pid front = FRONT_PID.load(std::memory_order_acquire); front > 0) ctx.front_pid = front;
    std::vector<Op> ops;
    if (!intent::focus_after_close(ctx)) {
        if (ctx.model_focus)
            log(fmt::format("focus after close: window {} closed; focus not moved ({})", w, intent::debug(ctx)));
        ops = model.remove(w);
    } else {
        const model::Ws ws = win->ws;
        std::optional<Rect> tile = model.tile_of(w);
        if (!tile)
            if (auto s = seen.find(w); s != seen.end()) tile = s->second.frame;
        ops = model.remove(w);
        if (tile) {
            const model::Frames frames = model.frames_of(ws);
            const layout::Point mid = tile->centre();
            std::optional<WinId> next;
            for (const auto& f : frames)
                if (f.second.contains(mid)) {
                    next = f.first;
                    break;
                }
            if (!next && !frames.empty()) next = frames.front().first;
            if (next) {
                model.set_focus(*next);
                if (model.focused == next) {
                    log(fmt::format("focus after close: window {} ({}) took the space of window {}", *next,
                                    name(*next), w));
                    ops.push_back(Op::Focus(*next));
                }
            }
        }
    }
    perf_model();
    forget_window(w);
    resolve_passes = 0;
    run(std::move(ops));
    perf_commit();
}

void Wm::focus_followed(const Cmd::FocusFollowed& c) {
    const Instant now = mac::clock::now();
    // Discovery names the focused window again after a gesture of the user's.
    const bool restated = c.win && c.win == os_now;
    if (!c.win) {
        if (os_now) os_lost_at = now;
        os_now.reset();
    } else {
        os_last = c.win;
        os_lost_at.reset();
        os_now = c.win;
    }
    for (FocusAsked& f : focus_asked)
        if (f.win != c.win) f.armed = true;
    // A report of the application ends what it owed up to it: either it is
    // the late answer itself, and the requests sent after it are still owed,
    // or the application has moved on.
    bool late = false;
    std::optional<Instant> late_asked;
    if (c.win) {
        const auto u = focus_unanswered.find(*c.win);
        const std::optional<std::uint64_t> upto =
            u != focus_unanswered.end() ? std::optional(u->second.order) : std::nullopt;
        if (upto) late = !u->second.answered || now - *u->second.answered <= LATE_ANSWER_AGE;
        if (late) late_asked = u->second.asked;
        focus_unanswered.erase(*c.win);
        if (auto p = pids.find(*c.win); p != pids.end()) clear_focus_unanswered(p->second, upto);
    }
    // The program's own focus request carried out, however late; an
    // application switch of the user's while it was on its way is the user's
    // all the same.
    const std::optional<Instant> asked_at = c.win ? focus_echo(*c.win, now) : std::nullopt;
    const bool asked = asked_at.has_value();
    // The user's last gesture, while it has served no report, when it
    // brought this window's application forward: however late a busy or
    // hung application reports, the gesture is what brought it. A request
    // the program sent after it is newer than the user's choice.
    const intent::Tracker tracked = intent::TRACKER.copy();
    std::optional<std::pair<intent::Gesture, Instant>> fresh = tracked.gesture;
    const auto app = c.win ? pids.find(*c.win) : pids.end();
    const auto since = [&](const std::optional<Instant>& at) { return at && *at >= fresh->second; };
    if (fresh && (fresh->second == gesture_seen || app == pids.end() ||
                  !tracked.brought(app->second, now, asked || late) || since(asked_at) || since(late_asked)))
        fresh.reset();
    const bool echo = (asked || late) && !fresh;
    const model::Win* win = c.win ? model.windows.get(*c.win) : nullptr;
    const bool hidden = win && !win->floating && !model.showing(win->ws);
    // A gesture counts for one report: the one that shows where the user
    // went. The shown window named again shows nothing yet: the application
    // the user chose may still be on its way to the front.
    if (fresh && c.win && (hidden || !restated)) gesture_seen = fresh->second;
    focus_back_at_resume.reset();
    if (!echo && follow_at_resume && follow_at_resume->first != c.win) follow_at_resume.reset();
    // A late answer is judged at once whatever keeps tiling from acting on it:
    // the user keeps the focus where they left it. So is a gesture of the
    // user's to a hidden window: followed once tiling resumes.
    const bool paused = PAUSED.load(std::memory_order_acquire);
    if ((paused && !echo && !hidden) || AWAY_FROM_SPACE.load(std::memory_order_acquire)) {
        model.set_focus(c.win);
        return;
    }
    if (!hidden) {
        std::vector<Op> ops = echo ? model.own_focus_echo(*c.win) : model.os_focused(c.win);
        if (ops.empty()) return;
        perf_begin("focus", now);
        perf_model();
        run_focus(std::move(ops));
        perf_commit();
        return;
    }
    intent::GateCtx ctx;
    ctx.last_follow = last_follow;
    const auto landed = [&](WinId w) {
        const auto l = park_landed.find(w);
        return l != park_landed.end() ? std::optional(l->second) : std::nullopt;
    };
    if (const auto p = parked_since.find(*c.win); p != parked_since.end()) ctx.parked_at = p->second;
    ctx.park_landed = landed(*c.win);
    ctx.front_parked_at = own_park_at;
    if (own_park_at) ctx.front_park_landed = landed(own_park_win);
    if (fresh) {
        ctx.gesture_kind = fresh->first;
        ctx.gesture_at = fresh->second;
    }
    ctx.refocused = park_focus_seen;
    ctx.late_answer = echo;
    const intent::Verdict verdict = intent::gate(ctx, now);
    // The model takes the verdict as its cause and value.
    model::FocusCause cause = model::FocusCause::Unexplained;
    std::uint8_t value = 0;
    if (const auto* u = std::get_if<intent::Verdict::User>(&verdict.v)) {
        cause = model::FocusCause::Gesture;
        value = static_cast<std::uint8_t>(u->gesture);
    } else if (std::holds_alternative<intent::Verdict::Ignore>(verdict.v) ||
               std::holds_alternative<intent::Verdict::LateAnswer>(verdict.v)) {
        cause = model::FocusCause::OwnMove;
    } else if (const auto* a = std::get_if<intent::Verdict::AfterPark>(&verdict.v)) {
        cause = model::FocusCause::AfterPark;
        value = a->refocus ? 1 : 0;
    }
    if (paused && !echo) {
        if (const auto* u = std::get_if<intent::Verdict::User>(&verdict.v))
            follow_at_resume.emplace(*c.win, static_cast<model::Gesture>(u->gesture));
        model.set_focus(c.win);
        return;
    }
    const model::Ws current_before = model.current;
    const model::Ws ws_before = win->ws;
    perf_begin("follow_focus", now);
    // While tiling is paused no workspace is shown or left: a late answer
    // only has its focus given back.
    // The answer to a request of the program's is not a window that flowed
    // on arrival taking its own focus, however long ago it flowed.
    if (std::holds_alternative<intent::Verdict::LateAnswer>(verdict.v)) model.flowed_new.erase(*c.win);
    std::vector<Op> ops = paused ? std::vector<Op>{} : model.focus_reported(c.win, cause, value);
    // The once is spent on a tile focused again: a report that found the
    // shown workspace without one leaves it to the next, which may find a
    // window opened there meanwhile.
    if (cause == model::FocusCause::AfterPark && value == 1 &&
        std::any_of(ops.begin(), ops.end(), [](const Op& op) { return op.kind == Op::Kind::Focus; }))
        park_focus_seen = true;
    const model::Win* after = model.windows.get(*c.win);
    if (model.current != current_before || !after || after->ws != ws_before) last_follow = now;
    // The application came forward over the shown workspace: its focus goes back.
    const model::Win* kept = model.focused ? model.windows.get(*model.focused) : nullptr;
    if (std::holds_alternative<intent::Verdict::LateAnswer>(verdict.v) && model.current == current_before && kept &&
        *model.focused != *c.win && model.showing(kept->ws)) {
        model.log.push_back(fmt::format("follow focus: window {} ({}) came forward late, answering a focus request "
                                        "{}; focus given back to window {} ({})",
                                        *c.win, name(*c.win), late ? "that had timed out" : "sent before",
                                        *model.focused, name(*model.focused)));
        ops.push_back(Op::Focus(*model.focused));
    }
    perf_model();
    run_focus(std::move(ops));
    perf_commit();
}

void Wm::run_focus(std::vector<Op> ops) {
    if (!PAUSED.load(std::memory_order_acquire)) {
        run(std::move(ops));
        return;
    }
    for (const Op& op : ops)
        if (op.kind == Op::Kind::Focus) focus_back_at_resume = op.win;
}

void Wm::focus_unanswered_arm(const Cmd::FocusUnanswered& c) {
    if (!pids.contains(c.win)) return;
    focus_unanswered.insert_or_assign(
        c.win, Unanswered{.order = ++unanswered_count, .answered = std::nullopt, .asked = c.asked_at});
    log(fmt::format("debug focus: window {} ({}) did not answer the focus request in time; its late answer will not "
                    "be followed",
                    c.win, name(c.win)));
}

void Wm::answers_again(const Cmd::AnswersAgain& c) {
    for (auto& [w, u] : focus_unanswered) {
        auto p = pids.find(w);
        if (u.answered || p == pids.end() || p->second != c.pid) continue;
        u.answered = c.at;
        log(fmt::format("debug focus: window {} ({}): its application answers again; a report of it as focused "
                        "within {} s is the late answer to the focus request",
                        w, name(w), std::chrono::duration_cast<std::chrono::seconds>(LATE_ANSWER_AGE).count()));
    }
}

void Wm::expire_focus_asked(Instant now) {
    std::erase_if(focus_asked, [&](const FocusAsked& f) { return now - f.at > FOCUS_ECHO_WITHIN; });
}

bool Wm::focus_ask(WinId w, Pid pid, Instant now) {
    expire_focus_asked(now);
    // macOS reports a focus only when it changes: a request for the window
    // focused already shows only if the focus moves away before the
    // application carries it out, as a hung one does when it answers again.
    const auto last =
        std::find_if(focus_asked.rbegin(), focus_asked.rend(), [](const FocusAsked& f) { return f.counts(); });
    const std::optional<WinId> expected = last == focus_asked.rend() ? os_now : std::optional(last->win);
    focus_asked.push_back({.win = w, .pid = pid, .at = now, .moot = expected == w});
    return expected == w;
}

void Wm::focus_answered(const Cmd::FocusAnswered& c) {
    std::erase_if(focus_asked, [&](const FocusAsked& f) { return f.win == c.win && !f.counts(); });
}

void Wm::focus_dropped(const Cmd::FocusDropped& c) {
    // Its application takes its requests in order: the dropped one is the oldest still booked.
    const auto f =
        std::find_if(focus_asked.begin(), focus_asked.end(), [&](const FocusAsked& a) { return a.win == c.win; });
    if (f != focus_asked.end()) focus_asked.erase(f);
}

std::optional<Instant> Wm::focus_echo(WinId w, Instant now) {
    expire_focus_asked(now);
    const auto newest = std::find_if(focus_asked.rbegin(), focus_asked.rend(),
                                     [&](const FocusAsked& f) { return f.win == w && f.counts(); });
    if (newest == focus_asked.rend()) return std::nullopt;
    const Instant asked = newest->at;
    // An application carries out its messages in order: its earlier requests
    // are done too. Another application's may still be on their way.
    const auto last = newest.base();
    const Pid pid = newest->pid;
    focus_asked.erase(
        std::remove_if(focus_asked.begin(), last, [&](const FocusAsked& f) { return f.win == w || f.pid == pid; }),
        last);
    return asked;
}

std::optional<WinId> Wm::focus_awaited(Instant now) {
    expire_focus_asked(now);
    const auto last =
        std::find_if(focus_asked.rbegin(), focus_asked.rend(), [](const FocusAsked& f) { return f.counts(); });
    if (last == focus_asked.rend()) return std::nullopt;
    return last->win;
}

void Wm::clear_focus_unanswered(Pid pid, std::optional<std::uint64_t> upto) {
    std::erase_if(focus_unanswered, [&](const auto& u) {
        auto p = pids.find(u.first);
        return p != pids.end() && p->second == pid && (!upto || u.second.order <= *upto);
    });
}

void Wm::window_list_arm(const Cmd::WindowList& c) { window_list = c.windows; }

}  // namespace wm
