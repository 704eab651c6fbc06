#include "wm/restore.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/perf.hpp"
#include "core/park.hpp"
#include "platform/cg.hpp"
#include "platform/libsystem.hpp"
#include "sys/ax.hpp"
#include "sys/cg.hpp"
#include "sys/proc.hpp"
#include "core/text.hpp"
#include "wm/after.hpp"
#include "wm/files.hpp"
#include "wm/log.hpp"
#include "wm/wm.hpp"

namespace wm {

namespace {

using namespace std::chrono_literals;
using Rect = layout::Rect;
using Instant = mac::clock::Instant;
using sys::WindowPid;

// Windows are begun up to this long after the quit request, and every message
// has ended this long after it: the quit watchdog, which fires QUIT_WATCHDOG
// after the request, gives up QUIT_WAIT later still.
constexpr auto WINDOWS_FOR = 7s;
constexpr auto MESSAGES_FOR = QUIT_WATCHDOG + QUIT_WAIT - 1s;
// An application's later passes start within this long of the end of its first.
constexpr auto RETRIES_FOR = 2s;
// How often a window with a move of ours on its way is looked at.
constexpr auto ON_WAY_LOOK = 20ms;

// Within a point of where it was asked to go.
bool at_pos(const Rect& r, double x, double y) { return std::fabs(r.x - x) <= 1 && std::fabs(r.y - y) <= 1; }

// The file's displays are those of the moment it was written: one unplugged
// since then must not take windows, or they would be written where no display
// is and counted as back.
ParkedFile on_live_displays(ParkedFile file, const std::vector<Rect>& live) {
    if (live.empty()) return file;
    auto is_live = [&](const Rect& d) {
        return std::any_of(live.begin(), live.end(),
                           [&](const Rect& l) { return l.holds(d); });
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

// Where a window goes whose home lies on no display the file knows.
Rect fallback_area(const ParkedFile& where) { return where.visible.value_or(park::NO_DISPLAY_AREA); }

// Where a window counts as back: the displays there now, else those the file knew.
std::vector<Rect> reach_frames(const std::vector<Rect>& live, const ParkedFile& where) {
    if (!live.empty()) return live;
    std::vector<Rect> out = where.displays;
    out.push_back(fallback_area(where));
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

bool listed(const std::vector<WindowPid>& pairs, WindowPid p) {
    return std::binary_search(pairs.begin(), pairs.end(), p);
}

// What may still be waited for until `to`, in seconds; 0 when it has passed.
float seconds_to(Instant to) {
    if (to == Instant::max()) return 3600.0f;
    const Instant now = mac::clock::now();
    return now >= to ? 0.0f : std::chrono::duration<float>(to - now).count();
}

// Too little to wait for an answer at all.
constexpr float NO_TIME = 0.01f;

std::map<std::uint32_t, Rect> bounds_by_id(const std::optional<std::vector<lookup::CgWin>>& census) {
    std::map<std::uint32_t, Rect> out;
    if (census)
        for (const lookup::CgWin& e : *census) out.emplace(e.id, Rect{e.x, e.y, e.w, e.h});
    return out;
}

// What one application's restore came to.
struct AppOutcome {
    std::set<std::uint32_t> restored, set_aside, skipped, written;
    // Put back where a user can reach it, though not at its home: back once
    // the time to move it home is up.
    std::map<std::uint32_t, Rect> near;
    // Last seen with a move of the program's still on its way.
    std::set<std::uint32_t> on_way;
    bool silent = false;    // its last answer was a time-out
    bool stopped = false;   // its time ran out before its windows were done
    std::vector<std::uint32_t> writes;
};

using Open = std::vector<const ParkedRec*>;

// One application's restore, pass by pass: its records, what they came to so
// far, and the end of its first pass, which its later passes count from.
struct AppRestore {
    std::int32_t pid;
    const std::vector<ParkedRec>& recs;
    const ParkedFile& areas;
    const Until& until;
    AppOutcome out{};
    std::optional<Instant> first_ended{};

    // What one listed window came to in a pass.
    enum class Step { Next, Again, Silent, Stop };

    AppOutcome run();
    bool done(const ParkedRec& r) const;
    Open open_records() const;
    void set_aside_other_executables(Open& open);
    float list_wait() const;
    bool put_back_listed(float wait, const Open& open);
    bool put_back_each(const std::vector<sys::Ax>& windows, const Open& open);
    Step one_window(const sys::Ax& w, const Open& open, std::set<std::uint32_t>& this_pass);
    Step write_and_judge(const sys::Ax& w, const ParkedRec& rec);
    void set_aside_closed(const Open& open);
    bool any_left(const Open& open) const;
    bool back_off(int pass);
};

AppOutcome AppRestore::run() {
    for (int pass = 0;; ++pass) {
        Open open = open_records();
        if (open.empty()) break;
        set_aside_other_executables(open);
        if (open.empty()) break;
        const float wait = list_wait();
        if (wait < NO_TIME) {
            out.stopped = true;
            break;
        }
        const bool again = put_back_listed(wait, open);
        set_aside_closed(open);
        if (!again && !any_left(open)) break;
        if (!back_off(pass)) break;
    }
    out.writes = std::exchange(sys::writes(), {});
    return std::move(out);
}

bool AppRestore::done(const ParkedRec& r) const {
    return out.restored.contains(r.id) || out.set_aside.contains(r.id) || out.skipped.contains(r.id);
}

Open AppRestore::open_records() const {
    Open open;
    for (const ParkedRec& r : recs)
        if (!done(r)) open.push_back(&r);
    return open;
}

// A record without the executable's name names its window and process alone;
// window numbers are never given to another window.
void AppRestore::set_aside_other_executables(Open& open) {
    const std::optional<std::string> exe = sys::exe_name(pid);
    for (const ParkedRec* r : open)
        if (!r->exe.empty() && (!exe || *exe != r->exe)) out.set_aside.insert(r->id);
    std::erase_if(open, [&](const ParkedRec* r) { return out.set_aside.contains(r->id); });
}

// A later pass waits for its answer up to its time in one message: one that
// times out still reaches the application and only makes it later.
float AppRestore::list_wait() const {
    float wait = sys::TIMEOUT_WINDOWS;
    if (first_ended) wait = std::min(std::max(wait, seconds_to(*first_ended + RETRIES_FOR)), seconds_to(until.retries));
    return std::min(wait, seconds_to(until.end));
}

// The application's window list, then each window on it; whether the pass is
// to be tried again.
bool AppRestore::put_back_listed(float wait, const Open& open) {
    const sys::Ax app = sys::Ax::app(pid);
    app.set_timeout(wait);
    const auto listed_windows = app.windows_checked();
    if (const AXError* err = std::get_if<AXError>(&listed_windows)) {
        out.silent = *err == kAXErrorCannotComplete;
        return true;
    }
    out.silent = false;
    return put_back_each(std::get<std::vector<sys::Ax>>(listed_windows), open);
}

bool AppRestore::put_back_each(const std::vector<sys::Ax>& windows, const Open& open) {
    bool retry = false;
    std::set<std::uint32_t> this_pass;
    for (const sys::Ax& w : windows) {
        // The numbers of the windows left to find are all the others are asked for.
        if (std::all_of(open.begin(), open.end(),
                        [&](const ParkedRec* r) { return done(*r) || this_pass.contains(r->id); }))
            break;
        const Step step = one_window(w, open, this_pass);
        if (step == Step::Stop) {
            out.stopped = true;
            break;
        }
        if (step == Step::Silent) {
            out.silent = true;
            return true;
        }
        retry = retry || step == Step::Again;
    }
    return retry;
}

// Finds the record of one listed window and, unless it is in full screen,
// writes it home.
AppRestore::Step AppRestore::one_window(const sys::Ax& w, const Open& open, std::set<std::uint32_t>& this_pass) {
    const float wait = std::min(until.message, seconds_to(until.end));
    if (mac::clock::now() >= until.windows || wait < NO_TIME) return Step::Stop;
    w.set_timeout(wait);
    const auto id = w.window_id();
    // It stopped answering: its other windows would only wait out the same time.
    if (!id && sys::not_answering(pid)) return Step::Silent;
    if (!id) return Step::Next;
    const auto it = std::find_if(open.begin(), open.end(), [&](const ParkedRec* r) {
        return r->id == *id && !done(*r) && !this_pass.contains(r->id);
    });
    if (it == open.end()) return Step::Next;
    const ParkedRec& rec = **it;
    this_pass.insert(rec.id);
    const auto full = w.boolean_checked("AXFullScreen");
    // It stopped answering: its other windows would only wait out the same time.
    if (const AXError* err = std::get_if<AXError>(&full); err && *err == kAXErrorCannotComplete) return Step::Silent;
    if (const auto* v = std::get_if<std::optional<bool>>(&full); v && v->value_or(false)) {
        log(fmt::format("skip window {} ({}): full screen", rec.id, rec.exe));
        out.skipped.insert(rec.id);
        out.near.erase(rec.id);
        return Step::Next;
    }
    return write_and_judge(w, rec);
}

AppRestore::Step AppRestore::write_and_judge(const sys::Ax& w, const ParkedRec& rec) {
    const Rect target = restore_target(restore_area(place_now(areas).where, rec.home), rec.home);
    // A move still on its way may have landed since the last pass.
    if (own_write_may_land(rec.id))
        if (const auto before = w.pos()) (void)own_write_landed(rec.id, Rect{before->x, before->y, 0, 0});
    // Written even where it seems to stand already: a write of the engine's
    // may still land, and this one must land after it.
    out.written.insert(rec.id);
    w.set_pos(target.x, target.y);
    w.set_size(target.w, target.h);
    const auto p = w.pos();
    if (!p) return Step::Again;
    // A write of the engine's that may still land can take the window away
    // after this one: it is judged, and written home again, once that write
    // has landed or its time is past.
    if (own_write_landed(rec.id, Rect{p->x, p->y, 0, 0}).landed || own_write_may_land(rec.id)) {
        out.near.erase(rec.id);
        out.on_way.insert(rec.id);
        return Step::Again;
    }
    out.on_way.erase(rec.id);
    // Home counts only on a display that is still there: one unplugged while
    // the write was on its way leaves the window on none, and the next pass
    // aims at a display that is left.
    if (at_pos(target, p->x, p->y) && park::reachable(Rect{p->x, p->y, target.w, target.h}, place_now(areas).reach)) {
        out.restored.insert(rec.id);
        out.near.erase(rec.id);
        return Step::Next;
    }
    // Not home yet: tried again while there is time. One that stays where a
    // user can reach it counts as back then; the displays are read after the
    // write has landed, as one that went before it did leaves the window on
    // none.
    const auto s = w.value<CGSize>();
    const Rect now{p->x, p->y, s ? s->width : target.w, s ? s->height : target.h};
    if (park::reachable(now, place_now(areas).reach))
        out.near.insert_or_assign(rec.id, now);
    else
        out.near.erase(rec.id);
    return Step::Again;
}

// A window the window server lists no more has closed (its process too, maybe).
void AppRestore::set_aside_closed(const Open& open) {
    const std::vector<WindowPid> pairs = sys::cg_window_ids_all();
    for (const ParkedRec* r : open)
        if (!done(*r) && !pairs.empty() && !listed(pairs, {r->id, pid})) {
            out.set_aside.insert(r->id);
            out.near.erase(r->id);
        }
}

bool AppRestore::any_left(const Open& open) const {
    return std::any_of(open.begin(), open.end(), [&](const ParkedRec* r) { return !done(*r); });
}

// The wait before the next pass, growing pass by pass; false when no pass may
// start any more.
bool AppRestore::back_off(int pass) {
    const Instant now = mac::clock::now();
    if (!first_ended) first_ended = now;
    // Counted from the end of its first pass, whatever it waited for before.
    const Instant limit = std::min({*first_ended + RETRIES_FOR, until.retries, until.windows});
    if (now > limit || limit - now < 10ms) {
        out.stopped = out.stopped || limit < *first_ended + RETRIES_FOR;
        return false;
    }
    // A move of ours on its way is watched closely: a later one can carry
    // the window on before a slower look sees the first land.
    const auto backoff = out.on_way.empty() ? 50ms * (1 << std::min(pass, 3)) : ON_WAY_LOOK;
    mac::clock::sleep_for(std::min<mac::clock::Duration>(backoff, limit - now));
    return true;
}

// Puts one application's windows back, in passes of their own. `areas` holds
// the displays the records were made on, without the records.
AppOutcome restore_app(std::int32_t pid, const std::vector<ParkedRec>& recs, const ParkedFile& areas,
                       const Until& until) {
    return AppRestore{pid, recs, areas, until}.run();
}

// Each application on a thread of its own, as the writers are: one that is
// slow or hung costs the others nothing. Their write durations join the
// calling thread's.
std::map<std::int32_t, AppOutcome> restore_apps(const std::vector<ParkedRec>& recs, const ParkedFile& areas,
                                                const Until& until) {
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
                AppOutcome o = restore_app(pid, groups.at(pid), areas, until);
                std::lock_guard lk(m);
                out.at(pid) = std::move(o);
                --running;
                cv.notify_all();
            });
        // Waited for on the clock, as every wait of the program is.
        std::unique_lock lk(m);
        cv.wait(lk, [&] { return running == 0; });
    }
    for (auto& [pid, o] : out) sys::writes().insert(sys::writes().end(), o.writes.begin(), o.writes.end());
    return out;
}

// Why a record the restore keeps was not put back, for its line.
std::string kept_because(const AppOutcome& o, std::uint32_t id) {
    if (o.on_way.contains(id))
        return " (a move of this program's was still on its way; kept for the next start or \"--unpark\")";
    if (o.silent) return " (the application does not answer; kept for the next start or \"--unpark\")";
    if (o.stopped) return " (out of time; kept for the next start or \"--unpark\")";
    return "";
}

// The windows this program has had a hand in, by window: those of the model
// (from its first step: a quit may come before the start-up pass is done),
// those it wrote, and those of the saved layouts (this run's, and the last
// run's at the start) and of the records, each with its own process. A
// window number or process id given to another program since is not one.
struct Own {
    std::set<std::uint32_t> here;  // this process's
    std::set<WindowPid> recorded;  // by the files, with their process

