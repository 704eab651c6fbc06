#include "wm/check.hpp"

#include <cmath>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "core/text.hpp"
#include "smooth.hpp"
#include "wm/own_writes.hpp"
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

bool quitting() { return QUITTING.load(std::memory_order_acquire); }
bool too_large(double w, double h, const Rect& t) { return w > t.w + 4 || h > t.h + 4; }
bool too_small(double w, double h, const Rect& t) { return w < t.w - 4 || h < t.h - 4; }
bool agree(double w, double h, double w2, double h2) { return std::fabs(w - w2) <= 1 && std::fabs(h - h2) <= 1; }
using text::whole;

const std::vector<smooth::Step> FULL = {smooth::Step::Size, smooth::Step::Pos, smooth::Step::Size};
const std::vector<smooth::Step> POS = {smooth::Step::Pos};

// Up to ten reads 60 ms apart until the size holds still; the frame then.
std::optional<Rect> poll_settled(const sys::Ax& ax, Rect last, clk::Instant* sent) {
    for (int i = 0; i < 10; ++i) {
        clk::sleep_for(60ms);
        std::optional<Rect> r = read_frame(ax, sent);
        if (!r) return std::nullopt;
        if (agree(r->w, r->h, last.w, last.h)) return r;
        last = *r;
    }
    return std::nullopt;
}

std::string sizes(const Rect& got, const Rect& t) {
    return fmt::format("{}x{} for a {}x{} tile", whole(got.w), whole(got.h), whole(t.w), whole(t.h));
}

}  // namespace

std::optional<Rect> target_miss(WinId w) {
    TargetBox& b = target_box();
    std::lock_guard lk(b.m);
    auto it = b.map.find(w);
    if (it == b.map.end()) return std::nullopt;
    return it->second;
}

void forget_target_miss(WinId w) {
    TargetBox& b = target_box();
    std::lock_guard lk(b.m);
    b.map.erase(w);
}

void reset_target_misses() {
    TargetBox& b = target_box();
    std::lock_guard lk(b.m);
    b.map.clear();
}

Check::Check(Job job, Issued is, bool light, OwnSeen seen, bool on_way, std::optional<Rect> first,
             clk::Duration read_in, clk::Instant looked)
    : job_(std::move(job)),
      is_(std::move(is)),
      light_(light),
      size_first_(seen == OwnSeen::SizeLanded),
      looked_(looked),
      ok_(is_.ok) {
    read_ = first;
    if (first && seen == OwnSeen::Landed) answer_in_ = read_in;
    if (on_way) {
        stage_ = Stage::Written;
        waits_ = is_.ticket;
        read_.reset();
        return;
    }
    stage_ = judged_first();
}

// Where judging a job's write begins.
Check::Stage Check::judged_first() const {
    switch (job_.kind) {
        case JobKind::Tile: return Stage::Larger;
        case JobKind::Place:
        case JobKind::Clamp: return Stage::Inside;
        case JobKind::SidePark: return Stage::Park;
        case JobKind::Focus: break;
    }
    return Stage::Done;
}

Check::Went Check::go() {
    while (stage_ != Stage::Done) {
        Next n = Next::Go;
        switch (stage_) {
            case Stage::Written: n = written(); break;
            case Stage::Larger: n = larger(); break;
            case Stage::LargerAgain: n = larger_again(); break;
            case Stage::Fill: n = fill(); break;
            case Stage::FillAgain: n = fill_again(); break;
            case Stage::OffAgain: n = off_again(); break;
            case Stage::Centred: {
                std::optional<Rect> f;
                n = answer(f);
                if (n == Next::Go) stage_ = Stage::Inside;
                break;
            }
            case Stage::Inside: n = inside(); break;
            case Stage::Clamped: n = clamped(); break;
            case Stage::TitleBar: n = title_bar(); break;
            case Stage::Park: park(); break;
            case Stage::Done: break;
        }
        if (n == Next::Waits) return Went::Waits;
        if (n == Next::Dropped || hand_) return Went::Dropped;
    }
    return Went::Done;
}

void Check::keep_inside_only(bool line) {
    at_once_ = true;
    // Nothing is waited for: what the book cannot tell landed is not judged.
    answer_in_.reset();
    stage_ = Stage::Inside;
    final_.reset();
    while (stage_ != Stage::Done) {
        Next n = Next::Go;
        switch (stage_) {
            case Stage::Inside: n = inside(); break;
            case Stage::Clamped: n = clamped(); break;
            case Stage::TitleBar: n = title_bar(); break;
            default: stage_ = Stage::Done; break;
        }
        if (n != Next::Go) break;
    }
    stage_ = Stage::Done;
    if (line && job_.kind == JobKind::Tile) tile_line();
}

