// One application's part of a restore, pass by pass.
#include "wm/restore_app.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/park.hpp"
#include "platform/clock.hpp"
#include "sys/ax.hpp"
#include "sys/proc.hpp"
#include "wm/log.hpp"
#include "wm/wm.hpp"

namespace wm::restoring {

namespace {

using namespace std::chrono_literals;
using Instant = mac::clock::Instant;
using sys::WindowPid;

// An application's later passes start within this long of the end of its first.
constexpr auto RETRIES_FOR = 2s;
// How often a window with a move of the engine's on its way is looked at,
// and one with a move of the restore's own.
constexpr auto ON_WAY_LOOK = 20ms;
constexpr auto OWN_LOOK = 50ms;

// Within a point of where it was asked to go.
bool at_pos(const Rect& r, double x, double y) { return std::fabs(r.x - x) <= 1 && std::fabs(r.y - y) <= 1; }
// Its position and its size within a point of the frame.
bool at_frame(const Rect& r, const Rect& f) {
    return at_pos(r, f.x, f.y) && std::fabs(r.w - f.w) <= 1 && std::fabs(r.h - f.h) <= 1;
}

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

// What may still be waited for until `to`, in seconds; 0 when it has passed.
float seconds_to(Instant to) {
    if (to == Instant::max()) return 3600.0f;
    const Instant now = mac::clock::now();
    return now >= to ? 0.0f : std::chrono::duration<float>(to - now).count();
}

// Too little to wait for an answer at all.
constexpr float NO_TIME = 0.01f;

using Open = std::vector<const ParkedRec*>;

// One application's restore, pass by pass: its records, what they came to so
// far, and the end of its first pass, which its later passes count from.
struct AppRestore {
    std::int32_t pid;
    const std::vector<ParkedRec>& recs;
    const ParkedFile& areas;
    const Until& until;
    // Where the window server had the windows as the go began.
    const std::map<std::uint32_t, Rect>& found;
    const WhereLeft& where_left;
    AppOutcome out{};
    std::optional<Instant> first_ended{};
    // The longest one of its windows has taken so far, from its first
    // message to its judgement.
    std::optional<mac::clock::Duration> window_took{};

    // This restore's writes of a window to one target, until one is seen to land.
    struct Sent {
        Rect target;
        Instant first, last;
        int writes = 0;
        // A landing shows in a read: the window stood away from the target
        // before the first, or left it since, or nothing else of this
        // program's may still move the window.
        bool shows = false;
        bool there = false;  // read at the target last
    };
    std::map<std::uint32_t, Sent> sent{};
    // Windows found where someone else may have put them, by when first seen
    // there: not yet left there.
    std::map<std::uint32_t, Instant> held_since{};
    // Windows that stood at their homes on a display as the restore came to
    // them: written there as they are, never fitted elsewhere.
    std::set<std::uint32_t> home_as_is{};

    // What one listed window came to in a pass.
    enum class Step { Next, Again, Silent, Stop };

