#include "wm/own_writes.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>

namespace wm {

// The one holder of a window's position and size setters (sys::Ax).
class FrameWriter {
public:
    static bool step(const sys::Ax& ax, smooth::Step s, const Rect& to) {
        return s == smooth::Step::Size ? ax.set_size(to.w, to.h) : ax.set_pos(to.x, to.y);
    }
};

namespace {

using mac::clock::Duration;
using mac::clock::Instant;

constexpr double TOLERANCE = 4.0;
constexpr Duration RECENT_MARGIN = std::chrono::seconds(2);

// One write in the book: on its way, or given up and still expected.
struct Sent {
    std::uint64_t ticket = 0;
    Rect target;  // no size: a park, of which only the position is sent
    std::uint64_t seq = 0;
    bool on_screen = true;  // not a park
    Instant at{};           // sent
    // Sent, or followed since by a write of another frame: it may land until
    // MAY_LAND_WITHIN after this.
    Instant from{};
    Instant by{};           // given up after this
    bool looked = false;    // a check saw it on its way: its bound runs
    bool given_up = false;  // its bound passed unlanded
    bool told = false;      // its check heard so
    // Its size was seen landed, its position not yet: that comes next or,
    // refused, never.
    bool half = false;
    Instant half_since{};
    Rect half_frame;  // where it was seen so
};

// The write's size was seen landed at `f`: its position is due right behind.
void mark_half(Sent& s, const Rect& f, Instant now) {
    if (s.half) return;
    s.half = true;
    s.half_since = now;
    s.half_frame = f;
}

// A write that left the book: it tells its check what became of it and, never
// seen at its own frame (taken as landed as a later one showed, or given up),
// it may still land: until `until`, a frame it explains is the program's.
struct Past {
    std::uint64_t ticket = 0;
    Rect target;
    Instant until{};
    bool landed = true;
    // Unlanded: what its check has been told (once given up, then dropped).
    std::uint8_t told = 0;
    bool seen = false;  // the window was read at its frame
};

struct Entry {
    // The last frame written or confirmed, and until when every notice of the
    // window is taken for its echo while no check has looked.
    Rect frame;
    Instant until{};
    // When a check last looked at the window after a write (sent its read: a
    // check that falls behind before it books what it saw would take moves
    // since for echoes): a notice read before shows nothing the check did
    // not see, one read since is judged by its frame. None while a write has
    // had no check yet.
    std::optional<Instant> checked;
    // The newest frame the window was given to hold; none after a park.
    std::optional<Rect> aim;
    // The last frame the window was known to stand at.
    std::optional<Rect> seen;
    // Where the window stood before the oldest write in the book.
    std::optional<Rect> base;
    std::deque<Sent> sent;  // oldest first
    std::deque<Past> past;  // oldest first
    // Its application carried out a write's size at once and never its
    // position: it refuses moves, and a move of it given up will not land
    // late, until one is seen landing.
    bool refuses_moves = false;
};

// As many writes that left the book as a window keeps.
constexpr std::size_t PAST_KEPT = 16;

struct Book {
    std::mutex m;
    std::map<WinId, Entry> map;
    std::map<WinId, WriteCount> counts;
    // Writes a quit kept from being sent: the newest frame each window was
    // given, none for a park.
    std::map<WinId, std::optional<Rect>> unsent;
    std::uint64_t tickets = 0;
};
Book& book() {
    static Book b;
    return b;
}

bool sized(const Rect& r) { return r.w != 0 || r.h != 0; }
bool near_pos(const Rect& a, const Rect& b) {
    return std::abs(a.x - b.x) <= TOLERANCE && std::abs(a.y - b.y) <= TOLERANCE;
}
bool near_size(const Rect& a, const Rect& b) {
    return std::abs(a.w - b.w) <= TOLERANCE && std::abs(a.h - b.h) <= TOLERANCE;
}
// At the position a write sent. A park is its x alone, as its check judges
// it: the system keeps a window that a park takes over another display below
// that display's menu bar, whatever y the park asked.
bool at_pos(const Rect& target, const Rect& f) {
    return sized(target) ? near_pos(target, f) : std::abs(target.x - f.x) <= TOLERANCE;
}
// At the frame, as far as either knows it.
bool at(const Rect& target, const Rect& f) {
    return at_pos(target, f) && (!sized(target) || !sized(f) || near_size(target, f));
}

// A write that moves the window by less than the tolerance, read with the
// window still exactly where it stood: a position lands on the point it was
// sent to, so this one has not (yet). A park is its x alone (at_pos).
bool nudge_awaited(const Rect& before, const Rect& target, const Rect& f) {
    const auto off = [](double a, double b) { return std::abs(a - b) > 0.5; };
    const bool y_counts = sized(target);
    return !off(before.x, f.x) && !(y_counts && off(before.y, f.y)) &&
           (off(target.x, f.x) || (y_counts && off(target.y, f.y)));
}

void keep_past(Entry& e, Past p) {
    e.past.push_back(p);
    if (e.past.size() > PAST_KEPT) e.past.pop_front();
}

OwnLanded land_through(Entry& e, std::size_t k, Rect f);

// A frame that showed an earlier write half landed (its size at the position
// it was sent from) may as well be a later write's own frame. Where the
// earlier one's position has not followed within 2 s, the later one landed;
// until then, neither is given up on that frame's account.
const Sent* half_at(const Entry& e, std::size_t k) {
    for (std::size_t j = 0; j < k; ++j)
        if (e.sent[j].half && at(e.sent[k].target, e.sent[j].half_frame)) return &e.sent[j];
    return nullptr;
}
bool half_was_later(Entry& e, Instant now) {
    for (std::size_t k = 1; k < e.sent.size(); ++k)
        if (const Sent* h = half_at(e, k); h && now > h->half_since + OWN_LANDS_WITHIN) {
            const Rect f = h->half_frame;
            while (k + 1 < e.sent.size() && at(e.sent[k + 1].target, f)) ++k;
            land_through(e, k, f);
            return true;
        }
    return false;
}

// Bounds passed: writes given up, and those no longer expected dropped, but
// for `reading`: a frame read now is matched first, and a write it shows
// landed has landed however late the read came.
void prune(Entry& e, Instant now, bool reading = false) {
    while (half_was_later(e, now)) {
    }
    for (std::size_t k = 0; k < e.sent.size(); ++k)
        if (Sent& s = e.sent[k]; !s.given_up && s.by < now && !half_at(e, k)) s.given_up = true;
    for (auto it = e.sent.begin(); it != e.sent.end();) {
        // Refused: its size landed and its position did not follow, or the
        // window is known to refuse moves.
        const bool refused = it->half ? now > it->half_since + OWN_LANDS_WITHIN : e.refuses_moves;
        if (it->given_up && !reading && (refused || now > it->from + MAY_LAND_WITHIN)) {
            if (it->half && refused) e.refuses_moves = true;
            keep_past(e, Past{it->ticket, it->target, it->from + MAY_LAND_WITHIN, false,
                              static_cast<std::uint8_t>(it->told ? 1 : 0), false});
            it = e.sent.erase(it);
        } else {
            ++it;
        }
    }
    std::erase_if(e.past, [&](const Past& p) { return p.until < now && (p.landed || p.told > 1); });
}

// A write not given up yet: a restore waits for such a one, not for one given
// up, whose landing late comes before the restore's own write all the same.
bool on_its_way(const Entry& e) {
    return std::any_of(e.sent.begin(), e.sent.end(), [](const Sent& s) { return !s.given_up; });
}

// The window's entry, pruned; none where the book has none. The caller holds
// the book's lock.
Entry* entry(Book& b, WinId w, Instant now, bool reading = false) {
    const auto it = b.map.find(w);
    if (it == b.map.end()) return nullptr;
    prune(it->second, now, reading);
    return &it->second;
}

// Where a frame puts the window among the writes in the book.
struct Where {
    enum Kind : std::uint8_t { Before, Half, Write, Unexplained } kind = Unexplained;
    std::size_t index = 0;
};
// Oldest first: where two writes explain the frame, the older has landed. A
// park, a tile, then the park again leave the window at the first park's spot
// while the tile is still to land, and taking the newest would forget the
// tile and the park behind it; a write's size landed at the position it was
// sent from is that write half landed, not a later one sent to that frame.
// Only a run of writes to the same frame lands together, since landing the
// later ones moves nothing. `whole`: a write explains only its own frame, as
// for a window in the user's hand.
Where where(const Entry& e, const Rect& f, bool whole = false) {
    if (e.base && at(*e.base, f)) return {Where::Before, 0};
    const auto through = [&](std::size_t k) {
        while (k + 1 < e.sent.size() && at(e.sent[k].target, e.sent[k + 1].target) &&
               at(e.sent[k + 1].target, e.sent[k].target))
            ++k;
        return Where{Where::Write, k};
    };
    if (whole) {
        for (std::size_t k = 0; k < e.sent.size(); ++k)
            if (at(e.sent[k].target, f)) return through(k);
        return {};
    }
    // A move is its size, then its position: a write's size at a position the
    // window held before it is that write half landed, its position still to
    // come (or refused), and every earlier write done.
    const auto held = [&](std::size_t k) {
        bool out = e.base && near_pos(*e.base, f);
        for (std::size_t j = 0; j < k && !out; ++j) out = at_pos(e.sent[j].target, f);
        return out;
    };
    for (std::size_t k = 0; k < e.sent.size(); ++k) {
        const Rect& t = e.sent[k].target;
        if (at(t, f)) return through(k);
        if (sized(t) && !near_pos(t, f) && near_size(t, f) && held(k)) return {Where::Half, k};
    }
    // The oldest at the position it was sent from, with a size of the
    // application's own.
    if (!e.sent.empty() && e.base && near_pos(*e.base, f) && !near_size(*e.base, f) && sized(e.sent[0].target) &&
        !near_pos(e.sent[0].target, f))
        return {Where::Half, 0};
    // At a write's position with a size of the application's own.
    for (std::size_t k = 0; k < e.sent.size(); ++k)
        if (at_pos(e.sent[k].target, f)) return through(k);
    return {};
}

std::optional<std::size_t> index_of(const Entry& e, std::uint64_t ticket) {
    for (std::size_t k = 0; k < e.sent.size(); ++k)
        if (e.sent[k].ticket == ticket) return k;
    return std::nullopt;
}

Past* past_of(Entry& e, std::uint64_t ticket) {
    for (Past& p : e.past)
        if (p.ticket == ticket) return &p;
    return nullptr;
}

// The hand went down on the window and held it at `since` or later.
bool in_hand(WinId w, const Hand& h, Instant since) {
    return h.took && h.took->win == w && !(h.released && *h.released < since);
}

// Writes 0..k landed, the window seen at `f`.
OwnLanded land_through(Entry& e, std::size_t k, Rect f) {
    OwnLanded out{true, std::nullopt, 0};
    for (std::size_t j = 0; j <= k && !e.sent.empty(); ++j) {
        const Sent& s = e.sent.front();
        if (s.on_screen) out.on_screen_seq = std::max(out.on_screen_seq, s.seq);
        keep_past(e, Past{s.ticket, s.target, s.from + MAY_LAND_WITHIN, true, 0, at(s.target, f)});
        e.sent.pop_front();
    }
    if (std::any_of(e.past.end() - static_cast<std::ptrdiff_t>(std::min(e.past.size(), k + 1)), e.past.end(),
                    [&](const Past& p) { return p.seen && at_pos(p.target, f); }))
        e.refuses_moves = false;
    const Rect known = sized(f) ? f : Rect{f.x, f.y, e.frame.w, e.frame.h};
    e.base = known;
    e.seen = known;
    return out;
}

// A check saw the write on its way: unlanded, it is given up 2 s from the
// first such look.
void on_way(Sent& s, Instant now) {
    if (s.given_up || s.looked) return;
    s.looked = true;
    s.by = now + OWN_LANDS_WITHIN;
}

// `looked`: the write is on its way from now on (a check's, which reads the
// window right after it), not from its check's first look.
std::uint64_t book_write(Book& b, WinId w, const Rect& frame, Duration ttl, JobKind kind,
                         const std::optional<Rect>& before, std::uint64_t seq, Instant now, bool looked = false) {
    Entry& e = b.map[w];
    prune(e, now);
    e.frame = frame;
    e.until = now + ttl;
    e.checked.reset();
    if (kind == JobKind::Clamp || kind == JobKind::Focus) return 0;
    if (kind == JobKind::SidePark)
        e.aim.reset();
    else
        e.aim = frame;
    if (e.sent.empty()) {
        e.base = before ? before : e.seen;
    } else if (!at(e.sent.back().target, frame)) {
        // Landing after this frame, they would carry the window off it. A
        // half-landed one is not waited for longer: its position was due
        // right behind its size.
        for (Sent& s : e.sent)
            if (!s.half) s.from = now;
    }
    Sent sent;
    sent.ticket = ++b.tickets;
    sent.target = frame;
    sent.seq = seq;
    sent.on_screen = kind != JobKind::SidePark;
    sent.at = now;
    sent.from = now;
    sent.by = looked ? now + OWN_LANDS_WITHIN : now + ttl;
    sent.looked = looked;
    e.sent.push_back(sent);
    return b.tickets;
}

}  // namespace

FrameSent send_frame(const sys::Ax& ax, WinId w, const Rect& target, std::span<const smooth::Step> steps,
                     const Booking& booking) {
    FrameSent out;
    {
        Book& b = book();
        std::lock_guard lk(b.m);
        const Instant now = mac::clock::now();
        if (booking.by == Writer::Restore) {
            Entry& e = b.map[w];
            keep_past(e, Past{0, target, now + MAY_LAND_WITHIN, true, 0, false});
        } else {
            // A clamp job's check writes frames like any other.
            const JobKind kind =
                booking.by == Writer::Check && booking.kind == JobKind::Clamp ? JobKind::Place : booking.kind;
            out.ticket = book_write(b, w, target, OWN_ECHO_UNTIL_CHECKED, kind, booking.before, booking.seq, now,
                                    booking.by == Writer::Check);
        }
        WriteCount& c = b.counts[w];
        for (smooth::Step s : steps) ++(s == smooth::Step::Size ? c.size : c.pos);
    }
    for (smooth::Step s : steps) out.ok = FrameWriter::step(ax, s, target) && out.ok;
    return out;
}

std::map<WinId, WriteCount> own_write_counts() {
    Book& b = book();
    std::lock_guard lk(b.m);
    return b.counts;
}

std::uint64_t note_own_write(WinId w, const Rect& frame, Duration ttl, JobKind kind, const std::optional<Rect>& before,
                             std::uint64_t seq) {
    Book& b = book();
    std::lock_guard lk(b.m);
    return book_write(b, w, frame, ttl, kind, before, seq, mac::clock::now());
}

void own_write_expected(WinId w, Duration ttl) {
    Book& b = book();
    std::lock_guard lk(b.m);
    book_write(b, w, Rect{}, ttl, JobKind::Clamp, std::nullopt, 0, mac::clock::now());
}

OwnSeen own_write_seen(WinId w, std::uint64_t ticket, const Rect& frame) {
    Book& b = book();
    std::lock_guard lk(b.m);
    const Instant now = mac::clock::now();
    Entry* const found = entry(b, w, now, true);
    if (!found) return OwnSeen::Landed;
    Entry& e = *found;
    const std::optional<std::size_t> i = index_of(e, ticket);
    // Left the book unlanded: what became of it is its fate's to tell.
    if (!i) {
        const Past* p = past_of(e, ticket);
        return p && !p->landed ? OwnSeen::OnWay : OwnSeen::Landed;
    }
    const Where got = where(e, frame);
    switch (got.kind) {
        case Where::Before:
            // A write to where the window stood lands as it is sent, unless
            // an earlier one is still to land before it, or it nudges the
            // window off a position it still holds to the point.
            if (*i == 0 && at(e.sent[0].target, frame) && !nudge_awaited(*e.base, e.sent[0].target, frame)) {
                land_through(e, 0, frame);
                return OwnSeen::Landed;
            }
            on_way(e.sent[*i], now);
            return OwnSeen::OnWay;
        case Where::Half: {
            // Writes before it are done; the check of any of them, or of this
            // one, judges nothing until its position lands.
            if (got.index > 0) land_through(e, got.index - 1, frame);
            if (*i < got.index) return OwnSeen::Landed;
            Sent& half = e.sent.front();
            // Its position was due right behind its size.
            if (!half.half) half.looked = false;
            mark_half(half, frame, now);
            on_way(half, now);
            if (*i == got.index) return OwnSeen::SizeLanded;
            on_way(e.sent[*i - got.index], now);
            return OwnSeen::OnWay;
        }
        case Where::Write:
            land_through(e, got.index, frame);
            if (got.index >= *i) return OwnSeen::Landed;
            on_way(e.sent[*i - got.index - 1], now);
            return OwnSeen::OnWay;
        case Where::Unexplained: break;
    }
    // An application answers a write at the position written (with a size
    // of its own), or with the size written (moving the window, say, inside
    // its display), or not at all; a frame off both came from another hand.
    const bool answered =
        (e.base && near_pos(*e.base, frame)) || std::any_of(e.sent.begin(), e.sent.end(), [&](const Sent& s) {
            return at_pos(s.target, frame) || (sized(s.target) && near_size(s.target, frame));
        });
    land_through(e, *i, frame);
    return answered ? OwnSeen::Landed : OwnSeen::Moved;
}

void own_write_on_way(WinId w, std::uint64_t ticket, Duration ttl, Instant looked) {
    Book& b = book();
    std::lock_guard lk(b.m);
    const auto it = b.map.find(w);
    if (it == b.map.end()) return;
    Entry& e = it->second;
    const Instant now = mac::clock::now();
    e.until = now + ttl;
    e.checked = looked;
    if (const std::optional<std::size_t> i = index_of(e, ticket); i && !e.sent[*i].given_up) {
        e.sent[*i].looked = true;
        e.sent[*i].by = now + OWN_LANDS_WITHIN;
    }
}

void own_write_done(WinId w, std::uint64_t ticket, const std::optional<Rect>& final_frame, Duration ttl,
                    Instant looked) {
    Book& b = book();
    std::lock_guard lk(b.m);
    Entry& e = b.map[w];
    if (const std::optional<std::size_t> i = index_of(e, ticket))
        land_through(e, *i, final_frame.value_or(e.sent[*i].target));
    if (final_frame) {
        e.frame = *final_frame;
        e.seen = *final_frame;
    }
    e.until = mac::clock::now() + ttl;
    e.checked = looked;
}

void own_write_answered(WinId w, std::uint64_t ticket, const std::optional<Rect>& frame) {
    Book& b = book();
    std::lock_guard lk(b.m);
    Entry* const e = entry(b, w, mac::clock::now());
    if (!e) return;
    if (const std::optional<std::size_t> i = index_of(*e, ticket))
        land_through(*e, *i, frame.value_or(e->sent[*i].target));
}

OwnFate own_write_fate(WinId w, std::uint64_t ticket) {
    Book& b = book();
    std::lock_guard lk(b.m);
    Entry* const e = entry(b, w, mac::clock::now());
    if (!e) return OwnFate::Landed;
    if (const std::optional<std::size_t> i = index_of(*e, ticket)) {
        Sent& s = e->sent[*i];
        if (!s.given_up || s.told) return OwnFate::Awaited;
        s.told = true;
        return OwnFate::GivenUp;
    }
    Past* const p = past_of(*e, ticket);
    if (!p || p->landed) return OwnFate::Landed;
    if (p->told == 0) {
        p->told = 1;
        return OwnFate::GivenUp;
    }
    p->told = 2;
    return OwnFate::Dropped;
}

void own_write_rechecking(WinId w, Duration ttl) {
    Book& b = book();
    std::lock_guard lk(b.m);
    Entry& e = b.map[w];
    e.until = mac::clock::now() + ttl;
    e.checked.reset();
}

void own_write_overtaken(WinId w, std::uint64_t ticket) {
    Book& b = book();
    std::lock_guard lk(b.m);
    const Instant now = mac::clock::now();
    Entry* const e = entry(b, w, now);
    if (!e) return;
    if (const std::optional<std::size_t> i = index_of(*e, ticket)) land_through(*e, *i, e->sent[*i].target);
    e->until = std::min(e->until, now - Duration(1));
}

bool own_write_awaited(WinId w) {
    Book& b = book();
    std::lock_guard lk(b.m);
    const Entry* e = entry(b, w, mac::clock::now());
    return e && !e->sent.empty();
}

bool own_write_may_land(WinId w) {
    Book& b = book();
    std::lock_guard lk(b.m);
    const Instant now = mac::clock::now();
    const Entry* e = entry(b, w, now);
    return e && (on_its_way(*e) || now <= e->until);
}

OwnLanded own_write_landed(WinId w, const Rect& frame, const std::optional<Hand>& hand) {
    Book& b = book();
    std::lock_guard lk(b.m);
    Entry* const found = entry(b, w, mac::clock::now(), true);
    if (!found || found->sent.empty()) return {};
    Entry& e = *found;
    const Where got = where(e, frame, hand && in_hand(w, *hand, e.sent.front().at));
    if (got.kind == Where::Half) {
        OwnLanded out;
        if (got.index > 0) out = land_through(e, got.index - 1, frame);
        mark_half(e.sent.front(), frame, mac::clock::now());
        return out;
    }
    if (got.kind != Where::Write) return {};
    OwnLanded out = land_through(e, got.index, frame);
    if (sized(frame)) e.frame = frame;
    // Nothing sent after it is left to land: a frame given since is not
    // where the window stands.
    if (e.sent.empty() && e.aim && !near_pos(*e.aim, frame)) out.newer = e.aim;
    return out;
}

bool own_write_explains(WinId w, const Rect& frame) {
    Book& b = book();
    std::lock_guard lk(b.m);
    const Instant now = mac::clock::now();
    Entry* const e = entry(b, w, now, true);
    if (!e) return false;
    return where(*e, frame).kind != Where::Unexplained ||
           std::any_of(e->past.begin(), e->past.end(), [&](const Past& p) {
               return p.ticket != 0 && !p.seen && now <= p.until && at(p.target, frame);
           });
}

std::optional<std::vector<Rect>> own_write_starts(WinId w, const Rect& frame) {
    Book& b = book();
    std::lock_guard lk(b.m);
    const Instant now = mac::clock::now();
    Entry* const found = entry(b, w, now, true);
    if (!found) return std::vector<Rect>{};
    const Entry& e = *found;
    const auto explains = [&](const Rect& t) { return sized(t) && at(t, frame); };
    if (explains(e.frame) || (e.base && explains(*e.base)) ||
        std::any_of(e.sent.begin(), e.sent.end(), [&](const Sent& s) { return explains(s.target); }) ||
        std::any_of(e.past.begin(), e.past.end(), [&](const Past& p) { return now <= p.until && explains(p.target); }))
        return std::nullopt;
    std::vector<Rect> out;
    const auto add = [&](const Rect& r) {
        if (sized(r)) out.push_back(r);
    };
    for (auto s = e.sent.rbegin(); s != e.sent.rend(); ++s) add(s->target);
    add(e.frame);
    if (e.seen) add(*e.seen);
    for (auto p = e.past.rbegin(); p != e.past.rend(); ++p) add(p->target);
    if (e.base) add(*e.base);
    return out;
}

bool is_own_write(WinId w, Rect frame, bool held, Instant read_at) {
    Book& b = book();
    std::lock_guard lk(b.m);
    const auto it = b.map.find(w);
    if (it == b.map.end()) return false;
    Entry& e = it->second;
    const Instant now = mac::clock::now();
    // Read before the check looked: however late it is judged, that check
    // saw the window after it.
    if (!held && (e.checked ? read_at <= *e.checked : now <= e.until)) return true;
    if (near_pos(frame, e.frame) && near_size(frame, e.frame)) return true;
    prune(e, now);
    if (!e.sent.empty()) {
        // A part of a write in the book landed: its size before its position,
        // or the other way round.
        bool pos = e.base && near_pos(*e.base, frame);
        bool size = e.base && near_size(*e.base, frame);
        for (const Sent& s : e.sent) {
            pos = pos || at_pos(s.target, frame);
            size = size || !sized(s.target) || near_size(s.target, frame);
        }
        if (pos && size) return true;
    }
    // One the book took for landed as a later one showed, or gave up, landing
    // late.
    return !held &&
           std::any_of(e.past.begin(), e.past.end(),
                       [&](const Past& p) { return !p.seen && now <= p.until && at(p.target, frame); });
}

bool own_recent(WinId w) {
    Book& b = book();
    std::lock_guard lk(b.m);
    const Instant now = mac::clock::now();
    const Entry* e = entry(b, w, now);
    return e && (now < e->until + RECENT_MARGIN || on_its_way(*e));
}

std::optional<Rect> own_write_frame(WinId w, bool landed_too) {
    Book& b = book();
    std::lock_guard lk(b.m);
    const Entry* e = entry(b, w, mac::clock::now());
    if (!e) return std::nullopt;
    if (!e->sent.empty() && e->aim) return e->aim;
    // A park's landing is a position alone: the book then knows no size.
    return landed_too && e->seen && sized(*e->seen) ? e->seen : std::nullopt;
}

std::vector<std::pair<WinId, std::optional<Rect>>> own_writes_on_way() {
    Book& b = book();
    std::lock_guard lk(b.m);
    std::vector<std::pair<WinId, std::optional<Rect>>> out;
    const Instant now = mac::clock::now();
    for (auto& [w, e] : b.map) {
        prune(e, now);
        if (const auto u = b.unsent.find(w); u != b.unsent.end() && u->second) continue;
        if (on_its_way(e)) out.emplace_back(w, e.aim);
    }
    // Newer than every write sent it: a write left on its way lands first.
    for (const auto& [w, frame] : b.unsent)
        if (frame) out.emplace_back(w, frame);
    return out;
}

void own_write_unsent(WinId w, const std::optional<Rect>& frame) {
    Book& b = book();
    std::lock_guard lk(b.m);
    b.unsent.insert_or_assign(w, frame);
}

bool own_write_kept_at_quit(WinId w) {
    Book& b = book();
    std::lock_guard lk(b.m);
    return b.unsent.contains(w);
}

void record_own_write(WinId w, Rect frame, Instant until) {
    Book& b = book();
    std::lock_guard lk(b.m);
    Entry& e = b.map[w];
    e.frame = frame;
    e.until = until;
    e.aim = frame;
}

void forget_own_writes(WinId w) {
    Book& b = book();
    std::lock_guard lk(b.m);
    b.map.erase(w);
    b.unsent.erase(w);
}

void reset_own_writes() {
    Book& b = book();
    std::lock_guard lk(b.m);
    b.map.clear();
    b.counts.clear();
    b.unsent.clear();
}

}  // namespace wm
