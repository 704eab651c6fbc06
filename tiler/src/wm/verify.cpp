#include "wm/verify.hpp"

#include <algorithm>
#include <cmath>
#include <map>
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

struct TargetBox {
    std::mutex m;
    std::map<WinId, Rect> map;
};
TargetBox& target_box() {
    static TargetBox b;
    return b;
}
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
bool larger(double w, double h, const Rect& t) { return w > t.w + 4 || h > t.h + 4; }
bool smaller(double w, double h, const Rect& t) { return w < t.w - 4 || h < t.h - 4; }
bool agree(double w, double h, double w2, double h2) { return std::fabs(w - w2) <= 1 && std::fabs(h - h2) <= 1; }
using text::whole;

bool write_steps(const sys::Ax& ax, const Rect& from, const Rect& to) {
    bool ok = true;
    for (smooth::Step s : smooth::plan(from, to))
        ok = (s == smooth::Step::Size ? ax.set_size(to.w, to.h) : ax.set_pos(to.x, to.y)) && ok;
    return ok;
}

// Up to ten reads 60 ms apart until the size holds still; the frame then.
std::optional<Rect> poll_settled(const sys::Ax& ax, Rect last) {
    for (int i = 0; i < 10; ++i) {
        clk::sleep_for(60ms);
        std::optional<Rect> r = read_frame(ax);
        if (!r) return std::nullopt;
        if (agree(r->w, r->h, last.w, last.h)) return r;
        last = *r;
    }
    return std::nullopt;
}

enum class Kept : std::uint8_t { Smaller, Max };

// A window that stays smaller than its tile sits in the tile's middle.
void centre_and_report(const Job& job, double w, double h, Kept kept, bool wmax = false, bool hmax = false) {
    const Rect& t = job.target;
    const bool nw = w < t.w - 4;
    const bool nh = h < t.h - 4;
    if (!nw && !nh) return;
    job.ax.set_pos(nw ? t.x + (t.w - w) * 0.5 : t.x, nh ? t.y + (t.h - h) * 0.5 : t.y);
    if (kept == Kept::Smaller)
        send(Cmd::StaysSmaller{.win = job.wid, .size = {w, h}, .tile = {t.w, t.h}});
    else
        send(Cmd::MaxLearned{.win = job.wid, .size = {w, h}, .tile = {t.w, t.h}, .width = wmax, .height = hmax});
}

// A window that came back larger than its tile: written again once and,
// when it settles larger again, its minimum is learned.
void larger_check(const Job& job, const Issued& is, bool light, const std::optional<Rect>& r1) {
    const Rect& t = job.target;
    if (!r1) return;
    const std::optional<Rect> s1 = settle_size(t, job.wid, job.ax, r1->w, r1->h);
    if (!s1 || !is.read || !larger(s1->w, s1->h, t)) return;
    const std::string sizes =
        fmt::format("{}x{} for a {}x{} tile", whole(s1->w), whole(s1->h), whole(t.w), whole(t.h));
    if (!is.ok || (std::fabs(s1->w - is.before.w) < 1 && std::fabs(s1->h - is.before.h) < 1)) {
        log(fmt::format("window {}: {} but the resize did not take; not learning", job.wid, sizes));
        return;
    }
    if (light) {
        log(fmt::format("window {}: came back {}; not confirming or learning this time (verify capped)", job.wid, sizes));
        return;
    }
    const bool ok = write_steps(job.ax, *s1, t);
    clk::sleep_for(300ms);
    std::optional<Rect> s2;
    if (ok)
        if (const std::optional<Rect> r2 = read_frame(job.ax)) s2 = settle_size(t, job.wid, job.ax, r2->w, r2->h);
    if (!s2) {
        log(fmt::format("window {}: came back {} but did not settle again on a second write; not learning", job.wid,
                        sizes));
        return;
    }
    log(fmt::format("window {}: came back {}; wrote it again and the second read settled at {}x{}", job.wid, sizes,
                    whole(s2->w), whole(s2->h)));
    const double w = s2->w > t.w + 4 ? s2->w : 0;
    const double h = s2->h > t.h + 4 ? s2->h : 0;
    if (w == 0 && h == 0) {
        log(fmt::format("window {}: back within its tile on the second write ({}x{} for a {}x{} tile); not learning",
                        job.wid, whole(s2->w), whole(s2->h), whole(t.w), whole(t.h)));
        return;
    }
    send(Cmd::MinLearned{.screen_key = job.screen_key, .w = w, .h = h, .win = job.wid});
}

