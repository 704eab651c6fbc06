#include <chrono>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "smooth.hpp"
#include "core/text.hpp"
#include "intent.hpp"
#include "wm/settle.hpp"
#include "wm/verify.hpp"
#include "wm/wm.hpp"

namespace wm {

using namespace std::chrono_literals;
namespace clk = mac::clock;

std::atomic<std::int64_t> BUSY_BATCHES{0};
std::atomic<std::int64_t> WORKER_THREADS{0};

namespace {

thread_local std::shared_ptr<std::atomic<std::uint64_t>> OWN_PENDING;

constexpr auto GATE_WAIT = 200ms;
// How often an application that left a focus request unanswered is asked
// whether it answers again: soon at first, then seldom, so that a long hang
// does not fill its queue.
constexpr auto ASK_FIRST = 500ms;
constexpr auto ASK_MOST = 4s;
// A job whose window's record is not on file yet waits for it however long the
// disk takes: moved before it, a window a kill leaves out of reach is one no
// later run knows. A quit meanwhile is looked for this often.
constexpr auto RECORD_WAIT = 1s;
constexpr auto HELD_LOOK = 50ms;

bool quitting() { return QUITTING.load(std::memory_order_acquire); }

bool lower_if_positive(std::atomic<std::uint64_t>& a) {
    std::uint64_t v = a.load();
    while (v > 0)
        if (a.compare_exchange_weak(v, v - 1)) return true;
    return false;
}

bool frame_kind(JobKind k) { return k == JobKind::Tile || k == JobKind::SidePark || k == JobKind::Place; }

// Switches "AXEnhancedUserInterface" back on when the batch ends: with it
// on, some applications animate every frame write.
class EuiOff {
public:
    EuiOff(std::string name, sys::Ax app, std::uint64_t jobs, std::int32_t pid, bool off_ok)
        : name_(std::move(name)), since_(clk::now()), app_(std::move(app)), jobs_(jobs), pid_(pid), off_ok_(off_ok) {}
    EuiOff(const EuiOff&) = delete;
    EuiOff& operator=(const EuiOff&) = delete;
    ~EuiOff() {
        const bool ok = app_.set_bool(true);
        if (ok) {
            smooth::EuiBox& b = smooth::eui_book();
            std::lock_guard lk(b.m);
            b.book.switched_off.erase(pid_);
        }
        if (ok) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clk::now() - since_).count();
            log(fmt::format("debug eui pid {} ({}): AXEnhancedUserInterface true -> false for a batch of {} job(s){}, "
                            "restored to true after {} ms",
                            pid_, name_, jobs_, off_ok_ ? "" : " (the write to false reported an error)", ms));
        } else {
            log(fmt::format("WARNING: eui pid {} ({}): could not set AXEnhancedUserInterface back to true after a "
                            "batch; tried again after the next batch and at quit",
                            pid_, name_));
        }
    }

private:
    std::string name_;
    clk::Instant since_;
    sys::Ax app_;
    std::uint64_t jobs_;
    std::int32_t pid_;
    bool off_ok_;
};

