/*
 * Drives the engine: run_loop sleeps until a command arrives or the earliest deadline passes,
 * handles the command, then fires whatever timers are due. next_deadline and fire_timers have to
 * agree on the set of deadlines and their conditions. One that is reported but never fired or
 * cleared would keep waking the loop at once. In debug builds the model is checked after each
 * round.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "wm/settle.hpp"
#include "wm/wm.hpp"

namespace wm {
namespace {

void earliest(std::optional<Instant>& best, std::optional<Instant> t) {
    if (t && (!best || *t < *best)) best = t;
}

// Includes the exact instant, so a wake-up right on the deadline fires it.
bool due(const std::optional<Instant>& t, Instant now) { return t && now >= *t; }

// A debug build stops at the first command that leaves the model broken, so
// that a test run names the command; the plain build never looks.
void check_model([[maybe_unused]] const model::Model& m, [[maybe_unused]] const std::string& label) {
#ifndef NDEBUG
    const std::vector<std::string> broken = m.check_invariants();
    if (broken.empty()) return;
    std::string text = fmt::format("model invariant broken after {}:", label);
    for (const std::string& line : broken) text += "\n  " + line;
    log(text);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::abort();
#endif
}

}  // namespace

std::optional<Instant> Wm::next_deadline() const {
    std::optional<Instant> best;
    earliest(best, resolve_at);
    // Each frame waits for its own quiet time, counted from its latest notice; a new notice pushes
    // it back.
    for (const auto& entry : pending_frames) earliest(best, entry.second.at + FRAME_QUIET);
    earliest(best, perf_flush_at);
    earliest(best, state_write_at);
    // A paused freeze waits for the resume command instead of coming due.
    if (!PAUSED.load(std::memory_order_acquire)) earliest(best, freeze.deadline(display_settle, wake_grace));
    earliest(best, step_run_at);
    // Until the start-up wait is over it stands in for flush_at, so pending work is not flushed
    // early on the ordinary timer.
    if (startup_wait)
        earliest(best, startup_wait);
    else if (!pending.empty())
        earliest(best, flush_at);
    return best;
}

void Wm::run_loop(CmdSource& src) {
    for (bool first = true;; first = false) {
        // Runs after each completed round, so the first pass has nothing to follow up.
        if (!first) after();
        // Armed only when unset: further records do not push the flush back.
        if (!perf_flush_at && perf_waiting()) perf_flush_at = mac::clock::now() + PERF_FLUSH_DELAY;
        // After the step's output went out, so that it comes before the answer.
        answer_settled(src);
        auto got = src.recv(next_deadline());
        // A closed channel is the way out of the loop; waiting settle requests are dealt with
        // before it returns.
        if (std::holds_alternative<chan::Closed>(got)) {
            settle_all_quitting();
            return;
        }
        if (const Cmd* c = std::get_if<Cmd>(&got)) {
            // A settle request is only queued here, and answer_settled looks at it on the next
            // pass, after after() has run. The published count is refreshed even if the request is
            // null.
            if (const auto* s = std::get_if<Cmd::Settle>(&c->v)) {
                if (s->request) settle_requests.push_back(s->request);
                SETTLE_WAITING.store(settle_requests.size());
            } else {
                handle(*c);
            }
        }
        // Runs after commands as well as timeouts, so a steady stream of commands cannot hold the
        // timers back.
        fire_timers();
        check_model(model, label.value_or("a timer"));
    }
}

// The clock is read again for each timer, as the work before it takes time. Several deadlines are
// cleared before their action, which leaves the action free to arm them again.
void Wm::fire_timers() {
    namespace clk = mac::clock;
    if (due(resolve_at, clk::now())) {
        resolve_at.reset();
        learn_resolve();
    }
    {
        const Instant now = clk::now();
        if (std::any_of(pending_frames.begin(), pending_frames.end(),
                        [&](const auto& e) { return now >= e.second.at + FRAME_QUIET; }))
            judge_frames();
    }
    if (due(perf_flush_at, clk::now())) {
        perf_flush_at.reset();
        perf_sweep();
        perf_flush();
    }
    if (due(state_write_at, clk::now())) save_state();
    if (!PAUSED.load(std::memory_order_acquire) && due(freeze.deadline(display_settle, wake_grace), clk::now()))
        reconcile();
    if (due(step_run_at, clk::now())) {
        step_run_at.reset();
        model.end_run();
    }
    if (startup_wait) {
        if (due(startup_wait, clk::now()))
            flush(fmt::format("start-up, discovery's first pass not done after {} ms",
                              std::chrono::duration_cast<std::chrono::milliseconds>(STARTUP_WAIT).count()));
    } else if (!pending.empty() && due(flush_at, clk::now())) {
        flush("16 ms");
    }
}

// Re-places windows whose limits changed, then settles the current workspace. While paused or at
// the cap it returns early and leaves fresh_learned as it is.
void Wm::learn_resolve() {
    if (PAUSED.load(std::memory_order_acquire)) return;
    if (resolve_passes >= LEARN_RESOLVE_CAP) {
        log(fmt::format("learn re-solve cap ({} passes) hit: not re-solving again until the next window or key event "
                        "(windows stay clamped on screen)",
                        LEARN_RESOLVE_CAP));
        return;
    }
    ++resolve_passes;
    const Instant now = mac::clock::now();
    // The record starts when the deadline was armed.
    const Instant start = now.time_since_epoch() >= LEARN_RESOLVE_DELAY ? now - LEARN_RESOLVE_DELAY : now;
    perf_begin("learn_settle", start);
    // Swapped for an empty list, so windows learned during this pass are kept for the next one.
    const std::vector<WinId> list = std::exchange(fresh_learned, {});
    const model::Ws ws = model.current;
    for (WinId w : list) {
        // Stops as soon as the workspace fits, so no more windows are disturbed than needed.
        if (model.fits_ws(ws)) break;
        const model::Tree* tree = model.trees.get(ws);
        if (!tree) break;
        // A full copy, as take_out changes the tree: if place then refuses, the copy is put back
        // and the window keeps its old tile.
        const model::Tree copy = *tree;
        const auto leaves = copy.leaves();
        const bool is_leaf =
            std::any_of(leaves.begin(), leaves.end(), [&](const model::Leaf& l) { return l.win == w; });
        // Skips windows without a tile here, and a lone tile, which has no neighbours to be
        // arranged against.
        if (!is_leaf || copy.wins().size() < 2) continue;
        model.take_out(ws, w);
        model::Verdict v = model.place(ws, w, false);
        if (v.placed)
            model.log.push_back("re-placed after a constraint change: " + v.text);
        else
            model.trees.insert_or_assign(ws, copy);
    }
    // Done even if no window was re-placed, since the changed limits can alter the sizes by
    // themselves.
    std::vector<Op> ops = model.settle_with(ws, std::nullopt, model::SettleMode::Flow);
    perf_model();
    run(std::move(ops));
    perf_commit();
}

}  // namespace wm
