// Random sequences of display changes mixed with the user's commands: after
// every step no workspace is shown twice, every window is in exactly one
// place, and an unplugged display plugged straight back changes nothing.
// A failing seed prints its steps and a shrunk sequence; the seeds and steps
// come from TILER_SEED, TILER_FIRST, TILER_SEEDS and TILER_STEPS.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "display_util.hpp"
#include "random_util.hpp"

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

// The model and the displays the platform reports around it.
struct Desk {
    Model m;
    std::vector<Screen> now;
    WinId next = 1;
};

const std::vector<Screen>& pool() {
    static const std::vector<Screen> all{laptop(), dell(), lg(), testmodel::screen("E", {-1920, 0, 1920, 1080}, "Eizo")};
    return all;
}

Desk start() {
    Desk d;
    d.now = {pool()[0], pool()[1], pool()[2]};
    d.m = Model::with_screens(d.now);
    return d;
}

std::string ids_text(const std::vector<Screen>& screens) {
    std::string out;
    for (const Screen& s : screens) out += (out.empty() ? "" : ",") + s.key;
    return out;
}

void step(Desk& d, testrandom::Tape& t, int index, Seen& seen) {
    Model& m = d.m;
    std::vector<Screen>& now = d.now;
    const int what = t.pick(0, 11);
    const std::string label = "step " + std::to_string(index) + " op " + std::to_string(what);
    std::vector<WinId> ids;
    for (const auto& [id, w] : m.windows) ids.push_back(id);
    const WinId any = ids.empty() ? 0 : ids[static_cast<std::size_t>(t.pick(0, static_cast<int>(ids.size()) - 1))];
    const Ws ws = static_cast<Ws>(t.pick(1, 9));
    const std::string win = std::to_string(any);
    switch (what) {
        case 0:
        case 1: {  // a new window, sometimes large
            model::Limits limits;
            if (t.pick(0, 2) == 0) {
                limits.min_w = t.pick(300, 1300);
                limits.min_h = t.pick(200, 800);
            }
            // One draw per statement: the order of a call's arguments is up to the compiler.
            const bool focus = t.pick(0, 1) == 1;
            const std::pair<double, double> at{t.pick(-1900, 5200), t.pick(0, 1000)};
            t.what = fmt::format("add {} min {}x{}{} at {},{}", d.next, limits.min_w, limits.min_h,
                                 focus ? " focused" : "", at.first, at.second);
            m.add_c_at(d.next, static_cast<std::int32_t>(d.next), "", limits, focus, at);
            ++d.next;
            break;
        }
        case 2:
            t.what = "remove " + win;
            if (any) m.remove(any);
            break;
        case 3:
            t.what = fmt::format("switch {}", ws);
            m.switch_to(ws);
            break;
        case 4:
            t.what = fmt::format("move to {}", ws);
            m.move_to(ws);
            break;
        case 5: {  // a display goes
            t.what = "unplug (one display left)";
            if (now.size() < 2) break;
            const auto gone = now.begin() + t.pick(0, static_cast<int>(now.size()) - 1);
            t.what = "unplug " + gone->key;
            now.erase(gone);
            m.set_screens(now);
            ++seen.unplugged;
            break;
        }
        case 6: {  // a display comes (back), at any place in the list
            t.what = "plug (all connected)";
            std::vector<Screen> missing;
            for (const Screen& s : pool())
                if (std::none_of(now.begin(), now.end(), [&](const Screen& n) { return n.key == s.key; }))
                    missing.push_back(s);
            if (missing.empty()) break;
            const Screen s = missing[static_cast<std::size_t>(t.pick(0, static_cast<int>(missing.size()) - 1))];
            now.insert(now.begin() + t.pick(0, static_cast<int>(now.size())), s);
            t.what = "plug " + s.key + " into " + ids_text(now);
            const bool back = m.was_showing.contains(s.key);
            const std::size_t displaced = m.displaced.size();
            m.set_screens(now);
            seen.replugged += back;
            seen.flowed_back += displaced > m.displaced.size();
            break;
        }
        case 7: {  // only the Dock moved
            Screen& s = now[static_cast<std::size_t>(t.pick(0, static_cast<int>(now.size()) - 1))];
            s.visible.h = s.frame.h - t.pick(0, 120);
            t.what = fmt::format("dock on {}: visible height {}", s.key, s.visible.h);
            m.set_screens(now);
            break;
        }
        case 8:  // a window found on another display
            t.what = "found on another display: " + win;
            if (any && !m.screens.empty()) {
                const Screen& s = m.screens[static_cast<std::size_t>(t.pick(0, static_cast<int>(m.screens.size()) - 1))];
                t.what = win + " found on " + s.key;
                m.moved_onto(any, s.key, "dragged there");
            }
            break;
        case 9: {  // the setting binds workspaces (it is read once; here it may change)
            if (t.pick(0, 3) == 0) {
                t.what = "unbind";
                m.screen_workspaces.clear();
            } else {
                m.screen_workspaces = {{t.pick(0, 1) ? "dell" : "LG", {static_cast<Ws>(t.pick(1, 3)), 7}},
                                       {"retina", {static_cast<Ws>(t.pick(4, 6))}}};
                t.what = "bind";
                for (const auto& [name, list] : m.screen_workspaces) {
                    t.what += " " + name;
                    for (Ws w : list) t.what += fmt::format(" {}", w);
                }
                ++seen.bound;
            }
            m.bind_screens();
            break;
        }
        case 10: {  // a window of a displaced workspace flows up
            t.what = "flow up " + win;
            if (!any || m.windows.at(any).floating) break;
            const Ws from = m.windows.at(any).ws;
            t.what = fmt::format("flow up {} from {}", any, from);
            m.take_out(from, any);
            m.send_up(any, from, false);
            break;
        }
        case 11: {  // unplugged and plugged straight back: nothing moves
            t.what = "round trip (not now)";
            if (now.size() < 2 || !m.screen_workspaces.empty()) break;
            const std::size_t i = static_cast<std::size_t>(t.pick(0, static_cast<int>(now.size()) - 1));
            t.what = "round trip of " + now[i].key;
            // Settled first, as every command leaves the shown workspaces
            // (the binding above leaves that to its caller).
            m.set_screens(now);
            for (const auto& [key, w] : flat::Map<std::string, Ws>(m.shown))
                m.settle_with(w, std::nullopt, model::SettleMode::NoFlow);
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
}

// Runs each seed; false after a failing one.
bool run_seeds(const std::vector<unsigned>& seeds, int steps, Seen& seen) {
    const Desk first = start();
    const std::function<void(Desk&, testrandom::Tape&, int)> one = [&](Desk& d, testrandom::Tape& t, int i) {
        step(d, t, i, seen);
    };
    for (unsigned seed : seeds)
        if (!testrandom::run(seed, steps, first, one)) return false;
    return true;
}

// 300 seeds: a fault that shows on 2 % of seeds escapes a run with a chance
// of 0.98^300, below 0.3 %.
TEST(ModelDisplayRandom, DisplayChangesKeepTheModelSound) {
    const auto r = testrandom::range(1, 300, 300);
    Seen seen;
    std::vector<unsigned> seeds;
    for (unsigned seed = r.first; seed < r.first + r.seeds; ++seed) seeds.push_back(seed);
    if (!run_seeds(seeds, r.steps, seen) || r.chosen) return;
    EXPECT_GT(seen.unplugged, 50);
    EXPECT_GT(seen.replugged, 20);
    EXPECT_GT(seen.flowed_back, 0);
    EXPECT_GT(seen.bound, 10);
}

// Seeds whose round trip once changed what a display that stayed showed,
// moved a floating window or a tile into the overflow row, or gave a display
// whose workspace lived on another display a different one back.
TEST(ModelDisplayRandom, RoundTripSeedsThatFailedOnce) {
    Seen seen;
    run_seeds({32, 53, 54, 115, 151, 157, 159, 205, 472, 479, 879, 1835, 2233}, 300, seen);
}

}  // namespace
