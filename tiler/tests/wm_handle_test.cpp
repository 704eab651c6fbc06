/*
 * Checks what the engine does around a command whatever its kind: the step label it gives, the
 * time and pointer position it writes into the model, and the old records it drops. The label
 * table calls step_label directly, while the other tests go through handle, mostly with a Refresh
 * as a plain command. Model time counts in milliseconds from the first command handled, so tests
 * that depend on time send one before they move the clock.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "wm_util.hpp"

namespace {

using namespace testwm;
using hotkeys::Action;
using hotkeys::Kind;

// Workspace keys are labelled by their key combination, and the other keys by the word key and the
// action's name. Refresh, SystemEvent and BatchDone share the fallback label.
TEST(WmStepLabel, EachCommandNamesItsStep) {
    struct Case {
        Cmd cmd;
        const char* label;
    };
    const Case cases[] = {
        {Cmd::Key{Action::workspace(3), {}}, "alt-3"},
        {Cmd::Key{Action::move_to_workspace(3), {}}, "alt-shift-3"},
        {Cmd::Key{Action::focus(layout::Dir::Left), {}}, "key Focus(Left)"},
        {Cmd::Key{Action::plain(Kind::CycleLayout), {}}, "key CycleLayout"},
        {Cmd::StartUp{}, "start-up"},
        {Cmd::DisplaysChanged{}, "displays changed"},
        {Cmd::AltReleased{}, "step run ended"},
        {Cmd::StickyDismissed{"tick"}, "sticky flow toast dismissed"},
        {Cmd::Rescan{}, "rescan"},
        {Cmd::WindowAppeared{}, "window appeared"},
        {Cmd::WindowGone{4}, "window gone"},
        {Cmd::FocusFollowed{}, "focus followed a window (app activation)"},
        {Cmd::Refresh{}, "other event"},
        {Cmd::SystemEvent{wm::SystemEventKind::Woke}, "other event"},
        {Cmd::BatchDone{}, "other event"},
    };
    for (const auto& c : cases) EXPECT_EQ(wm::step_label(c.cmd), c.label);
}

struct WmHandle : Bench {
    wm::Wm wm{testmodel::one_screen()};
};

TEST_F(WmHandle, ClockStartsAtTheFirstCommandAndRecordsAMinuteOldArePruned) {
    // This first command sets the origin, so the manual clock's own starting value does not
    // matter.
    wm.handle(Cmd::Refresh{});
    EXPECT_EQ(wm.model.now, 0u);

    model::Tomb held;
    held.window = 1;
    held.keep = true;
    model::Tomb plain;
    plain.window = 2;
    model::Relaunch r;
    r.app = "Mail";
    wm.model.tombs = {held, plain};
    wm.model.relaunches = {r};
    wm.model.quit_apps.insert_or_assign(42, std::pair<std::string, std::uint64_t>{"Mail", 0});

    // One millisecond short of a minute, so all four records stay. The next millisecond makes it
    // 60,000, and the limit itself already counts as old.
    clock.advance(59'999ms);
    wm.handle(Cmd::Refresh{});
    EXPECT_EQ(wm.model.now, 59'999u);
    EXPECT_EQ(wm.model.tombs.size(), 2u);
    EXPECT_EQ(wm.model.relaunches.size(), 1u);
    EXPECT_EQ(wm.model.quit_apps.size(), 1u);

    clock.advance(1ms);
    wm.handle(Cmd::Refresh{});
    ASSERT_EQ(wm.model.tombs.size(), 1u);
    EXPECT_EQ(wm.model.tombs[0].window, 1u);  // held: any age
    EXPECT_TRUE(wm.model.relaunches.empty());
    EXPECT_EQ(wm.model.quit_apps.size(), 0u);
    EXPECT_EQ(wm.label, "other event");
}

TEST_F(WmHandle, AClockBehindItsOriginReadsZero) {
    wm.handle(Cmd::Refresh{});
    // Five seconds before the origin would give minus 5,000 ms; the model time stops at zero
    // instead.
    clock.set(clock.now() - 5s);
    wm.handle(Cmd::Refresh{});
    EXPECT_EQ(wm.model.now, 0u);
}

TEST_F(WmHandle, PointerIsReadForEveryCommandAndMissingWhenNoEventIsMade) {
    mac::sim::set_pointer({120, 340});
    wm.handle(Cmd::Refresh{});
    EXPECT_EQ(wm.model.pointer, (std::pair{120.0, 340.0}));
    // Makes the next event creation fail. The pointer then becomes empty rather than keeping the
    // last position, so a stale place is not taken for the current one.
    mac::sim::fail(mac::sim::Fault::EventNull, 1);
    wm.handle(Cmd::Refresh{});
    EXPECT_EQ(wm.model.pointer, std::nullopt);
}

// The label is set before the paused engine drops the key, and it stays until after clears it at
// the end of the step.
TEST_F(WmHandle, AnIgnoredKeyStillNamesTheStep) {
    wm::PAUSED = true;
    wm.handle(Cmd::Key{Action::workspace(2), clock.now()});
    EXPECT_EQ(wm.label, "alt-2");
    wm.after();
    EXPECT_EQ(wm.label, std::nullopt);
}

}  // namespace