// A window smaller than its tile, or just off it.
void fill_check(const Job& job, const Issued& is, bool light) {
    const Rect& t = job.target;
    const std::optional<Rect> r = read_frame(job.ax);
    if (!r) return;
    if (smaller(r->w, r->h, t)) {
        const std::optional<Rect> s = poll_settled(job.ax, *r);
        if (!s) return;
        if (light) {
            centre_and_report(job, s->w, s->h, Kept::Smaller);
            return;
        }
        if (!smaller(s->w, s->h, t)) return;
        const bool ok3 = write_steps(job.ax, *s, t) && is.ok;
        clk::sleep_for(300ms);
        std::optional<Rect> s2;
        if (const std::optional<Rect> r3 = read_frame(job.ax)) s2 = poll_settled(job.ax, *r3);
        if (!s2) {
            centre_and_report(job, s->w, s->h, Kept::Smaller);
            return;
        }
        const bool cand_w = s->w < t.w - 4 && std::fabs(s->w - is.before.w) <= 1;
        const bool cand_h = s->h < t.h - 4 && std::fabs(s->h - is.before.h) <= 1;
        if (!ok3 || !is.read || (!cand_w && !cand_h)) {
            centre_and_report(job, s2->w, s2->h, Kept::Smaller);
            return;
        }
        const bool wmax = s2->w < t.w - 4 && std::fabs(s2->w - is.before.w) <= 1;
        const bool hmax = s2->h < t.h - 4 && std::fabs(s2->h - is.before.h) <= 1;
        centre_and_report(job, s2->w, s2->h, wmax || hmax ? Kept::Max : Kept::Smaller, wmax, hmax);
        return;
    }
    if (larger(r->w, r->h, t) || light || r->off_by(t) <= 1) return;
    write_steps(job.ax, *r, t);
    const std::optional<Rect> r2 = read_frame(job.ax);
    const bool still_off = r2 && r2->off_by(t) > 1;
    bool logs = false;
    {
        TargetBox& b = target_box();
        std::lock_guard lk(b.m);
        if (still_off) {
            auto it = b.map.find(job.wid);
            logs = it == b.map.end() || !(it->second == t);
            b.map[job.wid] = t;
        } else {
            b.map.erase(job.wid);
        }
    }
    if (logs)
        log(fmt::format("window {}: does not fill its tile: target {}, actual {} after a second write (first {})",
                        job.wid, text::frame(t), text::frame(*r2), text::frame(*r)));
}

// Gives the frame read again where the check could not read one.
std::optional<Rect> tile_line(const Job& job, const std::optional<Rect>& final_frame) {
    const Rect& t = job.target;
    if (final_frame) {
        log(fmt::format("debug tile window {}: target {} -> actual {} (off {} pt)", job.wid, text::frame(t),
                        text::frame(*final_frame), text::fixed(final_frame->off_by(t), 1)));
        return std::nullopt;
    }
    clk::sleep_for(150ms);
    const std::optional<Rect> r = read_frame(job.ax);
    if (r)
        log(fmt::format("debug tile window {}: target {} -> actual {} (off {} pt)", job.wid, text::frame(t), text::frame(*r),
                        text::fixed(r->off_by(t), 1)));
    else
        log(fmt::format("debug tile window {}: target {} -> actual unreadable (retried after {} ms, still unreadable)",
                        job.wid, text::frame(t), 150));
    return r;
}

