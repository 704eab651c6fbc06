/*
 * Takes the window manager through the turns of its life: start-up, pause and resume, and
 * quitting. Start-up tries to match the saved layout to the live windows and adopts what fits.
 * Resuming gathers the operations that bring the screens up to date into one list and runs it
 * once. Quitting goes through a fixed order of steps that ends the process. A few small handlers
 * clear state that belongs to a finished key run, toast or start-up measurement.
 */
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "wm/restore.hpp"
#include "wm/settle.hpp"
#include "wm/wm.hpp"

namespace wm {
namespace {

// Counted from the matching in start_up(), not from the launch of the process.
constexpr Duration LATE_RESTORE_FOR = std::chrono::seconds(15);

}  // namespace

// Pausing only sets the flag; the catching up is all done on resume.
void Wm::toggle_pause() {
    const bool now_paused = !PAUSED.load(std::memory_order_acquire);
    PAUSED.store(now_paused, std::memory_order_release);
    if (now_paused) {
        log("paused");
        return;
    }
    log("resumed");
    resolve_passes = 0;
    std::vector<Op> ops;
    // The user went to a hidden window while tiling was paused: it shows now.
    if (const auto user = std::exchange(follow_at_resume, std::nullopt)) {
        // The window may have gone, begun to float or come into view during the pause; then there
        // is nothing to follow. The remembered choice is used up either way.
        const model::Win* win = model.windows.get(user->first);
        if (win && !win->floating && !model.showing(win->ws)) {
            log(fmt::format("follow focus: window {} ({}) was chosen by the user's {} while tiling was paused",
                            user->first, name(user->first), model::gesture_name(user->second)));
            ops = model.focus_reported(user->first, model::FocusCause::Unexplained, 0);
            last_follow = mac::clock::now();
        }
    }
    // Runs after focus_reported(), so it reads the shown workspaces as that call left them.
    for (const Screen& s : model.screens) {
        const model::Ws* ws = model.shown.get(s.key);
        if (!ws) continue;
        std::vector<Op> settle = model.settle_with(*ws, std::nullopt, model::SettleMode::Flow);
        ops.insert(ops.end(), settle.begin(), settle.end());
        for (WinId f : model.floats_on(*ws)) ops.push_back(Op::Clamp(f));
    }
    // A late answer came while paused and nothing moved the focus since.
    if (const std::optional<WinId> back = std::exchange(focus_back_at_resume, std::nullopt)) {
        const model::Win* kept = model.windows.get(*back);
        // Focus goes back only if the model still has it on this window and its workspace shows.
        // It is queued last, behind the layout operations.
        if (kept && model.focused == back && model.showing(kept->ws)) ops.push_back(Op::Focus(*back));
    }
    run(std::move(ops));
}

void Wm::quit(const Cmd::Quit& c) {
    log(fmt::format("quit: {}", c.reason));
    // Set before the steps below, since discovery checks this flag around its passes and stops on
    // it.
    QUITTING.store(true, std::memory_order_release);
    settle_all_quitting();
    drain();
    final_restore(c.reason, c.asked);
    exit_process(c.status);
}

void Wm::start_up() {
    first_pass_done = true;
    started = true;
    if (loaded) {
        std::vector<state::LiveWin> live;
        for (const auto& [w, win] : model.windows) {
            const auto t = titles.find(w);
            // A window with no known title still takes part, with an empty one.
            live.push_back(state::LiveWin{t == titles.end() ? std::string() : t->second, w, win.pid});
        }
        // Maps saved window ids to live ones.
        const std::map<WinId, WinId> match = state::match_windows(loaded->windows, live);
        const model::Plan plan = state::make_plan(*loaded, match);
        late_restore_at = mac::clock::now() + LATE_RESTORE_FOR;
        late_restored.clear();
        for (const auto& [saved, live_id] : match) {
            late_restored.insert(live_id);
            // A title pair's saved id must not be placed a second time either.
            late_restored.insert(saved);
        }
        if (match.empty()) {
            log(fmt::format("start-up: state.json matched none of the {} window(s); normal tiling", live.size()));
        } else {
            // Measurement opens before the layout is adopted, marks the model's share, and is
            // committed once the operations have run.
            perf_begin("restore_layout", mac::clock::now());
            std::vector<Op> ops = model.adopt_layout(plan);
            perf_model();
            run(std::move(ops));
            perf_commit();
        }
    }
    flush("start-up, discovery's first pass");
}

void Wm::commit_startup() {
    // Emptied on the first call, so a second one does nothing.
    const std::optional<std::uint64_t> id = std::exchange(startup_action, std::nullopt);
    if (!id) return;
    auto it = perf.find(*id);
    if (it == perf.end()) return;
    it->second.committed = true;
    perf_maybe_emit(*id);
}

void Wm::alt_released() {
    model.end_run();
    step_run_at.reset();
}

void Wm::sticky_dismissed(const Cmd::StickyDismissed& c) {
    // A repeated dismissal finds no lines and logs nothing.
    if (std::exchange(sticky.lines, {}).empty()) return;
    log(fmt::format("sticky flow toast dismissed ({})", c.reason));
}

}  // namespace wm
