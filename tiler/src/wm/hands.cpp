#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "core/lookup/lookup.hpp"
#include "platform/cg.hpp"
#include "sys/cg.hpp"
#include "wm/wm.hpp"

namespace wm {
namespace {

// Less than this between press and release is a click.
constexpr double DRAG_DISTANCE = 3.0;

// Each press the log has named a window for, newest per window: a drag's
// record lives on whatever presses come after, until its record ages.
struct Taken {
    std::uint64_t seq = 0;
    Press press;
    std::optional<Release> release;
    Took took;
};
struct Hands {
    std::mutex m;
    std::uint64_t resolved = 0;  // presses 1..resolved have been looked at
    std::map<WinId, Taken> by_win;
};
Hands& hands() {
    static Hands h;
    return h;
}

// Where the hand is in the gesture: where it let go, or, while the button is
// still down on the newest press, where the pointer is now.
struct Way {
    layout::Point to;
    std::optional<Instant> released;
};
std::optional<Way> way_of(const Press& press, const std::optional<Release>& release, bool newest, Instant now) {
    if (release) return Way{{release->x, release->y}, release->at};
    // An older press whose release the tap never had: nothing tells where it went.
    if (!newest) return std::nullopt;
    const std::optional<CGPoint> pointer = sys::pointer_location();
    if (!pointer) return std::nullopt;
    Way w{{pointer->x, pointer->y}, std::nullopt};
    // Up, with the tap's record of the release still to come: let go now.
    if (!left_button_down()) {
        if (now - press.at > MOUSE_RECORD_AGE) return std::nullopt;
        w.released = now;
    }
    return w;
}

bool moved(const Press& p, const layout::Point& to) { return std::hypot(to.x - p.x, to.y - p.y) >= DRAG_DISTANCE; }

}  // namespace

void PressLog::pressed(const Press& p) {
    std::lock_guard lk(m);
    ring[count % ring.size()] = Gesture{.press = p, .release = std::nullopt};
    ++count;
}

void PressLog::released(const Release& r) {
    std::lock_guard lk(m);
    if (count == 0) return;
    Gesture& g = ring[(count - 1) % ring.size()];
    if (!g.release && r.at >= g.press.at) g.release = r;
}

PressLog PRESSES;

void resolve_presses() {
    std::array<PressLog::Gesture, PressLog::SIZE> ring;
    std::uint64_t count = 0;
    {
        std::lock_guard lk(PRESSES.m);
        ring = PRESSES.ring;
        count = PRESSES.count;
    }
    const auto at = [&](std::uint64_t seq) -> const PressLog::Gesture& { return ring[(seq - 1) % ring.size()]; };
    const std::uint64_t oldest = count > ring.size() ? count - ring.size() + 1 : 1;
    std::uint64_t from = 0;
    {
        Hands& h = hands();
        std::lock_guard lk(h.m);
        // The releases the tap had since.
        for (auto& [w, t] : h.by_win)
            if (!t.release && t.seq >= oldest && t.seq <= count) t.release = at(t.seq).release;
        from = std::max(h.resolved + 1, oldest);
    }
    if (from > count) return;
    // Read off the tap, a moment after the presses: the window each went down
    // on is the front one that holds the press point, or held it before the
    // hand's way since, as a window the hand holds follows the pointer (its
    // title bar carries it, an edge stretches it) and may lag, never lead.
    const std::optional<std::vector<lookup::CgWin>> list = sys::cg_windows();
    const Instant now = mac::clock::now();
    Hands& h = hands();
    std::lock_guard lk(h.m);
    for (std::uint64_t seq = std::max(from, h.resolved + 1); seq <= count; ++seq) {
        const PressLog::Gesture& g = at(seq);
        const std::optional<Way> way = way_of(g.press, g.release, seq == count, now);
        const layout::Point to = way ? way->to : layout::Point{g.press.x, g.press.y};
        const double dx = to.x - g.press.x, dy = to.y - g.press.y;
        std::optional<lookup::CgWin> e;
        if (list) e = lookup::under(*list, g.press.x, g.press.y, ::getpid(), dx, dy);
        h.resolved = seq;
        if (!e) continue;
        Took took{.win = e->id, .frame = std::nullopt};
        // Where it stood at the press is what the list shows only while the
        // hand has not carried it yet.
        if (!moved(g.press, to)) took.frame = Rect{e->x, e->y, e->w, e->h};
        h.by_win.insert_or_assign(e->id, Taken{.seq = seq, .press = g.press, .release = g.release, .took = took});
    }
    std::erase_if(h.by_win, [&](const auto& e) {
        const Instant last = e.second.release ? e.second.release->at : e.second.press.at;
        return now - last > MOUSE_RECORD_AGE && e.second.seq != count;
    });
}

std::optional<Took> last_press_took() {
    resolve_presses();
    Hands& h = hands();
    std::lock_guard lk(h.m);
    for (const auto& [w, t] : h.by_win)
        if (t.seq == h.resolved) return t.took;
    return std::nullopt;
}

void forget_presses() {
    {
        std::lock_guard lk(PRESSES.m);
        PRESSES.ring = {};
        PRESSES.count = 0;
    }
    Hands& h = hands();
    std::lock_guard lk(h.m);
    h.resolved = 0;
    h.by_win.clear();
}

std::optional<Hand> user_drag(WinId w) {
    resolve_presses();
    std::optional<Taken> t;
    std::uint64_t newest = 0;
    {
        Hands& h = hands();
        std::lock_guard lk(h.m);
        const auto it = h.by_win.find(w);
        if (it == h.by_win.end()) return std::nullopt;
        t = it->second;
        newest = h.resolved;
    }
    const Instant now = mac::clock::now();
    const std::optional<Way> way = way_of(t->press, t->release, t->seq == newest, now);
    if (!way || (way->released && now - *way->released > MOUSE_RECORD_AGE) || !moved(t->press, way->to))
        return std::nullopt;
    return Hand{.press = {t->press.x, t->press.y}, .to = way->to, .released = way->released, .took = t->took};
}

}  // namespace wm
