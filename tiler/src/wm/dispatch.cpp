#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/minsize.hpp"
#include "core/park.hpp"
#include "smooth.hpp"
#include "core/text.hpp"
#include "wm/parked.hpp"
#include "wm/verify.hpp"
#include "wm/wm.hpp"

namespace wm {

namespace {

const Screen& screen_for(const model::Model& m, const std::vector<Screen>& screens, WinId w) {
    if (const model::Win* win = m.windows.get(w))
        if (const Screen* s = m.screen_of_ws(win->ws)) return *s;
    for (const Screen& s : screens)
        if (s.key == m.focused_screen) return s;
    return screens.front();
}

std::string key_of(const Screen& s) { return minsize::screen_key(s.name, s.frame.w, s.frame.h); }

void log_all(const std::vector<std::string>& lines) {
    for (const std::string& l : lines) log(l);
}

}  // namespace

std::string Wm::screen_key(WinId w) const {
    if (model.screens.empty()) return std::string(minsize::UNKNOWN_SCREEN);
    return key_of(screen_for(model, model.screens, w));
}

// The model does not change while one dispatch makes its jobs: a row laid
// out for one of its windows holds the frames of all the others.
struct Wm::RowFrames {
    std::map<std::pair<model::Ws, bool>, flat::Map<WinId, Rect>> laid_out;

    std::optional<Rect> of(const model::Model& m, model::Ws ws, bool shown, WinId id) {
        const auto* row = m.rows.get(ws);
        if (!row || row->empty()) return std::nullopt;
        auto [frames, fresh] = laid_out.try_emplace({ws, shown});
        if (fresh)
            for (const auto& [w, slot] : m.overflow_frames(ws, shown)) frames->second.insert_or_assign(w, slot);
        const Rect* frame = frames->second.get(id);
        return frame ? std::optional<Rect>(*frame) : std::nullopt;
    }
};

// One run of dispatch: its focus gate, the records it keeps and the jobs it makes.
struct Wm::Dispatch {
    // The process that takes the focus, while parks of other processes wait for it.
    std::optional<Pid> focus_pid;
    std::shared_ptr<order::FocusGate> gate;
    bool gate_taken = false;
    // The process of the window macOS reports focused.
    std::optional<Pid> reported_pid;
    // The hidden rows' records as the model stands, and the windows whose
    // record is new or changed since the last save.
    Records rows;
    std::set<WinId> newly_held;
    bool records_changed = false;
    // The windows the batches move that no file of this run names yet.
    std::set<WinId> unnamed;
    // Opened once the records are on file.
    std::shared_ptr<order::FocusGate> recorded;
    std::vector<std::pair<Pid, Job>> jobs;
    RowFrames rows_laid_out;
    // Each display's key for the minimum sizes, made once, not once a job.
    std::vector<std::pair<std::string, std::string>> screen_keys;

    const std::string& screen_key(const Screen& s) {
        for (const auto& [display, key] : screen_keys)
            if (display == s.key) return key;
        return screen_keys.emplace_back(s.key, key_of(s)).second;
    }

