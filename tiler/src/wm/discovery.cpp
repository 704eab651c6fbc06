#include "wm/discovery.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/model/model.hpp"
#include "intent.hpp"
#include "sys/cg.hpp"
#include "wm/after.hpp"
#include "wm/settle.hpp"
#include "sys/proc.hpp"
#include "core/excerpt.hpp"
#include "core/text.hpp"

namespace wm {

namespace {

using std::chrono::seconds;

constexpr double CANDIDATE_MIN = model::WINDOW_MIN;
constexpr double LAYER_LOG_MIN = 100;
constexpr auto LAYER_LOG_AGE = seconds(2);  // more than this many whole seconds
constexpr std::size_t LAYER_LOG_CAP = 100;
constexpr auto HELPER_LIFE = seconds(29);   // older than this many whole seconds: asked again
constexpr auto SPACE_RECENT = seconds(10);
constexpr auto GONE_CHECK_EVERY = std::chrono::milliseconds(1500);
constexpr double FRAME_TOLERANCE = 0.5;

constexpr std::array<std::string_view, 24> SYSTEM_PROCESSES = {
    "Dock",           "talagent",       "AutoFill",
    "Spotlight",      "Wallpaper",      "coreautha",
    "loginwindow",    "WindowServer",   "vorlix-rirur",
    "ControlCenter",  "WindowManager",  "SecurityAgent",
    "SystemUIServer", "Control Center", "Window Manager",
    "WallpaperAgent", "screencaptureui", "ScreenSaverEngine",
    "NotificationCenter", "TextInputMenuAgent", "CoreServicesUIAgent",
    "AXVisualSupportAgent", "UserNotificationCenter", "universalAccessAuthWarn",
};

// A reading before the stored instant counts as no time passed.
Duration age(Instant now, Instant then) { return now < then ? Duration::zero() : now - then; }
auto whole_seconds(Duration d) { return std::chrono::duration_cast<seconds>(d); }

using text::whole;

bool moved(const Rect& a, const Rect& b) { return a.off_by(b) > FRAME_TOLERANCE; }

bool space_changed_recently(Instant now) {
    std::lock_guard lk(SPACE_CHANGED_AT.m);
    return SPACE_CHANGED_AT.at && whole_seconds(age(now, *SPACE_CHANGED_AT.at)) < SPACE_RECENT;
}

// When the user last switched applications by a gesture.
std::optional<Instant> last_gesture() {
    const auto g = intent::TRACKER.copy().gesture;
    return g ? std::optional(g->second) : std::nullopt;
}

}  // namespace

bool system_process(std::string_view exe_name) {
    return std::find(SYSTEM_PROCESSES.begin(), SYSTEM_PROCESSES.end(), exe_name) != SYSTEM_PROCESSES.end();
}

Discovery::Discovery()
    : own_pid_(::getpid()),
      activations_seen_(APP_ACTIVATIONS.load(std::memory_order_acquire)),
      gesture_seen_(last_gesture()) {
    const Instant now = mac::clock::now();
    last_full_pass_ = now;
    last_gone_check_ = now;
}

std::string Discovery::name_of(Pid pid) const {
    auto it = exe_names_.find(pid);
    return it != exe_names_.end() && it->second ? *it->second : std::string();
}

void Discovery::pass(bool woken) {
    Pass p;
    p.now = mac::clock::now();
    p.full = woken || age(p.now, last_full_pass_) >= FULL_PASS_EVERY;

    // The focused window, reported only when it changed. An application
    // busy with the program's writes may not answer in time: that tells
    // nothing of the focus, and the same window read again afterwards would
    // pass for a focus change of its own. After an application came forward
    // the window read is news whatever the last read was: the program may
    // have sent the focus elsewhere and the user taken it back before this
    // pass looked. So is the window read after a gesture of the user's: an
    // app switch to the application in front changes no focus (the program's
    // own request to another application may still be on its way), and the
    // window the user went to may be parked. The application the user chose
    // is given longer to answer: one busy with the program's writes reports
    // where the user went only late.
    const std::uint64_t activations = APP_ACTIVATIONS.load(std::memory_order_acquire);
    const std::optional<Instant> gesture = last_gesture();
    const sys::FocusRead read = sys::read_focus(true, chosen_unread(p.now) ? sys::TIMEOUT_CHOSEN : sys::TIMEOUT);
    focus_app_ = read.app;
    p.focused = read.win;
    if (read.answered && (p.focused != last_focus_ || activations != activations_seen_ || gesture != gesture_seen_)) {
        send(Cmd::FocusFollowed{p.focused});
        last_focus_ = p.focused;
        activations_seen_ = activations;
        gesture_seen_ = gesture;
        p.focus_sent = p.focused;
    }

    if (!read_list(p)) return;
    census(p);
    prune_after_census(p);
    admit_processes(p);

    {
        std::lock_guard lk(MANAGED_IDS.m);
        p.managed = MANAGED_IDS.value;
    }
    {
        std::lock_guard lk(ENGINE_IDS.m);
        p.engine = ENGINE_IDS.value;
    }
    {
        std::lock_guard lk(SAVED_TILES.m);
        p.saved = SAVED_TILES.value;
    }
    const bool now_away = space_test(p);
    if (now_away) {
        away_branch(p);
        return;
    }

    gone_by_absence(p);
    frames(p);
    if (p.full) {
        last_full_pass_ = p.now;
        full_pass_steps(p);
    }
    fill_pending(p);
    enumerate(p);
    lookup_failures(p);

    started(p);
    away_ = false;
}

void Discovery::started(const Pass& p) {
    // Before the engine has read the saved layout, a window that would float
    // waits: the start-up matches what discovery announced by then.
    if (!first_pass_ || !p.saved) return;
    send(Cmd::StartUp{});
    first_pass_ = false;
}

bool Discovery::Pass::own_tile(WinId id, Pid pid, std::string_view title) const {
    return saved && !saved->empty() &&
           state::holds(*saved, present_of(pid), state::LiveWin{std::string(title), id, pid});
}

const std::vector<state::LiveWin>& Discovery::Pass::present_of(Pid pid) const {
    if (auto it = present.find(pid); it != present.end()) return it->second;
    std::vector<state::LiveWin> out;
    for (const auto& c : list)
        if (c.pid == pid) out.push_back(state::LiveWin{{}, c.id, pid});
    const auto shown = [&](WinId id) {
        return std::any_of(out.begin(), out.end(), [&](const state::LiveWin& l) { return l.id == id; });
    };
    // A saved tile whose window is not on screen (closed, or minimised) may give
    // its place to a window of its title: which one, only the titles tell.
    const bool asks_titles = std::any_of(saved->begin(), saved->end(), [&](const state::SavedWin& s) {
        return s.pid == pid && !s.title.empty() && !shown(s.id);
    });
    if (asks_titles) {
        sys::Ax app = sys::Ax::app(pid);
        app.set_timeout(sys::TIMEOUT_WINDOWS);
        auto wins = app.windows_checked();
        if (auto* els = std::get_if<std::vector<sys::Ax>>(&wins)) {
            for (const sys::Ax& el : *els) {
                const auto id = el.window_id();
                if (!id) continue;
                std::string title(text::cut(el.string("AXTitle").value_or("")));
                auto it = std::find_if(out.begin(), out.end(), [&](const state::LiveWin& l) { return l.id == *id; });
                if (it == out.end()) {
                    out.push_back(state::LiveWin{std::move(title), *id, pid});
                } else {
                    it->title = std::move(title);
                }
            }
        }
    }
    return present.emplace(pid, std::move(out)).first->second;
}

bool Discovery::read_list(Pass& p) {
    auto list = sys::cg_windows();
    if (!list) return false;
    p.list = std::move(*list);
    if (p.list != sent_list_) {
        sent_list_ = p.list;
        send(Cmd::WindowList{p.list});
    }
    for (const auto& c : p.list) p.on_screen[c.id] = c;
    return true;
}

void Discovery::census(Pass& p) {
    for (const auto& c : p.list) {
        if (c.pid == own_pid_ || c.layer != 0) continue;
        // The size rule is for windows discovery has not met: one it announced
        // stays a window however small this program or its application made it.
        if ((c.w < CANDIDATE_MIN || c.h < CANDIDATE_MIN) && !announced_.contains(c.id)) continue;
        auto it = exe_names_.find(c.pid);
        if (it == exe_names_.end()) it = exe_names_.emplace(c.pid, sys::exe_name(c.pid)).first;
        if (!it->second) {
            if (unreadable_logged_.insert(c.pid).second)
                log(fmt::format("discovery: pid {} owns window {} ({}x{}) but its executable can't be read; its "
                                "windows are not tracked",
                                c.pid, c.id, whole(c.w), whole(c.h)));
            continue;
        }
        if (system_process(*it->second)) continue;
        p.candidates[c.id] = {c.pid, Rect{c.x, c.y, c.w, c.h}};
    }
}

void Discovery::prune_after_census(Pass& p) {
    std::set<Pid> listed, shown, owning;
    for (const auto& c : p.list) listed.insert(c.pid);
    for (const auto& [id, c] : p.on_screen) shown.insert(c.pid);
    for (const auto& [id, c] : p.candidates) owning.insert(c.first);
    std::erase_if(unreadable_logged_, [&](Pid pid) { return !listed.contains(pid); });
    std::erase_if(in_bundle_, [&](const auto& e) { return !shown.contains(e.first); });
    std::erase_if(layer_first_seen_, [&](const auto& e) { return !p.on_screen.contains(e.first); });
    if (!p.on_screen.empty()) layer_log(p);
    // A failed name read is kept only for the pass that read it.
    std::erase_if(exe_names_, [&](const auto& e) { return !owning.contains(e.first); });
    std::erase_if(sdk_by_pid_, [&](const auto& e) { return !owning.contains(e.first); });
    std::erase_if(helpers_, [&](const auto& e) { return whole_seconds(age(p.now, e.second)) > HELPER_LIFE; });
}

void Discovery::layer_log(Pass& p) {
    for (const auto& [id, c] : p.on_screen) {
        if (c.layer == 0 || c.pid == own_pid_ || c.opacity <= 0.0) continue;
        if (c.w < LAYER_LOG_MIN || c.h < LAYER_LOG_MIN || layer_logged_.contains(id)) continue;
        auto b = in_bundle_.find(c.pid);
        if (b == in_bundle_.end()) {
            const auto path = sys::exe_path(c.pid);
            b = in_bundle_.emplace(c.pid, path && path->find(".app/Contents/") != std::string::npos).first;
        }
        if (!b->second) continue;
        const auto name = sys::exe_name(c.pid);
        if (!name || system_process(*name)) continue;
        auto seen = layer_first_seen_.find(id);
        if (seen == layer_first_seen_.end()) {
            layer_first_seen_.emplace(id, p.now);
            continue;
        }
        if (layer_logged_.size() >= LAYER_LOG_CAP || whole_seconds(age(p.now, seen->second)) <= LAYER_LOG_AGE) continue;
        layer_logged_.insert(id);
        log(fmt::format("discovery: window {} ({}, pid {}) {}x{} at {},{} is at window layer {}: not a normal window, "
                        "not tracked",
                        id, sys::exe_name(c.pid).value_or(""), c.pid, whole(c.w), whole(c.h), whole(c.x), whole(c.y),
                        c.layer));
    }
}

void Discovery::admit_processes(Pass& p) {
    std::set<Pid> pids;
    for (const auto& [id, c] : p.candidates) pids.insert(c.first);
    for (Pid pid : pids) {
        if (watched_.contains(pid) || helpers_.contains(pid)) continue;
        const auto path = sys::exe_path(pid);
        bool standard = false;
        if (path && path->find(".app/Contents/") != std::string::npos) {
            standard = true;
        } else {
            sys::Ax app = sys::Ax::app(pid);
            app.set_timeout(sys::TIMEOUT_WINDOWS);
            auto wins = app.windows_checked();
            if (auto* list = std::get_if<std::vector<sys::Ax>>(&wins)) {
                auto& read = p.listed[pid];
                for (sys::Ax& w : *list) {
                    std::optional<Subrole> subrole;
                    if (!standard) {
                        subrole = subrole_of(w);
                        standard = subrole->value == "AXStandardWindow";
                    }
                    read.emplace_back(std::move(w), std::move(subrole));
                }
            }
        }
        if (standard) {
            watched_.insert(pid);
            watch_app(pid);
            continue;
        }
        helpers_[pid] = p.now;
        std::string name = name_of(pid);
        if (name.empty()) name = fmt::format("pid {}", pid);
        if (helper_logged_.insert(name).second)
            log(fmt::format("ignoring {} (pid {}): helper process with no standard windows", name, pid));
    }
    std::set<Pid> owning;
    for (const auto& [id, c] : p.candidates) owning.insert(c.first);
    std::erase_if(watched_, [&](Pid pid) { return !owning.contains(pid); });
    std::erase_if(p.candidates, [&](const auto& e) { return helpers_.contains(e.second.first); });
}

bool Discovery::space_test(const Pass& p) {
    bool now_away = false;
    const bool any_on = std::any_of(p.managed.begin(), p.managed.end(), [&](WinId id) { return p.candidates.contains(id); });
    if (!p.managed.empty() && !any_on) now_away = away_ || space_changed_recently(p.now);
    if (now_away != away_) {
        AWAY_FROM_SPACE.store(now_away, std::memory_order_release);
        send(Cmd::Refresh{});
        if (now_away)
            log(fmt::format("macOS Space changed: none of the {} managed window(s) is on screen; away from the managed "
                            "Space (the one active at start, known by its windows, never by desktop number): not "
                            "adopting, moving or dropping windows until they are on screen again",
                            p.managed.size()));
        else
            log("back on the managed Space (a managed window is on screen again): discovery resumes");
    }
    return now_away;
}

void Discovery::away_branch(Pass& p) {
    if (p.full && age(p.now, last_gone_check_) >= GONE_CHECK_EVERY) {
        last_gone_check_ = p.now;
        const auto all = sys::cg_window_ids_all();
        if (!all.empty()) {
            std::set<WinId> live;
            for (const auto& [id, pid] : all) live.insert(id);
            gate_.prune_never(live);
            std::vector<WinId> gone;
            for (const auto& [id, at] : announced_)
                if (p.managed.contains(id) && !live.contains(id)) gone.push_back(id);
            for (WinId id : gone) {
                forget(id);
                missed_.erase(id);
                set_full_seen(id, false);
                send(Cmd::WindowGone{id});
            }
        }
    }
    pending_.clear();
    started(p);
    away_ = true;
}

void Discovery::frames(Pass& p) {
    std::vector<WinId> left;
    for (auto& [id, k] : known_) {
        auto c = p.candidates.find(id);
        if (c == p.candidates.end()) continue;
        const Rect& frame = c->second.second;
        if (!moved(frame, k.frame) && p.focus_sent != id) continue;
        const bool before = k.full || full_seen(id);
        const sys::FullScreen now = k.el.full_screen();
        if (now == sys::FullScreen::Unknown || (now == sys::FullScreen::Yes) == before) {
            k.frame = frame;
        } else if (now == sys::FullScreen::Yes) {
            k.frame = frame;
            k.full = true;
            set_full_seen(id, true);
            send(Cmd::FullScreen{id});
        } else {
            left.push_back(id);
        }
    }
    for (WinId id : left) {
        log(fmt::format("window {}: left full screen; treating it as a new window", id));
        known_.erase(id);
        announced_.erase(id);
        floated_.erase(id);
        set_full_seen(id, false);
    }
}

// Elements leave with their entries (sys::Ax releases its reference).
void Discovery::forget(WinId id) {
    announced_.erase(id);
    known_.erase(id);
    floated_.erase(id);
    rescan_logged_.erase(id);
}

std::optional<std::string> Discovery::deciding(const std::set<Pid>& excused) const {
    for (const auto& [id, w] : pending_)
        if (!excused.contains(w.pid))
            return fmt::format("discovery has not decided on window {} ({}, pid {}) yet", id, name_of(w.pid), w.pid);
    // Missed by one pass: the next on this desktop says whether it is gone.
    if (!away_ && !missed_.empty()) return fmt::format("discovery has not decided whether window {} is gone", *missed_.begin());
    if (chosen_unread(mac::clock::now()) && !(focus_app_ && excused.contains(*focus_app_)))
        return fmt::format("discovery has not read the focus of the application the user chose{}",
                           focus_app_ ? fmt::format(" ({}, pid {})", name_of(*focus_app_), *focus_app_) : "");
    return std::nullopt;
}

bool Discovery::chosen_unread(Instant now) const {
    const std::optional<Instant> gesture = last_gesture();
    return gesture && gesture != gesture_seen_ && age(now, *gesture) < CHOSEN_WAIT;
}

void discovery(chan::Receiver<Wake> rx) {
    set_qos("discovery", true);
    Discovery d;
    // Settle requests, passed on to the engine once no window waits for a
    // decision. They need a pass, not a full one: a rescan is no part of
    // them, and one while writes wait on a loaded machine judges stale frames.
    std::vector<std::shared_ptr<Settling>> asked;
    bool woken = false;
    auto take = [&](chan::Received<Wake>& r) {
        auto* w = std::get_if<Wake>(&r);
        if (!w) return false;
        if (w->settle) asked.push_back(std::move(w->settle));
        else woken = true;
        return true;
    };
    auto quit = [&] {
        for (const auto& s : asked) s->answer(true);
    };
    if (QUITTING.load(std::memory_order_acquire)) return;
    while (true) {
        const Instant deadline = mac::clock::after(DISCOVERY_WAIT);
        woken = false;
        auto first = rx.recv(deadline);
        take(first);
        // With every waker gone the wait still paces the passes.
        if (std::holds_alternative<chan::Closed>(first)) mac::clock::sleep_until(deadline);
        // A burst of wake-ups makes one pass.
        for (;;) {
            auto more = rx.recv(mac::clock::now() - Duration(1));
            if (!take(more)) break;
        }
        if (QUITTING.load(std::memory_order_acquire)) return quit();
        d.pass(woken);
        if (QUITTING.load(std::memory_order_acquire)) return quit();
        // Behind everything this pass sent.
        std::erase_if(asked, [&](const std::shared_ptr<Settling>& s) {
            if (auto what = d.deciding(s->excused)) {
                s->note(std::move(*what));
                return false;
            }
            s->note("the engine has not come to it");
            if (!send(Cmd::Settle{s})) s->answer(true);
            return true;
        });
    }
}

}  // namespace wm