    bool has(const lookup::CgWin& e) const { return here.contains(e.id) || recorded.contains({e.id, e.pid}); }
};
Own own_windows(const std::vector<const ParkedFile*>& files) {
    Own out;
    {
        std::lock_guard lk(MANAGED_IDS.m);
        out.here = MANAGED_IDS.value;
    }
    {
        const Latest written = latest();
        for (const auto& entry : written.map) out.here.insert(entry.first);
    }
    for (const ParkedFile* f : files)
        for (const ParkedRec& r : f->windows)
            if (r.exe.empty() || sys::exe_name(r.pid) == r.exe) out.recorded.insert({r.id, r.pid});
    std::optional<state::State> live;
    {
        std::lock_guard lk(STATE_SNAPSHOT.m);
        live = STATE_SNAPSHOT.value;
    }
    if (live)
        for (const state::SavedWin& w : live->windows) out.recorded.insert({w.id, w.pid});
    if (!tmp_dir_usable()) return out;
    const readfile::Read b = readfile::read(tmp_dir() / "state.json", readfile::Links::Refuse);
    if (!b.bytes) return out;
    try {
        const state::State saved = state::parse_state(*b.bytes);
        for (const state::SavedWin& w : saved.windows)
            if (w.bundle.empty() || sys::bundle_key(w.pid) == w.bundle) out.recorded.insert({w.id, w.pid});
    } catch (const std::exception&) {
    }
    return out;
}

// The windows of this program that no user can reach and no record brings
// back. Each gets a record of its own, a home in the middle of a display that
// is there, so that one that cannot be moved now comes back later.
struct Strays {
    std::vector<ParkedRec> recs;
    std::map<std::uint32_t, Rect> was;
};
Strays find_strays(const std::vector<Rect>& live, const std::optional<std::vector<lookup::CgWin>>& census,
                   const std::vector<const ParkedFile*>& files, const ParkedFile& where) {
    Strays out;
    if (live.empty() || !census) return out;
    const Rect area = fallback_area(where);
    std::set<std::uint32_t> recorded;
    for (const ParkedFile* f : files)
        for (const ParkedRec& r : f->windows) recorded.insert(r.id);
    std::optional<Own> own;
    for (const lookup::CgWin& e : *census) {
        const Rect r{e.x, e.y, e.w, e.h};
        if (e.layer != 0 || e.pid == getpid() || !(r.w > 0 && r.h > 0) || recorded.contains(e.id)) continue;
        if (park::reachable(r, live)) continue;
        if (!own) own = own_windows(files);
        if (!own->has(e)) continue;
        out.recs.push_back(ParkedRec{e.id, e.pid, sys::exe_name(e.pid).value_or(""), park::stray_home(area, r), 0, {}});
        out.was.emplace(e.id, r);
    }
    return out;
}

// The frames the windows of one go are put back at: a record whose home no
// window can use gets one it can (the WARNING names the record), and windows
// bound for one spot are spread so that every title bar shows. Writes leave
// the windows' order as it is: those in front go lower, below the title bars
// of those behind.
struct Plan {
    std::vector<ParkedRec> tried;            // with the frame each goes to as its home
    std::map<std::uint32_t, Rect> mended;    // where the nonsense ones go instead
};
Plan plan(const std::vector<const std::vector<ParkedRec>*>& lists, const ParkedFile& where,
          const std::optional<std::vector<lookup::CgWin>>& census, const std::set<std::int32_t>& skip) {
    const std::map<std::uint32_t, Rect> bounds = bounds_by_id(census);
    Plan out;
    std::vector<Rect> frames, areas;
    for (const auto* list : lists)
        for (const ParkedRec& r : *list) {
            if (skip.contains(r.pid)) continue;
            ParkedRec t = r;
            if (park::nonsense_home(r.home)) {
                const auto own = bounds.find(r.id);
                t.home = park::usable_home(r.home, own == bounds.end() ? std::nullopt : std::optional(own->second),
                                           restore_area(where, r.home));
                out.mended.emplace(r.id, t.home);
            }
            const Rect area = restore_area(where, t.home);
            frames.push_back(restore_target(area, t.home));
            areas.push_back(area);
            out.tried.push_back(std::move(t));
        }
    // Back to front; one the window server does not show counts as furthest back.
    std::map<std::uint32_t, std::size_t> depth;
    if (census)
        for (std::size_t i = 0; i < census->size(); ++i) depth.emplace((*census)[i].id, i);
    const auto depth_of = [&](std::uint32_t id) {
        const auto d = depth.find(id);
        return d == depth.end() ? std::numeric_limits<std::size_t>::max() : d->second;
    };
    std::vector<std::size_t> order(out.tried.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return depth_of(out.tried[a].id) > depth_of(out.tried[b].id);
    });
    std::vector<Rect> back_first, their_areas;
    for (std::size_t i : order) {
        back_first.push_back(frames[i]);
        their_areas.push_back(areas[i]);
    }
    back_first = park::spread(std::move(back_first), their_areas);
    for (std::size_t k = 0; k < order.size(); ++k) {
        ParkedRec& t = out.tried[order[k]];
        t.home = back_first[k];
        if (auto m = out.mended.find(t.id); m != out.mended.end()) m->second = t.home;
    }
    return out;
}

// What one go works from: the displays there are now, the records the file
// keeps, the displays the records were made on and those of them left, the
// window server's list and the stranded windows.
struct Go {
    std::vector<Rect> live;
    ParkedFile kept;
    ParkedFile areas;
    ParkedFile where;
    std::optional<std::vector<lookup::CgWin>> census;
    Strays strays;
};
Go take_stock(const ParkedFile& file, std::optional<std::string_view> sweep) {
    Go go;
    go.live = live_displays();
    go.kept = kept_parked();
    const ParkedFile& made_on = file.windows.empty() ? go.kept : file;
    go.areas = ParkedFile{made_on.visible, made_on.displays, {}};
    go.where = on_live_displays(go.areas, go.live);
    go.census = sweep || !file.windows.empty() ? sys::cg_windows() : std::nullopt;
    if (sweep) go.strays = find_strays(go.live, go.census, {&go.kept, &file}, go.where);
    return go;
}

// How a window of one go came out, once every application is done, by the
// window server's list of that moment.
struct Verdict {
    const std::map<std::int32_t, AppOutcome>& apps;
    const std::set<std::uint32_t>& back_before;
    std::vector<WindowPid> pairs;

