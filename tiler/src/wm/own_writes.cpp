#include "wm/own_writes.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <mutex>

namespace wm {
namespace {

using mac::clock::Duration;
using mac::clock::Instant;

constexpr double TOLERANCE = 4.0;
constexpr Duration RECENT_MARGIN = std::chrono::seconds(2);

// One write on its way.
struct Sent {
    std::uint64_t ticket = 0;
    Rect target;  // no size: a park, of which only the position is sent
    std::uint64_t seq = 0;
    bool on_screen = true;  // not a park
    Instant by{};           // given up after this
    // Its size was seen landed, its position not yet: that comes next or,
    // refused, never.
    bool half = false;
};

struct Entry {
    // The last frame written or confirmed, and until when every notice of the
    // window is taken for its echo.
    Rect frame;
    Instant until{};
    // When a check last looked at the window after a write: a notice read
    // since shows the window after every write the check judged, so the echo
    // time no longer covers it. None while a write has had no check yet.
    std::optional<Instant> checked;
    // The newest frame the window was given to hold; none after a park.
    std::optional<Rect> aim;
    // The last frame the window was known to stand at.
    std::optional<Rect> seen;
    // Where the window stood before the oldest awaited write.
    std::optional<Rect> base;
    std::deque<Sent> sent;  // awaited, oldest first
    // The latest writes given up unlanded, until their checks have asked.
    std::deque<std::uint64_t> given_up;
};

// As many given-up writes as a window keeps on file for their checks.
constexpr std::size_t GIVEN_UP_KEPT = 16;

struct Book {
    std::mutex m;
    std::map<WinId, Entry> map;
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
// At the frame, as far as either knows it.
bool at(const Rect& target, const Rect& f) {
    return near_pos(target, f) && (!sized(target) || !sized(f) || near_size(target, f));
}

// Writes given up, oldest first: a later one cannot land before them.
void prune(Entry& e, Instant now) {
    while (!e.sent.empty() && e.sent.front().by < now) {
        e.given_up.push_back(e.sent.front().ticket);
        if (e.given_up.size() > GIVEN_UP_KEPT) e.given_up.pop_front();
        e.sent.pop_front();
    }
}

// The window's entry with its given-up writes pruned; none where the book
// has none. The caller holds the book's lock.
Entry* entry(Book& b, WinId w, Instant now) {
    const auto it = b.map.find(w);
    if (it == b.map.end()) return nullptr;
    prune(it->second, now);
    return &it->second;
}

// Where a frame puts the window among its awaited writes.
struct Where {
    enum Kind : std::uint8_t { Before, Half, Write, Unexplained } kind = Unexplained;
    std::size_t index = 0;
};
// Where two awaited writes explain the frame, the oldest is taken to have
// landed: a park, a tile, then the park again leave the window at the first
// park's spot while the tile is still to land, and taking the newest would
// forget the tile and the park behind it. Only a run of writes to the same
// frame lands together, since landing the later ones moves nothing.
Where where(const Entry& e, const Rect& f) {
    if (e.base && at(*e.base, f)) return {Where::Before, 0};
    const auto through = [&](std::size_t k) {
        while (k + 1 < e.sent.size() && at(e.sent[k].target, e.sent[k + 1].target) &&
               at(e.sent[k + 1].target, e.sent[k].target))
            ++k;
        return Where{Where::Write, k};
    };
    for (std::size_t k = 0; k < e.sent.size(); ++k)
        if (at(e.sent[k].target, f)) return through(k);
    // A move is its size, then its position: a write's size at a position
    // the window held before it is that write half landed, its position
    // still to come (or refused), and every earlier write done.
    for (std::size_t k = e.sent.size(); k-- > 0;) {
        const Rect& t = e.sent[k].target;
        if (!sized(t) || near_pos(t, f)) continue;
        bool held = e.base && near_pos(*e.base, f);
        for (std::size_t j = 0; j < k && !held; ++j) held = near_pos(e.sent[j].target, f);
        if (held && (near_size(t, f) || (k == 0 && e.base && !near_size(*e.base, f)))) return {Where::Half, k};
    }
    // At a write's position with a size of the application's own.
    for (std::size_t k = 0; k < e.sent.size(); ++k)
        if (near_pos(e.sent[k].target, f)) return through(k);
    return {};
}

std::optional<std::size_t> index_of(const Entry& e, std::uint64_t ticket) {
    for (std::size_t k = 0; k < e.sent.size(); ++k)
        if (e.sent[k].ticket == ticket) return k;
    return std::nullopt;
}

// Writes 0..k landed, the window seen at `f`.
OwnLanded land_through(Entry& e, std::size_t k, const Rect& f) {
    OwnLanded out{true, std::nullopt, 0};
    for (std::size_t j = 0; j <= k && !e.sent.empty(); ++j) {
        if (e.sent.front().on_screen) out.on_screen_seq = std::max(out.on_screen_seq, e.sent.front().seq);
        e.sent.pop_front();
    }
    const Rect known = sized(f) ? f : Rect{f.x, f.y, e.frame.w, e.frame.h};
    e.base = known;
    e.seen = known;
    return out;
}

}  // namespace

std::uint64_t note_own_write(WinId w, const Rect& frame, Duration ttl, JobKind kind, const std::optional<Rect>& before,
                             std::uint64_t seq) {
    Book& b = book();
    std::lock_guard lk(b.m);
    Entry& e = b.map[w];
    const Instant now = mac::clock::now();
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
            if (!s.half) s.by = std::max(s.by, now + OVERTAKEN_LANDS_WITHIN);
    }
    e.sent.push_back(Sent{++b.tickets, frame, seq, kind != JobKind::SidePark, now + ttl});
    return b.tickets;
}

OwnSeen own_write_seen(WinId w, std::uint64_t ticket, const Rect& frame) {
    Book& b = book();
    std::lock_guard lk(b.m);
    const Instant now = mac::clock::now();
    Entry* const found = entry(b, w, now);
    if (!found) return OwnSeen::Landed;
    Entry& e = *found;
    const std::optional<std::size_t> i = index_of(e, ticket);
    if (!i) return OwnSeen::Landed;
    const Where got = where(e, frame);
    switch (got.kind) {
        case Where::Before:
            // A write to where the window stood lands as it is sent, unless
            // an earlier one is still to land before it.
            if (*i == 0 && at(e.sent[0].target, frame)) {
                land_through(e, 0, frame);
                return OwnSeen::Landed;
            }
            e.sent[*i].by = now + OWN_LANDS_WITHIN;
            return OwnSeen::OnWay;
        case Where::Half:
            // Writes before it are done; the check of any of them, or of
            // this one, judges nothing until its position lands.
            if (got.index > 0) land_through(e, got.index - 1, frame);
            e.sent.front().half = true;
            e.sent.front().by = now + OWN_LANDS_WITHIN;
            return OwnSeen::OnWay;
        case Where::Write:
            land_through(e, got.index, frame);
            if (got.index >= *i) return OwnSeen::Landed;
            e.sent[*i - got.index - 1].by = now + OWN_LANDS_WITHIN;
            return OwnSeen::OnWay;
        case Where::Unexplained: break;
    }
    // An application answers a write at the position written (with a size
    // of its own), or with the size written (moving the window, say, inside
    // its display), or not at all; a frame off both came from another hand.
    const bool answered =
        (e.base && near_pos(*e.base, frame)) || std::any_of(e.sent.begin(), e.sent.end(), [&](const Sent& s) {
            return near_pos(s.target, frame) || (sized(s.target) && near_size(s.target, frame));
        });
    land_through(e, *i, frame);
    return answered ? OwnSeen::Landed : OwnSeen::Moved;
}

void own_write_on_way(WinId w, std::uint64_t ticket, Duration ttl) {
    Book& b = book();
    std::lock_guard lk(b.m);
    const auto it = b.map.find(w);
    if (it == b.map.end()) return;
    Entry& e = it->second;
    const Instant now = mac::clock::now();
    e.until = now + ttl;
    e.checked = now;
    if (const std::optional<std::size_t> i = index_of(e, ticket)) e.sent[*i].by = now + OWN_LANDS_WITHIN;
}

void own_write_done(WinId w, std::uint64_t ticket, const std::optional<Rect>& final_frame, Duration ttl) {
    Book& b = book();
    std::lock_guard lk(b.m);
    Entry& e = b.map[w];
    if (const std::optional<std::size_t> i = index_of(e, ticket))
        land_through(e, *i, final_frame.value_or(e.sent[*i].target));
    if (final_frame) {
        e.frame = *final_frame;
        e.seen = *final_frame;
    }
    const Instant now = mac::clock::now();
    e.until = now + ttl;
    e.checked = now;
}

OwnFate own_write_fate(WinId w, std::uint64_t ticket) {
    Book& b = book();
    std::lock_guard lk(b.m);
    Entry* const e = entry(b, w, mac::clock::now());
    if (!e) return OwnFate::Landed;
    if (index_of(*e, ticket)) return OwnFate::Awaited;
    const auto it = std::find(e->given_up.begin(), e->given_up.end(), ticket);
    if (it == e->given_up.end()) return OwnFate::Landed;
    e->given_up.erase(it);
    return OwnFate::GivenUp;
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
    return e && (!e->sent.empty() || now <= e->until);
}

OwnLanded own_write_landed(WinId w, const Rect& frame) {
    Book& b = book();
    std::lock_guard lk(b.m);
    Entry* const found = entry(b, w, mac::clock::now());
    if (!found || found->sent.empty()) return {};
    Entry& e = *found;
    const Where got = where(e, frame);
    if (got.kind == Where::Half) {
        OwnLanded out;
        if (got.index > 0) out = land_through(e, got.index - 1, frame);
        e.sent.front().half = true;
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

bool is_own_write(WinId w, Rect frame, bool held, Instant read_at) {
    Book& b = book();
    std::lock_guard lk(b.m);
    const auto it = b.map.find(w);
    if (it == b.map.end()) return false;
    Entry& e = it->second;
    const Instant now = mac::clock::now();
    if (now <= e.until && !held && (!e.checked || read_at <= *e.checked)) return true;
    if (near_pos(frame, e.frame) && near_size(frame, e.frame)) return true;
    prune(e, now);
    if (e.sent.empty()) return false;
    // A part of an awaited write landed: its size before its position, or
    // the other way round.
    bool pos = e.base && near_pos(*e.base, frame);
    bool size = e.base && near_size(*e.base, frame);
    for (const Sent& s : e.sent) {
        pos = pos || near_pos(s.target, frame);
        size = size || !sized(s.target) || near_size(s.target, frame);
    }
    return pos && size;
}

bool own_recent(WinId w) {
    Book& b = book();
    std::lock_guard lk(b.m);
    const Instant now = mac::clock::now();
    const Entry* e = entry(b, w, now);
    return e && (now < e->until + RECENT_MARGIN || !e->sent.empty());
}

std::optional<Rect> own_write_aim(WinId w) {
    Book& b = book();
    std::lock_guard lk(b.m);
    const Entry* e = entry(b, w, mac::clock::now());
    if (!e || e->sent.empty()) return std::nullopt;
    return e->aim;
}

std::vector<std::pair<WinId, std::optional<Rect>>> own_writes_on_way() {
    Book& b = book();
    std::lock_guard lk(b.m);
    std::vector<std::pair<WinId, std::optional<Rect>>> out;
    const Instant now = mac::clock::now();
    for (auto& [w, e] : b.map) {
        prune(e, now);
        if (!e.sent.empty()) out.emplace_back(w, e.aim);
    }
    return out;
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
}

void reset_own_writes() {
    Book& b = book();
    std::lock_guard lk(b.m);
    b.map.clear();
}

}  // namespace wm