    AppOutcome run();
    bool done(std::uint32_t id) const;
    bool done(const ParkedRec& r) const { return done(r.id); }
    bool still_held(std::uint32_t id) const;
    bool where_swept(std::uint32_t id, const Rect& was) const;
    const Rect& home_of(const ParkedRec& rec) const;
    Open open_records() const;
    void set_aside_other_executables(Open& open);
    float list_wait() const;
    bool put_back_listed(float wait, const Open& open);
    bool put_back_each(const std::vector<sys::Ax>& windows, const Open& open);
    Step one_window(const sys::Ax& w, const Open& open, std::set<std::uint32_t>& this_pass);
    bool may_begin(Instant now) const;
    Rect target_of(const ParkedRec& rec, const Place& place) const;
    std::optional<Rect> put_elsewhere(const sys::Ax& w, const ParkedRec& rec, const Rect& target,
                                      const Place& place) const;
    bool stands_at_home(const sys::Ax& w, const ParkedRec& rec, const std::optional<Rect>& was,
                        const Place& place) const;
    Step write_and_judge(const sys::Ax& w, const ParkedRec& rec);
    void write_home(const sys::Ax& w, const ParkedRec& rec, const Rect& target, const std::optional<Rect>& was,
                    bool anew);
    Step judge(const ParkedRec& rec, const Rect& target, const sys::Ax& w);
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

bool AppRestore::done(std::uint32_t id) const {
    return out.restored.contains(id) || out.set_aside.contains(id) || out.skipped.contains(id) || out.left.contains(id);
}

// Held back from being left where it stands, and not judged since.
bool AppRestore::still_held(std::uint32_t id) const {
    return held_since.contains(id) && !sent.contains(id) && !done(id);
}

// Still where the sweep took it from: at a place of this program's, such as
// its hidden overflow row's peek strip, which a home in the middle of a
// display does not tell.
bool AppRestore::where_swept(std::uint32_t id, const Rect& was) const {
    const auto s = where_left.swept.find(id);
    return s != where_left.swept.end() && at_pos(s->second, was.x, was.y);
}

// The home its record names, where this program left it: the frame it goes
// to may be another, where homes would cover one another.
const Rect& AppRestore::home_of(const ParkedRec& rec) const {
    const auto h = where_left.homes.find(rec.id);
    return h == where_left.homes.end() ? rec.home : h->second;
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
// Past the window deadline, a window is still begun while the time left to
// the messages' end holds the slowest of this application's windows so far:
// the deadline stands in for an application whose pace is not known yet, so
// a backlog it worked through first, or a busy machine, leaves no window
// parked that it would have had the time to put back.
bool AppRestore::may_begin(Instant now) const {
    if (now < until.windows) return true;
    return window_took && until.end > now && until.end - now >= *window_took;
}

AppRestore::Step AppRestore::one_window(const sys::Ax& w, const Open& open, std::set<std::uint32_t>& this_pass) {
    const Instant began = mac::clock::now();
    const float wait = std::min(until.message, seconds_to(until.end));
    if (!may_begin(began) || wait < NO_TIME) return Step::Stop;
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
        out.at_home.erase(rec.id);
        return Step::Next;
    }
    const Step step = write_and_judge(w, rec);
    const auto took = mac::clock::now() - began;
    window_took = std::max(window_took.value_or(took), took);
    return step;
}

// A write to where the window stands shows nothing landing; it does when
// this process wrote the window before and nothing of it is on its way. Else
// a move sent before it (an earlier run's park) may still come.
bool vouched(std::uint32_t id) {
    if (own_write_may_land(id)) return false;
    const Latest written = latest();
    return written.map.contains(id);
}

// Where the window stands, as one read; none when its position cannot be read.
std::optional<Rect> frame_of(const sys::Ax& w, const Rect& target) {
    const auto p = w.pos();
    if (!p) return std::nullopt;
    const auto size = w.value<CGSize>();
    return Rect{p->x, p->y, size ? size->width : target.w, size ? size->height : target.h};
}

// Its home fitted into the display that holds it, or as it is for a window
// that stood there.
Rect AppRestore::target_of(const ParkedRec& rec, const Place& place) const {
    if (const auto st = out.stays.find(rec.id); st != out.stays.end()) return st->second;
    if (home_as_is.contains(rec.id)) return home_of(rec);
    return restore_target(restore_area(place.where, rec.home), rec.home);
}

// Read at its home's position, it is asked its size too.
bool AppRestore::stands_at_home(const sys::Ax& w, const ParkedRec& rec, const std::optional<Rect>& was,
                                const Place& place) const {
    const Rect& home = home_of(rec);
    if (!was || !at_pos(home, was->x, was->y)) return false;
    const auto size = w.value<CGSize>();
    return size && at_home_on_display(Rect{was->x, was->y, size->width, size->height}, home, place.reach);
}

// Where the window stands within reach, when someone else put it there (a
// frame no move of the program's explains) while one of this run's may still
// land.
std::optional<Rect> AppRestore::put_elsewhere(const sys::Ax& w, const ParkedRec& rec, const Rect& target,
                                              const Place& place) const {
    if (!own_write_awaited(rec.id)) return std::nullopt;
    const auto p = w.pos();
    const auto size = p ? w.value<CGSize>() : std::nullopt;
    if (!size) return std::nullopt;
    const Rect stood{p->x, p->y, size->width, size->height};
    if (at_pos(target, stood.x, stood.y) || at_pos(home_of(rec), stood.x, stood.y) ||
        !park::reachable(stood, place.reach) || own_write_explains(rec.id, stood))
        return std::nullopt;
    return stood;
}

AppRestore::Step AppRestore::write_and_judge(const sys::Ax& w, const ParkedRec& rec) {
    const Place place = place_now(areas);
    Rect target = target_of(rec, place);
    const auto s = sent.find(rec.id);
    // A move still on its way may have landed since the last pass: this
    // restore's write may have come before it.
    std::optional<Rect> was;
    if (own_write_may_land(rec.id))
        if (const auto p = w.pos()) was = Rect{p->x, p->y, target.w, target.h};
    const bool theirs_landed = was && own_write_landed(rec.id, *was).landed;
    if (s == sent.end()) {
        const auto held = held_since.find(rec.id);
        // `found` lacks a window that had a move on its way as the list was
        // read: one that landed since would not show in it.
        if (!was) {
            const auto f = found.find(rec.id);
            was = f != found.end() && held == held_since.end() ? std::optional(f->second) : frame_of(w, target);
        }
        const Rect& home = home_of(rec);
        if (!home_as_is.contains(rec.id) && target != home && stands_at_home(w, rec, was, place)) {
            home_as_is.insert(rec.id);
            target = home;
        }
        // A record moves its window only from where this program left it
        // (out of the way, or home), never from where someone else put it
        // since. Decided from where the window is before this restore moves
        // it; a move of the engine's that may still land, on its way or given
        // up, takes the window from wherever it stands: it is met with a
        // write of the restore's all the same, to land after it. That is the
        // window's home where the program left it, and where it stands where
        // someone else put it: an application carries out what it is sent in
        // order, so a move it refused leaves the window there, and one only
        // slow is followed by this write, which brings the window back. A
        // write the quit kept from being sent (a tile, a place, a park) is met
        // with its home: the window stands where an earlier one left it.
        if (const std::optional<Rect> stood = put_elsewhere(w, rec, target, place)) {
            out.stays.insert_or_assign(rec.id, *stood);
            target = *stood;
            was = stood;
        } else if (was && !own_write_awaited(rec.id) && !own_write_kept_at_quit(rec.id) &&
                   !at_pos(target, was->x, was->y) && !at_pos(home, was->x, was->y) &&
                   !park::out_of_the_way(*was, home, park::made_by(rec), place.reach) && !where_swept(rec.id, *was)) {
            // Unless this process vouches for the window, a move sent before
            // the restore (by a run killed since, or one the book gave up)
            // may still carry it off where it stands: it is left there only
            // once it has stood for as long as such a move is awaited. One
            // this process wrote lately stands, as likely as not, where its
            // own earlier write put it, with a later one still to come.
            const Instant now = mac::clock::now();
            if (held == held_since.end() && (!vouched(rec.id) || own_recent(rec.id))) {
                held_since.emplace(rec.id, now);
                out.on_way.insert(rec.id);
                return Step::Again;
            }
            if (held != held_since.end() && now < held->second + OWN_LANDS_WITHIN) return Step::Again;
            out.on_way.erase(rec.id);
            out.left.insert_or_assign(rec.id, *was);
            return Step::Next;
        }
    }
    // Written again, less and less often, while it is not there: a write
    // may have been refused, or be carried out late.
    // Not while the button is down: a window in the user's hand would only
    // jump home and back under the pointer.
    const bool again = s == sent.end() || s->second.target != target || theirs_landed ||
                       (!s->second.there && !left_button_down() &&
                        mac::clock::now() >= s->second.last + 50ms * (1 << std::min(s->second.writes - 1, 3)));
    if (again) write_home(w, rec, target, was, theirs_landed);
    return judge(rec, target, w);
}

// Written even where it seems to stand already: a write of the engine's, or
// one of an earlier run's, may still land, and this one must land after it.
void AppRestore::write_home(const sys::Ax& w, const ParkedRec& rec, const Rect& target, const std::optional<Rect>& was,
                            bool anew) {
    out.written.insert(rec.id);
    const Instant now = mac::clock::now();
    auto s = sent.find(rec.id);
    if (s == sent.end() || s->second.target != target || anew) {
        s = sent.insert_or_assign(rec.id, Sent{target, now, now, 0, !was || !at_frame(target, *was) || vouched(rec.id)})
                .first;
        s->second.there = false;
    }
    s->second.last = now;
    ++s->second.writes;
    static const std::vector<smooth::Step> steps = {smooth::Step::Pos, smooth::Step::Size};
    send_frame(w, rec.id, target, steps, Booking::restore());
}

AppRestore::Step AppRestore::judge(const ParkedRec& rec, const Rect& target, const sys::Ax& w) {
    // Asked on both sides of the read: a drag under way at either moves the
    // window on after it.
    const bool pressed = left_button_down();
    const auto p = w.pos();
    if (!p) return Step::Again;
    const bool in_hand = pressed || left_button_down();
    // The displays of after the read: one unplugged while the write was on
    // its way leaves the window on none.
    const Place place = place_now(areas);
    const bool home = at_pos(target, p->x, p->y);
    // Short of its target, its size tells whether a user can reach it.
    const auto size = home ? std::nullopt : w.value<CGSize>();
    const Rect now{p->x, p->y, size ? size->width : target.w, size ? size->height : target.h};
    const bool reach = park::reachable(now, place.reach);
    // Where a user can reach it, at its home or short of it: back, once the
    // time to see it land is up.
    out.near.erase(rec.id);
    out.at_home.erase(rec.id);
    out.unreached.erase(rec.id);
    if (reach && home)
        out.at_home.insert(rec.id);
    else if (reach)
        out.near.insert_or_assign(rec.id, now);
    Sent& s = sent.at(rec.id);
    s.there = home;
    // Away from its target: a landing will show.
    if (!home) s.shows = true;
    if (!s.shows) s.shows = vouched(rec.id);
    // A write of the engine's that may still land can take the window away
    // after this one: it is judged, and written home again, once that write
    // has landed or its time is past.
    if (own_write_landed(rec.id, now).landed || own_write_may_land(rec.id)) {
        out.on_way.insert(rec.id);
        out.away.insert(rec.id);
        return Step::Again;
    }
    out.away.erase(rec.id);
    // A window the user may hold follows the pointer from where it was
    // pressed, over this write, until the button comes up: where it stands
    // now says nothing of where it ends.
    if (in_hand) {
        out.in_hand.insert(rec.id);
        return Step::Again;
    }
    out.in_hand.erase(rec.id);
    // This restore's own writes: a window not seen at their target is not
    // yet where they were sent; one out of reach meanwhile is waited for as
    // long as the restore has. One that stood there already is taken to be
    // there once nothing came for as long as a write is awaited.
    const bool landed = home && (s.shows || mac::clock::now() >= s.first + OWN_LANDS_WITHIN);
    if (!landed) {
        out.on_way.insert(rec.id);
        if (!reach) out.unreached.insert(rec.id);
        return Step::Again;
    }
    out.on_way.erase(rec.id);
    // Home counts only on a display that is still there; the next pass aims
    // at a display that is left.
    if (home && park::reachable(Rect{now.x, now.y, target.w, target.h}, place.reach)) {
        out.restored.insert(rec.id);
        out.at_home.erase(rec.id);
        return Step::Next;
    }
    return Step::Again;
}

// A window the window server lists no more has closed (its process too, maybe).
void AppRestore::set_aside_closed(const Open& open) {
    const std::vector<WindowPid> pairs = sys::cg_window_ids_all();
    for (const ParkedRec* r : open)
        if (!done(*r) && !pairs.empty() && !listed(pairs, {r->id, pid})) {
            out.set_aside.insert(r->id);
            out.near.erase(r->id);
            out.at_home.erase(r->id);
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
    // Counted from the end of its first pass, whatever it waited for before;
    // a window out of reach that a write of this restore's may still bring
    // back, or one in the user's hand, is waited for as long as the restore
    // has. So is one held back from being left where it stands: it is judged
    // at its first read once its time is up, which a slow application's pass
    // may bring well after that time.
    const bool any_held =
        std::any_of(held_since.begin(), held_since.end(), [&](const auto& h) { return still_held(h.first); });
    Instant limit =
        out.unreached.empty() && out.in_hand.empty() && !any_held ? *first_ended + RETRIES_FOR : until.retries;
    limit = std::min({limit, until.retries, until.windows});
    if (now > limit || limit - now < 10ms) {
        out.stopped = out.stopped || limit < *first_ended + RETRIES_FOR;
        return false;
    }
    // A move of the engine's on its way is watched closely: a later one can
    // carry the window on before a slower look sees the first land.
    const auto backoff = !out.away.empty()    ? ON_WAY_LOOK
                         : !out.on_way.empty() || !out.in_hand.empty() ? OWN_LOOK
                                               : 50ms * (1 << std::min(pass, 3));
    mac::clock::sleep_for(std::min<mac::clock::Duration>(backoff, limit - now));
    return true;
}

// Puts one application's windows back, in passes of their own. `areas` holds
// the displays the records were made on, without the records.
AppOutcome restore_app(std::int32_t pid, const std::vector<ParkedRec>& recs, const ParkedFile& areas,
                       const Until& until, const std::map<std::uint32_t, Rect>& found, const WhereLeft& left) {
    return AppRestore{pid, recs, areas, until, found, left}.run();
}

}  // namespace

bool at_home_on_display(const Rect& frame, const Rect& home, const std::vector<Rect>& displays) {
    return at_frame(frame, home) &&
           std::any_of(displays.begin(), displays.end(), [&](const Rect& d) { return d.encloses(home, 1); });
}

std::map<std::int32_t, AppOutcome> restore_apps(const std::vector<ParkedRec>& recs, const ParkedFile& areas,
                                                const Until& until, const std::map<std::uint32_t, Rect>& found,
                                                const WhereLeft& left) {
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
                AppOutcome o = restore_app(pid, groups.at(pid), areas, until, found, left);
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

}  // namespace wm::restoring
