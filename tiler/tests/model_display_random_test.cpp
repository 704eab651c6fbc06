// Random sequences of display changes mixed with the user's commands: after
// every step no workspace is shown twice, every window is in exactly one
// place, and an unplugged display plugged straight back changes nothing.
// A failure prints the named steps, a shrunk list and how to replay them;
// the seeds and steps come from TILER_SEED, TILER_FIRST, TILER_SEEDS and
// TILER_STEPS.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "display_util.hpp"
#include "model_gen.hpp"
#include "random_util.hpp"

namespace {

using namespace testdisplay;
using gen::Kind;
using gen::Sim;
using gen::Step;
using model::Frames;

// The frames of every window of the shown workspaces, and where each window
// is: its workspace and whether it floats or stands in a row.
struct DisplayWhere {
    Ws ws;
    bool floating;
    bool row;
    friend bool operator==(const DisplayWhere&, const DisplayWhere&) = default;
};

flat::Map<WinId, DisplayWhere> places(const Model& m) {
    flat::Map<WinId, DisplayWhere> out;
    for (const auto& [id, w] : m.windows) {
        const auto row = m.overflow_of(w.ws);
        out.insert_or_assign(id, DisplayWhere{w.ws, w.floating, std::find(row.begin(), row.end(), id) != row.end()});
    }
    return out;
}

void PrintTo(const DisplayWhere& w, std::ostream* os) {
    *os << "workspace " << int(w.ws) << (w.floating ? ", floating" : "") << (w.row ? ", in the row" : "");
}

struct DisplaySeen {
    int unplugged = 0;
    int replugged = 0;
    int flowed_back = 0;
    int bound = 0;
};

// Three of four displays; every fourth seed binds workspaces to displays as
// start-up reads the setting, one of two tables.
Sim display_start(unsigned seed) {
    Sim s = gen::desk_of({laptop(), dell(), lg()}, {testmodel::screen("E", {-1920, 0, 1920, 1080}, "Eizo")});
    if (seed % 4 == 3) {
        s.m.screen_workspaces = {{seed / 4 % 2 ? "dell" : "LG", {static_cast<Ws>(1 + seed % 3), 7}},
                                 {"retina", {static_cast<Ws>(4 + seed / 8 % 3)}}};
        s.m.bind_screens();
        gen::drain(s.m);
    }
    return s;
}

Step display_draw(std::mt19937& rng, const Sim& s) {
    const Model& m = s.m;
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<WinId> ids;
    for (const auto& [id, w] : m.windows) ids.push_back(id);
    const auto any = [&]() -> WinId {
        return ids.empty() ? 0 : ids[static_cast<std::size_t>(pick(0, static_cast<int>(ids.size()) - 1))];
    };
    const auto connected = [&]() -> const Screen& {
        return s.now[static_cast<std::size_t>(pick(0, static_cast<int>(s.now.size()) - 1))];
    };
    // One draw per statement: the order of a call's arguments is up to the compiler.
    switch (pick(0, 10)) {
        case 0:
        case 1: {  // a new window, sometimes large
            Step st = gen::open(s.next);
            if (pick(0, 2) == 0) {
                st.limits.min_w = pick(300, 1300);
                st.limits.min_h = pick(200, 800);
            }
            if (pick(0, 1) == 0) st.unfocused();
            const int x = pick(-1900, 5200);
            return st.at(x, pick(0, 1000));
        }
        case 2: return gen::closed(any());
        case 3: return gen::show(pick(1, 9));
        case 4: return gen::send(pick(1, 9));
        case 5: return gen::unplug(connected().key);
        case 6: {  // a display comes (back), at any place in the list
            std::vector<std::string> missing;
            for (const Screen& p : s.pool)
                if (std::none_of(s.now.begin(), s.now.end(), [&](const Screen& n) { return n.key == p.key; }))
                    missing.push_back(p.key);
            if (missing.empty()) return gen::unplug(connected().key);
            const std::string key = missing[static_cast<std::size_t>(pick(0, static_cast<int>(missing.size()) - 1))];
            return gen::plug(key, pick(0, static_cast<int>(s.now.size())));
        }
        case 7: {  // only the Dock moved
            const std::string key = connected().key;
            return gen::dock(key, pick(0, 120));
        }
        case 8: {  // a window found on another display
            const WinId w = any();
            return gen::found_on(w, connected().key);
        }
        case 9: return gen::goes_up(any());  // a window of a displaced workspace flows up
        default: return gen::round_trip(connected().key);
    }
}

// Unplugged and plugged straight back: nothing moves.
void check_round_trip(Sim& s, const std::string& key) {
    Model& m = s.m;
    if (s.now.size() < 2 || !m.screen_workspaces.empty()) return;
    // Settled first, as every command leaves the shown workspaces.
    m.set_screens(s.now);
    for (const auto& [k, w] : flat::Map<std::string, Ws>(m.shown))
        m.settle_with(w, std::nullopt, model::SettleMode::NoFlow);
    const auto before = places(m);
    const auto shown = m.shown;
    const auto displaced = m.displaced;
    flat::Map<std::string, Frames> frames;
    for (const auto& [k, w] : m.shown) frames.insert_or_assign(k, m.frames_of(w));
    std::vector<Screen> less = s.now;
    std::erase_if(less, [&](const Screen& x) { return x.key == key; });
    m.set_screens(less);
    ASSERT_TRUE(sound(m)) << "unplugged";
    m.set_screens(s.now);
    // Every window stays where it was, but one that had flowed off
    // a displaced workspace may have gone back there.
    flat::Set<Ws> touched;
    for (const auto& [id, where] : places(m)) {
        const auto* moves = displaced.get(id);
        if (moves && where.ws == moves->first && before.at(id).ws == moves->second) {
            touched.insert(moves->first);
            touched.insert(moves->second);
            continue;
        }
        EXPECT_EQ(where, before.at(id)) << "window " << id;
    }
    // A display whose workspace lived elsewhere may come back
    // showing one of its own; every other one shows what it did.
    for (const auto& [k, w] : m.shown) {
        if (shown.get(k) && *shown.get(k) == w) {
            if (!touched.contains(w)) {
                EXPECT_EQ(m.frames_of(w), frames.at(k)) << "workspace " << int(w);
            }
        } else {
            EXPECT_EQ(k, key);
        }
    }
}

void display_play(Sim& s, const Step& st, DisplaySeen& seen) {
    Model& m = s.m;
    const bool back = st.kind == Kind::Plug && m.was_showing.contains(st.key);
    const std::size_t displaced = m.displaced.size();
    const std::size_t connected = s.now.size();
    if (st.kind == Kind::RoundTrip) {
        check_round_trip(s, st.key);
    } else {
        gen::apply(s, st);
    }
    ASSERT_TRUE(sound(m));
    seen.unplugged += st.kind == Kind::Unplug && s.now.size() < connected;
    if (st.kind == Kind::Plug && s.now.size() > connected) {
        seen.replugged += back;
        seen.flowed_back += displaced > m.displaced.size();
    }
    gen::drain(m);
}

// Runs each seed; false after a failing one.
bool run_seeds(const std::vector<unsigned>& seeds, int steps, DisplaySeen& seen) {
    for (unsigned seed : seeds) {
        const testrandom::Walk<Sim, Step> walk{display_draw, [&](Sim& s, const Step& st) { display_play(s, st, seen); }, {},
                                               "start(" + std::to_string(seed) + ") of model_display_random_test.cpp"};
        seen.bound += seed % 4 == 3;
        if (!testrandom::run(seed, steps, display_start(seed), walk)) return false;
    }
    return true;
}

// 300 seeds: a fault that shows on 2 % of seeds escapes a run with a chance
// of 0.98^300, below 0.3 %. Under the sanitizers each seed runs 100 steps.
TEST(ModelDisplayRandom, DisplayChangesKeepTheModelSound) {
    const auto r = testrandom::range(1, 300, testrandom::sanitized ? 100 : 300);
    DisplaySeen seen;
    std::vector<unsigned> seeds;
    for (unsigned seed = r.first; seed < r.first + r.seeds; ++seed) seeds.push_back(seed);
    if (!run_seeds(seeds, r.steps, seen) || r.chosen) return;
    EXPECT_GT(seen.unplugged, 50);
    EXPECT_GT(seen.replugged, 20);
    EXPECT_GT(seen.flowed_back, 0);
    EXPECT_GT(seen.bound, 10);
}

// Round trips that once changed where a window stood or what a display
// showed, each as the steps that showed it (on three displays, no binding).
TEST(ModelDisplayRandom, RoundTripsThatFailedOnce) {
    using namespace gen;
    const std::pair<const char*, std::vector<Step>> cases[] = {
        // A display that stays shows a workspace whose home went: unplugging
        // another display must not take the workspace off it.
        {"a workspace shown elsewhere stays",
            {
             open(16).min(1268, 416).at(50, 203),
             unplug("G"),
             unplug("D"),
             open(20).min(1065, 422).unfocused().at(2571, 74),
             show(3),
             dock("B", 63),
             plug("D", 0),
             round_trip("B"),
            }},
        {"a workspace shown elsewhere stays, with the focused window sent on",
            {
             unplug("G"),
             open(4).min(1045, 756).unfocused().at(-9, 34),
             show(5),
             open(45).min(1112, 483).at(3787, 603),
             send(1),
             show(3),
             round_trip("B"),
            }},
        // The display comes back with what it showed, also when its own
        // workspaces return.
        {"the display's own workspaces return",
            {
             show(7),
             plug("E", 0),
             unplug("B"),
             show(6),
             plug("B", 1),
             open(30).unfocused().at(211, 689),
             unplug("E"),
             open(32).min(1033, 599).unfocused().at(-1505, 506),
             plug("E", 1),
             show(1),
             unplug("E"),
             open(39).unfocused().at(758, 822),
             dock("B", 83),
             show(6),
             plug("E", 0),
             dock("B", 2),
             round_trip("B"),
            }},
        {"the display's own workspaces return, a large window sent on",
            {
             unplug("G"),
             show(5),
             send(5),
             open(14).unfocused().at(3806, 972),
             open(15).min(1005, 333).unfocused().at(3674, 662),
             open(17).min(697, 321).at(3400, 357),
             unplug("B"),
             show(1),
             open(28).min(1188, 663).at(-884, 210),
             send(5),
             plug("B", 3),
             round_trip("D"),
            }},
        // ... and also when no moved workspace names it.
        {"no moved workspace names it",
            {
             open(1).unfocused().at(2635, 46),
             unplug("G"),
             open(12).unfocused().at(5058, 761),
             show(2),
             show(7),
             goes_up(1),
             goes_up(12),
             show(8),
             send(8),
             unplug("B"),
             open(23).at(2272, 390),
             show(9),
             plug("G", 1),
             unplug("D"),
             open(30).at(1279, 42),
             show(5),
             goes_up(30),
             show(1),
             open(34).min(501, 626).unfocused().at(3474, 484),
             send(6),
             open(36).min(1010, 737).unfocused().at(-139, 655),
             plug("E", 1),
             open(37).min(555, 516).unfocused().at(2834, 417),
             show(8),
             goes_up(37),
             open(40).min(747, 728).unfocused().at(-252, 204),
             plug("B", 2),
             plug("D", 2),
             round_trip("E"),
            }},
    };
    for (const auto& [what, steps] : cases) {
        SCOPED_TRACE(what);
        DisplaySeen seen;
        Sim s = display_start(0);
        for (const Step& st : steps) {
            display_play(s, st, seen);
            if (HasFatalFailure()) break;
        }
    }
}

}  // namespace