    // The job waits for the records to be on file before it moves its window.
    void after_records(Job& job) {
        if (!recorded) recorded = std::make_shared<order::FocusGate>();
        job.recorded = recorded;
    }
};

void Wm::dispatch(std::vector<QueuedOp> ops) {
    if (ops.empty() || PAUSED.load(std::memory_order_acquire)) return;
    if (QUITTING.load(std::memory_order_acquire)) {
        for (const auto& [op, act] : ops) unsent_at_quit(op);
        return;
    }
    // Written once the batches are out: a log append costs the writers more
    // than it tells anyone.
    std::vector<std::string> lines = park_lines(ops);
    const std::vector<Screen> screens = model.screens;
    if (screens.empty()) return log_all(lines);
    Dispatch d;
    gate_focus(ops, d);
    take_row_records(ops, d);
    d.jobs.reserve(ops.size());
    for (const auto& [op, act] : ops)
        if (auto job = to_job(op, act, screens, d, lines)) d.jobs.push_back(std::move(*job));
    if (d.gate && !d.gate_taken) d.gate->open();
    d.gate.reset();
    // The records go to file while the writers start on their batches; the
    // jobs that hide their windows wait for it.
    order::Opener record_written(d.recorded);
    const bool sent = !d.jobs.empty();
    send_batches(std::move(d.jobs), lines);
    // The writers just woken often wait for this very processor: let them
    // have it before the file write.
    if (sent) std::this_thread::yield();
    save_changed_records(d);
    record_written.release();
    log_all(lines);
}

// The shell took a quit before the engine came to this op: no writer will
// write it, and the final restore puts the window at its frame, over an older
// one a writer drops on its way out.
void Wm::unsent_at_quit(const Op& op) {
    if (op.kind != Op::Kind::Tile && op.kind != Op::Kind::Place) return;
    {
        Latest l = latest();
        std::uint64_t& v = l.map[op.win];
        v = std::max(v, ++job_seq);
    }
    own_write_unsent(op.win, op.rect);
}

std::vector<std::string> Wm::park_lines(const std::vector<QueuedOp>& ops) const {
    using K = Op::Kind;
    std::vector<std::string> lines;
    for (const auto& [kind, what] : {std::pair{K::Park, "park"}, std::pair{K::Unpark, "unpark"}}) {
        std::vector<std::string> names;
        for (const auto& p : ops)
            if (p.first.kind == kind) names.push_back(fmt::format("{} ({})", p.first.win, name(p.first.win)));
        if (!names.empty()) lines.push_back(fmt::format("{}: {}", what, text::join(names, ", ")));
    }
    return lines;
}

void Wm::gate_focus(const std::vector<QueuedOp>& ops, Dispatch& d) const {
    using K = Op::Kind;
    for (auto it = ops.rbegin(); it != ops.rend() && !d.focus_pid; ++it)
        if (it->first.kind == K::Focus)
            if (auto p = pids.find(it->first.win); p != pids.end()) d.focus_pid = p->second;
    if (d.focus_pid && park_wait_for_focus) {
        const bool other_park = std::any_of(ops.begin(), ops.end(), [&](const auto& p) {
            auto q = pids.find(p.first.win);
            return p.first.kind == K::Park && q != pids.end() && q->second != *d.focus_pid;
        });
        if (other_park) d.gate = std::make_shared<order::FocusGate>();
    }
    if (os_now)
        if (auto p = pids.find(*os_now); p != pids.end()) d.reported_pid = p->second;
}

void Wm::take_row_records(const std::vector<QueuedOp>& ops, Dispatch& d) const {
    flat::Map<WinId, Rect> sent;
    sent.reserve(ops.size());
    for (const auto& [op, act] : ops)
        if (op.kind == Op::Kind::Tile || op.kind == Op::Kind::Place) sent.insert_or_assign(op.win, op.rect);
    d.rows = row_records(sent);
    for (const auto& [w, rec] : d.rows)
        if (auto h = row_held.find(w); h == row_held.end() || h->second != rec) d.newly_held.insert(w);
    d.records_changed = d.rows != row_held;
}

std::optional<std::pair<Pid, Job>> Wm::to_job(const Op& op, std::uint64_t act, const std::vector<Screen>& screens,
                                              Dispatch& d, std::vector<std::string>& lines) {
    using K = Op::Kind;
    const std::uint64_t seq = ++job_seq;
    auto a = ax.find(op.win);
    auto p = pids.find(op.win);
    if (a == ax.end() || p == pids.end()) return std::nullopt;
    std::optional<sys::Ax> el = sys::Ax::retain(a->second.get());
    if (!el) return std::nullopt;
    const Pid pid = p->second;
    const Screen& own = screen_for(model, screens, op.win);
    Job job;
    job.seq = seq;
    job.wid = op.win;
    job.action = act;
    switch (op.kind) {
        case K::Tile: tile_job(op, job, lines); break;
        case K::Park: park_job(op, pid, own, screens, d, job, lines); break;
        case K::Unpark: {
            auto r = parked.find(op.win);
            if (r == parked.end()) return std::nullopt;
            border_writes.issued(op.win, seq);
            job.kind = JobKind::Place;
            job.target = park::unpark_frame(r->second, own, screens);
            break;
        }
        case K::Focus:
            // A request left unanswered before this one is still owed: its
            // application carries it out first, however late.
            job.asked_at = mac::clock::now();
            job.tell_answered = focus_ask(op.win, pid, job.asked_at);
            job.kind = JobKind::Focus;
            break;
        case K::Clamp: job.kind = JobKind::Clamp; break;
        case K::Place: place_job(op, job); break;
    }
    job.ax = std::move(*el);
    const bool writes_frame = job.kind == JobKind::Tile || job.kind == JobKind::SidePark || job.kind == JobKind::Place;
    // A window bound for its hidden row's strip is on file before it goes there.
    if (writes_frame && !job.recorded && d.newly_held.contains(op.win)) d.after_records(job);
    // And every window before its first move (a clamp's too): one that lands
    // after a kill, on a display gone since, must be a window the next start
    // and "--unpark" know as this program's.
    if ((writes_frame || job.kind == JobKind::Clamp) && !state_names.contains(op.win) &&
        !moved_names.contains(op.win) && model.windows.get(op.win)) {
        if (!job.recorded) d.after_records(job);
        d.unnamed.insert(op.win);
    }
    if (writes_frame) {
        Latest l = latest();
        std::uint64_t& v = l.map[op.win];
        v = std::max(v, seq);
    }
    if (auto pa = perf.find(act); pa != perf.end()) {
        ++pa->second.jobs;
        ++pa->second.outstanding;
    }
    if (d.gate && d.focus_pid && pid == *d.focus_pid && job.kind == JobKind::Focus && !d.gate_taken) {
        job.opener.emplace(d.gate);
        d.gate_taken = true;
    }
    if (d.gate && d.focus_pid && pid != *d.focus_pid && job.kind == JobKind::SidePark) job.gate = d.gate;
    job.screen_key = d.screen_key(own);
    job.visible = own.visible;
    job.display = own.frame;
    // A hidden row's peek strip hangs below the display: keeping the window
    // inside the visible frame would pull it up over the tiles.
    if (const std::optional<Rect> slot = row_slot(op.win, d.rows_laid_out))
        job.visible.h = slot->y + slot->h - job.visible.y;
    return std::pair{pid, std::move(job)};
}

std::optional<Rect> Wm::row_slot(WinId id) const {
    RowFrames rows;
    return row_slot(id, rows);
}

std::optional<Rect> Wm::row_slot(WinId id, RowFrames& rows) const {
    const model::Win* win = model.windows.get(id);
    if (!win || !model.showing(win->ws)) return std::nullopt;
    return rows.of(model, win->ws, model.rows_shown.contains(win->ws), id);
}

std::optional<Rect> Wm::row_home(WinId id, RowFrames& rows) const {
    const model::Win* win = model.windows.get(id);
    return win ? rows.of(model, win->ws, true, id) : std::nullopt;
}

void Wm::tile_job(const Op& op, Job& job, std::vector<std::string>& lines) {
    if (auto pr = probing.find(op.win); pr != probing.end()) {
        if (!pr->second.seq && pr->second.asked.off_by(op.rect) <= 0.5) {
            pr->second.seq = job.seq;
        } else {
            probing.erase(pr);
            lines.push_back(fmt::format("min probe: window {}: cancelled by a newer layout write", op.win));
        }
    }
    tile_targets[op.win] = op.rect;
    tile_frames.erase(op.win);
    if (auto s = seen.find(op.win); s != seen.end()) s->second.foreign = false;
    border_writes.issued(op.win, job.seq);
    job.kind = JobKind::Tile;
    job.target = op.rect;
}

void Wm::park_job(const Op& op, Pid pid, const Screen& own, const std::vector<Screen>& screens, Dispatch& d, Job& job,
                  std::vector<std::string>& lines) {
    const Instant now = mac::clock::now();
    parked_since[op.win] = now;
    if (d.reported_pid && *d.reported_pid == pid) {
        own_park_at = now;
        own_park_win = op.win;
        park_focus_seen = false;
    }
    const model::Win* win = model.windows.get(op.win);
    park::Sources src;
    src.floating = win && win->floating;
    if (auto t = tile_targets.find(op.win); t != tile_targets.end()) src.tile_target = t->second;
    // A window of an overflow row comes back to its row, not to a tile it had before.
    if (const std::optional<Rect> slot = row_home(op.win, d.rows_laid_out)) src.tile_target = slot;
    if (auto r = parked.find(op.win); r != parked.end()) src.record_home = r->second.home;
    // The frame last read back or seen: asking the application here
    // would hold every other one up while it does not answer. A write of
    // ours still on its way lands before the park: the window hides at the
    // size that write gives it, not at the one it was last seen at. One
    // that landed is known to the book before its read-back reaches this
    // thread: unless another hand moved the window since, the book's frame
    // is the newer.
    const auto s = seen.find(op.win);
    const bool foreign = s != seen.end() && s->second.foreign;
    if (const std::optional<Rect> own = own_write_frame(op.win, !foreign))
        src.live = *own;
    else if (s != seen.end())
        src.live = s->second.frame;
    auto n = exes.find(pid);
    park::Parked pk = park::park(op.win, pid, n == exes.end() ? "" : n->second, job.seq, src, own, screens);
    parked[op.win] = std::move(pk.rec);
    d.records_changed = true;
    d.after_records(job);
    if (!pk.at.clean && !park_warned) {
        park_warned = true;
        lines.push_back(park::hide_warning(own.name));
    }
    job.kind = JobKind::SidePark;
    job.target = Rect{pk.at.x, pk.at.y, 0, 0};
}

void Wm::place_job(const Op& op, Job& job) {
    tile_frames.erase(op.win);
    if (auto s = seen.find(op.win); s != seen.end()) s->second.foreign = false;
    border_writes.issued(op.win, job.seq);
    job.kind = JobKind::Place;
    job.target = op.rect;
}

// One batch per process, the processes that write fastest first.
void Wm::send_batches(std::vector<std::pair<Pid, Job>> jobs, std::vector<std::string>& lines) {
    std::vector<Pid> order;
    for (const auto& j : jobs)
        if (std::find(order.begin(), order.end(), j.first) == order.end()) order.push_back(j.first);
    if (order.size() > 1) {
        smooth::WriteTimesBox& wt = smooth::write_times();
        std::lock_guard lk(wt.m);
        order = smooth::by_write_times(std::move(order), wt.times);
    }
    for (Pid pid : order) {
        Batch batch;
        for (auto& j : jobs)
            if (j.first == pid) batch.push_back(std::move(j.second));
        auto w = worker_for(pid);
        BUSY_BATCHES.fetch_add(1);
        w->second.pending->fetch_add(1);
        if (!w->second.tx.send(std::move(batch))) {
            std::uint64_t v = w->second.pending->load();
            while (v > 0 && !w->second.pending->compare_exchange_weak(v, v - 1)) {
            }
            BUSY_BATCHES.fetch_sub(1);
            lines.push_back(fmt::format("AX worker for pid {} is gone; a new one will be started", pid));
            workers.erase(w);
        }
    }
}

// Started on the process's first batch.
std::map<Pid, Worker>::iterator Wm::worker_for(Pid pid) {
    auto w = workers.find(pid);
    if (w != workers.end()) return w;
    auto n = exes.find(pid);
    return workers.emplace(pid, spawn_worker(pid, n == exes.end() ? "" : n->second)).first;
}

void Wm::save_changed_records(Dispatch& d) {
    if (d.records_changed) {
        row_held = std::move(d.rows);
        save_parked(model, parked, row_held);
    }
    if (!d.unnamed.empty()) name_moved(d.unnamed);
}

}  // namespace wm
