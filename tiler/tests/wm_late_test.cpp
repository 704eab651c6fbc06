// What the engine writes as parked.json, and the late restore of windows that show up
// after the saved layout was adopted.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <chrono>

#include "model_util.hpp"
#include "wm/late.hpp"
#include "wm/parked.hpp"

namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using testmodel::screen;

TEST(ParkedFileOfTheModel, FocusedDisplayElseTheFirst) {
    auto m = model::Model::with_screens({screen("A", {0, 0, 1000, 800}), screen("B", {1000, 0, 500, 400})});
    m.screens[0].visible = {0, 25, 1000, 775};
    std::map<model::WinId, state::ParkedRec> parked = {{9, {9, 1, "x", {1, 2, 3, 4}, 1, {}}},
                                                       {3, {3, 1, "x", {1, 2, 3, 4}, 2, {}}}};
    m.focused_screen = "B";
    auto f = wm::parked_file(m, parked);
    EXPECT_EQ(f.visible, (layout::Rect{1000, 0, 500, 400}));
    EXPECT_EQ(f.displays, (std::vector<layout::Rect>{{0, 25, 1000, 775}, {1000, 0, 500, 400}}));
    ASSERT_EQ(f.windows.size(), 2u);
    EXPECT_EQ(f.windows[0].id, 3u);
    m.focused_screen = "gone";
    EXPECT_EQ(wm::parked_file(m, parked).visible, (layout::Rect{0, 25, 1000, 775}));
    EXPECT_EQ(wm::parked_file(model::Model::with_screens({}), parked).visible, std::nullopt);
}

// A window parked and then placed at its hidden row's strip has both records
// until the placement is confirmed: the file names it once, with the row's.
TEST(ParkedFileOfTheModel, OneRecordAWindowTheHiddenRowsOverTheParks) {
    const auto m = model::Model::with_screens({screen("A", {0, 0, 1000, 800})});
    const std::map<model::WinId, state::ParkedRec> parked = {{3, {3, 1, "x", {1, 2, 3, 4}, 1, {}}},
                                                             {9, {9, 1, "x", {1, 2, 3, 4}, 2, {}}}};
    const std::map<model::WinId, state::ParkedRec> row = {{5, {5, 1, "x", {0, 500, 900, 300}, 4, {}}},
                                                          {9, {9, 1, "x", {0, 500, 900, 300}, 3, {}}}};
    std::vector<std::pair<model::WinId, std::uint64_t>> seen;
    for (const state::ParkedRec& r : wm::parked_file(m, parked, row).windows) seen.emplace_back(r.id, r.seq);
    EXPECT_THAT(seen, ElementsAre(std::pair<model::WinId, std::uint64_t>{3, 1}, std::pair<model::WinId, std::uint64_t>{5, 4},
                                  std::pair<model::WinId, std::uint64_t>{9, 3}));
}

struct Late : ::testing::Test {
    model::Model m = testmodel::one_screen();
    std::optional<mac::clock::Instant> deadline;
    std::set<model::WinId> done;
    std::optional<state::State> loaded;
    std::map<model::WinId, std::string> titles;
    std::vector<lookup::CgWin> listed;
    mac::clock::Instant t0{};

    void SetUp() override {
        testmodel::fill(m, 1, {5, 6, 7});
        for (model::WinId w : {5, 6, 7}) m.windows.find(w)->second.pid = 10;
        state::State st;
        st.windows = {{50, 10, "b", "Doc"}, {7, 10, "b", ""}};
        state::SavedWs three;
        three.n = 3;
        three.tree = state::SavedTree{state::SavedTree::Leaf{50}};
        state::SavedWs one;
        one.n = 1;
        one.floats = {7};
        st.workspaces = {one, three};
        loaded = st;
        deadline = t0 + 15s;
        titles = {{5, "Doc"}, {6, "Doc"}};
    }
    std::vector<model::Op> call(model::WinId id, mac::clock::Instant now) {
        return wm::late_restore(m, deadline, done, loaded, titles, listed, id, 10, now);
    }
};

TEST_F(Late, ByTitleOnceThenUsedUp) {
    const auto ops = call(5, t0 + 1s);
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.front(), model::Op::Park(5));
    EXPECT_EQ(m.windows.find(5)->second.ws, 3);
    EXPECT_THAT(m.log, Contains("start-up: window 5 (tiled) back on workspace 3 (state.json)"));
    EXPECT_TRUE(done.contains(50));
    // The same title again finds the saved window used up.
    EXPECT_TRUE(call(6, t0 + 2s).empty());
    EXPECT_EQ(m.windows.find(6)->second.ws, 1);
}

// A window titled like a saved one whose own window is there, listed by the window
// server though not yet met, is not that window: the saved one waits for its own.
TEST_F(Late, ATitleTwinLeavesTheSavedWindowToTheOneItsIdNames) {
    lookup::CgWin own;
    own.id = 50;
    own.pid = 10;
    listed = {own};
    EXPECT_TRUE(call(5, t0 + 1s).empty());
    EXPECT_EQ(m.windows.find(5)->second.ws, 1);
    EXPECT_FALSE(done.contains(50));
    testmodel::fill(m, 1, {50});
    m.windows.find(50)->second.pid = 10;
    EXPECT_FALSE(call(50, t0 + 2s).empty());
    EXPECT_EQ(m.windows.find(50)->second.ws, 3);
    EXPECT_TRUE(done.contains(50));
}

TEST_F(Late, AlreadyHomeUsesTheSavedWindowUp) {
    EXPECT_TRUE(call(7, t0 + 1s).empty());
    EXPECT_TRUE(done.contains(7));
    EXPECT_EQ(m.windows.find(7)->second.ws, 1);
}

TEST_F(Late, ATiledWindowTakesTheLayoutsInsertionEvenBesideAGap) {
    // A capped window on the saved workspace leaves a gap beside it.
    model::Win capped = testmodel::window(3);
    capped.max_w = 300;
    m.windows.insert_or_assign(8, capped);
    m.place(3, 8, false);
    ASSERT_FALSE(call(5, t0 + 1s).empty());
    EXPECT_THAT(m.log, Contains(::testing::StartsWith("insert window 5 on workspace 3: dwindle split tile 8 ")));
    EXPECT_THAT(m.log, Not(Contains(::testing::HasSubstr("a gap first"))));
}

TEST_F(Late, ClosesAfterItsDeadline) {
    EXPECT_TRUE(call(5, t0 + 16s).empty());
    EXPECT_FALSE(deadline);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(m.windows.find(5)->second.ws, 1);
}

}  // namespace