    // An application that was given no window to do has done none.
    const AppOutcome& of(const ParkedRec& r) const {
        // Never destroyed: the exit's restore asks after the static destructors.
        static const AppOutcome& none = *std::make_unique<const AppOutcome>().release();
        const auto it = apps.find(r.pid);
        return it == apps.end() ? none : it->second;
    }
    bool gone(const ParkedRec& r) const {
        return of(r).set_aside.contains(r.id) || (!pairs.empty() && !listed(pairs, {r.id, r.pid}));
    }
    bool back(const ParkedRec& r) const {
        const AppOutcome& o = of(r);
        return o.restored.contains(r.id) || o.near.contains(r.id) ||
               (back_before.contains(r.id) && !o.written.contains(r.id) && !o.set_aside.contains(r.id));
    }
    // Short of its home: where a user can reach it, which the line says.
    std::string short_of_home(const ParkedRec& r) const {
        const AppOutcome& o = of(r);
        const auto n = o.near.find(r.id);
        return n == o.near.end() ? "" : fmt::format(" (within reach at {}, short of its home)", text::frame(n->second));
    }
};

void warn_mended(const ParkedRec& r, const Rect& mended, bool is_back) {
    log(fmt::format("WARNING: parked.json: the record of window {} pid {} {} has a home no window can use "
                    "({}); {} {} instead",
                    r.id, r.pid, r.exe, text::debug(r.home), is_back ? "put back at" : "kept with a home of",
                    text::frame(mended)));
}

// One line for each record's window; gives the records kept.
std::vector<ParkedRec> judge_records(const ParkedFile& file, const Plan& p, const Verdict& v, std::string_view reason,
                                     Back& done) {
    std::vector<ParkedRec> left;
    for (const ParkedRec& r : file.windows) {
        const bool is_back = v.back(r);
        const bool keep = !is_back && !v.gone(r);
        std::string outcome = is_back ? "right" + v.short_of_home(r) : keep ? "lookup_failed" : "missing";
        if (keep) outcome += kept_because(v.of(r), r.id);
        done.on_way += keep && v.of(r).on_way.contains(r.id) ? 1 : 0;
        const auto mended = p.mended.find(r.id);
        if (mended != p.mended.end() && (is_back || keep)) warn_mended(r, mended->second, is_back);
        log(fmt::format("restore ({}): window {} pid {} {} -> {}", reason, r.id, r.pid, r.exe, outcome));
        done.records += is_back ? 1 : 0;
        if (is_back) done.back.insert(r.id);
        if (!keep) continue;
        left.push_back(r);
        // What is kept comes back usable next time too.
        if (mended != p.mended.end()) left.back().home = mended->second;
    }
    return left;
}

// One line for each stranded window; gives those to record for the next start.
std::vector<ParkedRec> judge_strays(const Go& go, const Verdict& v, std::optional<std::string_view> sweep, Back& done) {
    std::vector<ParkedRec> strays_left;
    for (const ParkedRec& r : go.strays.recs) {
        const bool is_back = v.back(r);
        const Rect& f = go.strays.was.at(r.id);
        const bool nowhere = std::none_of(go.live.begin(), go.live.end(), [&](const Rect& d) { return f.overlaps(d); });
        std::string outcome = is_back ? "moved onto a display" + v.short_of_home(r) : "could not be moved";
        if (!is_back && !v.gone(r)) {
            outcome += "; recorded in parked.json for the next start or \"--unpark\"";
            strays_left.push_back(r);
        }
        done.stranded += is_back ? 1 : 0;
        log(fmt::format("restore ({}): window {} pid {} {} {} -> {}", *sweep, r.id, r.pid, r.exe,
                        nowhere ? "lay on no display" : fmt::format("lay out of reach at {}", text::frame(f)), outcome));
    }
    return strays_left;
}

// A file with records is rewritten with those left, beside the records this
// call did not have; the sweep alone writes only when it has records to add.
void write_left(const ParkedFile& file, const Go& go, std::vector<ParkedRec> left, std::vector<ParkedRec> strays_left) {
    if (file.windows.empty() && strays_left.empty()) return;
    ParkedFile out = file.windows.empty() ? go.kept : file;
    if (!file.windows.empty()) {
        out.windows = std::move(left);
        for (const ParkedRec& k : go.kept.windows)
            if (std::none_of(file.windows.begin(), file.windows.end(), [&](const ParkedRec& r) { return r.id == k.id; }))
                out.windows.push_back(k);
    }
    if (!out.visible) out.visible = go.where.visible;
    for (ParkedRec& r : strays_left) out.windows.push_back(std::move(r));
    write_parked(out);
}

}  // namespace

