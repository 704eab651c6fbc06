/*
 * Sends the size, probe, read back and full-screen reports that come in after a layout to a window
 * manager on a simulated desktop, and checks what it learns, stores, prints and schedules. Each
 * test starts from the same three windows, passes commands to wm.handle, then reads the manager's
 * fields and the printed lines. A learned size spreads by bundle, while fresh_learned and
 * resolve_at show whether a new layout is due.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "snappy.hpp"
#include "wm/files.hpp"
#include "wm_util.hpp"

namespace {

using namespace testwm;
using model::Rect;
using model::WinId;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Windows 1 and 2 share a bundle and a process while window 3 has its own of both, so a test can
// tell what spreads through an application from what does not.
struct WmFeedback : Bench {
    wm::Wm wm{testmodel::one_screen()};
    // The probe test sends no key yet looks its result up under this one, so the text must equal
    // the key the manager forms for the one_screen display.
    const std::string key = "Main 1000x800";

    void SetUp() override {
        Bench::SetUp();
        wm::set_tmp_dir(dir);
        wm.store_path = dir / "min-sizes.json";
        testmodel::fill(wm.model, 1, {1, 2, 3});
        for (WinId w : {1u, 2u, 3u}) wm.bundle_keys[w] = w == 3 ? "com.other" : "com.notes";
        wm.pids = {{1, 10}, {2, 10}, {3, 11}};
        wm.pid_names = {{10, "Notes"}};
        wm.handle(Cmd::Refresh{});
    }
};

TEST_F(WmFeedback, StaysSmallerIsToldOncePerWindowAndLearnsNothing) {
    // Two equal reports give one line, and the tile width of 480.4 is printed as 480.
    for (int i = 0; i < 2; ++i) wm.handle(Cmd::StaysSmaller{1, {300, 200}, {480.4, 390}});
    wm.handle(Cmd::StaysSmaller{9, {300, 200}, {480, 390}});  // not tracked
    EXPECT_THAT(lines(), ElementsAre("window 1 (Notes): stays 300x200 in a 480x390 tile (smaller than its tile; not yet "
                                     "a learned maximum)"));
    EXPECT_EQ(wm.min_sizes, minsize::MinSizes{});
}

TEST_F(WmFeedback, AMinimumLearnedSoonAfterArrivalIsResolvedAndALaterOneWaits) {
    wm.appeared_at[1] = clock.now();
    // At 4999 ms the window still counts as newly arrived; the 1 ms added further down makes 5000
    // ms, which no longer does, so the limit itself is outside.
    clock.advance(4999ms);
    wm.handle(Cmd::MinLearned{key, 600, 500, 1});
    EXPECT_EQ(wm.resolve_at, clock.now() + wm::LEARN_RESOLVE_DELAY);
    EXPECT_THAT(wm.fresh_learned, ElementsAre(1u));
    // Both windows of the app on that display take it; the other app's does not.
    EXPECT_EQ(wm.model.windows.get(2)->min_w, 600);
    EXPECT_EQ(wm.model.windows.get(3)->min_w, 0);
    EXPECT_TRUE(fs::exists(wm.store_path));

    wm.resolve_at.reset();
    wm.fresh_learned.clear();
    clock.advance(1ms);
    wm.handle(Cmd::MinLearned{key, 650, 500, 1});
    EXPECT_FALSE(wm.resolve_at);
    EXPECT_THAT(wm.fresh_learned, IsEmpty());
    EXPECT_THAT(lines(),
                ElementsAre("learned minimum for com.notes on Main 1000x800: 600x500 (window 1 came back bigger than "
                            "its tile, confirmed twice)",
                            "learned minimum for com.notes on Main 1000x800: 650x500 (window 1 came back bigger than "
                            "its tile, confirmed twice; a runtime change: used at the next layout change, the window "
                            "may overlap its tile until then)"));
}

TEST_F(WmFeedback, SizeReportsAreDroppedWhilePausedOrForWindowsWithoutABundle) {
    wm::PAUSED = true;
    wm.handle(Cmd::MinLearned{key, 600, 500, 1});
    wm.handle(Cmd::MaxLearned{1, {300, 200}, {480, 390}, true, false});
    wm::PAUSED = false;
    wm.bundle_keys[2] = "";
    wm.handle(Cmd::MinLearned{key, 600, 500, 2});
    // Tiling runs again and window 1 still has its bundle, so floating is the one thing left that
    // can drop this report.
    wm.model.windows.get(1)->floating = true;
    wm.handle(Cmd::MaxLearned{1, {300, 200}, {480, 390}, true, false});
    EXPECT_THAT(lines(), IsEmpty());
    EXPECT_EQ(wm.min_sizes, minsize::MinSizes{});
}

TEST_F(WmFeedback, AMaximumCapsEveryWindowOfTheAppAndPrintsAnUnlimitedSideAsNone) {
    // Only the width flag is set, so 300.4 becomes a cap of 300 on width while the height stays
    // unlimited. Window 2 reports, yet window 1 gets the cap through their shared bundle.
    wm.handle(Cmd::MaxLearned{2, {300.4, 200}, {480, 390}, true, false});
    EXPECT_EQ(wm.model.windows.get(1)->max_w, 300);
    EXPECT_EQ(wm.model.windows.get(3)->max_w, model::INF);
    EXPECT_THAT(wm.fresh_learned, ElementsAre(2u));
    EXPECT_TRUE(wm.resolve_at);
    EXPECT_THAT(lines(), ElementsAre("cap learned: width for com.notes: nonexnone -> 300xnone (window 2 refused to grow "
                                     "on width twice in a 480x390 tile; floats when that maximum is smaller than its "
                                     "slot)"));
}

TEST_F(WmFeedback, FullScreenHoldsTheSlotPastAMinute) {
    wm.ax[1] = wm::Ax{};
    wm.tile_targets[1] = Rect{0, 0, 1, 1};
    wm.handle(Cmd::FullScreen{1});
    EXPECT_FALSE(wm.model.windows.contains(1));
    EXPECT_FALSE(wm.pids.contains(1));
    EXPECT_FALSE(wm.tile_targets.contains(1));
    // The printed line promises the slot until the window returns, so a refresh 61 s later must
    // still find its tomb.
    clock.advance(61s);
    wm.handle(Cmd::Refresh{});
    ASSERT_EQ(wm.model.tombs.size(), 1u);
    EXPECT_EQ(wm.model.tombs[0].window, 1u);
    EXPECT_THAT(lines(), ElementsAre("skip window 1 (Notes): full screen; dropped from the layout, its slot held until "
                                     "it comes back (HC-19)"));
}

TEST_F(WmFeedback, AProbeThatMeasuresNothingStoresNothingButIsResolved) {
    struct Case {
        double measured;
        bool stored;
    };
    // Zero, negative and infinite widths are no measurement and leave the store at 0; 410.5 is
    // stored as 411, though the printed line shows 410.
    for (const Case& c : {Case{0, false}, Case{-3, false}, Case{model::INF, false}, Case{410.5, true}}) {
        wm.min_sizes = {};
        wm.fresh_learned.clear();
        wm.probing[1] = wm::MinProbe{false, 500, Rect{}, 4};
        Cmd::ReadBack rb;
        rb.win = 1;
        rb.seq = 4;
        rb.settled = true;
        rb.tile = Rect{0, 0, c.measured, 300};
        wm.handle(rb);
        EXPECT_FALSE(wm.probing.contains(1));
        EXPECT_THAT(wm.fresh_learned, ElementsAre(1u)) << c.measured;
        EXPECT_EQ(wm.min_sizes.get("com.notes", key).first, c.stored ? 411 : 0) << c.measured;
    }
    EXPECT_EQ(wm.model.windows.get(2)->min_w, 411);
    EXPECT_THAT(lines(), ElementsAre("min re-measured: width for com.notes: 0 -> 411 (window 1 accepted 410x300)"));
}

// A record goes when the read back finds the window not parked and comes from a later job than the
// record: 6 beats 5, but 5 against 5 keeps it. Numbers of an earlier run cannot be compared, so 2
// drops a record of 90.
TEST_F(WmFeedback, AReadBackDropsParkedRecordsOfEarlierJobsAndEveryRecordOfAnEarlierRun) {
    struct Case {
        std::uint64_t park_seq;
        std::uint64_t read_seq;
        bool from_file;
        bool not_park;
        bool dropped;
    };
    const Case cases[] = {
        {5, 6, false, true, true},
        {5, 5, false, true, false},
        {5, 6, false, false, false},  // a side-park read back
        {90, 2, true, true, true},    // the earlier run counted higher
    };
    for (const Case& c : cases) {
        state::ParkedRec rec;
        rec.id = 1;
        rec.seq = c.park_seq;
        wm.parked = {{1, rec}};
        // Only the last case sets this mark, and the loop does not clear it; a case added after it
        // could start with the mark still set.
        if (c.from_file) wm.parked_from_file = {1};
        Cmd::ReadBack rb;
        rb.win = 1;
        rb.seq = c.read_seq;
        rb.settled = true;
        rb.not_park = c.not_park;
        wm.handle(rb);
        EXPECT_EQ(wm.parked.empty(), c.dropped) << c.park_seq << " " << c.read_seq;
    }
}

}  // namespace
