#include "wm/verify.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "platform/cg.hpp"
#include "smooth.hpp"
#include "core/text.hpp"
#include "wm/restore.hpp"
#include "wm/wm.hpp"

namespace wm {

using namespace std::chrono_literals;
namespace clk = mac::clock;

namespace {

struct FullBox {
    std::mutex m;
    std::set<WinId> set;
};
FullBox& full_box() {
    static FullBox b;
    return b;
}

constexpr auto BUDGET = 400ms;
constexpr std::uint32_t SLOW_WRITE_US = 200'000;

bool quitting() { return QUITTING.load(std::memory_order_acquire); }
bool agree(double w, double h, double w2, double h2) { return std::fabs(w - w2) <= 1 && std::fabs(h - h2) <= 1; }
using text::whole;

bool newer_queued(const Job& j) {
    Latest l = latest();
    auto it = l.map.find(j.wid);
    return it != l.map.end() && it->second > j.seq;
}

void read_back(const Job& job, const std::optional<Rect>& final_frame, bool ok, clk::Instant landed,
               clk::Instant looked, bool moved = false) {
    send(Cmd::ReadBack{.tile = job.kind == JobKind::Tile && !moved ? final_frame : std::nullopt,
                       .read = final_frame.has_value(),
                       .frame = final_frame.value_or(Rect{}),
                       .seq = job.seq,
                       .win = job.wid,
                       .not_park = job.kind != JobKind::SidePark,
                       .settled = ok,
                       .landed = landed,
                       .looked = looked});
}

// The engine hears of a move of another hand the check found, read at `at`;
// `from`: where the user's drag took the window from.
void moved_by_hand(WinId w, const Rect& frame, clk::Instant at, const std::optional<Rect>& from) {
    send(Cmd::WindowMoved{.win = w,
                          .pos = {frame.x, frame.y},
                          .size = {frame.w, frame.h},
                          .left_down = left_button_down(),
                          .at = at,
                          .dragged_from = from});
}

}  // namespace

void set_full_seen(WinId w, bool on) {
    FullBox& b = full_box();
    std::lock_guard lk(b.m);
    if (on)
        b.set.insert(w);
    else
        b.set.erase(w);
}

bool full_seen(WinId w) {
    FullBox& b = full_box();
    std::lock_guard lk(b.m);
    return b.set.contains(w);
}

void forget_shared(WinId w) {
    forget_own_writes(w);
    forget_target_miss(w);
}

void reset_shared() {
    reset_published();
    {
        std::lock_guard lk(STATE_SNAPSHOT.m);
        STATE_SNAPSHOT.value.reset();
    }
    reset_own_writes();
    reset_target_misses();
    full_box().set.clear();
    latest().map.clear();
    smooth::write_times().times.clear();
    smooth::eui_book().book = {};
    BUSY_BATCHES = 0;
}

// A list that cannot be read tells nothing: the write goes ahead.
bool display_gone(const Rect& display) {
    const std::vector<Rect> live = live_displays();
    return !live.empty() &&
           std::none_of(live.begin(), live.end(), [&](const Rect& d) { return d.off_by(display) <= 0.5; });
}

bool on_no_display(const Rect& r) {
    const std::vector<Rect> live = live_displays();
    return !live.empty() && std::none_of(live.begin(), live.end(), [&](const Rect& d) { return d.holds(r); });
}

std::optional<Rect> read_frame(const sys::Ax& ax, clk::Instant* sent) {
    if (sent) *sent = clk::now();
    const std::optional<sys::Pos> p = ax.pos();
    if (!p) return std::nullopt;
    const std::optional<CGSize> s = ax.value<CGSize>("AXSize");
    if (!s) return std::nullopt;
    return Rect{p->x, p->y, s->width, s->height};
}

std::optional<Rect> settle_size(const Rect& target, WinId w, const sys::Ax& ax, double rw, double rh,
                                clk::Instant* sent) {
    if (!(rw > target.w + 4 || rh > target.h + 4)) return std::nullopt;
    for (int i = 0; i < 10; ++i) {
        clk::sleep_for(60ms);
        const std::optional<Rect> r = read_frame(ax, sent);
        if (!r) {
            log(fmt::format("window {}: frame unreadable while settling; not learning", w));
            return std::nullopt;
        }
        if (agree(r->w, r->h, rw, rh)) return r;
        rw = r->w;
        rh = r->h;
    }
    log(fmt::format("window {}: size still changing after ~600 ms (last {}x{}); not learning", w, whole(rw),
                    whole(rh)));
    return std::nullopt;
}

std::vector<Held> verify_batch(std::vector<std::pair<Job, Issued>> done, std::int32_t pid, const std::string& exe) {
    std::vector<Held> held;
    const clk::Instant start = clk::now();
    bool budget = true;
    for (const auto& d : done)
        for (std::uint32_t us : d.second.writes)
            if (us >= SLOW_WRITE_US) budget = false;
    bool capped = false;
    for (auto& d : done) {
        sys::writes().clear();
        const bool quit = quitting();
        const bool frame_job = d.first.kind == JobKind::Tile || d.first.kind == JobKind::Place;
        const bool checked = frame_job || d.first.kind == JobKind::Clamp;
        const bool judged = checked && !d.second.full_screen && !d.second.noop;
        const bool sup = frame_job && judged && newer_queued(d.first);
        const bool over = !budget || clk::now() - start >= BUDGET;
        const bool light = over && !sup && !quit && !d.second.full_screen && !d.second.noop;
        const bool gone = judged && display_gone(d.first.display);
        // One read tells whether the write has landed and starts its check.
        std::optional<Rect> first;
        clk::Instant looked = clk::now();
        if (frame_job && d.second.wrote) first = read_frame(d.first.ax, &looked);
        clk::Instant first_looked = looked;
        const clk::Duration read_in = clk::now() - d.second.written_at;
        // Read where it stood before, or where an earlier write of ours takes
        // it: nothing of this write has landed, and the window is judged
        // once it has. Read where another hand put it (the user's drag, or
        // a move no write explains): nothing of it is the application's
        // answer to this write.
        std::optional<Rect> dragged = first ? dragged_from(d.first.wid, *first, d.second.sent_at) : std::nullopt;
        const OwnSeen seen = dragged ? OwnSeen::Moved
                             : first ? own_write_seen(d.first.wid, d.second.ticket, *first)
                                     : OwnSeen::Landed;
        const bool on_way = seen == OwnSeen::OnWay || seen == OwnSeen::SizeLanded;
        bool moved = seen == OwnSeen::Moved;
        const bool waits = on_way && !gone && !sup && !quit && !d.second.full_screen;
        Check c(std::move(d.first), std::move(d.second), light && !on_way, seen, waits, first, read_in, looked);
        Job& job = c.job();
        Issued& is = c.issued();
        bool ok = is.ok;
        bool hold = waits;
        std::optional<Rect> final_frame;
        if (gone) {
            // Keeping it inside a display that went away would move it there.
            log(fmt::format("debug verify skipped: window {} {} (seq {}): its display went away; left where it is",
                            job.wid, word(job.kind), job.seq));
            final_frame = frame_job && is.wrote ? first : read_frame(job.ax, &looked);
            ok = false;
        } else if (judged && (sup || quit)) {
            if (sup)
                log(fmt::format("debug verify skipped: window {} {} (seq {}): a newer layout is queued; it is checked "
                                "there (kept inside its display only)",
                                job.wid, word(job.kind), job.seq));
            else
                log(fmt::format("debug verify on quit: window {} {} (seq {}): keep-inside check only", job.wid,
                                word(job.kind), job.seq));
            if (on_way || moved) {
                ok = false;
                if (moved) final_frame = first;
            } else {
                c.keep_inside_only(!sup);
                final_frame = c.final_frame();
                if (!final_frame) ok = false;
                if (job.kind == JobKind::Clamp) ok = true;
            }
        } else if (is.full_screen || on_way) {
            ok = false;
        } else if (moved) {
            // Centred, clamped or written again from this frame, the window
            // would go where neither its application nor the program put it.
            log(fmt::format("debug verify window {} {} (seq {}): moved by another hand to {} before its check (target "
                            "{}); left where it is",
                            job.wid, word(job.kind), job.seq, text::frame(*first), text::frame(job.target)));
            final_frame = first;
            ok = false;
        } else if (is.noop) {
            smooth::TOTALS.noop_tiles_skipped.fetch_add(1);
            ok = true;
            final_frame = is.before;
            log(fmt::format("debug tile skipped window {}: no-op, already at target {} (frame {},{} {}x{}, within {} "
                            "pt); nothing written or verified",
                            job.wid, text::frame(job.target), text::fixed(is.before.x, 1), text::fixed(is.before.y, 1),
                            text::fixed(is.before.w, 1), text::fixed(is.before.h, 1), 0.5));
        } else {
            if (light && job.kind == JobKind::Tile && !capped) {
                const std::string why =
                    budget ? fmt::format("verification budget {} ms used ({} ms)", BUDGET.count(),
                                         std::chrono::duration_cast<std::chrono::milliseconds>(clk::now() - start).count())
                           : fmt::format("a write took {} ms or more", SLOW_WRITE_US / 1000);
                log(fmt::format("debug verify capped: pid {} ({}): {}; the rest of this batch is verified lightly (no "
                                "recheck, no fill retry)",
                                pid, exe, why));
                capped = true;
            }
            if (job.kind == JobKind::Tile && light) smooth::TOTALS.light_verify_jobs.fetch_add(1);
            switch (c.go()) {
                case Check::Went::Done:
                    ok = c.ok();
                    final_frame = c.final_frame();
                    break;
                // Nothing of what it saw is reported while a write it waits
                // for may replace it.
                case Check::Went::Waits:
                    hold = !sup && !quit && !is.full_screen;
                    ok = false;
                    break;
                case Check::Went::Dropped: ok = false; break;
            }
            // The user's drag took it during its check: a move of another
            // hand, as if read so first.
            if (const std::optional<Check::Dragged>& h = c.hand()) {
                moved = true;
                first = final_frame = h->frame;
                first_looked = h->at;
                dragged = h->from;
            }
        }
        // The display went while a write was under way, this check's own
        // writes too: the window is where none is, with nothing on record to
        // bring it back. (A peek strip's window hangs off a display that is there.)
        if (checked && !is.full_screen && !is.noop && final_frame && on_no_display(*final_frame) &&
            display_gone(job.display)) {
            const CGRect m = CGDisplayBounds(CGMainDisplayID());
            const Rect main_spot{m.origin.x + 40, m.origin.y + 40, final_frame->w, final_frame->h};
            static const std::vector<smooth::Step> pos = {smooth::Step::Pos};
            send_frame(job.ax, job.wid, main_spot, pos,
                       Booking{.by = Writer::Check, .kind = job.kind, .before = final_frame, .seq = job.seq});
            final_frame = read_frame(job.ax, &looked);
            log(fmt::format("window {}: its display went away during the write; moved onto the main display, now {}",
                            job.wid, final_frame ? text::frame(*final_frame) : std::string("unreadable")));
            ok = false;
        }
        // The notice of a move by another hand came while the write's echoes
        // were due and was taken for one: the engine hears of it now.
        const bool hand_on = moved && !sup && !quit;
        looked = std::max(looked, c.looked());
        if (is.wrote && hand_on)
            own_write_overtaken(job.wid, c.last_ticket());
        else if (is.wrote && (on_way || (job.kind == JobKind::SidePark && !ok)))
            own_write_on_way(job.wid, is.ticket, 400ms, looked);
        else if (is.wrote)
            own_write_done(job.wid, is.ticket, moved ? std::nullopt : final_frame, 400ms, looked);
        for (std::uint32_t us : sys::writes()) is.writes.push_back(us);
        sys::writes().clear();
        if (job.action != 0)
            send(Cmd::BatchDone{.writes_us = is.writes, .issued_at = is.written_at, .reported_at = clk::now(),
                                .action = job.action, .pid = pid, .visible = job.kind != JobKind::SidePark,
                                .issued = !is.noop});
        if (!sup && (frame_job || job.kind == JobKind::SidePark))
            read_back(job, final_frame, ok, is.written_at, looked, moved);
        if (hand_on) moved_by_hand(job.wid, *first, first_looked, dragged);
        // Judged nothing while a write was on its way: the check goes on once
        // that write lands or is given up.
        if (hold) {
            job.opener.reset();
            job.gate.reset();
            job.recorded.reset();
            held.push_back(std::move(c));
        }
    }
    return held;
}

void recheck_held(std::vector<Held>& held) {
    std::erase_if(held, [](Held& c) {
        const Job& job = c.job();
        if (quitting() || newer_queued(job) || display_gone(job.display)) return true;
        sys::writes().clear();
        const Check::Went went = c.go();
        sys::writes().clear();
        if (went == Check::Went::Waits) return false;
        // Gone, or moved since by another hand: the engine hears of that move,
        // from the check where the user's drag took it.
        if (went == Check::Went::Dropped) {
            if (const std::optional<Check::Dragged>& h = c.hand()) {
                own_write_overtaken(job.wid, c.last_ticket());
                read_back(job, h->frame, false, clk::now(), c.looked(), true);
                moved_by_hand(job.wid, h->frame, h->at, h->from);
            }
            return true;
        }
        own_write_done(job.wid, c.issued().ticket, c.final_frame(), 400ms, c.looked());
        if (job.kind != JobKind::Clamp && job.kind != JobKind::Focus)
            read_back(job, c.final_frame(), c.ok(), clk::now(), c.looked());
        return true;
    });
}

}  // namespace wm