Back restore_all(const ParkedFile& file, std::string_view reason, std::optional<std::string_view> sweep,
                 const Until& until, const std::set<std::int32_t>& skip, const std::set<std::uint32_t>& back_before) {
    const Go go = take_stock(file, sweep);
    if (file.windows.empty() && go.strays.recs.empty()) return {};
    const Plan p = plan({&file.windows, &go.strays.recs}, go.where, go.census, skip);
    auto apps = restore_apps(p.tried, go.areas, until);
    for (std::int32_t pid : skip) apps[pid].silent = true;
    Back done;
    const Verdict verdict{apps, back_before, sys::cg_window_ids_all()};
    std::vector<ParkedRec> left = judge_records(file, p, verdict, reason, done);
    std::vector<ParkedRec> strays_left = judge_strays(go, verdict, sweep, done);
    for (const auto& [pid, o] : apps)
        if (o.silent) done.silent.insert(pid);
    write_left(file, go, std::move(left), std::move(strays_left));
    return done;
}

ParkedFile with_moves_on_way(ParkedFile file) {
    const auto on_way = own_writes_on_way();
    if (on_way.empty()) return file;
    const auto census = sys::cg_windows();
    if (!census) return file;
    for (const auto& w : on_way) {
        const std::uint32_t id = w.first;
        if (!w.second || std::any_of(file.windows.begin(), file.windows.end(), [&](const ParkedRec& r) { return r.id == id; }))
            continue;
        const auto e = std::find_if(census->begin(), census->end(), [&](const lookup::CgWin& c) { return c.id == id; });
        if (e == census->end() || e->pid == getpid()) continue;
        file.windows.push_back(ParkedRec{id, e->pid, sys::exe_name(e->pid).value_or(""), *w.second, 0, {}});
    }
    return file;
}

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
    for (const Rect& d : file.displays)
        if (d.holds(home)) return d;
    return fallback_area(file);
}