void Check::write(const Rect& target, const std::vector<smooth::Step>& steps, const Rect& from, Stage then) {
    const FrameSent sent = send_frame(job_.ax, job_.wid, target, steps, booking(from));
    newest_ = waits_ = sent.ticket;
    sent_at_ = clk::now();
    retried_ok_ = sent.ok;
    stage_ = then;
}

Check::Next Check::answer(std::optional<Rect>& frame) {
    frame = read_frame(job_.ax, &looked_);
    if (by_hand(frame)) return Next::Dropped;
    if (refuses_ || !frame) {
        own_write_answered(job_.wid, waits_, frame);
        return Next::Go;
    }
    switch (own_write_seen(job_.wid, waits_, *frame)) {
        case OwnSeen::Landed: return Next::Go;
        // Of another hand, unless the application answers at once: its frame then.
        case OwnSeen::Moved: return answer_in_ ? Next::Go : Next::Dropped;
        case OwnSeen::OnWay:
        case OwnSeen::SizeLanded: break;
    }
    // Not read landed: once the application has had as long as it took for
    // the job's write, what it shows is its answer.
    if (answer_in_) {
        if (clk::now() - sent_at_ < *answer_in_) return Next::Waits;
        own_write_answered(job_.wid, waits_, frame);
        return Next::Go;
    }
    // Given up, it may still land as long as the book expects it: nothing is
    // judged from a frame it may replace.
    const OwnFate fate = own_write_fate(job_.wid, waits_);
    return fate == OwnFate::Dropped || fate == OwnFate::Landed ? Next::Go : Next::Waits;
}

// Held for the job's write, or for the second write it was given when it was
// not taken: judged once either lands, or once neither may land any more.
Check::Next Check::written() {
    const std::optional<Rect> now = read_frame(job_.ax, &looked_);
    if (by_hand(now)) return Next::Dropped;
    // A read that answers nothing (a busy application's time-out) shows no
    // landing: the write's bounds decide, as for one read on its way.
    switch (now ? own_write_seen(job_.wid, waits_, *now) : OwnSeen::OnWay) {
        case OwnSeen::Landed: break;
        // The engine hears of that move from its notice.
        case OwnSeen::Moved: return Next::Dropped;
        case OwnSeen::OnWay:
        case OwnSeen::SizeLanded:
            switch (own_write_fate(job_.wid, waits_)) {
                case OwnFate::Awaited: return Next::Waits;
                case OwnFate::GivenUp:
                    if (second_ || not_taken(now)) return Next::Waits;
                    break;
                // Neither it nor its second write was carried out, however
                // long they were waited for: what the application answers now
                // is its answer.
                case OwnFate::Dropped: refuses_ = true; break;
                // Unread, it landed, or the window is gone with its book:
                // nothing to judge.
                case OwnFate::Landed:
                    if (!now) return Next::Dropped;
                    break;
            }
            break;
    }
    own_write_rechecking(job_.wid, 60s);
    stage_ = judged_first();
    read_.reset();
    return Next::Go;
}

// The job's write was given up, the window read at `now` (none: unread);
// true when it was sent again, to be awaited like the first.
bool Check::not_taken(const std::optional<Rect>& now) {
    log(fmt::format("debug verify window {} {} (seq {}): the write was not carried out within {} ms of its check; "
                    "checked as a write the application did not take",
                    job_.wid, word(job_.kind), job_.seq,
                    std::chrono::duration_cast<std::chrono::milliseconds>(OWN_LANDS_WITHIN).count()));
    // Its size landed at once, or the window is known to refuse moves: the
    // rest was refused, not late, and what the application answers now is its
    // answer.
    if (size_first_ || own_write_fate(job_.wid, waits_) == OwnFate::Dropped) {
        refuses_ = true;
        return false;
    }
    // A tile or a place is sent again as it was: a slow application carries
    // both out in order, one that ignored it may take this one, and nothing
    // of where the window stands goes into it (a row window read where an
    // earlier write of ours left it has not moved itself).
    if (job_.kind != JobKind::Tile && job_.kind != JobKind::Place) return false;
    second_ = true;
    newest_ = waits_ = send_frame(job_.ax, job_.wid, job_.target, FULL, booking(now)).ticket;
    return true;
}

Booking Check::booking(const std::optional<Rect>& from, JobKind kind) const {
    return {.by = Writer::Check, .kind = kind, .before = from, .seq = job_.seq};
}

