// An application carries out the writes it takes as a Mac's does: one after
// another, and whether or not the process that sent them is still there.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.hpp"
#include "platform_util.hpp"


namespace {

using namespace std::chrono_literals;
namespace sim = mac::sim;
namespace clk = mac::clock;
namespace fs = std::filesystem;
using platform_test::set_pos;
using platform_test::set_size;
using platform_test::spawn_child;
using platform_test::window_ref;

bool stands_at(CGWindowID id, CGRect r) { return CGRectEqualToRect(sim::frame(id), r); }

class PlatformWrites : public platform_test::BalancedDesktop {};

// A write lands no earlier than the one sent before it to the same
// application, whatever lag each was given: a lag taken away while a write
// is on its way, another window of the application, and a size that settles
// late, which has settled before the next write lands.
TEST_F(PlatformWrites, LandInTheOrderTheyWereSent) {
    clk::ManualClock manual;
    clk::Use use(manual);
    const pid_t pid = sim::add_app("Notes", "com.example.notes");
    const CGWindowID one = sim::add_window({.pid = pid, .frame = CGRectMake(100, 100, 400, 300)});
    const CGWindowID two = sim::add_window({.pid = pid, .frame = CGRectMake(600, 100, 300, 200)});
    AXUIElementRef e1 = window_ref(one), e2 = window_ref(two);
    sim::set_response(one, {.lag = 400ms});
    ASSERT_EQ(set_pos(e1, CGPointMake(10, 40)), kAXErrorSuccess);
    ASSERT_TRUE(manual.run_for(100ms));
    sim::set_response(one, {.lag = 50ms});
    ASSERT_EQ(set_pos(e1, CGPointMake(20, 50)), kAXErrorSuccess);
    ASSERT_EQ(set_pos(e2, CGPointMake(700, 60)), kAXErrorSuccess);
    ASSERT_TRUE(manual.run_for(250ms));
    EXPECT_TRUE(stands_at(one, CGRectMake(100, 100, 400, 300))) << "the later write overtook the earlier one";
    EXPECT_TRUE(stands_at(two, CGRectMake(600, 100, 300, 200))) << "a write to another window overtook it";
    ASSERT_TRUE(manual.run_for(50ms));
    EXPECT_TRUE(stands_at(one, CGRectMake(20, 50, 400, 300)));
    EXPECT_TRUE(stands_at(two, CGRectMake(700, 60, 300, 200)));

    sim::edit(two, [](sim::Window& w) { w.min_size = CGSizeMake(250, 150); });
    sim::set_response(two, {.clamp_after = 300ms});
    ASSERT_EQ(set_size(e2, CGSizeMake(100, 100)), kAXErrorSuccess);
    EXPECT_TRUE(stands_at(two, CGRectMake(700, 60, 100, 100))) << "lands as asked first";
    ASSERT_TRUE(manual.run_for(100ms));
    ASSERT_EQ(set_size(e2, CGSizeMake(280, 180)), kAXErrorSuccess);
    ASSERT_TRUE(manual.run_for(250ms));
    EXPECT_TRUE(stands_at(two, CGRectMake(700, 60, 280, 180))) << "the clamp of the first came after the second";
    CFRelease(e1);
    CFRelease(e2);
}

// Run only as the child of the test below, with the environment naming the
// desktop file: it sends a write to a slow application and a write that lands
// late, and ends before either has landed.
TEST(PlatformWritesChild, DISABLED_SendsTwoWritesAndEnds) {
    CGWindowID slow = 0, late = 0;
    for (auto id : sim::order()) (sim::window(id).title == "slow" ? slow : late) = id;
    AXUIElementRef s = window_ref(slow), l = window_ref(late);
    set_pos(l, CGPointMake(30, 60));
    const auto due = sim::last_due();
    // The slow application takes the write at once and answers it later.
    std::thread([s] { set_pos(s, CGPointMake(300, 200)); }).detach();
    for (int i = 0; i < 100 && sim::last_due() == due; ++i) std::this_thread::sleep_for(10ms);
    std::_Exit(0);
}

// A write its application has taken lands at its time even after the process
// that sent it has ended: one the application takes while its sender waits
// for the answer, and one it carries out late.
TEST_F(PlatformWrites, LandAfterTheirSenderHasEnded) {
    const pid_t busy = sim::add_app("Busy", "com.example.busy");
    const pid_t lagging = sim::add_app("Lagging", "com.example.lagging");
    const CGWindowID slow = sim::add_window({.pid = busy, .frame = CGRectMake(100, 100, 400, 300), .title = "slow"});
    const CGWindowID late =
        sim::add_window({.pid = lagging, .frame = CGRectMake(600, 100, 300, 200), .title = "late"});
    sim::set_latency(busy, 2s, sim::Op::Write);
    sim::set_response(late, {.lag = 2s});
    const fs::path desk = fs::temp_directory_path() / ("writes-" + std::to_string(getpid()) + ".json");
    std::string error;
    ASSERT_TRUE(sim::save_file(desk.string(), &error)) << error;

    const pid_t child = spawn_child("PlatformWritesChild", {"VORLIX_RIRUR_DESKTOP=" + desk.string()});
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    // A look at what it left: the changes on their way land, each at its time.
    ASSERT_TRUE(sim::load_file(desk.string(), &error)) << error;
    EXPECT_TRUE(stands_at(slow, CGRectMake(300, 200, 400, 300))) << "the slow application's write died with its sender";
    EXPECT_TRUE(stands_at(late, CGRectMake(30, 60, 300, 200)));
    fs::remove(desk);
}

}  // namespace
