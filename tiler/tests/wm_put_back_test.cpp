// Putting parked windows back on the simulated desktop: by their records, on
// displays that are there, and the sweep of windows this program may have left
// out of reach, touching nothing else.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/perfmode.hpp"
#include "core/park.hpp"
#include "platform/clock.hpp"
#include "platform/sim.hpp"
#include "core/state.hpp"
#include "wm/after.hpp"
#include "wm/borders.hpp"
#include "wm/files.hpp"
#include "wm/jobs.hpp"
#include "wm/log.hpp"
#include "wm/perf_mode.hpp"
#include "wm/restore.hpp"
#include "flags_util.hpp"
#include "random_util.hpp"
#include "wm/wm.hpp"
#include "wm_util.hpp"

namespace {

namespace fs = std::filesystem;
namespace sim = mac::sim;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using layout::Rect;
using testwm::on_clock;
using testwm::WmFiles;
using testwm::parked_window;

// ---- putting parked windows back ----

constexpr Rect kMainVisible{0, 25, 1440, 875};
constexpr Rect kSideVisible{1440, -300, 1920, 1055};

void two_displays() {
    sim::set_displays({{1, CGRectMake(0, 0, 1440, 900), CGRectMake(0, 25, 1440, 875), "Built-in", "u1", true},
                       {2, CGRectMake(1440, -325, 1920, 1080), CGRectMake(1440, -300, 1920, 1055), "Studio", "u2", false}});
}

bool files_inside(const CGRect& f, const Rect& area) {
    return f.origin.x >= area.x && f.origin.y >= area.y && f.origin.x + f.size.width <= area.x + area.w &&
           f.origin.y + f.size.height <= area.y + area.h;
}

TEST_F(WmFiles, ParkedAtTheEdgesOfTwoDisplaysAllComeBack) {
    two_displays();
    const pid_t notes = sim::add_app("Notes", "com.apple.Notes");
    const pid_t term = sim::add_app("Terminal", "com.apple.Terminal");
    // Parked past the left edge of the main display and past the bottom right of the other.
    const auto a = parked_window(notes, CGRectMake(-799, 100, 800, 600));
    const auto b = parked_window(term, CGRectMake(1440 + 1920 - 1, -300 + 1055 - 1, 700, 500));
    const auto c = parked_window(term, CGRectMake(-1499, 800, 1500, 1200));

    wm::ParkedFile f;
    f.visible = kMainVisible;
    f.displays = {kMainVisible, kSideVisible};
    f.windows = {{a, notes, "Notes", Rect{100, 100, 800, 600}, 1, {}},
                 {b, term, "Terminal", Rect{3000, 300, 700, 500}, 2, {}},       // runs past the side display
                 {c, term, "Terminal", Rect{-200, -100, 1500, 1200}, 3, {}},    // centre on no display
                 {99, term, "Terminal", Rect{0, 0, 10, 10}, 4, {}},             // closed since
                 {5, 4242, "Gone", Rect{0, 0, 10, 10}, 5, {}}};                 // process gone
    ASSERT_TRUE(wm::write_parked(f));

    EXPECT_EQ(wm::restore_records(wm::read_parked(), "quit"), 3u);
    EXPECT_EQ(sim::frame(a).origin.x, 100);
    EXPECT_TRUE(files_inside(sim::frame(a), kMainVisible));
    EXPECT_TRUE(files_inside(sim::frame(b), kSideVisible));
    EXPECT_EQ(sim::frame(b).origin.x, 1440 + 1920 - 700);
    EXPECT_TRUE(files_inside(sim::frame(c), kMainVisible));
    EXPECT_EQ(sim::frame(c).size.height, 875);  // cut to the fallback area

    const auto log = lines();
    EXPECT_THAT(log, ElementsAre(fmt::format("restore (quit): window {} pid {} Notes -> right", a, notes),
                                 fmt::format("restore (quit): window {} pid {} Terminal -> right", b, term),
                                 fmt::format("restore (quit): window {} pid {} Terminal -> right", c, term),
                                 fmt::format("restore (quit): window 99 pid {} Terminal -> missing", term),
                                 "restore (quit): window 5 pid 4242 Gone -> missing"));
    auto left = wm::read_parked();
    EXPECT_TRUE(left.windows.empty());
    EXPECT_EQ(left.displays, f.displays);
}

// Unplugged while the engine was frozen: the file still lists the display,
// yet a window put back there would stay off screen.
TEST_F(WmFiles, AWindowHomedOnAnUnpluggedDisplayComesBackOnALiveOne) {
    const pid_t term = sim::add_app("Terminal", "com.apple.Terminal");
    const auto w = parked_window(term, CGRectMake(1439, 300, 700, 500));

    wm::ParkedFile f;
    f.visible = kSideVisible;
    f.displays = {kMainVisible, kSideVisible};
    f.windows = {{w, term, "Terminal", Rect{1600, 100, 700, 500}, 1, {}}};
    ASSERT_TRUE(wm::write_parked(f));

    EXPECT_EQ(wm::restore_records(wm::read_parked(), "quit"), 1u);
    EXPECT_TRUE(files_inside(sim::frame(w), kMainVisible));
    const auto left = wm::read_parked();
    EXPECT_TRUE(left.windows.empty());
    EXPECT_EQ(left.displays, f.displays);
    EXPECT_EQ(left.visible, f.visible);
}

// The file still lists a display that was unplugged before the restore (a
// crash, then "--unpark"): its windows come back on a display that is there.
TEST_F(WmFiles, ADisplayGoneSinceTheFileWasWrittenTakesNoWindow) {
    const pid_t notes = sim::add_app("Notes", "com.apple.Notes");
    sim::set_displays({{1, CGRectMake(0, 0, 1440, 900), CGRectMake(0, 25, 1440, 875), "Built-in", "u1", true}});
    const auto a = parked_window(notes, CGRectMake(-799, 100, 800, 600));
    const auto b = parked_window(notes, CGRectMake(1439, 25, 700, 500));
    wm::ParkedFile f;
    for (const Rect visible : {kSideVisible, kMainVisible}) {
        SCOPED_TRACE(visible.x);
        f.visible = visible;
        f.displays = {kMainVisible, kSideVisible};
        f.windows = {{a, notes, "Notes", Rect{2000, 0, 800, 600}, 1, {}},   // home on the gone display
                     {b, notes, "Notes", Rect{-900, 0, 700, 500}, 2, {}}};  // home on no display
        ASSERT_TRUE(wm::write_parked(f));
        EXPECT_EQ(wm::restore_records(wm::read_parked(), "--unpark"), 2u);
        EXPECT_TRUE(files_inside(sim::frame(a), kMainVisible)) << sim::frame(a).origin.x;
        EXPECT_TRUE(files_inside(sim::frame(b), {0, 0, 1440, 900})) << sim::frame(b).origin.x;
        EXPECT_TRUE(wm::read_parked().windows.empty());
        sim::move(a, CGRectMake(-799, 100, 800, 600));
        sim::move(b, CGRectMake(1439, 25, 700, 500));
    }
}

// A write that landed after its display went leaves a window no user can
// reach, with no record: "--unpark" (like the start-up and the final restore)
// centres it on a live display. Only windows this program managed, wrote or
// recorded are touched, chosen by window: another window of the same
// application is the user's.
TEST_F(WmFiles, TheSweepBringsBackWhatThisProgramCanHaveStrandedAndNothingElse) {
    const pid_t term = sim::add_app("Terminal", "com.apple.Terminal");
    const pid_t mail = sim::add_app("Mail", "com.apple.mail");
    const pid_t other = sim::add_app("Radio", "com.example.radio");
    sim::set_displays({{1, CGRectMake(0, 0, 1440, 900), CGRectMake(0, 25, 1440, 875), "Built-in", "u1", true}});
    const auto saved = parked_window(term, CGRectMake(-1912, -100, 900, 600));
    const auto managed = parked_window(term, CGRectMake(1439, 300, 700, 500));
    const auto written = parked_window(term, CGRectMake(100, 1200, 700, 500));
    const auto untracked = parked_window(term, CGRectMake(-1912, -100, 900, 600));
    const auto on = parked_window(term, CGRectMake(100, 100, 700, 500));
    const auto edge = parked_window(term, CGRectMake(-650, 100, 700, 500));   // 50 pt of its title bar shown
    const auto parked = parked_window(mail, CGRectMake(1439, 25, 700, 500));  // recorded
    const auto mail_lost = parked_window(mail, CGRectMake(3000, 100, 700, 500));
    const auto kept_away = parked_window(other, CGRectMake(-1912, -100, 900, 600));
    // Saved in the layout (Radio's under another application's name), in the
    // model, written, recorded; the rest are no one's.
    state::State st;
    st.windows = {{saved, term, "com.apple.Terminal", "T"}, {on, term, "com.apple.Terminal", "T"},
                  {edge, term, "com.apple.Terminal", "T"}, {kept_away, other, "com.example.other", "R"}};
    std::ofstream(tmp("state.json")) << state::state_text(st);
    {
        std::lock_guard lk(wm::MANAGED_IDS.m);
        wm::MANAGED_IDS.value = {managed};
    }
    wm::latest().map[written] = 7;
    wm::ParkedFile f;
    f.visible = kMainVisible;
    f.windows = {{parked, mail, "Mail", Rect{100, 100, 700, 500}, 1, {}}};
    ASSERT_TRUE(wm::write_parked(f));

    ASSERT_EQ(wm::restore_from_file().restored, 4u);
    for (const auto w : {saved, managed, written, parked})
        EXPECT_TRUE(files_inside(sim::frame(w), kMainVisible)) << w << " at " << sim::frame(w).origin.x;
    EXPECT_EQ(sim::frame(on).origin.x, 100);
    EXPECT_EQ(sim::frame(edge).origin.x, -650);
    EXPECT_EQ(sim::frame(untracked).origin.x, -1912);
    EXPECT_EQ(sim::frame(mail_lost).origin.x, 3000);
    EXPECT_EQ(sim::frame(kept_away).origin.x, -1912);
    EXPECT_THAT(lines(), Contains(fmt::format("restore (--unpark): window {} pid {} Terminal lay on no display -> "
                                              "moved onto a display",
                                              saved, term)));
    EXPECT_THAT(lines(), Contains(fmt::format("restore (--unpark): window {} pid {} Terminal lay out of reach at "
                                              "1439,300 700x500 -> moved onto a display",
                                              managed, term)));
    EXPECT_TRUE(wm::read_parked().windows.empty());
    // Nothing is left to move the second time.
    EXPECT_EQ(wm::restore_stranded("quit"), 0u);
    {
        std::lock_guard lk(wm::MANAGED_IDS.m);
        wm::MANAGED_IDS.value.clear();
    }
}

// A killed run named in moved.json the windows it moved before its state.json
// named them: the sweep takes those, each with the process it was named with,
// and moved.json that does not read names none.
TEST_F(WmFiles, TheSweepTakesTheWindowsMovedJsonNamesWithTheirProcess) {
    const pid_t notes = sim::add_app("Notes", "com.apple.Notes");
    const pid_t radio = sim::add_app("Radio", "com.example.radio");
    sim::set_displays({{1, CGRectMake(0, 0, 1440, 900), CGRectMake(0, 25, 1440, 875), "Built-in", "u1", true}});
    const auto moved = parked_window(notes, CGRectMake(-956, 377, 948, 516));
    const auto census = parked_window(notes, CGRectMake(-1912, 100, 900, 600));  // named before discovery met it
    const auto other = parked_window(radio, CGRectMake(-1912, -100, 900, 600));  // named under another bundle
    wm::write_moved(
        {{moved, notes, "com.apple.Notes", ""}, {census, notes, "", ""}, {other, radio, "com.apple.Notes", ""}});
    ASSERT_TRUE(fs::exists(tmp("moved.json")));
    EXPECT_EQ(wm::read_moved().size(), 3u);

    EXPECT_EQ(wm::restore_from_file().restored, 2u);
    EXPECT_TRUE(files_inside(sim::frame(moved), kMainVisible)) << sim::frame(moved).origin.x;
    EXPECT_TRUE(files_inside(sim::frame(census), kMainVisible)) << sim::frame(census).origin.x;
    EXPECT_EQ(sim::frame(other).origin.x, -1912);

    wm::write_moved({});
    EXPECT_FALSE(fs::exists(tmp("moved.json")));
    std::ofstream(tmp("moved.json")) << "{\"windows\": [{\"id\": 1}]}";
    EXPECT_TRUE(wm::read_moved().empty());
}

// With no display at all and no parked.json to say where one was, the sweep
// has nowhere to put a window and no fallback to read: it moves nothing and
// writes nothing.
TEST_F(WmFiles, TheSweepWithNoDisplayAndNoFileMovesNothing) {
    const pid_t term = sim::add_app("Terminal");
    const auto w = parked_window(term, CGRectMake(-1912, -100, 900, 600));
    {
        std::lock_guard lk(wm::MANAGED_IDS.m);
        wm::MANAGED_IDS.value = {w};
    }
    sim::set_displays({});
    EXPECT_EQ(wm::restore_stranded("quit"), 0u);
    {
        std::lock_guard lk(wm::MANAGED_IDS.m);
        wm::MANAGED_IDS.value.clear();
    }
    EXPECT_EQ(sim::frame(w).origin.x, -1912);
    EXPECT_FALSE(fs::exists(tmp("parked.json")));
}

// One that does not answer now gets a record with a home on a display that is
// there, so the next start or "--unpark" brings it back.
TEST_F(WmFiles, AStrandedWindowThatCannotBeMovedNowIsRecorded) {
    const pid_t term = sim::add_app("Terminal", "com.apple.Terminal");
    const auto lost = parked_window(term, CGRectMake(-1912, -100, 900, 600));
    state::State st;
    st.windows = {{lost, term, "", "T"}};
    std::ofstream(tmp("state.json")) << state::state_text(st);
    sim::script(sim::app(term), "AXWindows", sim::Op::Read, sim::fails(kAXErrorCannotComplete));
    EXPECT_EQ(wm::restore_stranded("quit"), 0u);
    EXPECT_THAT(lines(), Contains(fmt::format("restore (quit): window {} pid {} Terminal lay on no display -> could "
                                              "not be moved; recorded in parked.json for the next start or \"--unpark\"",
                                              lost, term)));
    const auto recs = wm::read_parked().windows;
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].id, lost);
    EXPECT_EQ(recs[0].pid, term);
    EXPECT_EQ(recs[0].exe, "Terminal");
    EXPECT_TRUE(park::reachable(recs[0].home, {Rect{0, 0, 1440, 900}}));

    sim::clear_scripts();
    EXPECT_EQ(wm::restore_from_file().restored, 1u);
    EXPECT_TRUE(files_inside(sim::frame(lost), {0, 0, 1440, 900}));
    EXPECT_TRUE(wm::read_parked().windows.empty());
}