// A window that came back larger than its tile: written again once and,
// when it settles larger again, its minimum is learned.
Check::Next Check::larger() {
    stage_ = Stage::Fill;
    const Rect& t = job_.target;
    const std::optional<Rect> r1 = read_ ? read_ : read_frame(job_.ax, &looked_);
    read_.reset();
    if (!r1 || by_hand(r1)) return Next::Go;
    const std::optional<Rect> s1 = settle_size(t, job_.wid, job_.ax, r1->w, r1->h, &looked_);
    if (!s1 || by_hand(s1) || !is_.read || !too_large(s1->w, s1->h, t)) return Next::Go;
    if (!is_.ok || (std::fabs(s1->w - is_.before.w) < 1 && std::fabs(s1->h - is_.before.h) < 1)) {
        log(fmt::format("window {}: {} but the resize did not take; not learning", job_.wid, sizes(*s1, t)));
        return Next::Go;
    }
    if (light_) {
        log(fmt::format("window {}: came back {}; not confirming or learning this time (verify capped)", job_.wid,
                        sizes(*s1, t)));
        return Next::Go;
    }
    write(t, smooth::plan(*s1, t), *s1, Stage::LargerAgain);
    read_ = s1;
    clk::sleep_for(300ms);
    return Next::Go;
}

Check::Next Check::larger_again() {
    const Rect& t = job_.target;
    const Rect s1 = *read_;
    std::optional<Rect> r2;
    if (const Next n = answer(r2); n != Next::Go) return n;
    stage_ = Stage::Fill;
    read_.reset();
    std::optional<Rect> s2;
    if (retried_ok_ && r2) s2 = settle_size(t, job_.wid, job_.ax, r2->w, r2->h, &looked_);
    if (by_hand(s2)) return Next::Dropped;
    if (!s2) {
        log(fmt::format("window {}: came back {} but did not settle again on a second write; not learning", job_.wid,
                        sizes(s1, t)));
        return Next::Go;
    }
    log(fmt::format("window {}: came back {}; wrote it again and the second read settled at {}x{}", job_.wid,
                    sizes(s1, t), whole(s2->w), whole(s2->h)));
    const double w = s2->w > t.w + 4 ? s2->w : 0;
    const double h = s2->h > t.h + 4 ? s2->h : 0;
    if (w == 0 && h == 0) {
        log(fmt::format("window {}: back within its tile on the second write ({}x{} for a {}x{} tile); not learning",
                        job_.wid, whole(s2->w), whole(s2->h), whole(t.w), whole(t.h)));
        return Next::Go;
    }
    send(Cmd::MinLearned{.screen_key = job_.screen_key, .w = w, .h = h, .win = job_.wid});
    return Next::Go;
}

// A window smaller than its tile, or just off it.
Check::Next Check::fill() {
    stage_ = Stage::Inside;
    const Rect& t = job_.target;
    const std::optional<Rect> r = read_frame(job_.ax, &looked_);
    if (!r || by_hand(r)) return Next::Go;
    if (too_small(r->w, r->h, t)) {
        const std::optional<Rect> s = poll_settled(job_.ax, *r, &looked_);
        if (!s || by_hand(s)) return Next::Go;
        if (light_) return centre(s->w, s->h, Kept::Smaller);
        if (!too_small(s->w, s->h, t)) return Next::Go;
        settled_ = *s;
        write(t, smooth::plan(*s, t), *s, Stage::FillAgain);
        retried_ok_ = retried_ok_ && is_.ok;
        clk::sleep_for(300ms);
        return Next::Go;
    }
    if (too_large(r->w, r->h, t) || light_ || r->off_by(t) <= 1) return Next::Go;
    write(t, smooth::plan(*r, t), *r, Stage::OffAgain);
    read_ = r;
    return Next::Go;
}

Check::Next Check::fill_again() {
    const Rect& t = job_.target;
    std::optional<Rect> r3;
    if (const Next n = answer(r3); n != Next::Go) return n;
    stage_ = Stage::Inside;
    const Rect s = settled_;
    std::optional<Rect> s2;
    if (r3) s2 = poll_settled(job_.ax, *r3, &looked_);
    if (by_hand(s2)) return Next::Dropped;
    if (!s2) return centre(s.w, s.h, Kept::Smaller);
    const bool cand_w = s.w < t.w - 4 && std::fabs(s.w - is_.before.w) <= 1;
    const bool cand_h = s.h < t.h - 4 && std::fabs(s.h - is_.before.h) <= 1;
    if (!retried_ok_ || !is_.read || (!cand_w && !cand_h)) return centre(s2->w, s2->h, Kept::Smaller);
    const bool wmax = s2->w < t.w - 4 && std::fabs(s2->w - is_.before.w) <= 1;
    const bool hmax = s2->h < t.h - 4 && std::fabs(s2->h - is_.before.h) <= 1;
    return centre(s2->w, s2->h, wmax || hmax ? Kept::Max : Kept::Smaller, wmax, hmax);
}

