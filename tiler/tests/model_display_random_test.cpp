// Random sequences of display changes mixed with the user's commands: after
// every step no workspace is shown twice, every window is in exactly one
// place, and an unplugged display plugged straight back changes nothing.

#include <gtest/gtest.h>

#include <random>

#include "display_util.hpp"

namespace {

using namespace testdisplay;
using model::Frames;

// The frames of every window of the shown workspaces, and where each window
// is: its workspace and whether it floats or stands in a row.
struct Where {
    Ws ws;
    bool floating;
    bool row;
    friend bool operator==(const Where&, const Where&) = default;
};

flat::Map<WinId, Where> places(const Model& m) {
    flat::Map<WinId, Where> out;
    for (const auto& [id, w] : m.windows) {
        const auto row = m.overflow_of(w.ws);
        out.insert_or_assign(id, Where{w.ws, w.floating, std::find(row.begin(), row.end(), id) != row.end()});
    }
    return out;
}

struct Seen {
    int unplugged = 0;
    int replugged = 0;
    int flowed_back = 0;
    int bound = 0;
};

void run(unsigned seed, int steps, Seen& seen) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const std::vector<Screen> pool{laptop(), dell(), lg(), testmodel::screen("E", {-1920, 0, 1920, 1080}, "Eizo")};
    std::vector<Screen> now{pool[0], pool[1], pool[2]};
    Model m = Model::with_screens(now);
    WinId next = 1;

    for (int step = 0; step < steps; ++step) {
        const int what = pick(0, 11);
        const std::string label = "seed " + std::to_string(seed) + " step " + std::to_string(step) + " op " +
                                  std::to_string(what);
        std::vector<WinId> ids;
        for (const auto& [id, w] : m.windows) ids.push_back(id);
        const WinId any = ids.empty() ? 0 : ids[static_cast<std::size_t>(pick(0, static_cast<int>(ids.size()) - 1))];
        const Ws ws = static_cast<Ws>(pick(1, 9));
        switch (what) {
            case 0:
            case 1: {  // a new window, sometimes large
                model::Limits limits;
                if (pick(0, 2) == 0) {
                    limits.min_w = pick(300, 1300);
                    limits.min_h = pick(200, 800);
                }
                // One draw per statement: the order of a call's arguments is up to the compiler.
                const bool focus = pick(0, 1) == 1;
                const std::pair<double, double> at{pick(-1900, 5200), pick(0, 1000)};
                m.add_c_at(next, static_cast<std::int32_t>(next), "", limits, focus, at);
                ++next;
                break;
            }
            case 2:
                if (any) m.remove(any);
                break;
            case 3: m.switch_to(ws); break;
            case 4: m.move_to(ws); break;
            case 5: {  // a display goes
                if (now.size() < 2) break;
                now.erase(now.begin() + pick(0, static_cast<int>(now.size()) - 1));
                m.set_screens(now);
                ++seen.unplugged;
                break;
            }
            case 6: {  // a display comes (back), at any place in the list
                std::vector<Screen> missing;
                for (const Screen& s : pool)
                    if (std::none_of(now.begin(), now.end(), [&](const Screen& n) { return n.key == s.key; }))
                        missing.push_back(s);
                if (missing.empty()) break;
                const Screen s = missing[static_cast<std::size_t>(pick(0, static_cast<int>(missing.size()) - 1))];
                now.insert(now.begin() + pick(0, static_cast<int>(now.size())), s);
                const bool back = m.was_showing.contains(s.key);
                const std::size_t displaced = m.displaced.size();
                m.set_screens(now);
                seen.replugged += back;
                seen.flowed_back += displaced > m.displaced.size();
                break;
            }
            case 7: {  // only the Dock moved
                Screen& s = now[static_cast<std::size_t>(pick(0, static_cast<int>(now.size()) - 1))];
                s.visible.h = s.frame.h - pick(0, 120);
                m.set_screens(now);
                break;
            }
            case 8:  // a window found on another display
                if (any && !m.screens.empty()) {
                    const Screen& s = m.screens[static_cast<std::size_t>(pick(0, static_cast<int>(m.screens.size()) - 1))];
                    m.moved_onto(any, s.key, "dragged there");
                }
                break;
            case 9: {  // the setting binds workspaces (it is read once; here it may change)
                if (pick(0, 3) == 0) {
                    m.screen_workspaces.clear();
                } else {
                    m.screen_workspaces = {{pick(0, 1) ? "dell" : "LG", {static_cast<Ws>(pick(1, 3)), 7}},
                                           {"retina", {static_cast<Ws>(pick(4, 6))}}};
                    ++seen.bound;
                }
                m.bind_screens();
                break;
            }
            case 10: {  // a window of a displaced workspace flows up
                if (!any || m.windows.at(any).floating) break;
                const Ws from = m.windows.at(any).ws;
                m.take_out(from, any);
                m.send_up(any, from, false);
                break;
            }
            case 11: {  // unplugged and plugged straight back: nothing moves
                if (now.size() < 2 || !m.screen_workspaces.empty()) break;
                const std::size_t i = static_cast<std::size_t>(pick(0, static_cast<int>(now.size()) - 1));
                // Settled first, as every command leaves the shown workspaces.
                m.set_screens(now);
                const auto before = places(m);
                const auto shown = m.shown;
                const auto displaced = m.displaced;
                flat::Map<std::string, Frames> frames;
                for (const auto& [key, w] : m.shown) frames.insert_or_assign(key, m.frames_of(w));
                std::vector<Screen> less = now;
                less.erase(less.begin() + static_cast<std::ptrdiff_t>(i));
                m.set_screens(less);
                EXPECT_TRUE(sound(m)) << label << " (unplugged)";
                m.set_screens(now);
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
                    EXPECT_EQ(where, before.at(id)) << label << " window " << id;
                }
                // A display whose workspace lived elsewhere may come back
                // showing one of its own; every other one shows what it did.
                for (const auto& [key, w] : m.shown) {
                    if (shown.get(key) && *shown.get(key) == w) {
                        if (!touched.contains(w)) {
                            EXPECT_EQ(m.frames_of(w), frames.at(key)) << label << " workspace " << int(w);
                        }
                    } else {
                        EXPECT_EQ(key, now[i].key) << label;
                    }
                }
                break;
            }
        }
        EXPECT_TRUE(sound(m)) << label;
        if (m.screen_workspaces.empty() && m.shown.size() != std::min<std::size_t>(m.screens.size(), 9)) {
            ADD_FAILURE() << label << ": a display shows nothing although a workspace is free";
        }
        m.log.clear();
        m.toasts.clear();
        m.moved.clear();
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(ModelDisplayRandom, DisplayChangesKeepTheModelSound) {
    Seen seen;
    for (unsigned seed = 1; seed <= 16; ++seed) {
        run(seed, 300, seen);
        if (HasFailure()) return;
    }
    EXPECT_GT(seen.unplugged, 50);
    EXPECT_GT(seen.replugged, 20);
    EXPECT_GT(seen.flowed_back, 0);
    EXPECT_GT(seen.bound, 10);
}

}  // namespace