TEST_F(WmFiles, TargetFrameClamp) {
    const Rect area{100, 50, 1000, 800};
    struct Row {
        Rect home, want;
    };
    const Row rows[] = {
        {{200, 100, 300, 200}, {200, 100, 300, 200}},
        {{50, 0, 300, 200}, {100, 50, 300, 200}},
        {{1000, 700, 300, 200}, {800, 650, 300, 200}},
        {{0, 0, 5000, 5000}, {100, 50, 1000, 800}},
        {{300, 300, 0, -5}, {300, 300, 1, 1}},
    };
    for (const Row& r : rows) EXPECT_EQ(wm::restore_target(area, r.home), r.want);
    wm::ParkedFile f;
    EXPECT_EQ(wm::restore_area(f, {5000, 5000, 10, 10}), (Rect{0, 25, 1200, 800}));
}

TEST_F(WmFiles, AHungApplicationDelaysOnlyItsOwnWindows) {
    const pid_t ok = sim::add_app("Notes");
    const pid_t hung = sim::add_app("Stuck");
    const auto a = parked_window(ok, CGRectMake(-799, 100, 800, 600));
    const auto b = parked_window(hung, CGRectMake(-799, 100, 800, 600));
    const auto full = parked_window(ok, CGRectMake(-799, 100, 800, 600));
    sim::edit(full, [](sim::Window& w) { w.full_screen = true; });
    sim::hang(hung);
    wm::ParkedFile f;
    f.windows = {{a, ok, "Notes", Rect{10, 40, 800, 600}, 1, {}},
                 {b, hung, "Stuck", Rect{110, 40, 800, 600}, 2, {}},
                 {full, ok, "Notes", Rect{210, 40, 800, 600}, 3, {}}};
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(wm::restore_records(f, "quit"), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
    EXPECT_EQ(sim::frame(a).origin.x, 10);
    EXPECT_EQ(sim::frame(b).origin.x, -799);
    EXPECT_EQ(sim::frame(full).origin.x, -799);
    EXPECT_THAT(lines(), Contains(fmt::format("skip window {} (Notes): full screen", full)));
    EXPECT_THAT(lines(), Contains(fmt::format("restore (quit): window {} pid {} Stuck -> lookup_failed (the application "
                                              "does not answer; kept for the next start or \"--unpark\")",
                                              b, hung)));
    // What could not be placed stays for the next start.
    auto left = wm::read_parked();
    ASSERT_EQ(left.windows.size(), 2u);
    EXPECT_EQ(left.windows[0].id, b);
    EXPECT_EQ(left.windows[1].id, full);
}

TEST_F(WmFiles, ARelaunchedProcessIsNeverTouched) {
    const pid_t other = sim::add_app("Safari");
    const auto w = parked_window(other, CGRectMake(-799, 100, 800, 600));
    wm::ParkedFile f;
    f.windows = {{w, other, "Notes", Rect{10, 40, 800, 600}, 1, {}}, {w + 1, other, "", Rect{10, 40, 80, 60}, 1, {}}};
    EXPECT_EQ(wm::restore_records(f, "start-up leftovers"), 0u);
    EXPECT_EQ(sim::frame(w).origin.x, -799);
    EXPECT_THAT(lines(), Contains(HasSubstr("Notes -> missing")));
    EXPECT_TRUE(wm::read_parked().windows.empty());
}

// A record made before the executable's name was read names its window and
// process: that is enough to bring it back.
TEST_F(WmFiles, ARecordWithoutTheExecutablesNameComesBackByItsWindowAndProcess) {
    const pid_t app = sim::add_app("Secretive");
    sim::set_path_readable(app, false);
    const auto w = parked_window(app, CGRectMake(1439, 25, 700, 500));
    wm::ParkedFile f;
    f.windows = {{w, app, "", Rect{10, 40, 700, 500}, 1, {}}};
    EXPECT_EQ(wm::restore_records(f, "quit"), 1u);
    EXPECT_EQ(sim::frame(w).origin.x, 10);
    EXPECT_THAT(lines(), Contains(fmt::format("restore (quit): window {} pid {}  -> right", w, app)));
    EXPECT_TRUE(wm::read_parked().windows.empty());
}

// A record whose home no window can use is kept, while its application does
// not answer, with one it can: the next start or "--unpark" brings the window
// back usable too.
TEST_F(WmFiles, ANonsenseHomeKeptForLaterIsMendedInTheFile) {
    mac::clock::ManualClock clock;
    mac::clock::Use use{clock};
    const pid_t app = sim::add_app("Stuck");
    const auto w = parked_window(app, CGRectMake(1439, 25, 600, 400));
    wm::ParkedFile f;
    f.windows = {{w, app, "Stuck", Rect{100, 100, 2, 2}, 1, {}}};
    sim::hang(app);
    std::size_t back = 1;
    on_clock(clock, [&] { back = wm::restore_records(f, "start-up leftovers"); }, 200);
    EXPECT_EQ(back, 0u);
    const auto left = wm::read_parked().windows;
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].home, (Rect{100, 100, 600, 400}));
    EXPECT_THAT(lines(), Contains(fmt::format("WARNING: parked.json: the record of window {} pid {} Stuck has a home no "
                                              "window can use (Rect {{ x: 100.0, y: 100.0, w: 2.0, h: 2.0 }}); kept "
                                              "with a home of 100,100 600x400 instead",
                                              w, app)));
}

// The sweep centres each stranded window on a display: two of one size are
// spread so that both title bars show, the one in front lower.
TEST_F(WmFiles, StrandedWindowsOfOneSizeAreSpread) {
    const pid_t term = sim::add_app("Terminal");
    sim::set_displays({{1, CGRectMake(0, 0, 1440, 900), CGRectMake(0, 25, 1440, 875), "Built-in", "u1", true}});
    const auto a = parked_window(term, CGRectMake(-1912, -100, 900, 600));
    const auto b = parked_window(term, CGRectMake(-1912, -100, 900, 600));
    {
        std::lock_guard lk(wm::MANAGED_IDS.m);
        wm::MANAGED_IDS.value = {a, b};
    }
    EXPECT_EQ(wm::restore_stranded("quit"), 2u);
    {
        std::lock_guard lk(wm::MANAGED_IDS.m);
        wm::MANAGED_IDS.value.clear();
    }
    ASSERT_EQ(sim::order().front(), b);
    EXPECT_EQ(sim::frame(a).origin.x, 270);
    EXPECT_EQ(sim::frame(a).origin.y, 150);
    EXPECT_EQ(sim::frame(b).origin.x, 292);
    EXPECT_EQ(sim::frame(b).origin.y, 172);
}

}  // namespace
