// Faults that the random and exhaustive operation sequences found, each as
// the short list of named steps that showed it, every step checked by
// `gen::step_ok` on the way.

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "model_gen.hpp"
#include "model_util.hpp"
#include "random_util.hpp"

using namespace gen;

namespace {

Sim one_display() { return desk_of({testmodel::screen("A", {0, 0, 1000, 800}, "Main")}); }

}  // namespace

// Closing a window can float its capped neighbour (alone, it is narrower than
// the whole area); when the window comes back, its old tree must not take the
// floating neighbour back in as a tile as well.
TEST(ModelRegress, ReturningWindowLeavesAFloatedNeighbourFloating) {
    Sim s = one_display();
    ASSERT_TRUE(play(s, {open(1).at(100, 100), open(2).max(190, model::INF).at(100, 100), closed(1)}));
    ASSERT_TRUE(s.m.windows.at(2).floating);
    ASSERT_TRUE(play(s, {open(1).at(100, 100)}));
    EXPECT_TRUE(s.m.windows.at(2).floating);
    EXPECT_EQ(s.m.trees.at(1).wins(), std::vector<WinId>{1});
}

// A window whose application quit comes back through its own tomb; a new
// window of the relaunched application must not take a second leaf of the
// same identity beside it (the tree would lose a window later).
TEST(ModelRegress, RelaunchDoesNotReuseALeafThatCameBack) {
    Sim s = one_display();
    ASSERT_TRUE(play(s, {open(1).at(100, 100).app(1), open(2).at(100, 100).app(2), quit(2)}));
    ASSERT_EQ(s.m.relaunches.size(), 1u);
    // 2 comes back through its tomb, then the relaunched application opens 3.
    ASSERT_TRUE(play(s, {open(2).at(100, 100).app(2), open(3).at(100, 100).app(2)}));
    EXPECT_EQ(s.m.trees.at(1).wins().size(), 3u);
    ASSERT_TRUE(play(s, {swap(Dir::Left), closed(3)}));
    EXPECT_EQ(s.m.trees.at(1).wins().size(), 2u);
}

// A floating full-screen window dragged to another display leaves full
// screen on the workspace it left, as a tiled one does.
TEST(ModelRegress, FloatingFullScreenWindowMovedOntoAnotherDisplayLeavesFullScreen) {
    Sim s = desk_of({testmodel::screen("L", {0, 0, 1000, 800}, "Left"),
                     testmodel::screen("R", {1000, 0, 1000, 800}, "Right")});
    // Taller than either display: it floats.
    ASSERT_TRUE(play(s, {open(1).min(0, 900).at(100, 100)}));
    ASSERT_TRUE(s.m.windows.at(1).floating);
    ASSERT_TRUE(play(s, {zoom(Rect{100, 100, 300, 900})}));
    ASSERT_TRUE(s.m.zoomed.contains(1));
    ASSERT_TRUE(play(s, {found_on(1, "R")}));
    EXPECT_EQ(s.m.windows.at(1).ws, 2);
    EXPECT_FALSE(s.m.zoomed.contains(1));
    EXPECT_FALSE(s.m.zoom_back.contains(1));
}

// A floating full-screen window that turns out to be an ordinary one and
// flows on to another workspace leaves full screen behind. (The desk: one
// small display left, a window too tall for it floating full screen.)
TEST(ModelRegress, TiledFullScreenWindowThatFlowsOnLeavesFullScreen) {
    Sim s = populated(1);
    ASSERT_TRUE(play(s, {plug("E", 1), unplug("B"), dock("E", 114), show(4), open(126).min(607, 754).app(3),
                         zoom(Rect{456, 740, 274, 661})}));
    ASSERT_TRUE(s.m.windows.at(126).floating);
    ASSERT_NE(s.m.zoomed.get(4), nullptr);
    ASSERT_EQ(*s.m.zoomed.get(4), 126u);
    ASSERT_TRUE(play(s, {tile_floating(126)}));
    ASSERT_NE(s.m.windows.at(126).ws, 4);
    EXPECT_FALSE(s.m.zoomed.contains(4));
    EXPECT_FALSE(s.m.zoom_back.contains(126));
}

// A window that closes and comes straight back with a larger minimum size
// gets its old layout only while that layout still fits; here it would leave
// tiles below the tile minimum, so it arrives as a new window.
TEST(ModelRegress, WindowBackWithALargerMinimumIsPlacedAnew) {
    Sim s = populated(3, 1);
    ASSERT_TRUE(play(s, {closed(6), show(4), learn_min(12, 0, 463.10720217564415),
                         open(6).min(438.8497843153123, 302.2681451344972).app(3)}));
    EXPECT_TRUE(s.m.fits_ws(4));
}

// With min_tile 0, windows without a minimum were split down to a few points
// (37 x 46 at the tenth on a 1440 x 900 display, 0 wide further on), smaller
// than discovery counts as a window, so it took them for closed; the log
// spoke of splits with "ratio NaN". The tile minimum now never goes below a
// window: those that no longer fit flow to the row or another workspace.
TEST(ModelRegress, ZeroTileMinimumNeverMakesATileSmallerThanAWindow) {
    Sim s = desk_of({gen::display("M", "Built-in", {0, 0, 1440, 900}, true)});
    s.m.min_tile_config = {0.0, 0.0};  // as start-up reads config.json
    // Tiles went below a window by the tenth; the sanitizers need no more
    // than a few workspaces' worth to see the same.
    const int count = testrandom::sanitized ? 60 : 180;
    for (int i = 0; i < count; ++i) {
        const WinId w = s.next;
        const Model before = s.m;
        const Outcome out = apply(s, open(w).at(100, 100));
        ASSERT_TRUE(step_ok(before, s.m, out)) << "window " << w;
        for (const std::string& line : s.m.log) ASSERT_EQ(line.find("NaN"), std::string::npos) << line;
        drain(s.m);
        ASSERT_TRUE(s.m.windows.contains(w));
        for (model::Ws ws = 1; ws <= 9; ++ws) {
            if (!s.m.showing(ws)) continue;
            auto frames = s.m.frames_of(ws);
            const auto row = s.m.overflow_frames(ws);
            frames.insert(frames.end(), row.begin(), row.end());
            for (const auto& [id, r] : frames)
                ASSERT_TRUE(r.w >= model::WINDOW_MIN && r.h >= model::WINDOW_MIN)
                    << "window " << id << " at " << text::debug(r) << " after window " << w << " opened";
        }
    }
    EXPECT_EQ(s.m.windows.size(), static_cast<std::size_t>(count));
}
