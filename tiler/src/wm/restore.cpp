#include "wm/restore.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "park.hpp"
#include "perf.hpp"
#include "platform/cg.hpp"
#include "platform/libsystem.hpp"
#include "sys/ax.hpp"
#include "sys/cg.hpp"
#include "sys/proc.hpp"
#include "text.hpp"
#include "wm/after.hpp"
#include "wm/files.hpp"
#include "wm/log.hpp"
#include "wm/perf_mode.hpp"

namespace wm {

std::atomic<bool> RESTORE_STARTED{false};
std::atomic<bool> RESTORE_DONE{false};

namespace {

using namespace std::chrono_literals;
using Rect = layout::Rect;
using Instant = mac::clock::Instant;
using Pair = std::pair<std::uint32_t, std::int32_t>;

// The quit watchdog fires 5 s after the quit request, and the engine comes to
// the final restore up to 0.8 s after it: retries end before it fires. A
// window begun later than that would still be done before it gives up and
// ends the process 8 s later.
constexpr auto FINAL_RETRIES = 3800ms;
constexpr auto FINAL_WINDOWS = 6s;

bool contains(const Rect& r, double x, double y) { return r.x <= x && x < r.x + r.w && r.y <= y && y < r.y + r.h; }

// The file's displays are those of the moment it was written: one unplugged
// since then must not take windows, or they would be written where no display
// is and counted as back.
ParkedFile on_live_displays(ParkedFile file, const std::vector<Rect>& live) {
    if (live.empty()) return file;
    auto is_live = [&](const Rect& d) {
        return std::any_of(live.begin(), live.end(),
                           [&](const Rect& l) { return contains(l, d.x + d.w / 2, d.y + d.h / 2); });
    };
    std::erase_if(file.displays, [&](const Rect& d) { return !is_live(d); });
    if (!file.visible || !is_live(*file.visible)) {
        if (!file.displays.empty()) {
            file.visible = file.displays.front();
        } else {
            const CGRect m = CGDisplayBounds(CGMainDisplayID());
            file.visible = m.size.width > 0 ? Rect{m.origin.x, m.origin.y, m.size.width, m.size.height} : live.front();
        }
    }
    return file;
}

// Where a window counts as back: the displays there now, else those the file knew.
std::vector<Rect> reach_frames(const std::vector<Rect>& live, const ParkedFile& where) {
    if (!live.empty()) return live;
    std::vector<Rect> out = where.displays;
    out.push_back(restore_area(where, Rect{-1e9, -1e9, 0, 0}));
    return out;
}

// Where windows go and where they count as back, by the displays of this
// moment: a display may go while the restore runs, at quit too.
struct Place {
    ParkedFile where;
    std::vector<Rect> reach;
};
Place place_now(const ParkedFile& areas) {
    const std::vector<Rect> live = live_displays();
    ParkedFile where = on_live_displays(areas, live);
    std::vector<Rect> reach = reach_frames(live, where);
    return {std::move(where), std::move(reach)};
}

bool listed(const std::vector<Pair>& pairs, Pair p) { return std::binary_search(pairs.begin(), pairs.end(), p); }

// How long one call may go on. Each application's first pass gives every
// window its try whatever the others do, up to `until.windows`; passes after
// it start within 2 s of the call's start, or before `until.retries` when the
// caller gives one, and begin no window after it.
struct Budget {
    Instant start;
    Until until;
};

// What one application's restore came to.
struct AppOutcome {
    std::set<std::uint32_t> restored, set_aside, skipped;
    bool silent = false;    // its last answer was a time-out
    bool stopped = false;   // its time ran out before its windows were done
    std::vector<std::uint32_t> writes;
};

// Puts one application's windows back, in passes of their own. `areas` holds
// the displays the records were made on, without the records.
AppOutcome restore_app(std::int32_t pid, const std::vector<ParkedRec>& recs, const ParkedFile& areas,
                       const Budget& budget) {
    AppOutcome out;
    const auto done = [&](const ParkedRec& r) {
        return out.restored.contains(r.id) || out.set_aside.contains(r.id) || out.skipped.contains(r.id);
    };
    for (int pass = 0;; ++pass) {
        bool retry = false;
        std::vector<const ParkedRec*> open;
        for (const ParkedRec& r : recs)
            if (!done(r)) open.push_back(&r);
        if (open.empty()) break;
        // A record without the executable's name names its window and
        // process alone; window numbers are never given to another window.
        const std::optional<std::string> exe = sys::exe_name(pid);
        for (const ParkedRec* r : open)
            if (!r->exe.empty() && (!exe || *exe != r->exe)) out.set_aside.insert(r->id);
        std::erase_if(open, [&](const ParkedRec* r) { return out.set_aside.contains(r->id); });
        if (open.empty()) break;

        const sys::Ax app = sys::Ax::app(pid);
        app.set_timeout(sys::TIMEOUT_WINDOWS);
        auto listed_windows = app.windows_checked();
        if (const AXError* err = std::get_if<AXError>(&listed_windows)) {
            out.silent = *err == kAXErrorCannotComplete;
            retry = true;
        } else {
            out.silent = false;
            for (const sys::Ax& w : std::get<std::vector<sys::Ax>>(listed_windows)) {
                const auto id = w.window_id();
                if (!id) continue;
                // This thread waits for this application alone: a slow one is let
                // answer, as a message that times out still reaches it and only
                // makes the next one wait longer.
                w.set_timeout(sys::TIMEOUT_WINDOWS);
                const auto it = std::find_if(open.begin(), open.end(),
                                             [&](const ParkedRec* r) { return r->id == *id && !done(*r); });
                if (it == open.end()) continue;
                if (const Instant now = mac::clock::now();
                    now >= budget.until.windows || (pass > 0 && now >= budget.until.retries)) {
                    out.stopped = true;
                    break;
                }
                const ParkedRec& rec = **it;
                const auto full = w.boolean_checked("AXFullScreen");
                if (const AXError* err = std::get_if<AXError>(&full); err && *err == kAXErrorCannotComplete) {
                    // It stopped answering: its other windows would only wait out the same time.
                    out.silent = true;
                    retry = true;
                    break;
                }
                if (const auto* v = std::get_if<std::optional<bool>>(&full); v && v->value_or(false)) {
                    log(fmt::format("skip window {} ({}): full screen", rec.id, rec.exe));
                    out.skipped.insert(rec.id);
                    continue;
                }
                const Rect target = restore_target(restore_area(place_now(areas).where, rec.home), rec.home);
                w.set_pos(target.x, target.y);
                w.set_size(target.w, target.h);
                const auto p = w.pos();
                if (!p) {
                    retry = true;
                    continue;
                }
                // Where it was asked to go lies on a display: its size need not be asked for.
                const bool there = std::fabs(p->x - target.x) <= 0.5 && std::fabs(p->y - target.y) <= 0.5;
                const auto s = there ? std::nullopt : w.value<CGSize>();
                const Rect now{p->x, p->y, s ? s->width : target.w, s ? s->height : target.h};
                // One that stays where it is counts as back when a user can reach it there.
                // The displays are read after the write has landed: one that went
                // before it did leaves the window on none, and it is tried again.
                if (park::reachable(now, place_now(areas).reach))
                    out.restored.insert(rec.id);
                else
                    retry = true;
            }
        }
        // A window the window server lists no more has closed (its process too, maybe).
        const std::vector<Pair> pairs = sys::cg_window_ids_all();
        for (const ParkedRec* r : open)
            if (!done(*r) && !pairs.empty() && !listed(pairs, {r->id, pid})) out.set_aside.insert(r->id);
        for (const ParkedRec* r : open)
            if (!done(*r)) retry = true;
        if (!retry) break;
        const auto now = mac::clock::now();
        // One that answers, however slowly, may go on trying while the caller
        // gives it time; one that does not answer has its 2 s.
        const Instant limit = out.silent || budget.until.retries == Instant::max()
                                  ? std::min(budget.start + 2s, budget.until.retries)
                                  : budget.until.retries;
        if (now > limit || limit - now < 10ms) {
            out.stopped = out.stopped || limit == budget.until.retries;
            break;
        }
        const auto backoff = 50ms * (1 << std::min(pass, 3));
        mac::clock::sleep_for(std::min<mac::clock::Duration>(backoff, limit - now));
    }
    out.writes = std::exchange(sys::WRITES, {});
    return out;
}

// Each application on a thread of its own, as the writers are: one that is
// slow or hung costs the others nothing. Their write durations join the
// calling thread's.
std::map<std::int32_t, AppOutcome> restore_apps(const std::vector<ParkedRec>& recs, const ParkedFile& areas,
                                                const Budget& budget) {
    std::map<std::int32_t, std::vector<ParkedRec>> groups;
    for (const ParkedRec& r : recs) groups[r.pid].push_back(r);
    std::map<std::int32_t, AppOutcome> out;
    for (const auto& g : groups) out[g.first];
    std::mutex m;
    mac::clock::CondVar cv;
    std::size_t running = groups.size();
    {
        std::vector<mac::clock::Thread> threads;
        for (const auto& [pid, group] : groups)
            threads.emplace_back([&, pid = pid] {
                AppOutcome o = restore_app(pid, groups.at(pid), areas, budget);
                std::lock_guard lk(m);
                out.at(pid) = std::move(o);
                --running;
                cv.notify_all();
            });
        // Waited for on the clock, as every wait of the program is.
        std::unique_lock lk(m);
        cv.wait(lk, [&] { return running == 0; });
    }
    for (auto& [pid, o] : out) sys::WRITES.insert(sys::WRITES.end(), o.writes.begin(), o.writes.end());
    return out;
}

// Why a record the restore keeps was not put back, for its line.
std::string kept_because(const AppOutcome& o) {
    if (o.silent) return " (the application does not answer; kept for the next start or \"--unpark\")";
    if (o.stopped) return " (out of time; kept for the next start or \"--unpark\")";
    return "";
}

// The applications whose windows this program can have moved: those of the
// parked records, of the saved layout (this run's at quit, the last run's at
// start) and of the live model. A process id given to another program since
// is not one of them. The model's windows count from its first step: the
// saved layout begins only once the start-up pass is done, and a quit may
// come before it, when windows have been tiled already.
std::set<std::int32_t> own_apps(const ParkedFile& kept, const ParkedFile& restored,
                                const std::vector<lookup::CgWin>& census) {
    std::set<std::int32_t> out;
    for (const ParkedFile* f : {&kept, &restored})
        for (const ParkedRec& r : f->windows)
            if (r.exe.empty() || sys::exe_name(r.pid) == r.exe) out.insert(r.pid);
    {
        std::lock_guard lk(MANAGED_IDS.m);
        for (const lookup::CgWin& e : census)
            if (MANAGED_IDS.value.contains(e.id)) out.insert(e.pid);
    }
    std::optional<state::State> live;
    {
        std::lock_guard lk(STATE_SNAPSHOT.m);
        live = STATE_SNAPSHOT.value;
    }
    if (live)
        for (const state::SavedWin& w : live->windows) out.insert(w.pid);
    if (!tmp_dir_usable()) return out;
    const readfile::Read b = readfile::read(tmp_dir() / "state.json", readfile::Links::Refuse);
    if (!b.bytes) return out;
    try {
        const state::State saved = state::parse_state(*b.bytes);
        for (const state::SavedWin& w : saved.windows)
            if (w.bundle.empty() || sys::bundle_key(w.pid) == w.bundle) out.insert(w.pid);
    } catch (const std::exception&) {
    }
    return out;
}

// What is on record beside the file being put back. Whoever read the file
// first has told what is wrong with it; a pass only consults it again.
ParkedFile kept_records() {
    const std::optional<ParkedFile> kept = latest_parked();
    return kept ? *kept : read_parked_checked().file;
}

std::mutex hooks_mutex;
FinalHooks hooks;

FinalHooks current_hooks() {
    std::lock_guard lk(hooks_mutex);
    return hooks;
}

}  // namespace

std::vector<Rect> live_displays() {
    CGDirectDisplayID ids[16];
    std::uint32_t n = 0;
    std::vector<Rect> out;
    if (CGGetActiveDisplayList(16, ids, &n) != kCGErrorSuccess) return out;
    for (std::uint32_t i = 0; i < n; ++i) {
        const CGRect b = CGDisplayBounds(ids[i]);
        if (b.size.width > 0 && b.size.height > 0) out.push_back({b.origin.x, b.origin.y, b.size.width, b.size.height});
    }
    return out;
}

Rect restore_area(const ParkedFile& file, const Rect& home) {
    const double cx = home.x + home.w / 2;
    const double cy = home.y + home.h / 2;
    for (const Rect& d : file.displays)
        if (contains(d, cx, cy)) return d;
    return file.visible.value_or(Rect{0, 25, 1200, 800});
}

Rect restore_target(const Rect& area, const Rect& home) {
    Rect t;
    t.w = std::max(std::min(home.w, area.w), 1.0);
    t.h = std::max(std::min(home.h, area.h), 1.0);
    t.x = std::min(std::max(home.x, area.x), area.x + area.w - t.w);
    t.y = std::min(std::max(home.y, area.y), area.y + area.h - t.h);
    return t;
}

namespace {

// The windows of this program's applications that no user can reach and no
// record brings back. Each gets a record of its own, a home in the middle of a
// display that is there, so that one that cannot be moved now comes back later.
struct Strays {
    std::vector<ParkedRec> recs;
    std::map<std::uint32_t, Rect> was;
};
Strays find_strays(const std::vector<Rect>& live, const ParkedFile& kept, const ParkedFile& restoring,
                   const ParkedFile& restored, const Rect& area) {
    Strays out;
    const auto census = sys::cg_windows();
    if (live.empty() || !census) return out;
    std::set<std::uint32_t> recorded;
    for (const ParkedFile* f : {&kept, &restoring})
        for (const ParkedRec& r : f->windows) recorded.insert(r.id);
    std::optional<std::set<std::int32_t>> own;
    for (const lookup::CgWin& e : *census) {
        const Rect r{e.x, e.y, e.w, e.h};
        if (e.layer != 0 || e.pid == getpid() || !(r.w > 0 && r.h > 0) || recorded.contains(e.id)) continue;
        if (park::reachable(r, live)) continue;
        if (!own) own = own_apps(kept, restored, *census);
        if (!own->contains(e.pid)) continue;
        const Rect centred{area.x + (area.w - r.w) / 2, area.y + (area.h - r.h) / 2, r.w, r.h};
        out.recs.push_back(ParkedRec{e.id, e.pid, sys::exe_name(e.pid).value_or(""), restore_target(area, centred), 0, {}});
        out.was.emplace(e.id, r);
    }
    return out;
}

struct Sweep {
    std::string_view reason;
    const ParkedFile& restored;  // its applications are this program's too
};

struct Done {
    std::size_t records = 0;         // records' windows back
    std::size_t stranded = 0;        // stranded windows back
    std::set<std::int32_t> silent;  // applications that did not answer
};

// The file's records and, with a sweep, the stranded windows, side by side
// in one budget; parked.json keeps what could not be put back. Applications
// in `skip` did not answer before: their windows are not tried again.
Done restore_all(const ParkedFile& file, std::string_view reason, const Sweep* sweep, const Until& until,
                 const std::set<std::int32_t>& skip) {
    const Budget budget{mac::clock::now(), until};
    const std::vector<Rect> live = live_displays();
    const ParkedFile kept = kept_records();
    const ParkedFile& made_on = file.windows.empty() ? kept : file;
    const ParkedFile areas{made_on.visible, made_on.displays, {}};
    const ParkedFile where = on_live_displays(areas, live);
    const Strays strays = sweep ? find_strays(live, kept, file, sweep->restored, *where.visible) : Strays{};
    if (file.windows.empty() && strays.recs.empty()) return {};

    std::vector<ParkedRec> tried;
    for (const auto* list : {&file.windows, &strays.recs})
        for (const ParkedRec& r : *list)
            if (!skip.contains(r.pid)) tried.push_back(r);
    auto apps = restore_apps(tried, areas, budget);
    for (std::int32_t pid : skip) apps[pid].silent = true;

    Done done;
    const std::vector<Pair> pairs = sys::cg_window_ids_all();
    const auto gone = [&](const ParkedRec& r, const AppOutcome& o) {
        return o.set_aside.contains(r.id) || (!pairs.empty() && !listed(pairs, {r.id, r.pid}));
    };
    std::vector<ParkedRec> left;
    for (const ParkedRec& r : file.windows) {
        const AppOutcome& o = apps[r.pid];
        const bool back = o.restored.contains(r.id);
        const bool keep = !back && !gone(r, o);
        std::string outcome = back ? "right" : keep ? "lookup_failed" : "missing";
        if (keep) outcome += kept_because(o);
        log(fmt::format("restore ({}): window {} pid {} {} -> {}", reason, r.id, r.pid, r.exe, outcome));
        done.records += back ? 1 : 0;
        if (keep) left.push_back(r);
    }
    std::vector<ParkedRec> strays_left;
    for (const ParkedRec& r : strays.recs) {
        const AppOutcome& o = apps[r.pid];
        const bool back = o.restored.contains(r.id);
        const Rect& f = strays.was.at(r.id);
        const bool nowhere = std::none_of(live.begin(), live.end(), [&](const Rect& d) {
            return f.x < d.x + d.w && d.x < f.x + f.w && f.y < d.y + d.h && d.y < f.y + f.h;
        });
        std::string outcome = back ? "moved onto a display" : "could not be moved";
        if (!back && !gone(r, o)) {
            outcome += "; recorded in parked.json for the next start or \"--unpark\"";
            strays_left.push_back(r);
        }
        done.stranded += back ? 1 : 0;
        log(fmt::format("restore ({}): window {} pid {} {} {} -> {}", sweep->reason, r.id, r.pid, r.exe,
                        nowhere ? "lay on no display" : fmt::format("lay out of reach at {}", text::frame(f)), outcome));
    }
    for (const auto& [pid, o] : apps)
        if (o.silent) done.silent.insert(pid);

    // A file with records is rewritten with those left, beside the records this
    // call did not have; the sweep alone writes only when it has records to add.
    if (file.windows.empty() && strays_left.empty()) return done;
    ParkedFile out = file.windows.empty() ? kept : file;
    if (!file.windows.empty()) {
        out.windows = std::move(left);
        for (const ParkedRec& k : kept.windows)
            if (std::none_of(file.windows.begin(), file.windows.end(), [&](const ParkedRec& r) { return r.id == k.id; }))
                out.windows.push_back(k);
    }
    if (!out.visible) out.visible = where.visible;
    for (ParkedRec& r : strays_left) out.windows.push_back(std::move(r));
    write_parked(out);
    return done;
}

}  // namespace

std::size_t restore_records(ParkedFile file, std::string_view reason, Until until) {
    if (file.windows.empty()) return 0;
    return restore_all(file, reason, nullptr, until, {}).records;
}

std::size_t restore_stranded(std::string_view reason, const ParkedFile& restored, Until until) {
    const Sweep sweep{reason, restored};
    return restore_all({}, reason, &sweep, until, {}).stranded;
}

void set_final_hooks(FinalHooks h) {
    std::lock_guard lk(hooks_mutex);
    hooks = std::move(h);
}

void final_restore(std::string_view reason) {
    QUITTING.store(true);
    if (RESTORE_STARTED.exchange(true)) {
        const auto until = mac::clock::now() + 8s;
        while (!RESTORE_DONE.load() && mac::clock::now() < until) mac::clock::sleep_for(20ms);
        return;
    }
    const FinalHooks h = current_hooks();
    const long own = h.own_batches ? h.own_batches() : 0;
    // The file lags behind when the disk refused the latest write.
    const ParkedFile file = kept_records();
    write_state();
    sys::WRITES.clear();
    const auto began = mac::clock::now();
    const Until until{began + FINAL_RETRIES, began + FINAL_WINDOWS};
    auto busy_now = [&] {
        const long n = (h.batches_in_flight ? h.batches_in_flight() : 0) - own;
        return n > 0 ? n : 0;
    };
    auto wait_workers = [&] {
        const auto limit = std::min(mac::clock::now() + 1500ms, until.retries);
        while (busy_now() > 0 && mac::clock::now() < limit) mac::clock::sleep_for(5ms);
    };
    // The stranded windows are swept beside the records, in the same time.
    const Sweep sweep{reason, file};
    std::size_t stranded = 0;
    auto pass = [&](int n, const std::set<std::int32_t>& skip) {
        Done d = restore_all(file, fmt::format("{}, pass {}", reason, n), &sweep, until, skip);
        stranded += d.stranded;
        return d;
    };

    wait_workers();
    const long busy = busy_now();
    if (busy > 0)
        log(fmt::format("final restore ({}): {} worker batch(es) still busy; restoring anyway, then again after they finish",
                        reason, busy));
    const Done first = pass(1, {});
    std::size_t count = first.records;
    int passes = 1;
    if (busy > 0) {
        wait_workers();
        const long still = busy_now();
        log(fmt::format("final restore ({}): second restore pass: {} batch(es) were in flight during the first{}", reason,
                        busy, still > 0 ? fmt::format("; {} still busy after the second wait", still) : ""));
        // One that did not answer for the whole first pass has no batch that lands either.
        count = std::max(count, pass(2, first.silent).records);
        passes = 2;
    }
    count += stranded;
    log(fmt::format("final restore ({}): {} window(s) back on screen ({} pass(es))", reason, count, passes));
    if (h.after_windows) h.after_windows(reason, count);
    {
        const auto took = mac::clock::now() - began;
        perf::Spans spans;
        spans.issued = took;
        spans.settled = took;
        perf_log(perf::line("restore_on_quit", spans, std::exchange(sys::WRITES, {}), count));
    }
    perf_mode_restore(reason);
    if (h.flush) h.flush();
    RESTORE_DONE.store(true);
}

std::vector<std::string> out_of_reach() {
    std::vector<std::string> out;
    const std::vector<Rect> live = live_displays();
    const auto census = sys::cg_windows();
    if (live.empty() || !census) return out;
    for (const lookup::CgWin& e : *census) {
        const Rect r{e.x, e.y, e.w, e.h};
        if (e.layer != 0 || e.pid == getpid() || !(r.w > 0 && r.h > 0) || park::reachable(r, live)) continue;
        out.push_back(fmt::format("window {} pid {} {} at {}", e.id, e.pid, sys::exe_name(e.pid).value_or("?"),
                                  text::frame(r)));
    }
    return out;
}

Unparked restore_from_file() {
    ParkedRead r = read_parked_checked();
    for (const std::string& line : r.lines) log(line);
    const std::size_t count = restore_records(r.file, "--unpark") + restore_stranded("--unpark", r.file);
    return {count, r.failed, out_of_reach()};
}

}  // namespace wm
