// Faults that the random and exhaustive operation sequences found, each as
// the smallest sequence that showed it.

#include <gtest/gtest.h>

#include "life_util.hpp"
#include "model_gen.hpp"
#include "model_util.hpp"

using namespace testmodel;

namespace {

using model::Limits;

Limits max_width(double w) {
    Limits l;
    l.max_w = w;
    return l;
}

}  // namespace

// Closing a window can float its capped neighbour (alone, it is narrower than
// the whole area); when the window comes back, its old tree must not take the
// floating neighbour back in as a tile as well.
TEST(ModelRegress, ReturningWindowLeavesAFloatedNeighbourFloating) {
    Model m = one_screen();
    testlife::add(m, 1);
    testlife::add(m, 2, max_width(190));
    m.remove(1);
    ASSERT_TRUE(m.windows.at(2).floating);
    m.add_c_at(1, 1, "", {}, true, std::pair{100.0, 100.0});
    EXPECT_TRUE(gen::sound(m));
    EXPECT_TRUE(m.windows.at(2).floating);
    EXPECT_EQ(m.trees.at(1).wins(), std::vector<WinId>{1});
}

// A window whose application quit comes back through its own tomb; a new
// window of the relaunched application must not take a second leaf of the
// same identity beside it (the tree would lose a window later).
TEST(ModelRegress, RelaunchDoesNotReuseALeafThatCameBack) {
    Model m = one_screen();
    m.add_c_at(1, 1, "Other", {}, true, std::pair{100.0, 100.0});
    m.add_c_at(2, 2, "Mail", {}, true, std::pair{100.0, 100.0});
    m.quit_apps.insert_or_assign(2, std::pair{std::string("Mail"), m.now});
    m.remove(2);
    ASSERT_EQ(m.relaunches.size(), 1u);
    m.add_c_at(2, 2, "Mail", {}, true, std::pair{100.0, 100.0});  // back through its tomb
    m.add_c_at(3, 2, "Mail", {}, true, std::pair{100.0, 100.0});
    EXPECT_TRUE(gen::sound(m));
    EXPECT_EQ(m.trees.at(1).wins().size(), 3u);
    m.swap_dir(model::Dir::Left);
    m.remove(3);
    EXPECT_TRUE(gen::sound(m));
    EXPECT_EQ(m.trees.at(1).wins().size(), 2u);
}

// A floating full-screen window dragged to another display leaves full
// screen on the workspace it left, as a tiled one does.
TEST(ModelRegress, FloatingFullScreenWindowMovedOntoAnotherDisplayLeavesFullScreen) {
    Model m = testlife::two_screens();
    Limits big;
    big.min_h = 900;  // taller than either display: it floats
    testlife::add(m, 1, big);
    ASSERT_TRUE(m.windows.at(1).floating);
    ASSERT_FALSE(m.toggle_zoom(Rect{100, 100, 300, 900}, false).empty());
    ASSERT_TRUE(m.zoomed.contains(1));
    m.moved_onto(1, "R", "dragged there");
    EXPECT_EQ(m.windows.at(1).ws, 2);
    EXPECT_FALSE(m.zoomed.contains(1));
    EXPECT_FALSE(m.zoom_back.contains(1));
    EXPECT_TRUE(gen::sound(m));
}
