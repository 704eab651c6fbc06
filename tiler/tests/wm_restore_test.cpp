// A restore moves no window that stands at its home on a display, whatever
// parked.json knows of the displays: over random desks of one to three
// displays, with files that name all of them, some, none (as one written
// before any record is) or one unplugged since, and with or without the
// displays an engine of this process has published, every window at its
// home stays where it stands, every parked one comes back on a display, and
// the file written back names every display there is.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include <fmt/format.h>

#include "core/park.hpp"
#include "platform/clock.hpp"
#include "platform/sim.hpp"
#include "random_util.hpp"
#include "wm/after.hpp"
#include "wm/files.hpp"
#include "wm/jobs.hpp"
#include "wm/log.hpp"
#include "wm/restore.hpp"
#include "wm_util.hpp"

namespace {

namespace fs = std::filesystem;
namespace sim = mac::sim;
using layout::Rect;

struct Display {
    Rect frame, visible;
};

Rect of(const CGRect& r) { return {r.origin.x, r.origin.y, r.size.width, r.size.height}; }

class WmRestoreHome : public ::testing::Test {
protected:
    void SetUp() override {
        static int n = 0;
        root_ = fs::temp_directory_path() / fmt::format("vr-wm-restore-{}-{}", ::getpid(), n++);
        fs::remove_all(root_);
        fs::create_directories(root_ / "home");
        ::setenv("HOME", (root_ / "home").c_str(), 1);
    }
    void TearDown() override {
        wm::set_tmp_dir({});
        wm::set_log_path("");
        wm::reset_shared();
        fs::remove_all(root_);
    }
    // A fresh desktop, folder and log for one case.
    void fresh(unsigned seed) {
        sim::reset();
        wm::reset_shared();
        wm::set_tmp_dir(root_ / fmt::format("tmp-{}", seed));
        ASSERT_EQ(wm::make_tmp_dir(), std::nullopt);
        log_ = root_ / fmt::format("log-{}", seed);
        wm::set_log_path(log_.string());
    }
    fs::path root_, log_;
};

// One to three displays side by side, the built-in one first with the menu
// bar, each with a Dock strip or none.
std::vector<Display> draw_displays(std::mt19937& rng) {
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<Display> out;
    const int n = pick(1, 3);
    const Rect sizes[] = {{0, 0, 1440, 900}, {0, 0, 1920, 1080}, {0, 0, 2560, 1440}};
    for (int i = 0; i < n; ++i) {
        const Rect s = i == 0 ? sizes[0] : sizes[pick(1, 2)];
        const double y = i == 0 ? 0 : pick(-300, 300);
        const double x = i == 0 ? 0 : i == 1 ? 1440 : -s.w;
        const Rect frame{x, y, s.w, s.h};
        const double dock = pick(0, 1) * 60;
        out.push_back({frame, {x, y + 25, s.w, s.h - 25 - dock}});
    }
    return out;
}

TEST_F(WmRestoreHome, NoWindowAtItsHomeOnADisplayIsMoved) {
    const auto r = testrandom::range(1, 40, 0);
    for (unsigned seed = r.first; seed < r.first + r.seeds; ++seed) {
        std::mt19937 rng(seed);
        const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        ASSERT_NO_FATAL_FAILURE(fresh(seed));
        mac::clock::ManualClock clock;
        mac::clock::Use use{clock};
        const std::vector<Display> displays = draw_displays(rng);
        std::vector<sim::Display> set;
        for (std::size_t i = 0; i < displays.size(); ++i) {
            const Display& d = displays[i];
            set.push_back({static_cast<CGDirectDisplayID>(i + 1), CGRectMake(d.frame.x, d.frame.y, d.frame.w, d.frame.h),
                           CGRectMake(d.visible.x, d.visible.y, d.visible.w, d.visible.h), fmt::format("D{}", i),
                           fmt::format("u{}", i), i == 0});
        }
        sim::set_displays(set);
        const pid_t app = sim::add_app("Notes");

        // What the file knows of the displays: all, the first, none, or one gone since.
        wm::ParkedFile f;
        const int known = pick(0, 3);
        if (known == 0)
            for (const Display& d : displays) f.displays.push_back(d.visible);
        if (known == 1) f.displays.push_back(displays[0].visible);
        if (known == 3) f.displays = {displays[0].visible, Rect{5000, 0, 1920, 1055}};
        if (pick(0, 1) == 1 && known != 2) f.visible = f.displays.front();
        // As the engine of this process has them, at quit.
        const bool engine = pick(0, 1) == 1;
        if (engine) {
            wm::ParkedFile areas{displays.back().visible, {}, {}};
            for (const Display& d : displays) areas.displays.push_back(d.visible);
            std::lock_guard lk(wm::DISPLAY_AREAS.m);
            wm::DISPLAY_AREAS.value = areas;
        }

        // Windows at their homes anywhere below the menu bar of a display,
        // over its Dock strip too, and parked ones beside a display.
        std::vector<std::pair<CGWindowID, Rect>> at_home, parked;
        const int windows = pick(1, 5);
        for (int i = 0; i < windows; ++i) {
            const Display& d = displays[pick(0, static_cast<int>(displays.size()) - 1)];
            const double w = pick(200, static_cast<int>(d.frame.w) - 10), h = pick(150, static_cast<int>(d.visible.h));
            const Rect home{d.frame.x + pick(0, static_cast<int>(d.frame.w - w)),
                            d.visible.y + pick(0, static_cast<int>(d.frame.y + d.frame.h - d.visible.y - h)), w, h};
            const bool home_now = pick(0, 2) > 0;
            const Rect at = home_now ? home : Rect{d.frame.x + d.frame.w - 1, d.visible.y, w, h};
            const CGWindowID id = sim::add_window({.pid = app, .frame = CGRectMake(at.x, at.y, at.w, at.h)});
            f.windows.push_back({id, app, "Notes", home, static_cast<std::uint64_t>(i + 1), {}});
            (home_now ? at_home : parked).emplace_back(id, home);
        }
        ASSERT_TRUE(wm::write_parked(f));
        SCOPED_TRACE(fmt::format("seed {}: {} display(s), file knows {}, engine {}, {} at home, {} parked", seed,
                                 displays.size(), known, engine, at_home.size(), parked.size()));

        std::size_t back = 0;
        testwm::on_clock(clock, [&] { back = wm::restore_records(wm::read_parked(), "quit"); }, 200);
        EXPECT_EQ(back, f.windows.size());
        // Each back at its home, none taken for one someone else put there.
        std::ifstream in(log_);
        std::size_t lines = 0;
        for (std::string l; std::getline(in, l); ++lines) EXPECT_TRUE(l.ends_with(" Notes -> right")) << l;
        EXPECT_EQ(lines, f.windows.size());

        std::vector<Rect> frames;
        for (const Display& d : displays) frames.push_back(d.frame);
        for (const auto& [id, home] : at_home) EXPECT_EQ(of(sim::frame(id)), home) << "window " << id;
        for (const auto& [id, home] : parked)
            EXPECT_TRUE(park::reachable(of(sim::frame(id)), frames)) << "window " << id << " at " << sim::frame(id).origin.x;
        const wm::ParkedFile left = wm::read_parked();
        for (const Display& d : displays)
            EXPECT_TRUE(std::any_of(left.displays.begin(), left.displays.end(),
                                    [&](const Rect& n) { return d.frame.holds(n); }))
                << "parked.json names no display at " << d.frame.x << "," << d.frame.y;
    }
}

}  // namespace