Check::Next Check::centre(double w, double h, Kept kept, bool wmax, bool hmax) {
    stage_ = Stage::Inside;
    const Rect& t = job_.target;
    const bool nw = w < t.w - 4;
    const bool nh = h < t.h - 4;
    if (!nw && !nh) return Next::Go;
    const Rect middle{nw ? t.x + (t.w - w) * 0.5 : t.x, nh ? t.y + (t.h - h) * 0.5 : t.y, w, h};
    write(middle, POS, Rect{t.x, t.y, w, h}, Stage::Centred);
    if (kept == Kept::Smaller)
        send(Cmd::StaysSmaller{.win = job_.wid, .size = {w, h}, .tile = {t.w, t.h}});
    else
        send(Cmd::MaxLearned{.win = job_.wid, .size = {w, h}, .tile = {t.w, t.h}, .width = wmax, .height = hmax});
    return Next::Go;
}

Check::Next Check::off_again() {
    const Rect& t = job_.target;
    std::optional<Rect> r2;
    if (const Next n = answer(r2); n != Next::Go) return n;
    stage_ = Stage::Inside;
    const Rect r = *read_;
    read_.reset();
    const bool still_off = r2 && r2->off_by(t) > 1;
    bool logs = false;
    {
        TargetBox& b = target_box();
        std::lock_guard lk(b.m);
        if (still_off) {
            auto it = b.map.find(job_.wid);
            logs = it == b.map.end() || !(it->second == t);
            b.map[job_.wid] = t;
        } else {
            b.map.erase(job_.wid);
        }
    }
    if (logs)
        log(fmt::format("window {}: does not fill its tile: target {}, actual {} after a second write (first {})",
                        job_.wid, text::frame(t), text::frame(*r2), text::frame(r)));
    return Next::Go;
}

// Keeps the window inside the visible frame of its display.
Check::Next Check::inside() {
    const Rect& v = job_.visible;
    const std::optional<Rect> f = read_ ? read_ : read_frame(job_.ax, &looked_);
    read_.reset();
    if (by_hand(f)) return Next::Dropped;
    if (!f) return inside_done(false, std::nullopt);
    if (v.encloses(*f, 0.5)) return inside_done(true, f);
    // A write of ours that may still land may carry the window off this
    // frame, and a clamp worked out from it would land after that write.
    if (own_write_awaited(job_.wid)) {
        if (!gate_logged_)
            log(fmt::format("debug keep-inside window {}: frame {} read while a write of this program's to it is on "
                            "its way; not clamped from it",
                            job_.wid, text::frame(*f)));
        gate_logged_ = true;
        if (at_once_) return inside_done(false, f);
        return Next::Waits;
    }
    const auto [x1, y1, w1, h1] = f->fitted_into(v);
    const bool resized = w1 < f->w || h1 < f->h;
    clamp_from_ = f;
    const Rect to{x1, y1, resized ? w1 : f->w, resized ? h1 : f->h};
    const std::vector<smooth::Step> steps =
        resized ? std::vector{smooth::Step::Pos, smooth::Step::Size, smooth::Step::Pos} : POS;
    write(to, steps, *f, Stage::Clamped);
    return Next::Go;
}

Check::Next Check::clamped() {
    const Rect& v = job_.visible;
    std::optional<Rect> g;
    if (const Next n = answer(g); n != Next::Go) return n;
    if (g && !v.encloses(*g, 0.5)) {
        const Rect in = g->moved_into(v);
        if (std::fabs(in.x - g->x) > 0.5 || std::fabs(in.y - g->y) > 0.5) {
            bar_to_ = in;
            write(Rect{in.x, in.y, g->w, g->h}, POS, *g, Stage::TitleBar);
            return Next::Go;
        }
        bar_to_ = *g;
    }
    stage_ = Stage::TitleBar;
    waits_ = 0;
    read_ = g;
    return title_bar();
}