// Decides once per application whether the attribute is switched around
// its batches, and switches it off for this one when so.
void eui_switch(std::int32_t pid, const std::string& exe, std::uint64_t jobs, std::optional<EuiOff>& out) {
    sys::Ax app = sys::Ax::app(pid);
    app.set_timeout(sys::TIMEOUT);
    std::optional<smooth::Eui> state;
    {
        smooth::EuiBox& b = smooth::eui_book();
        std::lock_guard lk(b.m);
        if (auto it = b.book.state.find(pid); it != b.book.state.end()) state = it->second;
    }
    if (!state) {
        const auto read = app.boolean_checked("AXEnhancedUserInterface");
        std::string line;
        std::optional<smooth::Eui> decided;
        if (const AXError* err = std::get_if<AXError>(&read);
            err && *err != kAXErrorNoValue && *err != kAXErrorNotImplemented && *err != kAXErrorAttributeUnsupported) {
            smooth::EuiBox& b = smooth::eui_book();
            std::uint8_t tries = 0;
            {
                std::lock_guard lk(b.m);
                tries = ++b.book.tries[pid];
                if (tries >= 3) b.book.state[pid] = smooth::Eui::Leave;
            }
            if (tries >= 3)
                log(fmt::format("eui: pid {} ({}): AXEnhancedUserInterface could not be read ({} tries, AX error {}); "
                                "never touched",
                                pid, exe, tries, static_cast<int>(*err)));
            else
                log(fmt::format("debug eui pid {} ({}): AXEnhancedUserInterface could not be read (AX error {}); "
                                "asked again next batch, not touched now",
                                pid, exe, static_cast<int>(*err)));
            return;
        }
        const auto* v = std::get_if<std::optional<bool>>(&read);
        if (v && *v && **v) {
            decided = smooth::Eui::Toggle;
            line = fmt::format("eui: pid {} ({}): AXEnhancedUserInterface is true; set false around each batch of "
                               "window writes and back to true after",
                               pid, exe);
        } else {
            decided = smooth::Eui::Leave;
            line = fmt::format("debug eui pid {} ({}): AXEnhancedUserInterface {}; never touched", pid, exe,
                               v && *v ? "false" : "not supported");
        }
        {
            smooth::EuiBox& b = smooth::eui_book();
            std::lock_guard lk(b.m);
            b.book.state[pid] = *decided;
        }
        log(line);
        state = decided;
    }
    if (state != smooth::Eui::Toggle) return;
    {
        smooth::EuiBox& b = smooth::eui_book();
        std::lock_guard lk(b.m);
        b.book.switched_off.insert(pid);
    }
    const bool ok = app.set_bool(false);
    smooth::TOTALS.eui_off_batches.fetch_add(1);
    out.emplace(exe, std::move(app), jobs, pid, ok);
}

bool superseded(const Job& j) {
    Latest l = latest();
    auto it = l.map.find(j.wid);
    return it != l.map.end() && it->second > j.seq;
}

// The engine counts the job as done without a write.
void report_unwritten(const Job& j, std::int32_t pid) {
    if (j.action == 0) return;
    const clk::Instant now = clk::now();
    send(Cmd::BatchDone{.writes_us = {}, .issued_at = now, .reported_at = now, .action = j.action, .pid = pid,
                        .visible = false, .issued = false});
}

// A tile or place a quit keeps from being written is the newest frame the
// window was given: the final restore puts the window there. A park kept from
// it leaves the window where an earlier write of the program's put it, with
// its record on file: the final restore brings it home from there.
void left_at_quit(const Job& j) {
    if (superseded(j)) return;
    const bool frame = (j.kind == JobKind::Tile || j.kind == JobKind::Place) && !display_gone(j.display);
    if (!frame && j.kind != JobKind::SidePark) return;
    own_write_unsent(j.wid, frame ? std::optional(j.target) : std::nullopt);
    log(fmt::format("debug job left at quit: window {} {} (seq {}) not written", j.wid, word(j.kind), j.seq));
}

void report_skipped(const Job& j, std::int32_t pid) {
    smooth::TOTALS.superseded_jobs.fetch_add(1);
    log(fmt::format("debug job superseded: window {} {} (seq {}) replaced by a newer layout before it was written; "
                    "skipped",
                    j.wid, word(j.kind), j.seq));
    report_unwritten(j, pid);
}

// A gesture of the user's made after the program asked for the focus is
// where they want to be: the request, not yet carried out, would take the
// keys from the application they chose, which may be too busy or hung to
// say so.
bool overtaken(Job& job, std::int32_t pid, Issued& is) {
    const auto g = intent::TRACKER.copy().gesture;
    if (!g || g->second <= job.asked_at) return false;
    if (job.opener) job.opener->release();
    is.ok = true;
    log(
        fmt::format("debug focus: window {} pid {}: the user's {} came after the program asked for the focus; "
                    "request dropped",
                    job.wid, pid, model::gesture_name(g->first)));
    send(Cmd::FocusDropped{job.wid});
    return true;
}

// A request the user overtook on its way: the application they went to,
// which may be too busy or hung to report its focus, has the front back.
void give_back(const Job& job, std::int32_t pid) {
    const intent::Tracker t = intent::TRACKER.copy();
    const Pid chosen = t.went_to;
    if (!t.gesture || t.gesture->second <= job.asked_at || chosen <= 0 || chosen == pid) return;
    sys::Ax app = sys::Ax::app(chosen);
    app.set_timeout(sys::TIMEOUT);
    app.set_true("AXFrontmost");
    log(
        fmt::format("debug focus: window {} pid {}: the user's {} came while the program's focus request was on its "
                    "way; front given back to pid {}",
                    job.wid, pid, model::gesture_name(t.gesture->first), chosen));
}