namespace {

// A record whose window is gone (its application quit since) is no window to
// spread the others from: the parked window that shares its home comes back
// at that home, not a step beside it.
TEST_F(WmRestoreHome, AGoneWindowsRecordMovesNoOtherOffItsHome) {
    ASSERT_NO_FATAL_FAILURE(fresh(1));
    mac::clock::ManualClock clock;
    mac::clock::Use use{clock};
    sim::set_displays({{1, CGRectMake(0, 0, 1440, 900), CGRectMake(0, 25, 1440, 875), "Built-in", "u1", true}});
    const pid_t app = sim::add_app("Notes");
    const Rect home{100, 100, 800, 600};
    const CGWindowID parked = sim::add_window({.pid = app, .frame = CGRectMake(1439, 25, home.w, home.h)});
    wm::ParkedFile f{Rect{0, 25, 1440, 875}, {Rect{0, 25, 1440, 875}}, {}};
    f.windows.push_back({parked + 100, app, "Notes", home, 1, {}});
    f.windows.push_back({parked, app, "Notes", home, 2, {}});
    ASSERT_TRUE(wm::write_parked(f));
    std::size_t back = 0;
    testwm::on_clock(
        clock, [&] { back = wm::restore_records(wm::read_parked(), "quit"); }, 200);
    EXPECT_EQ(back, 1u);
    EXPECT_EQ(of(sim::frame(parked)), home);
}

}  // namespace