Rect restore_target(const Rect& area, const Rect& home) { return home.fitted_into(area); }

Until restore_time(Instant from, float message) {
    return Until{from + QUIT_WATCHDOG - RESTORE_MARGIN, from + WINDOWS_FOR, from + MESSAGES_FOR, message};
}

std::size_t restore_records(ParkedFile file, std::string_view reason) {
    if (file.windows.empty()) return 0;
    return restore_all(file, reason, std::nullopt, restore_time(mac::clock::now(), sys::TIMEOUT)).records;
}

std::size_t restore_stranded(std::string_view reason) {
    return restore_all({}, reason, reason, restore_time(mac::clock::now(), sys::TIMEOUT)).stranded;
}

std::vector<OutOfReach> out_of_reach(const std::vector<const ParkedFile*>& files) {
    std::vector<OutOfReach> out;
    const std::vector<Rect> live = live_displays();
    const auto census = sys::cg_windows();
    if (live.empty() || !census) return out;
    std::optional<Own> own;
    for (const lookup::CgWin& e : *census) {
        const Rect r{e.x, e.y, e.w, e.h};
        if (e.layer != 0 || e.pid == getpid() || !(r.w > 0 && r.h > 0) || park::reachable(r, live)) continue;
        if (!own) own = own_windows(files);
        out.push_back({fmt::format("window {} pid {} {} at {}", e.id, e.pid, sys::exe_name(e.pid).value_or("?"),
                                   text::frame(r)),
                       own->has(e), park::at_hiding_place(r, live)});
    }
    return out;
}

Unparked restore_from_file() {
    ParkedRead r = read_parked_checked();
    for (const std::string& line : r.lines) log(line);
    const Back back = restore_all(r.file, "--unpark", "--unpark", restore_time(mac::clock::now(), sys::TIMEOUT));
    std::vector<OutOfReach> out = out_of_reach({&r.file});
    // The question is a write, asked only where its answer counts: a file
    // that did not read whole is left as it is, and its rule covers more.
    const bool asks = !r.failed && r.skipped == 0 && std::any_of(out.begin(), out.end(), [](const OutOfReach& o) {
        return !o.own && o.at_hiding_place;
    });
    const bool kept = !asks || parked_keepable(r.file);
    return {back.records + back.stranded, r.failed, r.skipped, !kept, std::move(out)};
}

}  // namespace wm