// True when the application did not answer the request in time.
bool focus(Job& job, std::int32_t pid, Issued& is) {
    if (overtaken(job, pid, is)) return false;
    const auto t0 = clk::now();
    const bool raised = job.ax.perform("AXRaise");
    sys::record_write(std::chrono::duration_cast<std::chrono::nanoseconds>(clk::now() - t0).count());
    job.ax.set_true("AXMain");
    // A hung application holds the raise until it answers again.
    if (overtaken(job, pid, is)) return false;
    sys::Ax app = sys::Ax::app(pid);
    app.set_timeout(sys::TIMEOUT);
    const AXError front = app.set_true_checked("AXFrontmost");
    is.ok = raised && front == kAXErrorSuccess;
    if (job.opener) job.opener->release();
    // Messages are answered in order: this one late means the whole request is.
    if (front != kAXErrorCannotComplete) {
        if (front == kAXErrorSuccess) give_back(job, pid);
        if (job.tell_answered) send(Cmd::FocusAnswered{job.wid});
        return false;
    }
    send(Cmd::FocusUnanswered{.win = job.wid, .asked_at = job.asked_at});
    return true;
}

// Whether the application answers a message now.
bool answers(std::int32_t pid) {
    sys::Ax app = sys::Ax::app(pid);
    app.set_timeout(sys::TIMEOUT);
    const auto read = app.string_checked("AXRole");
    const AXError* err = std::get_if<AXError>(&read);
    return !err || *err != kAXErrorCannotComplete;
}

}  // namespace

std::string_view word(JobKind k) {
    switch (k) {
        case JobKind::Tile: return "tile";
        case JobKind::SidePark: return "side-park";
        case JobKind::Place: return "place";
        case JobKind::Focus: return "focus";
        case JobKind::Clamp: return "clamp";
    }
    return "tile";
}

}  // namespace wm

namespace order {

void FocusGate::open() {
    {
        std::lock_guard lk(m);
        opened = true;
    }
    cv.notify_all();
}

bool FocusGate::wait(mac::clock::Duration limit) {
    std::unique_lock lk(m);
    return cv.wait_until(lk, mac::clock::after(limit), [this] { return opened; });
}

}  // namespace order