// What the application made of a write it answered, by the job's kind: the
// check's second writes, its lines and the keep-inside clamp.
struct Checked {
    bool ok = false;
    std::optional<Rect> final_frame;
    // Nothing judged: a write of the program's to the window is on its way.
    bool deferred = false;
};
Checked check_kind(const Job& job, const Issued& is, bool light, const std::optional<Rect>& first) {
    Checked c{is.ok, std::nullopt, false};
    switch (job.kind) {
        case JobKind::Tile: {
            larger_check(job, is, light, first ? first : read_frame(job.ax));
            fill_check(job, is, light);
            const Inside k = keep_inside(job.wid, job.ax, job.visible);
            c = {c.ok && k.frame && k.in, k.frame, k.deferred};
            // Read again at its tile, inside its display, the write has landed
            // however slowly the application answered the check: a park's
            // record is dropped on it like on any tile seen landed.
            const std::optional<Rect> again = tile_line(job, c.final_frame);
            if (again && again->off_by(job.target) <= 1 && job.visible.encloses(*again, 0.5)) c = {true, again, false};
            break;
        }
        case JobKind::Place: {
            const Inside k = keep_inside(job.wid, job.ax, job.visible, first);
            c = {c.ok && k.frame && k.in, k.frame, k.deferred};
            break;
        }
        case JobKind::Clamp: {
            const Inside k = keep_inside(job.wid, job.ax, job.visible);
            c = {k.in, std::nullopt, k.deferred};
            break;
        }
        case JobKind::SidePark: {
            // At the spot, the window may stand there from an earlier park
            // with a write sent since still to land: the book tells which,
            // and this park is awaited behind that write.
            bool behind = false;
            const auto near = [&] {
                const std::optional<sys::Pos> p = job.ax.pos();
                if (!p || std::fabs(p->x - job.target.x) > 4) return false;
                behind = is.wrote && own_write_seen(job.wid, is.ticket, Rect{p->x, p->y, 0, 0}) == OwnSeen::OnWay;
                return !behind;
            };
            c.ok = near();
            if (!c.ok && !behind && !quitting()) {
                job.ax.set_pos(job.target.x, job.target.y);
                c.ok = near();
            }
            c.deferred = behind;
            if (behind)
                log(fmt::format("park verify failed: window {} (at {} from an earlier park; a write sent since is "
                                "still on its way, and this park lands after it)",
                                job.wid, text::display(job.target.x)));
            else if (!c.ok)
                log(fmt::format("park verify failed: window {} (x not within {} pt of {})", job.wid, 4,
                                text::display(job.target.x)));
            break;
        }
        case JobKind::Focus: break;
    }
    return c;
}

bool newer_queued(const Job& j) {
    Latest l = latest();
    auto it = l.map.find(j.wid);
    return it != l.map.end() && it->second > j.seq;
}

}  // namespace

std::optional<Rect> target_miss(WinId w) {
    TargetBox& b = target_box();
    std::lock_guard lk(b.m);
    auto it = b.map.find(w);
    if (it == b.map.end()) return std::nullopt;
    return it->second;
}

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
    TargetBox& b = target_box();
    std::lock_guard lk(b.m);
    b.map.erase(w);
}

