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

// A floating full-screen window that turns out to be an ordinary one and
// flows on to another workspace leaves full screen behind. (The desk: one
// small display left, a window too tall for it floating full screen.)
TEST(ModelRegress, TiledFullScreenWindowThatFlowsOnLeavesFullScreen) {
    using gen::Kind;
    using gen::Step;
    gen::Sim s = gen::populated(1);
    Step plug = Step::of(Kind::Plug, 0, 1);
    plug.key = "E";
    Step unplug = Step::of(Kind::Unplug);
    unplug.key = "B";
    Step dock = Step::of(Kind::Dock, 0, 0, 114);
    dock.key = "E";
    Step tall = Step::of(Kind::Add, 126, 0, 2);  // focused
    tall.r = Rect{607, 754, model::INF, model::INF};
    Step zoom = Step::of(Kind::Zoom);
    zoom.r = Rect{456, 740, 274, 661};
    for (const Step& st : {plug, unplug, dock, Step::of(Kind::Switch, 0, 4), tall, zoom}) gen::apply(s, st);
    ASSERT_TRUE(s.m.windows.at(126).floating);
    ASSERT_NE(s.m.zoomed.get(4), nullptr);
    ASSERT_EQ(*s.m.zoomed.get(4), 126u);
    gen::apply(s, Step::of(Kind::TileFloat, 126));
    ASSERT_NE(s.m.windows.at(126).ws, 4);
    EXPECT_FALSE(s.m.zoomed.contains(4));
    EXPECT_FALSE(s.m.zoom_back.contains(126));
    EXPECT_TRUE(gen::sound(s.m));
}

// A window that closes and comes straight back with a larger minimum size
// gets its old layout only while that layout still fits; here it would leave
// tiles below the tile minimum, so it arrives as a new window.
TEST(ModelRegress, WindowBackWithALargerMinimumIsPlacedAnew) {
    using gen::Kind;
    using gen::Step;
    gen::Sim s = gen::populated(3, 1);
    Step learn = Step::of(Kind::LearnMin, 12);
    learn.r = Rect{0, 0, 0, 463.10720217564415};
    Step add = Step::of(Kind::Add, 6, 0, 2);  // focused
    add.r = Rect{438.8497843153123, 302.2681451344972, model::INF, model::INF};
    for (const Step& st : {Step::of(Kind::Remove, 6), Step::of(Kind::Switch, 0, 4), learn, add}) {
        const Model before = s.m;
        const gen::Outcome out = gen::apply(s, st);
        ASSERT_TRUE(gen::step_ok(before, s.m, out)) << st.text();
        gen::drain(s.m);
    }
    EXPECT_TRUE(s.m.fits_ws(4));
}