namespace wm {

std::int64_t own_batches() {
    return OWN_PENDING ? static_cast<std::int64_t>(OWN_PENDING->load(std::memory_order_acquire)) : 0;
}

void eui_reenable_all(std::string_view reason) {
    std::set<std::int32_t> off;
    {
        smooth::EuiBox& b = smooth::eui_book();
        std::lock_guard lk(b.m);
        off = b.book.switched_off;
    }
    for (std::int32_t pid : off) {
        sys::Ax app = sys::Ax::app(pid);
        app.set_timeout(sys::TIMEOUT);
        const bool ok = app.set_bool(true);
        if (ok) {
            smooth::EuiBox& b = smooth::eui_book();
            std::lock_guard lk(b.m);
            b.book.switched_off.erase(pid);
        }
        log(fmt::format("final restore ({}): AXEnhancedUserInterface back to true for pid {}{}", reason, pid,
                        ok ? "" : ": FAILED (the app may have quit)"));
    }
}

void count_held(const std::vector<Held>& held, std::atomic<std::uint64_t>& pending, bool& counted) {
    if (!held.empty() && !counted) {
        BUSY_BATCHES.fetch_add(1);
        pending.fetch_add(1);
        counted = true;
    } else if (held.empty() && counted) {
        if (lower_if_positive(pending)) BUSY_BATCHES.fetch_sub(1);
        counted = false;
        if (SETTLE_WAITING.load() > 0) send(Cmd::Settle{});
    }
}

bool run_batch(Batch batch, std::int32_t pid, const std::string& exe, std::atomic<std::uint64_t>& pending,
               std::vector<Held>& held, bool& counted) {
    const clk::Instant start = clk::now();
    const std::uint64_t jobs = batch.size();
    std::vector<std::pair<Job, Issued>> done;
    done.reserve(batch.size());
    std::optional<EuiOff> eui;
    bool eui_decided = false;
    bool unanswered = false;
    std::size_t i = 0;
    for (; i < batch.size(); ++i) {
        if (quitting()) break;
        Job job = std::move(batch[i]);
        if (frame_kind(job.kind) && superseded(job)) {
            report_skipped(job, pid);
            continue;
        }
        // Only the display decides: an overflow row hangs below its display by design.
        if ((job.kind == JobKind::Tile || job.kind == JobKind::Place) && display_gone(job.display)) {
            log(fmt::format("skip window {}: {} target {} was laid out for a display that is gone now; left where it "
                            "is until the display change is handled",
                            job.wid, word(job.kind), text::frame(job.target)));
            report_unwritten(job, pid);
            continue;
        }
        if (job.recorded) {
            while (!job.recorded->wait(RECORD_WAIT) && !quitting()) {
            }
            job.recorded.reset();
        }
        if (job.gate && !job.gate->wait(GATE_WAIT))
            log(fmt::format("park of window {}: focus write not issued within {} ms; parking anyway", job.wid,
                            GATE_WAIT.count()));
        if (quitting()) {
            left_at_quit(job);
            ++i;
            break;
        }
        // A newer layout may have come while the park waited for the focus.
        if (job.gate && superseded(job)) {
            report_skipped(job, pid);
            continue;
        }
        job.gate.reset();
        Issued is;
        if (job.kind != JobKind::Focus && job.ax.full_screen() == sys::FullScreen::Yes) {
            log(fmt::format("skip window {}: full screen (job dropped)", job.wid));
            set_full_seen(job.wid, true);
            send(Cmd::FullScreen{.win = job.wid});
            is.full_screen = true;
        } else {
            sys::writes().clear();
            std::vector<smooth::Step> steps;
            bool writes = job.kind == JobKind::SidePark;
            if (job.kind == JobKind::Tile || job.kind == JobKind::Place) {
                steps = {smooth::Step::Size, smooth::Step::Pos, smooth::Step::Size};
                if (auto f = read_frame(job.ax)) {
                    is.read = true;
                    is.before = *f;
                    steps = smooth::plan(*f, job.target);
                    // A write of ours that may still land may move or resize
                    // the window: neither its position nor its size is at the
                    // target, wherever it reads.
                    if (steps.size() < 3 && own_write_awaited(job.wid))
                        steps = {smooth::Step::Size, smooth::Step::Pos, smooth::Step::Size};
                }
                writes = !steps.empty();
            }
            if (job.kind == JobKind::Tile && is.read && steps.empty() && job.visible.encloses(is.before, 0.5)) {
                is.noop = true;
                is.ok = true;
            } else {
                if (writes && !eui_decided) {
                    eui_decided = true;
                    eui_switch(pid, exe, jobs, eui);
                }
                const Booking booking{.by = Writer::Job,
                                      .kind = job.kind,
                                      .before = is.read ? std::optional(is.before) : std::nullopt,
                                      .seq = job.seq};
                is.wrote = job.kind != JobKind::Focus;
                is.sent_at = clk::now();
                switch (job.kind) {
                    case JobKind::SidePark: {
                        static const std::vector<smooth::Step> pos = {smooth::Step::Pos};
                        const FrameSent sent =
                            send_frame(job.ax, job.wid, Rect{job.target.x, job.target.y, 0, 0}, pos, booking);
                        is.ticket = sent.ticket;
                        is.ok = sent.ok;
                        break;
                    }
                    case JobKind::Focus: unanswered = focus(job, pid, is) || unanswered; break;
                    case JobKind::Clamp:
                        own_write_expected(job.wid, 60s);
                        is.ok = true;
                        break;
                    case JobKind::Tile:
                    case JobKind::Place: {
                        const FrameSent sent = send_frame(job.ax, job.wid, job.target, steps, booking);
                        is.ticket = sent.ticket;
                        is.ok = sent.ok;
                        if (steps.size() == 1 && is.read) {
                            smooth::TOTALS.partial_writes.fetch_add(1);
                            log(fmt::format("debug writes window {}: {}: {} (frame {}, target {})", job.wid,
                                            word(job.kind),
                                            steps[0] == smooth::Step::Size ? "size only (position already there)"
                                                                           : "position only (size already there)",
                                            text::frame(is.before), text::frame(job.target)));
                        }
                        break;
                    }
                }
            }
        }
        is.written_at = clk::now();
        is.writes = std::exchange(sys::writes(), {});
        done.emplace_back(std::move(job), std::move(is));
    }
    // Jobs left at quit go unwritten; dropping them opens their gates.
    for (; i < batch.size(); ++i) left_at_quit(batch[i]);
    batch.clear();
    for (Held& h : verify_batch(std::move(done), pid, exe)) held.push_back(std::move(h));
    // Counted before the batch's own count drops: the settled point never
    // falls between the two.
    count_held(held, pending, counted);
    eui.reset();
    if (!quitting()) {
        const clk::Instant now = clk::now();
        const double ms = now > start ? std::chrono::duration<double, std::milli>(now - start).count() : 0.0;
        smooth::WriteTimesBox& w = smooth::write_times();
        std::lock_guard lk(w.m);
        smooth::note_batch(w.times, pid, ms);
    }
    if (lower_if_positive(pending)) BUSY_BATCHES.fetch_sub(1);
    // The engine does not hear of every batch's end by itself.
    if (SETTLE_WAITING.load() > 0) send(Cmd::Settle{});
    return unanswered;
}

void worker_main(chan::Receiver<Batch> rx, std::int32_t pid, std::string exe,
                 std::shared_ptr<std::atomic<std::uint64_t>> pending, std::shared_ptr<std::atomic<bool>> flag) {
    set_qos("ax-worker", false);
    OWN_PENDING = pending;
    // A hung application carries out the focus request it left unanswered
    // only when it answers again, however long that takes: the engine hears
    // when that is, since the request's late answer comes then. The asking
    // keeps the time it was set for: batches that keep the loop busy, as a
    // user moving windows about, must not put it off.
    Duration ask = ASK_FIRST;
    std::optional<Instant> next_ask;  // none: nothing owed
    // Checks that wait for a write to land or be given up, looked at often
    // enough that a landing ends the wait about as it comes.
    std::vector<Held> held;
    bool counted = false;
    for (;;) {
        if (quitting()) held.clear();
        count_held(held, *pending, counted);
        std::optional<Instant> wake = quitting() ? std::nullopt : next_ask;
        if (!held.empty()) {
            const Instant look = clk::after(HELD_LOOK);
            if (!wake || look < *wake) wake = look;
        }
        chan::Received<Batch> r = rx.recv(wake);
        if (Batch* b = std::get_if<Batch>(&r)) {
            // Another request left unanswered while one is owed keeps the asking's time.
            if (run_batch(std::move(*b), pid, exe, *pending, held, counted) && !next_ask)
                next_ask = clk::after(ask = ASK_FIRST);
        } else if (!std::holds_alternative<chan::TimedOut>(r)) {
            break;
        }
        recheck_held(held);
        count_held(held, *pending, counted);
        if (!next_ask || quitting() || clk::now() < *next_ask) continue;
        if (answers(pid)) {
            send(Cmd::AnswersAgain{.pid = pid, .at = clk::now()});
            next_ask.reset();
        } else {
            next_ask = clk::after(ask = std::min<Duration>(ask * 2, ASK_MOST));
        }
    }
    { chan::Receiver<Batch> gone = std::move(rx); }
    const std::int64_t old = WORKER_THREADS.fetch_sub(1);
    const std::int64_t left = old > 0 ? old - 1 : 0;
    if (flag->load(std::memory_order_acquire)) {
        bool was_pending = false;
        {
            smooth::EuiBox& b = smooth::eui_book();
            std::lock_guard lk(b.m);
            was_pending = b.book.forget(pid);
        }
        log(fmt::format("debug worker ended: pid {} ({}) quit; cached AX state dropped{}; {} worker thread(s) left", pid,
                        exe,
                        was_pending ? " (an AXEnhancedUserInterface restore was still pending: the app is gone)" : "",
                        left));
    }
    const std::uint64_t rest = pending->exchange(0);
    BUSY_BATCHES.fetch_sub(static_cast<std::int64_t>(rest));
    if (rest > 0 && SETTLE_WAITING.load() > 0) send(Cmd::Settle{});
    OWN_PENDING.reset();
}

Worker spawn_worker(std::int32_t pid, std::string exe) {
    auto ch = chan::channel<Batch>();
    Worker w{std::move(ch.first), std::make_shared<std::atomic<std::uint64_t>>(0), std::make_shared<std::atomic<bool>>(false)};
    WORKER_THREADS.fetch_add(1);
    clk::Thread t([rx = std::make_shared<chan::Receiver<Batch>>(std::move(ch.second)), pid, exe = std::move(exe),
                   pending = w.pending, flag = w.flag]() mutable {
        worker_main(std::move(*rx), pid, std::move(exe), std::move(pending), std::move(flag));
    });
    t.detach();
    return w;
}

}  // namespace wm
