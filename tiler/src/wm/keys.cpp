/*
 * Turns one hotkey press into model changes, window operations and an outline cue. A key is first
 * weighed against the pause, sleep and Space flags, then focus is brought up to date, the model
 * computes the operations, and run and flush carry them out. The flush is captured so that the cue
 * can be chosen from what this very key caused. The cue stays open in outline until settle_outline
 * is told of a later job for the same window.
 */
#include <fmt/format.h>

#include "sys/ax.hpp"
#include "sys/cg.hpp"
#include "wm/wm.hpp"

namespace wm {
namespace {

using hotkeys::Kind;

// Two CycleLayout presses closer together than this count as quick; a gap of exactly 1500 ms does
// not.
constexpr Duration QUICK_REPEAT = std::chrono::milliseconds(1500);

// Labels for the timing records. Both overflow directions share one label, and the housekeeping
// kinds share "other". The views point at literals, so they stay valid after the call. The return
// after the switch covers values outside the enum.
std::string_view action_name(Kind k) {
    switch (k) {
        case Kind::Focus: return "focus";
        case Kind::Swap: return "swap";
        case Kind::ToggleFloat: return "float_toggle";
        case Kind::Workspace: return "switch_workspace";
        case Kind::MoveToWorkspace: return "move_to";
        case Kind::OverflowShow:
        case Kind::OverflowHide: return "overflow_scroll";
        case Kind::ResetSplits: return "reset_splits";
        case Kind::ToggleSplit: return "toggle_split";
        case Kind::ToggleFullscreen: return "fullscreen_toggle";
        case Kind::CycleLayout: return "layout_cycle";
        case Kind::Rotate: return "rotate";
        case Kind::Panic:
        case Kind::CycleBorders:
        case Kind::Help: return "other";
    }
    return "other";
}

// Keys that still work away from the managed Space and need no focus.
bool housekeeping(Kind k) { return k == Kind::Panic || k == Kind::CycleBorders || k == Kind::Help; }

}  // namespace

std::atomic<bool> AWAY_FROM_SPACE{false};

std::string some(std::optional<WinId> w) { return w ? fmt::format("Some({})", *w) : std::string("None"); }

void Wm::wake_by_input() { freeze.event(SystemEventKind::UserInput, mac::clock::now()); }

// Goes from window to pid to application name. A gap in either map gives "?", so the result can go
// straight into logs and toasts.
std::string Wm::name(WinId w) const {
    if (auto p = pids.find(w); p != pids.end())
        if (auto n = pid_names.find(p->second); n != pid_names.end()) return n->second;
    return "?";
}

// Order matters here: focus has to be settled before the action, since most actions work on
// model.focused, and the job number has to be read before the flush.
void Wm::key(const Cmd::Key& k) {
    const hotkeys::Action a = k.action;
    if (PAUSED.load(std::memory_order_acquire)) return;
    // The key is not used up by this: after the freeze has been told of the input, the press goes
    // on as usual.
    if (freeze.asleep || freeze.displays_asleep || freeze.locked) {
        log("frozen as asleep or locked, but a key was pressed: treating the Mac as awake and unlocked");
        wake_by_input();
    }
    if (AWAY_FROM_SPACE.load(std::memory_order_acquire) && !housekeeping(a.kind)) {
        log(fmt::format("{} ignored: on another macOS Space (not the managed one); nothing moved", hotkeys::debug(a)));
        return;
    }
    // learn_resolve stops once this count reaches its cap; a key gives it a new allowance.
    resolve_passes = 0;
    // Only left and right, for focus or swap, continue a run. has_dir is asked first because other
    // kinds carry no direction. Any other key that gets this far ends the run, housekeeping
    // included.
    const bool keeps_run = a.has_dir() && (a.dir() == layout::Dir::Left || a.dir() == layout::Dir::Right);
    if (!keeps_run) model.end_run();
    perf_begin(action_name(a.kind), k.at);
    if (a.kind == Kind::CycleLayout) {
        // Compared with the previous press before that time is overwritten. Presses at 0, 1000 and
        // 2600 ms give a quick second one and a third that is not, its gap being 1600 ms.
        alt_r_quick = alt_r_at && k.at - *alt_r_at < QUICK_REPEAT;
        alt_r_at = k.at;
    }
    if (!housekeeping(a.kind)) {
        // A frontmost application that does not answer would hold the key up.
        const std::optional<WinId> live = sys::focused_window(false);
        // Copied before focus_at_key, which may change model.focused; the log line compares the
        // two.
        const std::optional<WinId> before = model.focused;
        const std::string reason(model.focus_at_key(live, focus_awaited(k.at)));
        if (model.focused != before || !live)
            log(fmt::format("{}: target {} (tracked {}, live {})", hotkeys::debug(a), reason, some(before),
                            some(live)));
    }
    // Has to come before toggle_float, while model.focused is still the window the key is meant
    // for.
    if (a.kind == Kind::ToggleFloat && model.focused) transient.erase(*model.focused);

    std::vector<Op> ops;
    switch (a.kind) {
        case Kind::Focus: ops = model.focus_dir(a.dir()); break;
        case Kind::Swap: ops = model.swap_dir(a.dir()); break;
        case Kind::ToggleFloat: ops = model.toggle_float(); break;
        case Kind::Workspace:
            // Asked before switch_to, which may change what is showing.
            if (model.showing(a.arg)) shown_elsewhere = {true, a.arg};
            ops = model.switch_to(a.arg);
            break;
        case Kind::MoveToWorkspace: ops = model.move_to(a.arg); break;
        case Kind::OverflowShow: ops = model.overflow_scroll(true); break;
        case Kind::OverflowHide: ops = model.overflow_scroll(false); break;
        case Kind::ResetSplits: ops = model.reset_splits(); break;
        case Kind::ToggleSplit: {
            // Success brings the operations and perhaps a toast. A refusal brings only a toast,
            // its window ids turned into names through name(). Any other error leaves ops empty
            // and shows nothing.
            model::FlipResult r = model.toggle_split();
            if (auto* done = std::get_if<model::Flipped>(&r)) {
                ops = std::move(done->ops);
                if (done->toast) ui_request(UiReq::Toast{*done->toast});
            } else if (auto* refused = std::get_if<model::FlipErr::Refused>(&std::get<model::FlipErr>(r).err)) {
                ui_request(UiReq::Toast{refused->refusal.text([this](WinId w) { return name(w); })});
            }
            break;
        }
        case Kind::ToggleFullscreen: {
            // Stays empty unless the focused window floats on the current workspace, is not zoomed
            // already, and its application answers. Asking a silent application for its frame
            // could hold the key up.
            std::optional<Rect> frame;
            bool fixed = false;
            if (const std::optional<WinId> f = model.focused) {
                const auto win = model.windows.find(*f);
                const auto el = ax.find(*f);
                const auto z = model.zoomed.find(model.current);
                const bool zoomed = z != model.zoomed.end() && z->second == *f;
                const auto p = pids.find(*f);
                const bool silent = p != pids.end() && sys::not_answering(p->second);
                if (win != model.windows.end() && win->second.ws == model.current && win->second.floating && !zoomed &&
                    el != ax.end() && !silent) {
                    if (std::optional<sys::Ax> s = sys::Ax::retain(el->second.get())) {
                        const auto pos = s->pos();
                        // Position and size are useful only together, so a failed position read
                        // skips the size and leaves frame empty.
                        const auto size = pos ? s->value<CGSize>() : std::nullopt;
                        if (pos && size) frame = Rect{pos->x, pos->y, size->width, size->height};
                        fixed = s->size_fixed();
                    }
                }
            }
            ops = model.toggle_zoom(frame, fixed);
            break;
        }
        case Kind::CycleLayout: ops = model.cycle_layout(); break;
        case Kind::Rotate: ops = model.rotate(); break;
        case Kind::Panic:
        case Kind::CycleBorders:
        case Kind::Help: break;
    }
    perf_model();
    run(std::move(ops));

    // Read before the flush so that jobs queued by it get higher numbers, which is how
    // settle_outline tells them from older ones.
    const std::uint64_t cue_key = ++outline_keys;
    const std::uint64_t seq_before = job_seq;
    // Engaged for this one flush only; the contents are moved out before the reset, so the next
    // flush from elsewhere is not captured.
    cue_capture.emplace();
    flush("key");
    const std::vector<std::tuple<Op::Kind, WinId, Rect>> captured = std::move(*cue_capture);
    cue_capture.reset();
    if (outline_cue) {
        if (auto target = snappy::cue_target(captured, model.focused)) {
            outline = std::tuple{cue_key, target->first, seq_before};
            ui_request(UiReq::Outline{target->second, cue_key});
        }
    }
    perf_commit();
    // fire_timers ends the run when this time comes. Each key that gets here either pushes it back
    // or removes it.
    if (model.ws_shown)
        step_run_at = mac::clock::now() + step_run_timeout;
    else
        step_run_at.reset();
}

// With seq_before at 40, a report for job 40 is ignored and one for job 41 settles the outline,
// provided the window matches. The outline is then dropped, so it is settled once.
void Wm::settle_outline(WinId win, std::uint64_t seq) {
    if (!outline) return;
    const auto [key, target, seq_before] = *outline;
    if (target != win || seq <= seq_before) return;
    ui_request(UiReq::OutlineSettled{key});
    outline.reset();
}

}  // namespace wm