void reset_shared() {
    reset_published();
    {
        std::lock_guard lk(STATE_SNAPSHOT.m);
        STATE_SNAPSHOT.value.reset();
    }
    reset_own_writes();
    target_box().map.clear();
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

std::optional<Rect> read_frame(const sys::Ax& ax) {
    const std::optional<sys::Pos> p = ax.pos();
    if (!p) return std::nullopt;
    const std::optional<CGSize> s = ax.value<CGSize>("AXSize");
    if (!s) return std::nullopt;
    return Rect{p->x, p->y, s->width, s->height};
}

std::optional<Rect> settle_size(const Rect& target, WinId w, const sys::Ax& ax, double rw, double rh) {
    if (!larger(rw, rh, target)) return std::nullopt;
    for (int i = 0; i < 10; ++i) {
        clk::sleep_for(60ms);
        const std::optional<Rect> r = read_frame(ax);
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

Inside keep_inside(WinId w, const sys::Ax& ax, const Rect& v, std::optional<Rect> read) {
    const std::optional<Rect> f = read ? read : read_frame(ax);
    if (!f) return {false, std::nullopt};
    if (v.encloses(*f, 0.5)) return {true, f};
    // A write of ours still on its way may carry the window off this frame,
    // and a clamp worked out from it would land after that write.
    if (own_write_awaited(w)) {
        log(fmt::format("debug keep-inside window {}: frame {} read while a write of this program's to it is on its "
                        "way; not clamped from it",
                        w, text::frame(*f)));
        return {false, f, true};
    }
    // Not awaited itself: the write it follows was seen to land at once, so
    // an application that does not carry this one out refuses it.
    const auto [x1, y1, w1, h1] = f->fitted_into(v);
    ax.set_pos(x1, y1);
    if (w1 < f->w || h1 < f->h) {
        ax.set_size(w1, h1);
        ax.set_pos(x1, y1);
    }
    std::optional<Rect> g = read_frame(ax);
    bool bar_in = false;
    if (g && !v.encloses(*g, 0.5)) {
        const Rect in = g->moved_into(v);
        const double x2 = in.x, y2 = in.y;
        if (std::fabs(x2 - g->x) > 0.5 || std::fabs(y2 - g->y) > 0.5) {
            ax.set_pos(x2, y2);
            g = read_frame(ax);
            if (g) bar_in = std::fabs(x2 - g->x) <= 0.5 && std::fabs(y2 - g->y) <= 0.5;
        } else {
            bar_in = true;
        }
    }
    const std::string refused = fmt::format(
        "window {}: frame {} not inside the visible frame; could not change it (app refused), left as is, now {}", w,
        text::debug(*f), text::debug(g));
    if (!g) {
        log(refused);
        return {false, std::nullopt};
    }
    if (v.encloses(*g, 0.5)) {
        log(fmt::format("window {}: frame {} not inside the visible frame (app minimum size?); clamped to {}", w,
                        text::debug(*f), text::debug(g)));
        return {true, g};
    }
    if (g->off_by(*f) > 0.5 && bar_in) {
        log(fmt::format("window {}: frame {} not inside the visible frame and the app refused the resize; moved its "
                        "title bar inside, now {} (still overflows)",
                        w, text::debug(*f), text::debug(g)));
        return {false, g};
    }
    log(refused);
    return {false, g};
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
        Job& job = d.first;
        Issued& is = d.second;
        sys::writes().clear();
        const bool quit = quitting();
        const bool frame_job = job.kind == JobKind::Tile || job.kind == JobKind::Place;
        const bool sup = frame_job && !is.full_screen && !is.noop && newer_queued(job);
        const bool over = !budget || clk::now() - start >= BUDGET;
        const bool light = over && !sup && !quit && !is.full_screen && !is.noop;
        bool ok = is.ok;
        bool deferred = false;
        std::optional<Rect> final_frame;
        const bool checked = frame_job || job.kind == JobKind::Clamp;
        // One read tells whether the write has landed and starts its check.
        std::optional<Rect> first;
        if (frame_job && is.wrote) first = read_frame(job.ax);
        // Read where it stood before, or where an earlier write of ours takes
        // it: nothing of this write has landed, and the window is judged
        // once it has. Read where another hand put it: nothing of it is the
        // application's answer to this write.
        const OwnSeen seen = first ? own_write_seen(job.wid, is.ticket, *first) : OwnSeen::Landed;
        const bool on_way = seen == OwnSeen::OnWay;
        const bool moved = seen == OwnSeen::Moved;
        if (checked && !is.full_screen && !is.noop && display_gone(job.display)) {
            // Keeping it inside a display that went away would move it there.
            log(fmt::format("debug verify skipped: window {} {} (seq {}): its display went away; left where it is",
                            job.wid, word(job.kind), job.seq));
            final_frame = frame_job && is.wrote ? first : read_frame(job.ax);
            ok = false;
        } else if (checked && !is.full_screen && !is.noop && (sup || quit)) {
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
                final_frame = keep_inside(job.wid, job.ax, job.visible, first).frame;
                if (!final_frame) ok = false;
                if (job.kind == JobKind::Clamp) ok = true;
                if (!sup && job.kind == JobKind::Tile) tile_line(job, final_frame);
            }
        } else if (is.full_screen) {
            ok = false;
        } else if (on_way) {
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
            const Checked c = check_kind(job, is, light, first);
            ok = c.ok;
            final_frame = c.final_frame;
            deferred = c.deferred;
        }
        // The display went while a write was under way, this check's own
        // writes too: the window is where none is, with nothing on record to
        // bring it back. (A peek strip's window hangs off a display that is there.)
        if (checked && !is.full_screen && !is.noop && final_frame && on_no_display(*final_frame) &&
            display_gone(job.display)) {
            const CGRect m = CGDisplayBounds(CGMainDisplayID());
            job.ax.set_pos(m.origin.x + 40, m.origin.y + 40);
            final_frame = read_frame(job.ax);
            log(fmt::format("window {}: its display went away during the write; moved onto the main display, now {}",
                            job.wid, final_frame ? text::frame(*final_frame) : std::string("unreadable")));
            ok = false;
        }
        // The notice of a move by another hand came while the write's echoes
        // were due and was taken for one: the engine hears of it now.
        const bool hand_on = moved && !sup && !quit;
        if (is.wrote && hand_on)
            own_write_overtaken(job.wid, is.ticket);
        else if (is.wrote && (on_way || (job.kind == JobKind::SidePark && !ok)))
            own_write_on_way(job.wid, is.ticket, 400ms);
        else if (is.wrote)
            own_write_done(job.wid, is.ticket, moved ? std::nullopt : final_frame, 400ms);
        for (std::uint32_t us : sys::writes()) is.writes.push_back(us);
        sys::writes().clear();
        if (job.action != 0)
            send(Cmd::BatchDone{.writes_us = is.writes, .issued_at = is.written_at, .reported_at = clk::now(),
                                .action = job.action, .pid = pid, .visible = job.kind != JobKind::SidePark,
                                .issued = !is.noop});
        if (!sup && (frame_job || job.kind == JobKind::SidePark))
            send(Cmd::ReadBack{.tile = job.kind == JobKind::Tile && !moved ? final_frame : std::nullopt,
                               .read = final_frame.has_value(),
                               .frame = final_frame.value_or(Rect{}),
                               .seq = job.seq,
                               .win = job.wid,
                               .not_park = job.kind != JobKind::SidePark,
                               .settled = ok});
        if (hand_on)
            send(Cmd::WindowMoved{job.wid, {first->x, first->y}, {first->w, first->h}, false, left_button_down(),
                                  clk::now(), {}});
        // Judged nothing while a write was on its way: the check is done once
        // that write lands or is given up.
        const bool awaits_own = is.wrote && is.ticket != 0 && (on_way || (job.kind == JobKind::SidePark && deferred));
        if (!sup && !quit && !is.full_screen && (awaits_own || deferred)) {
            std::optional<Rect> stood = frame_job ? first : std::nullopt;
            job.opener.reset();
            job.gate.reset();
            job.recorded.reset();
            held.push_back(Held{std::move(job), std::move(is), stood, !awaits_own});
        }
    }
    return held;
}

namespace {

bool moved_off(const Rect& now, const Rect& stood, const Rect& asked) {
    const auto off = [](double a, double b) { return std::fabs(a - b) > 4; };
    const bool pos = (off(now.x, stood.x) || off(now.y, stood.y)) && (off(now.x, asked.x) || off(now.y, asked.y));
    const bool size = (off(now.w, stood.w) || off(now.h, stood.h)) && (off(now.w, asked.w) || off(now.h, asked.h));
    return pos || size;
}

}  // namespace

void recheck_held(std::vector<Held>& held) {
    std::erase_if(held, [](Held& h) {
        Job& job = h.job;
        if (quitting() || newer_queued(job) || display_gone(job.display)) return true;
        if (h.behind_any) {
            if (own_write_awaited(job.wid)) return false;
            if (!read_frame(job.ax)) return true;  // gone, or answers nothing: nothing to judge
        } else {
            switch (own_write_fate(job.wid, h.is.ticket)) {
                case OwnFate::Awaited: return false;
                case OwnFate::Landed: return true;
                case OwnFate::GivenUp: break;
            }
            // Moved since by another hand: the engine hears of that move. A
            // position or a size that went where this write asked is the
            // write half carried out (its size taken, its position not).
            const std::optional<Rect> now = read_frame(job.ax);
            if (!now || (h.stood && moved_off(*now, *h.stood, job.target))) return true;
            log(fmt::format("debug verify window {} {} (seq {}): the write was not carried out within {} ms of its "
                            "check; checked as a write the application did not take",
                            job.wid, word(job.kind), job.seq,
                            std::chrono::duration_cast<std::chrono::milliseconds>(OWN_LANDS_WITHIN).count()));
        }
        sys::writes().clear();
        own_write_rechecking(job.wid, 60s);
        const Checked c = check_kind(job, h.is, false, std::nullopt);
        sys::writes().clear();
        own_write_done(job.wid, h.is.ticket, c.final_frame, 400ms);
        if (job.kind != JobKind::Clamp && job.kind != JobKind::Focus)
            send(Cmd::ReadBack{.tile = job.kind == JobKind::Tile ? c.final_frame : std::nullopt,
                               .read = c.final_frame.has_value(),
                               .frame = c.final_frame.value_or(Rect{}),
                               .seq = job.seq,
                               .win = job.wid,
                               .not_park = job.kind != JobKind::SidePark,
                               .settled = c.ok});
        return true;
    });
}

}  // namespace wm