Check::Next Check::title_bar() {
    const Rect& v = job_.visible;
    std::optional<Rect> g = read_;
    read_.reset();
    if (waits_ != 0)
        if (const Next n = answer(g); n != Next::Go) return n;
    const Rect f = *clamp_from_;
    const bool bar_in = g && std::fabs(bar_to_.x - g->x) <= 0.5 && std::fabs(bar_to_.y - g->y) <= 0.5;
    const std::string refused = fmt::format(
        "window {}: frame {} not inside the visible frame; could not change it (app refused), left as is, now {}",
        job_.wid, text::debug(f), text::debug(g));
    if (!g) {
        log(refused);
        return inside_done(false, std::nullopt);
    }
    if (v.encloses(*g, 0.5)) {
        log(fmt::format("window {}: frame {} not inside the visible frame (app minimum size?); clamped to {}", job_.wid,
                        text::debug(f), text::debug(g)));
        return inside_done(true, g);
    }
    if (g->off_by(f) > 0.5 && bar_in) {
        log(fmt::format("window {}: frame {} not inside the visible frame and the app refused the resize; moved its "
                        "title bar inside, now {} (still overflows)",
                        job_.wid, text::debug(f), text::debug(g)));
        return inside_done(false, g);
    }
    log(refused);
    return inside_done(false, g);
}

Check::Next Check::inside_done(bool in, std::optional<Rect> frame) {
    in_ = in;
    final_ = frame;
    if (!at_once_) finish();
    stage_ = Stage::Done;
    return Next::Go;
}

// What the application made of the write, once it is kept inside its display.
void Check::finish() {
    switch (job_.kind) {
        case JobKind::Tile: {
            ok_ = ok_ && final_ && in_;
            // Read again at its tile, inside its display, the write has landed
            // however slowly the application answered the check: a park's
            // record is dropped on it like on any tile seen landed.
            const std::optional<Rect> again = tile_line();
            if (again && again->off_by(job_.target) <= 1 && job_.visible.encloses(*again, 0.5)) {
                ok_ = true;
                final_ = again;
            }
            break;
        }
        case JobKind::Place: ok_ = ok_ && final_ && in_; break;
        case JobKind::Clamp:
            ok_ = in_;
            final_.reset();
            break;
        case JobKind::SidePark:
        case JobKind::Focus: break;
    }
}

std::optional<Rect> Check::tile_line() {
    const Rect& t = job_.target;
    if (final_) {
        log(fmt::format("debug tile window {}: target {} -> actual {} (off {} pt)", job_.wid, text::frame(t),
                        text::frame(*final_), text::fixed(final_->off_by(t), 1)));
        return std::nullopt;
    }
    clk::sleep_for(150ms);
    const std::optional<Rect> r = read_frame(job_.ax, &looked_);
    if (by_hand(r)) return std::nullopt;
    if (r)
        log(fmt::format("debug tile window {}: target {} -> actual {} (off {} pt)", job_.wid, text::frame(t),
                        text::frame(*r), text::fixed(r->off_by(t), 1)));
    else
        log(fmt::format("debug tile window {}: target {} -> actual unreadable (retried after {} ms, still unreadable)",
                        job_.wid, text::frame(t), 150));
    return r;
}

bool Check::by_hand(const std::optional<Rect>& f) {
    if (!f || hand_) return hand_.has_value();
    const std::optional<Rect> from = dragged_from(job_.wid, *f, is_.sent_at);
    if (!from) return false;
    hand_ = Dragged{*from, *f, looked_};
    log(
        fmt::format("debug verify window {} {} (seq {}): the user's drag took it to {} during its check (target "
                    "{}); judged no further",
                    job_.wid, word(job_.kind), job_.seq, text::frame(*f), text::frame(job_.target)));
    return true;
}

// A park: only its x is compared. At the spot, the window may stand there
// from an earlier park with a write sent since still to land: the book tells
// which, and this park is awaited behind that write.
void Check::park() {
    stage_ = Stage::Done;
    final_.reset();
    bool behind = false;
    const auto near = [&] {
        const std::optional<sys::Pos> p = job_.ax.pos();
        if (!p || std::fabs(p->x - job_.target.x) > 4) return false;
        behind = is_.wrote && own_write_seen(job_.wid, is_.ticket, Rect{p->x, p->y, 0, 0}) == OwnSeen::OnWay;
        return !behind;
    };
    ok_ = near();
    if (!ok_ && !behind && !quitting()) {
        send_frame(job_.ax, job_.wid, job_.target, POS, booking(std::nullopt));
        ok_ = near();
    }
    if (behind) {
        log(fmt::format("park verify failed: window {} (at {} from an earlier park; a write sent since is still on its "
                        "way, and this park lands after it)",
                        job_.wid, text::display(job_.target.x)));
        stage_ = Stage::Written;
        waits_ = is_.ticket;
    } else if (!ok_) {
        log(fmt::format("park verify failed: window {} (x not within {} pt of {})", job_.wid, 4,
                        text::display(job_.target.x)));
    }
}

}  // namespace wm
