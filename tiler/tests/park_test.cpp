// Hiding places for parked windows, their home frames and their way back.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "model_util.hpp"
#include "core/park.hpp"

namespace {

using layout::Rect;
using model::Screen;

Screen display(std::string key, Rect frame, double menu = 25) {
    return Screen{key, "Display " + key, frame, {frame.x, frame.y + menu, frame.w, frame.h - menu}, false};
}

TEST(ParkHide, EachArrangementOfDisplays) {
    const Screen main = display("M", {0, 0, 1440, 900});
    const Screen right = display("R", {1440, 0, 1920, 1080});
    struct Case {
        const char* name;
        std::vector<Screen> screens;
        std::size_t own;
        double w, h;
        park::Hide want;
    };
    const Case cases[] = {
        {"alone: the right side, untested", {main}, 0, 600, 400, {1439, 25, true}},
        {"neighbour on the right: the left side", {main, right}, 0, 600, 400, {-599, 25, true}},
        {"the right display itself: its right side", {main, right}, 1, 600, 400, {3359, 25, true}},
        {"short neighbours both sides: bottom-right corner",
         {display("L", {0, 0, 1440, 600}), display("C", {1440, 0, 1440, 900}), display("R", {2880, 0, 1440, 600})},
         1, 600, 400, {2879, 899, true}},
        // Every side and corner touches a neighbour; the corners by one row.
        {"three in a row: least overlap, bottom-right",
         {display("L", {0, 0, 1440, 900}), display("C", {1440, 0, 1440, 900}), display("R", {2880, 0, 1440, 900})},
         1, 600, 400, {2879, 899, false}},
        {"display above: the right side is free",
         {display("T", {0, -900, 1440, 900}), main}, 1, 600, 400, {1439, 25, true}},
        {"below-right taken too: the least overlap is bottom-left",
         {display("L", {0, 0, 1440, 900}), display("C", {1440, 0, 1440, 900}), display("R", {2880, 0, 1440, 900}),
          display("D", {2880, 900, 1440, 900})},
         1, 600, 400, {841, 899, false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(park::hide_at(c.w, c.h, c.screens[c.own], c.screens), c.want) << c.name;
    }
}

TEST(ParkHide, AWindowLargerThanItsHomeIsHiddenWhole) {
    // The right neighbour starts 500 pt down: a 400 pt tall home passes beside
    // it, the window's real 700 pt would show on it.
    const std::vector<Screen> screens{display("M", {0, 0, 1440, 900}), display("R", {1440, 500, 1440, 900})};
    const Rect home{100, 100, 600, 400};
    auto [w0, h0] = park::hide_size(home, std::nullopt);
    EXPECT_EQ(park::hide_at(w0, h0, screens[0], screens), (park::Hide{1439, 25, true}));
    auto [w, h] = park::hide_size(home, Rect{100, 100, 900, 700});
    EXPECT_EQ(w, 900);
    EXPECT_EQ(h, 700);
    EXPECT_EQ(park::hide_at(w, h, screens[0], screens), (park::Hide{-899, 25, true}));
    // A smaller live frame never shrinks the home size.
    EXPECT_EQ(park::hide_size(home, Rect{0, 0, 300, 900}), (std::pair<double, double>{600, 900}));
}

TEST(ParkHome, SourcesInOrder) {
    const std::vector<Screen> screens{display("M", {0, 0, 1440, 900}), display("R", {1440, 0, 1920, 1080})};
    const Rect tile{8, 33, 700, 800}, record{100, 100, 500, 400}, live{1439, 25, 500, 400};
    const Rect fallback{40, 65, 800, 600};
    struct Case {
        park::Sources s;
        Rect want;
    };
    const Case cases[] = {
        {{false, tile, record, live}, tile},
        {{false, std::nullopt, record, live}, record},
        {{false, std::nullopt, std::nullopt, live}, live},
        {{true, tile, record, live}, record},
        {{true, tile, std::nullopt, live}, live},
        {{true, tile, std::nullopt, std::nullopt}, tile},
        {{false, std::nullopt, std::nullopt, std::nullopt}, fallback},
        {{true, std::nullopt, std::nullopt, std::nullopt}, fallback},
        // Centre on no display: the default home, whatever the source.
        {{false, Rect{-5000, -5000, 100, 100}, record, live}, fallback},
    };
    for (const auto& c : cases) EXPECT_EQ(park::home(c.s, screens[0], screens), c.want);
}

TEST(ParkHome, RelIsTakenFromTheDisplayHoldingTheCentre) {
    const std::vector<Screen> screens{display("M", {0, 0, 1440, 900}), display("R", {1440, 0, 1920, 1080})};
    EXPECT_EQ(park::rel({1500, 100, 400, 300}, screens[0], screens), (state::Rel{"R", 60, 75}));
    EXPECT_EQ(park::rel({40, 65, 800, 600}, screens[1], screens), (state::Rel{"M", 40, 40}));
    // Only the edges on the left and top count as inside.
    EXPECT_EQ(park::rel({1240, 100, 400, 300}, screens[0], screens).key, "R");
    EXPECT_EQ(park::rel({-9000, 0, 10, 10}, screens[1], screens), (state::Rel{"R", -10440, -25}));
}

TEST(ParkUnpark, ReturnFrames) {
    const std::vector<Screen> screens{display("M", {0, 0, 1440, 900}), display("R", {1440, 0, 1920, 1080})};
    auto rec = [](Rect home, std::optional<state::Rel> rel) {
        state::ParkedRec r;
        r.home = home;
        r.rel = std::move(rel);
        return r;
    };
    struct Case {
        const char* name;
        state::ParkedRec r;
        std::size_t own;
        Rect want;
    };
    const Case cases[] = {
        {"same offset on whatever display shows it", rec({0, 0, 600, 400}, state::Rel{"M", 40, 60}), 1,
         {1480, 85, 600, 400}},
        {"too large: the whole visible frame", rec({0, 0, 2000, 1500}, state::Rel{"M", 0, 0}), 0,
         {0, 25, 1440, 875}},
        {"kept inside on the far edge", rec({0, 0, 600, 400}, state::Rel{"M", 1200, 700}), 0, {840, 500, 600, 400}},
        {"no rel, home on another display: same offset here", rec({1500, 125, 600, 400}, std::nullopt), 0,
         {60, 125, 600, 400}},
        {"no rel, home on its own display: kept", rec({100, 200, 600, 400}, std::nullopt), 0, {100, 200, 600, 400}},
        {"no rel, home on no display: its origin, clamped", rec({-5000, 3000, 600, 400}, std::nullopt), 0,
         {0, 500, 600, 400}},
        {"a side smaller than a point grows to one", rec({10, 30, 0, 0}, std::nullopt), 0, {10, 30, 1, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(park::unpark_frame(c.r, screens[c.own], screens), c.want) << c.name;
}

TEST(ParkHome, ParkedAgainAtItsHidingPlace) {
    const std::vector<Screen> screens{display("M", {0, 0, 1440, 900})};
    const Rect first{100, 100, 500, 400};
    // Floating: the first park's home stays, though it now sits off screen.
    auto a = park::park(7, 70, "Notes", 1, {true, std::nullopt, std::nullopt, first}, screens[0], screens);
    EXPECT_EQ(a.rec, (state::ParkedRec{7, 70, "Notes", first, 1, state::Rel{"M", 100, 75}}));
    EXPECT_EQ(a.at, (park::Hide{1439, 25, true}));
    auto b = park::park(7, 70, "Notes", 2, {true, std::nullopt, a.rec.home, Rect{1439, 25, 500, 400}}, screens[0],
                        screens);
    EXPECT_EQ(b.rec.home, first);
    // Tiled: the latest tile target, even over its record.
    const Rect tile{8, 33, 700, 850};
    auto c = park::park(7, 70, "Notes", 3, {false, tile, first, Rect{1439, 25, 900, 400}}, screens[0], screens);
    EXPECT_EQ(c.rec.home, tile);
    EXPECT_EQ(c.rec.seq, 3u);
}

TEST(ParkHide, WarningText) {
    EXPECT_EQ(park::hide_warning("DELL U2720Q"),
              "WARNING: this display arrangement can't hide windows cleanly: a window parked beside DELL U2720Q shows "
              "on another display (each display needs a free side or bottom corner)");
}

}  // namespace

// A user can grab a window by its title bar: within one display's frame from
// top to bottom, with enough of it on that display. A hand can still take one
// with less showing at any edge, but more than a park's 1 pt strip each way,
// its top on a display (within grasp): not behind the menu bar.
TEST(ParkReach, WhereAUserCanGrabAWindow) {
    const std::vector<Rect> displays = {{0, 0, 1440, 900}, {-1920, -180, 1920, 1080}};
    struct Row {
        Rect frame;
        bool reachable;
        bool grasp;
        const char* why;
    };
    const Row rows[] = {
        {{100, 100, 800, 600}, true, true, "inside"},
        {{100, 5, 800, 600}, true, true, "title bar under the menu bar, below the display's top"},
        {{100, -1, 800, 600}, false, false, "title bar 1 pt above the top of the main display, behind the menu bar"},
        {{100, -21, 800, 600}, false, false, "a 1 pt strip of the title bar below the top"},
        {{300, -20, 600, 400}, false, false, "2 pt of the title bar below the top"},
        {{300, -12, 600, 400}, false, false, "10 pt of the title bar below the top"},
        {{-300, -100, 600, 400}, true, true, "above the main display's top, on the side display, which reaches higher"},
        {{-760, 100, 800, 600}, true, true, "40 pt of the title bar on the main display"},
        {{-761, 100, 800, 600}, true, true, "the rest on the side display, which reaches y 100"},
        {{1439, 25, 800, 600}, false, false, "parked at the right edge: a 1 pt strip"},
        {{1439.4, 25, 800, 600}, false, false, "a park's strip, within half a point"},
        {{1438, 25, 800, 600}, false, true, "2 pt of the title bar"},
        {{1410, 300, 600, 400}, false, true, "30 pt, where a user dragged it"},
        {{1401, 25, 800, 600}, false, true, "39 pt of the title bar"},
        {{1400, 25, 800, 600}, true, true, "40 pt"},
        {{100, 899, 800, 600}, false, false, "below the bottom but for a 1 pt strip"},
        {{1439, 899, 800, 600}, false, false, "parked at the bottom-right corner"},
        {{100, 878, 800, 600}, true, true, "the title bar just fits above the bottom"},
        {{100, 879, 800, 600}, false, true, "the title bar runs past the bottom"},
        {{300, 880, 600, 400}, false, true, "20 pt of the title bar above the bottom, where a user dragged it"},
        {{300, 890, 600, 400}, false, true, "10 pt above the bottom"},
        {{300, 895, 600, 400}, false, true, "5 pt above the bottom"},
        {{1430, 890, 600, 400}, false, true, "10 x 10 pt at the bottom-right corner"},
        {{1420, 890, 15, 10}, true, true, "a narrow, short window wholly on the display"},
        {{1420, 300, 30, 10}, false, true, "20 of a 30 pt window"},
        {{1439, 300, 1, 10}, true, true, "all of a 1 pt window"},
        {{-3000, 100, 800, 600}, false, false, "on no display"},
        {{-1912, -100, 900, 600}, true, true, "on the side display"},
        {{100, 100, 0, 600}, false, false, "no width"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(park::reachable(r.frame, displays), r.reachable) << r.why;
        EXPECT_EQ(park::within_grasp(r.frame, displays), r.grasp) << r.why;
    }
    EXPECT_FALSE(park::reachable({100, 100, 800, 600}, {}));
    EXPECT_FALSE(park::within_grasp({100, 100, 800, 600}, {}));

    // Two displays stacked, and one beside the lower: the title bar shows on
    // them together, across the line where they meet.
    const std::vector<Rect> stacked = {{0, 0, 1440, 900}, {0, 900, 1440, 900}, {1440, 900, 1440, 900}};
    const Row across[] = {
        {{300, 890, 600, 400}, false, true, "10 pt on the upper, 12 on the lower"},
        {{300, 899, 600, 400}, false, true, "1 pt on the upper, 21 on the lower"},
        {{300, 899, 600, 2}, false, true, "a 2 pt bar, 1 pt on each"},
        {{1439, 1000, 800, 600}, true, true, "a 1 pt strip on one display, the rest on the one beside"},
        {{-799, 899, 800, 600}, false, false, "beside the left sides, 1 pt across the line"},
        {{1500, 890, 600, 400}, false, false, "above the top of the one beside the lower, with no display above it"},
    };
    for (const Row& r : across) {
        EXPECT_EQ(park::reachable(r.frame, stacked), r.reachable) << r.why;
        EXPECT_EQ(park::within_grasp(r.frame, stacked), r.grasp) << r.why;
    }
}

// Where a park puts a window: beside a side or a bottom corner, a 1 pt strip showing.
TEST(ParkReach, WhereAParkPutsAWindow) {
    const std::vector<Rect> displays = {{0, 0, 1440, 900}};
    struct Row {
        Rect frame;
        bool hidden;
        const char* why;
    };
    const Row rows[] = {
        {{1439, 25, 800, 600}, true, "beside the right side"},
        {{-799, 25, 800, 600}, true, "beside the left side"},
        {{1439, 899, 800, 600}, true, "beside the bottom-right corner"},
        {{1439.4, 25, 800, 600}, true, "within half a point"},
        {{1438, 25, 800, 600}, false, "2 pt showing"},
        {{100, 899, 800, 600}, false, "below the bottom, no side"},
        {{-3000, 100, 800, 600}, false, "on no display"},
        {{100, 100, 800, 600}, false, "on the display"},
        {{1439, 25, 0, 600}, false, "no width"},
    };
    for (const Row& r : rows) EXPECT_EQ(park::at_hiding_place(r.frame, displays), r.hidden) << r.why;
}

// Where a record's window may be moved from: where this program puts a
// window out of the way, not where someone else put it on a display. The
// display's Dock takes its bottom 70 pt, so a row's peek strip is within reach.
TEST(ParkReach, WhereThisProgramPutsAWindowOutOfTheWay) {
    const std::vector<Rect> displays = {{0, 0, 1440, 900}};
    const Rect slot{8, 600, 708, 150};  // a row window's home: its slot in the row shown
    struct Row {
        Rect frame;
        bool out_of_the_way;
        const char* why;
    };
    const Row rows[] = {
        {{1439, 25, 708, 859}, true, "parked beside the right side"},
        {{-3000, 100, 708, 859}, true, "on no display"},
        {{8, 897, 708, 150}, true, "at the peek strip, out of reach"},
        {{8, 817, 708, 150}, true, "at the peek strip above a Dock, within reach"},
        {{8.5, 817, 708, 160}, true, "the column kept, the application's own height"},
        {{300, 817, 708, 150}, false, "hanging past the bottom in another column, within reach"},
        {{8, 600, 708, 150}, false, "at its home"},
        {{8, 500, 708, 150}, false, "above its home"},
        {{8, 700, 708, 150}, false, "lower, wholly on the display"},
        {{300, 300, 600, 400}, false, "moved by the user"},
        {{1410, 300, 600, 400}, false, "dragged by the user nearly off, 30 pt of its title bar showing"},
        {{8, 776, 708, 150}, true, "at the peek strip of wide gaps, within reach"},
        {{8, 300, 708, 700}, false, "in its column past the bottom, its top far above its slot's bottom"},
    };
    for (const park::Made made : {park::Made::ByAPark, park::Made::ByNoPark})
        for (const Row& r : rows) EXPECT_EQ(park::out_of_the_way(r.frame, slot, made, displays), r.out_of_the_way) << r.why;
    // With no side free, a park shows on the display beside: still this program's.
    const std::vector<Rect> beside = {{0, 0, 1440, 900}, {1440, 98, 1920, 1080}};
    EXPECT_TRUE(park::out_of_the_way({1439, 899, 708, 859}, slot, park::Made::ByAPark, beside));
    EXPECT_FALSE(park::out_of_the_way({1440, 131, 708, 859}, slot, park::Made::ByAPark, beside))
        << "at the left edge of the one beside";
    // A window sent back up from its row is homed at its tile and hangs at the
    // strip, out of reach, until that move lands; a user hangs a parked one so.
    const Rect tile{724, 33, 708, 859};
    EXPECT_TRUE(park::out_of_the_way({8, 892, 708, 150}, tile, park::Made::ByNoPark, displays));
    EXPECT_FALSE(park::out_of_the_way({8, 892, 708, 150}, tile, park::Made::ByAPark, displays));
    EXPECT_FALSE(park::out_of_the_way({8, 817, 708, 150}, tile, park::Made::ByNoPark, displays)) << "within reach";
}

// A hidden row hangs from its display into nothing, within the display's
// width; a window a user left past a side, or across the line onto a display
// below, is not at a peek strip, whatever the saved layout says of it.
TEST(ParkReach, APeekStripHangsFromItsDisplayIntoNothing) {
    const std::vector<Rect> one = {{0, 0, 1728, 1117}};
    const std::vector<Rect> stacked = {{0, 0, 1440, 900}, {-39, -1440, 2560, 1440}};
    const std::vector<Rect> offset = {{0, 0, 1440, 900}, {1440, 0, 1920, 1080}};
    struct Row {
        Rect frame;
        const std::vector<Rect>* displays;
        bool strip;
        const char* why;
    };
    const Row rows[] = {
        {{8, 1109, 1712, 380}, &one, true, "8 pt showing"},
        {{8, 1050, 1712, 380}, &one, true, "above a Dock"},
        {{1697, 879, 445, 385}, &one, false, "31 pt at the right side, past the bottom too"},
        {{-20, 1100, 445, 385}, &one, false, "past the left side"},
        {{622, -6, 367, 457}, &stacked, false, "its title bar across the line onto the display below"},
        {{622, -8, 367, 457}, &stacked, false, "at an upper display's strip, on the one below"},
        {{100, -8, 367, 457}, &offset, false, "above a display, not hanging from one"},
        {{100, 892, 600, 400}, &offset, true, "beside a taller display, below its own"},
        {{8, 300, 708, 500}, &one, false, "wholly on the display"},
    };
    for (const Row& r : rows) EXPECT_EQ(park::at_peek_strip(r.frame, *r.displays), r.strip) << r.why;
}

TEST(ParkPutBack, AHomeNoWindowCanUseGivesOneItCan) {
    const Rect area{0, 25, 1440, 875};
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Rect home;
        std::optional<Rect> own;
        bool nonsense;
        Rect want;
    };
    const Case cases[] = {
        {"a plain home", {100, 100, 600, 400}, {}, false, {}},
        {"a window no wider than a grab", {100, 100, 40, 22}, {}, false, {}},
        {"2 x 2: its own size at the home", {100, 100, 2, 2}, Rect{1439, 25, 600, 400}, true, {100, 100, 600, 400}},
        {"negative: at least 200 x 150", {300, 200, -50, -20}, Rect{0, 0, 120, 90}, true, {300, 200, 200, 150}},
        {"zero, own size unknown", {300, 200, 0, 0}, {}, true, {300, 200, 200, 150}},
        {"own size a speck too", {300, 200, 0, 0}, Rect{0, 0, 2, 2}, true, {300, 200, 200, 150}},
        {"own size larger than the area", {300, 200, 3, 3}, Rect{0, 0, 3000, 2000}, true, {300, 200, 1440, 875}},
        {"an origin of 1e308: in the middle", {1e308, 1e308, 400, 300}, {}, true, {620, 387.5, 200, 150}},
        {"not a number", {inf, 10, 400, 300}, Rect{0, 0, 400, 300}, true, {520, 312.5, 400, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(park::nonsense_home(c.home), c.nonsense);
        if (c.nonsense) {
            EXPECT_EQ(park::usable_home(c.home, c.own, area), c.want);
        }
    }
}

TEST(ParkPutBack, WindowsOnOneSpotAreSpreadSoEveryTitleBarShows) {
    const Rect area{0, 25, 1440, 875};
    const Rect tile{8, 33, 1424, 859};
    struct Case {
        const char* name;
        std::vector<Rect> frames, want;
    };
    const Case cases[] = {
        {"apart already", {{0, 25, 400, 300}, {600, 25, 400, 300}}, {{0, 25, 400, 300}, {600, 25, 400, 300}}},
        {"title bars apart by a bar", {{0, 25, 400, 300}, {0, 47, 400, 300}}, {{0, 25, 400, 300}, {0, 47, 400, 300}}},
        {"three on one spot, one a point off",
         {{100, 100, 400, 300}, {100, 100, 400, 300}, {101, 100, 400, 300}},
         {{100, 100, 400, 300}, {122, 122, 400, 300}, {144, 144, 400, 300}}},
        {"two spots", {{100, 100, 400, 300}, {700, 100, 400, 300}, {100, 100, 400, 300}, {700, 100, 400, 300}},
         {{100, 100, 400, 300}, {700, 100, 400, 300}, {122, 122, 400, 300}, {722, 122, 400, 300}}},
        // The area ends below: the cascade starts higher, on whole points, and
        // the last window ends inside it whatever it rounds to.
        {"at the bottom-right corner",
         {{1040, 600, 400, 300}, {1040, 600, 400, 300}},
         {{1018, 578, 400, 300}, {1040, 600, 400, 300}}},
        {"a tile at the bottom", {{8, 466.5, 708, 425.5}, {8, 466.5, 708, 425.5}},
         {{8, 452, 708, 425.5}, {30, 474, 708, 425.5}}},
        // No room for the cascade: every window keeps its home.
        {"as large as the area", {area, area}, {area, area}},
        {"three full-size tiles", {tile, tile, tile}, {tile, tile, tile}},
        {"the last step a point too low",
         {{0, 25, 400, 833}, {0, 25, 400, 833}, {0, 25, 400, 833}},
         {{0, 25, 400, 833}, {0, 25, 400, 833}, {0, 25, 400, 833}}},
        {"a step onto another window's title bar",
         {{100, 100, 400, 300}, {100, 100, 400, 300}, {122, 122, 400, 300}},
         {{100, 100, 400, 300}, {100, 100, 400, 300}, {122, 122, 400, 300}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(park::spread(c.frames, std::vector<Rect>(c.frames.size(), area)), c.want);
    }
}
