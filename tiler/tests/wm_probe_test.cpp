// Minimum-size probes: which learned minimums are tested again, the tile op
// that asks, and the record the read-back concludes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wm_util.hpp"

namespace {

using namespace testwm;
using model::Op;
using model::Probe;
using model::Rect;
using model::WinId;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ProbeScreens = minsize::AppMin::Screens;

// Windows 1 and 2 belong to one application and so share its learned minimum and its probes; today
// is fixed so that the dates in the cases read as earlier or as the same day.
struct WmProbe : Bench {
    wm::Wm wm{testmodel::one_screen()};
    // Learned minimums are kept by display under this key; it must match the screen the model is
    // built with, or an entry would count as learned on another display.
    const std::string key = "Main 1000x800";

    void SetUp() override {
        Bench::SetUp();
        testmodel::fill(wm.model, 1, {1, 2});
        wm.bundle_keys = {{1, "com.notes"}, {2, "com.notes"}};
        wm.today = "2026-12-12";
    }
    Rect tile(WinId w) const { return *wm.model.tile_of(w); }
    // One pass with the model's op for window 2 and the probes given.
    std::vector<Op> pass(std::vector<Probe> probes) {
        // Probes are handed over as if the model had just asked for them, and pending is emptied
        // so that the result holds this pass's ops alone, the model's own first.
        wm.model.probes = std::move(probes);
        wm.pending.clear();
        wm.run({Op::Focus(2)});
        std::vector<Op> out;
        for (const auto& p : wm.pending) out.push_back(p.first);
        return out;
    }
};

TEST_F(WmProbe, OnlyAMinimumThatMayBeStaleIsAskedAgain) {
    struct Case {
        const char* what;
        minsize::AppMin entry;
        bool asked;
        std::pair<double, double> own{};  // what the window states of itself
    };
    // The probe below is for a width, so just the first number of each size decides: a window
    // stating 600 itself explains the learned 600, while one stating 599 leaves it in doubt,
    // whatever its height.
    const Case cases[] = {
        {"learned on an earlier day", {ProbeScreens{{key, {600, 500, "2026-12-11"}}}}, true},
        {"learned without a date", {ProbeScreens{{key, {600, 500, ""}}}}, true},
        {"learned on another display only", {ProbeScreens{{"Side 800x600", {600, 500, "2026-12-12"}}}}, true},
        {"learned today", {ProbeScreens{{key, {600, 500, "2026-12-12"}}}}, false},
        {"one size for every display", {minsize::AppMin::Legacy{600, 500}}, false},
        {"no width learned", {ProbeScreens{{key, {0, 500, "2026-12-11"}}}}, false},
        {"the window states that width itself", {ProbeScreens{{key, {600, 500, "2026-12-11"}}}}, false, {600, 0}},
        {"the window states less", {ProbeScreens{{key, {600, 500, "2026-12-11"}}}}, true, {599, 900}},
    };
    for (const Case& c : cases) {
        wm.min_sizes.apps = {{"com.notes", c.entry}};
        // An application is probed once for each axis, so without this the first case that asks
        // would silence those after it.
        wm.probed.clear();
        wm.probing.clear();
        wm.own_mins = {{1, c.own}};
        const auto ops = pass({{"insertion", 300, 1, false}});
        if (!c.asked) {
            EXPECT_THAT(ops, ElementsAre(Op::Focus(2))) << c.what;
            EXPECT_THAT(wm.probing, IsEmpty()) << c.what;
            continue;
        }
        // A probe changes one side: position and height stay the tile's, and the width becomes the
        // 300 that the learned 600 stood in the way of.
        Rect asked = tile(1);
        asked.w = 300;
        EXPECT_THAT(ops, ElementsAre(Op::Focus(2), Op::Tile(1, asked))) << c.what;
        ASSERT_TRUE(wm.probing.contains(1)) << c.what;
        EXPECT_EQ(wm.probing.at(1).asked, asked) << c.what;
        EXPECT_EQ(wm.probing.at(1).learned, 600) << c.what;
        EXPECT_FALSE(wm.probing.at(1).seq) << c.what;
    }
    // The last case is one that asks, so the newest log line is its own.
    const Rect t = tile(1);
    EXPECT_EQ(lines().back(), fmt::format("min probe: width for com.notes on {}: learned 600 blocked a insertion; asking "
                                          "window 1 for 300x{:.0f}",
                                          key, t.h));
}

TEST_F(WmProbe, EachApplicationAndAxisIsProbedOnceAndNeverPastItsTile) {
    wm.min_sizes.apps = {{"com.notes", {ProbeScreens{{key, {600, 500, "2026-12-01"}}}}}};
    const Rect t = tile(2);
    Rect tall = t;  // asked more than the tile has: the tile itself
    // The last field picks the axis, true for height. The first probe wants 100 more than the
    // tile's height and is cut to it; the second is for the same application's height, already
    // used up by window 2.
    auto ops = pass({{"hand resize", t.h + 100, 2, true}, {"insertion", 200, 1, true}});
    EXPECT_THAT(ops, ElementsAre(Op::Focus(2), Op::Tile(2, tall)));
    // The width is still due; the height is not, for any window of the application.
    ops = pass({{"insertion", 200, 1, true}, {"insertion", 200, 1, false}});
    Rect narrow = tile(1);
    narrow.w = 200;
    EXPECT_THAT(ops, ElementsAre(Op::Focus(2), Op::Tile(1, narrow)));
    // Window 1 has used up the width for the application, so window 2 gets no probe of its own.
    EXPECT_THAT(pass({{"insertion", 250, 2, false}}), ElementsAre(Op::Focus(2)));
    // Windows without an application key or a tile ask nothing.
    wm.probed.clear();
    // With probed empty again, what holds these back is that window 2 has no key and window 9 has
    // a key but no tile.
    wm.bundle_keys.erase(2);
    wm.bundle_keys[9] = "com.notes";
    EXPECT_THAT(pass({{"insertion", 250, 2, false}, {"insertion", 250, 9, false}}), ElementsAre(Op::Focus(2)));
}

TEST_F(WmProbe, NoProbeIsUsedUpWhileNothingGoesOut) {
    wm.min_sizes.apps = {{"com.notes", {ProbeScreens{{key, {600, 500, "2026-12-01"}}}}}};
    // Both flags are shared by the whole program, so each is put back before the next turn and
    // before the last pass, which needs tiling to go on.
    for (std::atomic<bool>* flag : {&wm::PAUSED, &wm::QUITTING}) {
        *flag = true;
        EXPECT_THAT(pass({{"insertion", 300, 1, false}}), IsEmpty());
        // The request itself is dropped, not kept for later: the model has to ask again once
        // tiling goes on.
        EXPECT_THAT(wm.model.probes, IsEmpty());
        *flag = false;
    }
    EXPECT_THAT(wm.probed, IsEmpty());
    EXPECT_THAT(wm.probing, IsEmpty());
    EXPECT_THAT(lines(), IsEmpty());
    // Once tiling goes on, the application's first probe is still there to ask.
    EXPECT_EQ(pass({{"insertion", 300, 1, false}}).size(), 2u);
    // The record is by application and axis, false for width, which is why it must stay empty
    // while paused: an entry made then would use up the probe with nothing sent.
    EXPECT_THAT(wm.probed, ElementsAre(std::pair<std::string, bool>{"com.notes", false}));
}

}  // namespace
