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
#include "wm/restore_app.hpp"
#include "wm/wm.hpp"

namespace wm {

namespace restoring {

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

ParkedFile naming_every_display(ParkedFile areas, const std::vector<Rect>& live) {
    std::optional<ParkedFile> engine;
    {
        std::lock_guard lk(DISPLAY_AREAS.m);
        engine = DISPLAY_AREAS.value;
    }
    std::vector<Rect> now = engine ? engine->displays : std::vector<Rect>{};
    now.insert(now.end(), live.begin(), live.end());
    for (const Rect& n : now)
        if (std::none_of(areas.displays.begin(), areas.displays.end(),
                         [&](const Rect& d) { return n.holds(d) || d.holds(n); }))
            areas.displays.push_back(n);
    if (!areas.visible && engine) areas.visible = engine->visible;
    return areas;
}

bool listed(const std::vector<sys::WindowPid>& pairs, sys::WindowPid p) {
    return std::binary_search(pairs.begin(), pairs.end(), p);
}

}  // namespace restoring

namespace {

using namespace restoring;

using namespace std::chrono_literals;
using Rect = layout::Rect;
using Instant = mac::clock::Instant;
using sys::WindowPid;

// Windows are begun up to this long after the quit request, and every message
// has ended this long after it: the quit watchdog, which fires QUIT_WATCHDOG
// after the request, gives up QUIT_WAIT later still.
constexpr auto WINDOWS_FOR = 7s;
constexpr auto MESSAGES_FOR = QUIT_WATCHDOG + QUIT_WAIT - 1s;

std::map<std::uint32_t, Rect> bounds_by_id(const std::optional<std::vector<lookup::CgWin>>& census) {
    std::map<std::uint32_t, Rect> out;
    if (census)
        for (const lookup::CgWin& e : *census) out.emplace(e.id, Rect{e.x, e.y, e.w, e.h});
    return out;
}

// Why a record the restore keeps was not put back, for its line.
std::string kept_because(const AppOutcome& o, std::uint32_t id) {
    if (o.in_hand.contains(id))
        return " (the mouse button was down as it was put back, and a drag may carry it off; kept for the next start "
               "or \"--unpark\", which move it only from where this program left it)";
    if (o.on_way.contains(id))
        return " (a move of this program's was still on its way; kept for the next start or \"--unpark\", which "
               "move it only from where this program left it)";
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
    std::set<WindowPid> hidden_rows;  // in an overflow row the saved layouts hide

    bool has(const lookup::CgWin& e) const { return here.contains(e.id) || recorded.contains({e.id, e.pid}); }
    bool in_hidden_row(const lookup::CgWin& e) const { return hidden_rows.contains({e.id, e.pid}); }
};

// The windows of a saved layout's hidden overflow rows that `ours` takes.
void add_hidden_rows(const state::State& s, std::set<WindowPid>& to,
                     const std::function<bool(const state::SavedWin&)>& ours) {
    for (const state::SavedWs& ws : s.workspaces) {
        if (ws.overflow_shown) continue;
        for (const state::WinId id : ws.overflow)
            for (const state::SavedWin& w : s.windows)
                if (w.id == id && ours(w)) to.insert({w.id, w.pid});
    }
}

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
            if (runs_its_exe(r)) out.recorded.insert({r.id, r.pid});
    std::optional<state::State> live;
    {
        std::lock_guard lk(STATE_SNAPSHOT.m);
        live = STATE_SNAPSHOT.value;
    }
    if (live) {
        for (const state::SavedWin& w : live->windows) out.recorded.insert({w.id, w.pid});
        add_hidden_rows(*live, out.hidden_rows, [](const state::SavedWin&) { return true; });
    }
    const auto its_own = [](const state::SavedWin& w) {
        return w.bundle.empty() || sys::bundle_key(w.pid) == w.bundle;
    };
    // A run names a window in moved.json before its first move, until its
    // state.json names it.
    for (const state::SavedWin& w : read_moved())
        if (its_own(w)) out.recorded.insert({w.id, w.pid});
    if (!tmp_dir_usable()) return out;
    const readfile::Read b = readfile::read(tmp_dir() / "state.json", readfile::Links::Refuse);
    if (!b.bytes) return out;
    try {
        const state::State saved = state::parse_state(*b.bytes);
        for (const state::SavedWin& w : saved.windows)
            if (its_own(w)) out.recorded.insert({w.id, w.pid});
        add_hidden_rows(saved, out.hidden_rows, its_own);
    } catch (const std::exception&) {
    }
    return out;
}

// Whether a window stands where no hand takes it, or where this program
// leaves it out of the way though a hand may take it: at the peek strip of
// the hidden overflow row a saved layout names it in. `own` is filled the
// first time it is asked for.
bool left_out_of_hand(const lookup::CgWin& e, const std::vector<Rect>& live, std::optional<Own>& own,
                      const std::vector<const ParkedFile*>& files) {
    const Rect r{e.x, e.y, e.w, e.h};
    if (!park::within_grasp(r, live)) return true;
    if (!park::at_peek_strip(r, live)) return false;
    if (!own) own = own_windows(files);
    return own->in_hidden_row(e);
}

// The windows of this program that no user can reach and no record brings
// back. Each gets a record of its own, a home in the middle of a display that
// is there, so that one that cannot be moved now comes back later.
struct Strays {
    std::vector<ParkedRec> recs;
    std::map<std::uint32_t, Rect> was;
};
Strays find_strays(const std::vector<Rect>& live, const std::optional<std::vector<lookup::CgWin>>& census,
                   const std::vector<const ParkedFile*>& files, const ParkedFile& where,
                   const std::set<std::uint32_t>& judged) {
    Strays out;
    if (live.empty() || !census) return out;
    const Rect area = fallback_area(where);
    // A window whose only record names another process (its pid, or its
    // executable) is the sweep's: such a record brings back no window.
    std::set<WindowPid> recorded;
    for (const ParkedFile* f : files)
        for (const ParkedRec& r : f->windows)
            if (runs_its_exe(r)) recorded.insert({r.id, r.pid});
    std::optional<Own> own;
    for (const lookup::CgWin& e : *census) {
        const Rect r{e.x, e.y, e.w, e.h};
        // One an earlier look judged (its record's, or the sweep's) is taken
        // again only where a move landing late carried it beyond grasp.
        if (e.layer != 0 || e.pid == getpid() || !(r.w > 0 && r.h > 0) || recorded.contains({e.id, e.pid}) ||
            (judged.contains(e.id) && park::within_grasp(r, live)))
            continue;
        // One within a hand's grasp, short of a user's reach, was put there
        // by someone: no move of this program's leaves a window so, but for
        // its hidden overflow row's.
        if (!left_out_of_hand(e, live, own, files)) continue;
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
    std::map<std::uint32_t, Rect> homes;     // the homes as the records name them, made usable
};
Plan plan(const std::vector<const std::vector<ParkedRec>*>& lists, const ParkedFile& where, const std::vector<Rect>& live,
          const std::optional<std::vector<lookup::CgWin>>& census, const std::set<std::int32_t>& skip) {
    const std::map<std::uint32_t, Rect> bounds = bounds_by_id(census);
    Plan out;
    std::vector<Rect> frames, areas;
    // Those that stand at their homes on a display keep them as they are.
    std::set<std::uint32_t> as_is;
    for (const auto* list : lists)
        for (const ParkedRec& r : *list) {
            if (skip.contains(r.pid)) continue;
            if (const auto b = bounds.find(r.id); b != bounds.end() && at_home_on_display(b->second, r.home, live))
                as_is.insert(r.id);
            ParkedRec t = r;
            if (park::nonsense_home(r.home)) {
                const auto own = bounds.find(r.id);
                t.home = park::usable_home(r.home, own == bounds.end() ? std::nullopt : std::optional(own->second),
                                           restore_area(where, r.home));
                out.mended.emplace(r.id, t.home);
            }
            out.homes.emplace(t.id, t.home);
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
    // A window the window server does not list is gone: it takes no place.
    if (census) std::erase_if(order, [&](std::size_t i) { return !depth.contains(out.tried[i].id); });
    std::vector<Rect> back_first, their_areas;
    for (std::size_t i : order) {
        back_first.push_back(frames[i]);
        their_areas.push_back(areas[i]);
    }
    back_first = park::spread(std::move(back_first), their_areas);
    for (std::size_t k = 0; k < order.size(); ++k) {
        ParkedRec& t = out.tried[order[k]];
        if (as_is.contains(t.id)) continue;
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
    // The windows with a move of the program's on its way as the list was read.
    std::set<std::uint32_t> moving;
    Strays strays;
};
Go take_stock(const ParkedFile& file, std::optional<std::string_view> sweep, const std::set<std::uint32_t>& judged) {
    Go go;
    go.live = live_displays();
    go.kept = kept_parked();
    const ParkedFile& made_on = file.windows.empty() ? go.kept : file;
    go.areas = naming_every_display(ParkedFile{made_on.visible, made_on.displays, {}}, go.live);
    go.where = on_live_displays(go.areas, go.live);
    // Asked before the list is read: a move that lands after the read is one
    // the book still awaits then.
    for (const auto& w : own_writes_on_way()) go.moving.insert(w.first);
    go.census = sweep || !file.windows.empty() ? sys::cg_windows() : std::nullopt;
    if (sweep) go.strays = find_strays(go.live, go.census, {&go.kept, &file}, go.where, judged);
    return go;
}

// How a window of one go came out, once every application is done, by the
// window server's list of that moment.
struct Verdict {
    const std::map<std::int32_t, AppOutcome>& apps;
    const std::set<std::uint32_t>& back_before;
    // The file's records that name another process than their window's.
    const std::set<const ParkedRec*>& foreign;
    std::vector<WindowPid> pairs;

    // An application that was given no window to do has done none.
    const AppOutcome& of(const ParkedRec& r) const {
        // Never destroyed: the exit's restore asks after the static destructors.
        static const AppOutcome& none = *std::make_unique<const AppOutcome>().release();
        const auto it = apps.find(r.pid);
        return it == apps.end() ? none : it->second;
    }
    bool gone(const ParkedRec& r) const {
        return foreign.contains(&r) || of(r).set_aside.contains(r.id) ||
               (!pairs.empty() && !listed(pairs, {r.id, r.pid}));
    }
    // Read last where a user can reach it counts: at its home, short of it,
    // or where someone else put it.
    bool back(const ParkedRec& r) const {
        if (foreign.contains(&r)) return false;
        const AppOutcome& o = of(r);
        return o.restored.contains(r.id) || o.near.contains(r.id) || o.at_home.contains(r.id) ||
               o.left.contains(r.id) ||
               (back_before.contains(r.id) && !o.written.contains(r.id) && !o.set_aside.contains(r.id));
    }
    // Back, but a move of the program's may still take it away: its record stays.
    bool back_for_now(const ParkedRec& r) const { return back(r) && of(r).away.contains(r.id) && !gone(r); }
    // Last read while the user may have held it: where it ends is the drag's.
    bool in_hand(const ParkedRec& r) const { return of(r).in_hand.contains(r.id) && !gone(r); }
    // Back where someone else put it, written there after a move of the
    // program's that may still land.
    bool back_where_put(const ParkedRec& r) const {
        const AppOutcome& o = of(r);
        return o.stays.contains(r.id) && (o.restored.contains(r.id) || o.at_home.contains(r.id));
    }
    // Where it is back when not at its home, which the line says.
    std::string short_of_home(const ParkedRec& r) const {
        const AppOutcome& o = of(r);
        if (const auto l = o.left.find(r.id); l != o.left.end() || back_where_put(r))
            return fmt::format(" (on a display at {}, not where this program left it: left there)",
                               text::frame(l != o.left.end() ? l->second : o.stays.at(r.id)));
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
        const bool for_now = v.back_for_now(r);
        const bool in_hand = v.in_hand(r);
        const bool keep = (!is_back && !v.gone(r)) || for_now || in_hand;
        std::string outcome = is_back ? "right" + v.short_of_home(r) : keep ? "lookup_failed" : "missing";
        if (keep) outcome += kept_because(v.of(r), r.id);
        done.on_way += keep && !is_back && !in_hand && v.of(r).on_way.contains(r.id) ? 1 : 0;
        done.kept_back += for_now && !in_hand ? 1 : 0;
        done.in_hand += in_hand ? 1 : 0;
        if (v.of(r).left.contains(r.id) || v.back_where_put(r)) done.left.insert(r.id);
        const auto mended = p.mended.find(r.id);
        if (mended != p.mended.end() && (is_back || keep)) warn_mended(r, mended->second, is_back);
        log(fmt::format("restore ({}): window {} pid {} {} -> {}", reason, r.id, r.pid, r.exe, outcome));
        if (is_back) done.back.insert(r.id);
        if (!keep) continue;
        left.push_back(r);
        // What is kept comes back usable next time too.
        if (mended != p.mended.end()) left.back().home = mended->second;
    }
    return left;
}

// One line for each stranded window; gives those to record for the next
// start. Those not recorded (back, gone, or their process) go into `judged`.
// One still where the sweep found it is not back, whatever its reach: the
// sweep took it from where this program left it, and its move has not landed.
std::vector<ParkedRec> judge_strays(const Go& go, const Verdict& v, std::optional<std::string_view> sweep, Back& done,
                                    std::set<std::uint32_t>& judged) {
    std::vector<ParkedRec> strays_left;
    for (const ParkedRec& r : go.strays.recs) {
        const Rect& f = go.strays.was.at(r.id);
        const auto near = v.of(r).near.find(r.id);
        const bool unmoved = near != v.of(r).near.end() && std::fabs(near->second.x - f.x) <= 1 &&
                             std::fabs(near->second.y - f.y) <= 1;
        const bool is_back = v.back(r) && !unmoved;
        const bool nowhere = std::none_of(go.live.begin(), go.live.end(), [&](const Rect& d) { return f.overlaps(d); });
        const bool in_hand = v.in_hand(r);
        const bool on_way = !is_back && !in_hand && !v.gone(r) && v.of(r).on_way.contains(r.id);
        std::string outcome = is_back  ? "moved onto a display" + v.short_of_home(r)
                              : on_way ? "its move onto a display is still on its way"
                                       : "could not be moved";
        done.on_way += on_way ? 1 : 0;
        if (in_hand) {
            outcome += "; the mouse button was down as it was moved, and a drag may carry it off: recorded in "
                       "parked.json for the next start or \"--unpark\"";
            strays_left.push_back(r);
            ++done.in_hand;
        } else if (!is_back && !v.gone(r)) {
            outcome += "; recorded in parked.json for the next start or \"--unpark\"";
            strays_left.push_back(r);
        } else {
            judged.insert(r.id);
        }
        if (is_back) done.stranded.insert(r.id);
        done.swept.insert(r.id);
        const std::string lay = nowhere ? "lay on no display"
                                : park::reachable(f, go.live)
                                    ? fmt::format("lay at its overflow row's peek strip at {}", text::frame(f))
                                    : fmt::format("lay out of reach at {}", text::frame(f));
        log(fmt::format("restore ({}): window {} pid {} {} {} -> {}", *sweep, r.id, r.pid, r.exe, lay, outcome));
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
    out.displays = go.areas.displays;
    if (!out.visible) out.visible = go.where.visible;
    for (ParkedRec& r : strays_left) out.windows.push_back(std::move(r));
    write_parked(out);
}

// One go at the file's records and the stranded windows of this moment,
// but for those an earlier go judged; none when there was neither.
std::optional<Back> one_go(const ParkedFile& file, std::string_view reason, std::optional<std::string_view> sweep,
                           const Until& until, const std::set<std::int32_t>& skip,
                           const std::set<std::uint32_t>& back_before, std::set<std::uint32_t>& judged) {
    const Go go = take_stock(file, sweep, judged);
    if (file.windows.empty() && go.strays.recs.empty()) return std::nullopt;
    // A record that names another process than its window's (its pid, or its
    // executable) brings no window back: it is missing, and never stands in
    // for the sweep, which takes a window whose only record it is.
    std::vector<ParkedRec> own;
    std::set<const ParkedRec*> foreign;
    for (const ParkedRec& r : file.windows)
        if (runs_its_exe(r))
            own.push_back(r);
        else
            foreign.insert(&r);
    const Plan p = plan({&own, &go.strays.recs}, go.where, go.live, go.census, skip);
    // Where the list had a window with a move on its way, the restore reads it itself.
    std::map<std::uint32_t, Rect> found = bounds_by_id(go.census);
    for (std::uint32_t id : go.moving) found.erase(id);
    auto apps = restore_apps(p.tried, go.areas, until, found, {p.homes, go.strays.was});
    for (std::int32_t pid : skip) apps[pid].silent = true;
    Back done;
    const Verdict verdict{apps, back_before, foreign, sys::cg_window_ids_all()};
    std::vector<ParkedRec> left = judge_records(file, p, verdict, reason, done);
    judged.insert(done.back.begin(), done.back.end());
    std::vector<ParkedRec> strays_left = judge_strays(go, verdict, sweep, done, judged);
    for (const auto& [pid, o] : apps)
        if (o.silent) done.silent.insert(pid);
    write_left(file, go, std::move(left), std::move(strays_left));
    return done;
}

void add(Back& to, const Back& more) {
    to.stranded.insert(more.stranded.begin(), more.stranded.end());
    to.silent.insert(more.silent.begin(), more.silent.end());
    to.back.insert(more.back.begin(), more.back.end());
    to.on_way += more.on_way;
    to.kept_back += more.kept_back;
    to.left.insert(more.left.begin(), more.left.end());
    to.in_hand += more.in_hand;
    to.swept.insert(more.swept.begin(), more.swept.end());
}

// "--unpark" has no engine after it to bring back a window that a move sent
// before it (by a run killed since) carries out of reach while it runs: it
// looks again once its go is done, and again after each look that found such
// a window, the last time once its time is up. One it cannot bring back by
// then keeps a record, its move onto a display still on its way. A move that
// lands after its last look it does not see. `judged`: the windows its looks
// judged, but for those they recorded.
Back unpark_all(const ParkedFile& file, const Until& until, std::set<std::uint32_t>& judged) {
    Back done = one_go(file, "--unpark", "--unpark", until, {}, {}, judged).value_or(Back{});
    for (;;) {
        const bool late = mac::clock::now() >= until.retries;
        const std::optional<Back> more = one_go({}, "--unpark", "--unpark", until, done.silent, {}, judged);
        if (!more) break;
        // A window an earlier look brought back that a later look takes was
        // carried off since by a move on its way: that look did not bring it
        // back, and counts it no more.
        for (std::uint32_t id : more->swept) {
            done.back.erase(id);
            done.left.erase(id);
            done.stranded.erase(id);
        }
        add(done, *more);
        if (late) break;
    }
    return done;
}

}  // namespace

Back restore_all(const ParkedFile& file, std::string_view reason, std::optional<std::string_view> sweep,
                 const Until& until, const std::set<std::int32_t>& skip, const std::set<std::uint32_t>& back_before) {
    std::set<std::uint32_t> judged;
    return one_go(file, reason, sweep, until, skip, back_before, judged).value_or(Back{});
}

std::string left_where_they_stood(const Back& b) {
    if (b.left.empty()) return "";
    return fmt::format("; {} of them left where they stood on a display, where someone else put them since this "
                       "program left them",
                       b.left.size());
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
    return restore_all(file, reason, std::nullopt, restore_time(mac::clock::now(), sys::TIMEOUT)).back.size();
}

std::size_t restore_stranded(std::string_view reason) {
    return restore_all({}, reason, reason, restore_time(mac::clock::now(), sys::TIMEOUT)).stranded.size();
}

std::vector<OutOfReach> out_of_reach(const std::vector<const ParkedFile*>& files,
                                     const std::set<std::uint32_t>& judged) {
    std::vector<OutOfReach> out;
    const std::vector<Rect> live = live_displays();
    const auto census = sys::cg_windows();
    if (live.empty() || !census) return out;
    std::optional<Own> own;
    for (const lookup::CgWin& e : *census) {
        const Rect r{e.x, e.y, e.w, e.h};
        if (e.layer != 0 || e.pid == getpid() || !(r.w > 0 && r.h > 0) || park::reachable(r, live)) continue;
        // Within grasp, it is the sweep's only where no look judged it.
        if (judged.contains(e.id) ? park::within_grasp(r, live) : !left_out_of_hand(e, live, own, files)) continue;
        if (!own) own = own_windows(files);
        out.push_back({fmt::format("window {} pid {} {} at {}", e.id, e.pid, sys::exe_name(e.pid).value_or("?"),
                                   text::frame(r)),
                       own->has(e), park::at_hiding_place(r, live)});
    }
    return out;
}

StillParked still_parked() {
    ParkedRead r = read_parked_checked();
    const bool parked =
        !r.file.windows.empty() || ((r.failed || r.skipped > 0) && !out_of_reach({&r.file}).empty());
    return {parked, std::move(r.lines)};
}

Unparked restore_from_file() {
    ParkedRead r = read_parked_checked();
    for (const std::string& line : r.lines) log(line);
    const MovedRead moved = read_moved_checked();
    if (moved.warning) log(*moved.warning);
    std::set<std::uint32_t> judged;
    const Back back = unpark_all(r.file, restore_time(mac::clock::now(), sys::TIMEOUT), judged);
    std::vector<OutOfReach> out = out_of_reach({&r.file}, judged);
    // The question is a write, asked only where its answer counts: a file
    // that did not read whole is left as it is, and its rule covers more.
    const bool asks = !r.failed && r.skipped == 0 && std::any_of(out.begin(), out.end(), [](const OutOfReach& o) {
        return !o.own && o.at_hiding_place;
    });
    const bool kept = !asks || parked_keepable(r.file);
    return {back.back.size() + back.stranded.size(), back, r.failed, r.skipped, moved.warning.has_value(), !kept, std::move(out)};
}

}  // namespace wm
