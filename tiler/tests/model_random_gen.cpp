// Steps chosen at random among those a desk can take, and a small set of each
// kind for the exhaustive short sequences.
#include "model_gen.hpp"

#include <algorithm>

namespace gen {

namespace {

// The index wraps round the number of tiles, so any pick is valid: pick 7 on three tiles gives
// index 1. A workspace without a tree, or whose tree holds only gaps, gives nothing, and the
// caller must handle that.
std::optional<WinId> tiled_on(const Model& m, Ws ws, std::size_t pick) {
    const dwindle::Tree* t = m.trees.get(ws);
    if (!t) return std::nullopt;
    const auto wins = t->wins();
    if (wins.empty()) return std::nullopt;
    return wins[pick % wins.size()];
}

}  // namespace

// ---- random steps -------------------------------------------------------------

Step random_step(std::mt19937& rng, const Sim& s) {
    const Model& m = s.m;
    // Both ends are included, and lo must not be above hi, so a list has to be checked for
    // emptiness before its last index is passed here. Every draw goes through the one generator:
    // adding, removing or reordering a draw changes all the steps that follow for the same seed.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    // True one time in the given number: chance(4) holds for a quarter of the draws, and
    // !chance(4) for the other three quarters.
    auto chance = [&](int in) { return pick(0, in - 1) == 0; };
    std::vector<WinId> ids;
    for (const auto& [id, w] : m.windows) ids.push_back(id);
    auto any_window = [&]() -> WinId {
        // With no windows at all this branch also keeps pick from being called with an upper bound
        // of -1.
        if (ids.empty() || chance(40)) return static_cast<WinId>(pick(1, 60));  // sometimes one nobody knows
        return ids[static_cast<std::size_t>(pick(0, static_cast<int>(ids.size()) - 1))];
    };
    // Needs at least one connected display; the Unplug case below keeps the last one for that
    // reason.
    auto connected = [&]() -> const Screen& { return s.now[static_cast<std::size_t>(pick(0, std::ssize(s.now) - 1))]; };
    auto point_on = [&](const Screen& d) {
        // The braces evaluate left to right, so x is drawn before y on every compiler; as plain
        // function arguments the order would be open.
        return std::pair{real(d.frame.x, d.frame.x + d.frame.w), real(d.frame.y, d.frame.y + d.frame.h)};
    };

    // How often each user step comes; the engine's own steps never do here.
    static constexpr std::pair<Kind, int> weights[] = {
        {Kind::Open, 10},        {Kind::OpenFloating, 2}, {Kind::Close, 5},      {Kind::Quit, 1},
        {Kind::Show, 6},         {Kind::Send, 4},         {Kind::FocusDir, 4},   {Kind::Swap, 3},
        {Kind::Flip, 2},         {Kind::Zoom, 2},         {Kind::ToggleFloat, 2}, {Kind::TileFloating, 1},
        {Kind::Rotate, 2},       {Kind::ResetSplits, 1},  {Kind::Cycle, 2},      {Kind::ReleaseAlt, 2},
        {Kind::Scroll, 2},       {Kind::LearnMin, 3},     {Kind::LearnMax, 2},   {Kind::Drag, 5},
        {Kind::ReadBack, 2},     {Kind::Reported, 4},     {Kind::Unplug, 1},     {Kind::Plug, 1},
        {Kind::Dock, 1},         {Kind::FoundOn, 2},      {Kind::Wait, 2},       {Kind::Trial, 1},
    };
    // The weights are relative and add up to 75, so Open comes in about 10 of 75 steps. The
    // distribution returns an index, which is why this list must keep the order of the table.
    std::vector<int> w;
    for (const auto& [kind, weight] : weights) w.push_back(weight);
    std::discrete_distribution<int> which(w.begin(), w.end());
    Step st;
    st.kind = weights[which(rng)].first;
    switch (st.kind) {
        case Kind::Open: {
            st.win = s.next;
            // One time in three, if there are tombs, the window takes the id of one of them in
            // place of the next fresh id.
            if (!m.tombs.empty() && chance(3))
                st.win = m.tombs[static_cast<std::size_t>(pick(0, std::ssize(m.tombs) - 1))].window;
            const double min_w = chance(3) ? real(100, 1300) : 0;
            const double min_h = chance(3) ? real(100, 900) : 0;
            double max_w = model::INF, max_h = model::INF;
            // The maximum is never below the minimum: a minimum of 600 with a draw of 400 gives
            // 600 for both, a window of fixed width.
            if (chance(8)) max_w = std::max(min_w, real(150, 700));
            if (chance(10)) max_h = std::max(min_h, real(150, 600));
            st.limits = model::Limits{min_w, min_h, max_w, max_h, chance(12)};
            st.focus = !chance(4);
            if (!chance(10)) st.where = point_on(connected());
            // Ids map to pids 1 to 4 (window 7 gets 4), the same range Quit draws from, so a quit
            // can hit several windows at once.
            st.pid = static_cast<int>(1 + st.win % 4);
            break;
        }
        case Kind::OpenFloating: {
            st.win = s.next;
            const auto p = point_on(connected());
            // Centred on the drawn point, so the frame can reach past the edge of its display. One
            // time in six no frame is given.
            if (!chance(6)) st.r = Rect{p.first - 200, p.second - 150, 400, 300};
            st.pid = static_cast<int>(1 + st.win % 4);
            break;
        }
        case Kind::Close:
        case Kind::TileFloating: st.win = any_window(); break;
        case Kind::Quit: st.n = pick(1, 4); break;
        case Kind::Show:
        // Mostly a workspace from 1 to 9; one time in thirty the range widens to take in 0 and 10,
        // just outside it.
        case Kind::Send: st.n = chance(30) ? pick(0, 10) : pick(1, 9); break;
        case Kind::FocusDir:
        case Kind::Swap: st.n = pick(0, 3); break;
        case Kind::Zoom:
            st.r = Rect{real(-100, 2000), real(0, 800), real(50, 900), real(50, 700)};
            st.flag = chance(6);
            break;
        case Kind::Scroll: st.flag = pick(0, 1) == 1; break;
        case Kind::LearnMin:
            st.win = any_window();
            // Only the width and height of the rectangle carry the limits. Each is zero one time
            // in three, independently, so a step may teach one side only, or neither.
            st.r = Rect{0, 0, chance(3) ? 0 : real(50, 1100), chance(3) ? 0 : real(50, 800)};
            break;
        case Kind::LearnMax:
            st.win = any_window();
            // Now and then a width of -5 or an infinite height comes through, so the model also
            // meets limits that are no ordinary size.
            st.r = Rect{0, 0, chance(10) ? -5.0 : real(100, 1200), chance(10) ? model::INF : real(100, 900)};
            break;
        case Kind::Drag: {
            // Mostly a tile of a shown workspace, as only those can be dragged.
            std::vector<WinId> tiles;
            for (const auto& [key, ws] : m.shown)
                if (const dwindle::Tree* t = m.trees.get(ws))
                    for (WinId w : t->wins()) tiles.push_back(w);
            st.win = tiles.empty() || chance(15) ? any_window()
                                                  : tiles[static_cast<std::size_t>(pick(0, std::ssize(tiles) - 1))];
            // A window without a tile, such as a floating or unknown one, is dragged from this
            // made-up frame.
            const Rect from = m.tile_of(st.win).value_or(Rect{100, 100, 400, 300});
            Rect to = from;
            switch (pick(0, 5)) {
                case 0: {  // onto another tile of its workspace
                    const model::Win* w = m.windows.get(st.win);
                    // The pick may land on the dragged tile itself, which then stays put; with no
                    // tile to aim at, the frame is also left as it was.
                    if (auto other = w ? tiled_on(m, w->ws, static_cast<std::size_t>(pick(0, 20))) : std::nullopt)
                        if (auto t = m.tile_of(*other)) {
                            // The centres are lined up: a frame 400 wide over a tile at x 500, 200
                            // wide, starts at 600 - 200 = 400.
                            to.x = t->x + t->w / 2 - from.w / 2;
                            to.y = t->y + t->h / 2 - from.h / 2;
                            st.where = std::pair{t->x + t->w / 2, t->y + t->h / 2};
                        }
                    break;
                }
                case 1: {  // onto another display
                    const auto p = point_on(connected());
                    to.x = p.first - from.w / 2;
                    to.y = p.second - from.h / 2;
                    if (chance(2)) st.where = p;
                    break;
                }
                case 2: {  // one edge resized by hand
                    const double d = real(-400, 400);
                    switch (pick(0, 3)) {
                        case 0: to.w += d; break;
                        // Moving x against the width keeps the right edge still: x 500, width 200
                        // and d 100 give x 400, width 300, both ending at 700. The height case
                        // below does the same for the bottom edge.
                        case 1: to.x -= d, to.w += d; break;
                        case 2: to.h += d; break;
                        default: to.y -= d, to.h += d; break;
                    }
                    break;
                }
                case 3:  // two edges
                    to.w += real(-300, 300);
                    to.h += real(-300, 300);
                    break;
                case 4:  // barely moved
                    to.x += real(-4.5, 4.5);
                    to.y += real(-4.5, 4.5);
                    break;
                default:
                    to.x += real(-800, 800);
                    to.y += real(-400, 400);
                    // Half the time the pointer is given too, within the top 30 points of the
                    // moved frame.
                    if (chance(2)) st.where = std::pair{to.x + real(0, to.w), to.y + real(0, 30)};
                    break;
            }
            st.r = to;
            // The starting frame is left out one time in four, so the receiver must cope without
            // it.
            if (!chance(4)) st.r2 = from;
            st.flag = chance(8);
            break;
        }
        case Kind::ReadBack: {
            std::vector<std::pair<WinId, Rect>> row;
            // Gathers the overflow frames of the workspaces on screen, so that the read-back
            // mostly concerns a window really in a row.
            for (const auto& [key, ws] : m.shown)
                for (const auto& f : m.overflow_frames(ws)) row.push_back(f);
            if (row.empty()) {
                st.win = any_window();
                st.r = Rect{real(0, 1000), real(0, 800), 300, 200};
            } else {
                const auto& [w, r] = row[static_cast<std::size_t>(pick(0, std::ssize(row) - 1))];
                st.win = w;
                st.r = r;
                // A smaller y is higher up. One time in three the frame comes back exactly as laid
                // out, otherwise up to 400 points above that.
                if (!chance(3)) st.r->y -= real(0, 400);
            }
            break;
        }
        case Kind::Reported:
            st.win = chance(8) ? 0 : any_window();
            st.n = pick(0, 3);
            st.v = pick(0, 2);
            break;
        case Kind::Unplug:
            if (s.now.size() < 2) {
                // With a single display left the step turns into a wait, so a desk never runs out
                // of displays.
                st.kind = Kind::Wait;
                st.n = pick(0, 2000);
                break;
            }
            st.key = connected().key;
            break;
        case Kind::Plug: {
            std::vector<std::string> missing;
            // Displays are matched by key alone, so one whose frame has changed still counts as
            // connected.
            for (const Screen& p : s.pool)
                if (std::none_of(s.now.begin(), s.now.end(), [&](const Screen& x) { return x.key == p.key; }))
                    missing.push_back(p.key);
            // At most three at once, as the desks have.
            if (missing.empty() || s.now.size() >= 3) {
                // With nothing to plug in, or three displays already connected, the step becomes a
                // Dock change and is filled in as that case does it.
                st.kind = Kind::Dock;
                st.key = connected().key;
                st.v = pick(0, 120);
                break;
            }
            st.key = missing[static_cast<std::size_t>(pick(0, std::ssize(missing) - 1))];
            // The upper end is the number of displays connected, one past the last index.
            st.n = pick(0, static_cast<int>(s.now.size()));
            break;
        }
        case Kind::Dock:
            st.key = connected().key;
            st.v = pick(0, 120);
            break;
        case Kind::FoundOn:
            st.win = any_window();
            st.key = connected().key;
            break;
        case Kind::Wait: st.n = chance(4) ? pick(55000, 70000) : pick(0, 3000); break;
        case Kind::Trial: st.n = pick(0, 4); break;
        // Flip, ToggleFloat, Rotate, ResetSplits, Cycle and ReleaseAlt need nothing beyond their
        // kind.
        default: break;
    }
    return st;
}

// Nothing here is random, so a failing sequence can be repeated exactly. Keep the list short: with
// its 18 steps, sequences of three with repeats already number 18 x 18 x 18 = 5832.
std::vector<Step> small_set() {
    const auto add = [](WinId w, double min_w, double min_h) {
        return open(w).min(min_w, min_h).at(200, 200).app(static_cast<int>(1 + w % 4));
    };
    // The two opened windows differ in their demands: 100 accepts any size, while 101 asks for at
    // least 800 x 500. Of the drags, the first gives no starting frame; the second pulls a left
    // edge from 500 to 600 with the right edge still at 700.
    return {add(100, 0, 0),
            add(101, 800, 500),
            closed(1),
            show(2),
            send(3),
            focus(Dir::Right),
            swap(Dir::Left),
            flip(),
            zoom(Rect{0, 0, 0, 0}),
            toggle_float(),
            rotate(),
            cycle(),
            scroll(true),
            learn_min(1, 900, 500),
            drag(1, {40, 40, 400, 300}),
            drag(2, {600, 8, 100, 784}).from({500, 8, 200, 784}),
            unplug("D"),
            plug("D", 1)};
}

}  // namespace gen
