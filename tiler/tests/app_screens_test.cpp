/*
 * Checks how AppKit's displays become top-left screen records, which rectangle comes back in
 * bottom-left terms for the focused display, and what a display reconfiguration callback puts on
 * the command channel. The displays come from the simulator, and the records of app::screens()
 * feed a model whose after-step publishes the frame that app::focused_rect() reads. That frame and
 * the installed command channel are process-wide, so the fixture clears them before and after a
 * test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <variant>

#include "app/app.hpp"
#include "base/perf.hpp"
#include "platform/sim.hpp"
#include "platform/sim_ui.hpp"
#include "wm/after.hpp"
#include "wm/log.hpp"
#include "wm/wm.hpp"

namespace {

using mac::sim::Display;
using model::Rect;

class Screens : public ::testing::Test {
protected:
    void SetUp() override {
        mac::sim::reset();
        wm::reset_mailboxes();
        unpublish();
    }
    void TearDown() override {
        unpublish();
        wm::reset_mailboxes();
        mac::sim::reset();
    }
    // Takes the slot's own mutex, as code that shares the slot has to. A frame left behind by
    // another test would be used in place of the first-screen fallback.
    static void unpublish() {
        std::lock_guard lock(wm::FOCUSED_SCREEN_FRAME.m);
        wm::FOCUSED_SCREEN_FRAME.value.reset();
    }
};

// A built-in 1920 x 1080 with the menu bar; one above it without a name; one
// to the right without a number. The desktop's displays are in top-left terms.
void three_displays() {
    // The menu bar is the 25 points missing from the first visible rectangle: 25 + 1055 = 1080.
    // The display above lies wholly at negative y in these terms.
    mac::sim::set_displays({
        Display{1, CGRectMake(0, 0, 1920, 1080), CGRectMake(0, 25, 1920, 1055), "Built-in Retina Display",
                "37D8832A-2D66-02CA-B9F7-8F30A301B230", true},
        Display{2, CGRectMake(0, -1440, 2560, 1440), CGRectMake(0, -1440, 2560, 1440), "", "", false},
        Display{0, CGRectMake(1920, 56, 1280, 1024), CGRectMake(1920, 56, 1280, 1000), "Side", "", false},
    });
}

TEST_F(Screens, AppKitDisplaysBecomeTopLeftRecordsWithTheirFallbacks) {
    three_displays();
    const auto list = app::screens();
    ASSERT_EQ(list.size(), 3u);

    EXPECT_EQ(list[0].key, "37D8832A-2D66-02CA-B9F7-8F30A301B230");
    EXPECT_EQ(list[0].name, "Built-in Retina Display");
    EXPECT_EQ(list[0].frame, (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(list[0].visible, (Rect{0, 25, 1920, 1055}));
    EXPECT_TRUE(list[0].builtin);

    // A number without a UUID, and no name: position-based name.
    EXPECT_EQ(list[1].key, "display-2");
    // The 2 here is the place in the list counted from one, while the 2 in the key is the
    // display's number; they merely agree in this case.
    EXPECT_EQ(list[1].name, "display 2");
    EXPECT_EQ(list[1].frame, (Rect{0, -1440, 2560, 1440}));
    EXPECT_FALSE(list[1].builtin);

    // Number 0 means that the display has no number, yet it still goes into the key.
    EXPECT_EQ(list[2].key, "display-0");
    EXPECT_EQ(list[2].name, "Side");
    EXPECT_EQ(list[2].frame, (Rect{1920, 56, 1280, 1024}));
    EXPECT_EQ(list[2].visible, (Rect{1920, 56, 1280, 1000}));
    EXPECT_FALSE(list[2].builtin);
}

TEST_F(Screens, TwoScreensWithoutANumberShareTheirKey) {
    mac::sim::set_displays({
        Display{0, CGRectMake(0, 0, 1440, 900), CGRectMake(0, 25, 1440, 875), "", "", false},
        Display{0, CGRectMake(1440, 0, 1440, 900), CGRectMake(1440, 0, 1440, 900), "", "", false},
    });
    const auto list = app::screens();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].key, "display-0");
    EXPECT_EQ(list[1].key, "display-0");
    // Place 0 in the list gives "display 1" although the number is 0.
    EXPECT_EQ(list[0].name, "display 1");
}

TEST_F(Screens, FocusedRectFallsBackAndFlipsThePublishedFrame) {
    mac::sim::set_displays({});
    EXPECT_TRUE(app::screens().empty());
    // With no display and nothing published, a fixed 1440 x 900 at the origin is what remains.
    const CGRect none = app::focused_rect();
    EXPECT_EQ(none.size.width, 1440);
    EXPECT_EQ(none.size.height, 900);
    EXPECT_EQ(none.origin.x, 0);
    EXPECT_EQ(none.origin.y, 0);

    three_displays();
    const CGRect first = app::focused_rect();  // nothing published: the first screen
    EXPECT_EQ(first.size.width, 1920);
    EXPECT_EQ(first.size.height, 1080);

    // The engine's after-step publishes the display that holds the focus.
    wm::Wm engine{model::Model::with_screens(app::screens())};
    engine.model.focused_screen = "display-2";
    engine.after();
    const CGRect above = app::focused_rect();
    EXPECT_EQ(above.origin.x, 0);
    // The flip is against the first display's height: 1080 - (-1440 + 1440) = 1080, so the display
    // above starts where the first one ends.
    EXPECT_EQ(above.origin.y, 1080);
    EXPECT_EQ(above.size.width, 2560);
    EXPECT_EQ(above.size.height, 1440);

    engine.model.focused_screen = "display-0";
    engine.after();
    // 1080 - (56 + 1024) = 0: the side display's bottom edge is level with the first one's.
    EXPECT_EQ(app::focused_rect().origin.y, 0);
    EXPECT_EQ(app::focused_rect().origin.x, 1920);
}

TEST_F(Screens, EveryReconfigurationCallbackIsOneEvent) {
    auto [tx, rx] = wm::chan::channel<wm::Cmd>();
    ASSERT_TRUE(wm::install_commands(tx));
    struct Case {
        std::uint32_t flags;
        wm::SystemEventKind kind;
    };
    // Bit 0 alone decides: 1 and 17 (16 + 1) have it and mean a beginning; 0, 16 and 32 lack it
    // and mean an end.
    const Case cases[] = {{1, wm::SystemEventKind::ReconfigBegan},
                          {17, wm::SystemEventKind::ReconfigBegan},
                          {0, wm::SystemEventKind::ReconfigEnded},
                          {16, wm::SystemEventKind::ReconfigEnded},
                          {32, wm::SystemEventKind::ReconfigEnded}};
    // Five calls are queued, then five commands are taken out in the same order, which pairs a
    // command with the flags that caused it.
    for (const auto& c : cases) app::on_display_reconfig(3, c.flags, nullptr);
    for (const auto& c : cases) {
        auto got = rx.recv(std::nullopt);
        ASSERT_TRUE(std::holds_alternative<wm::Cmd>(got));
        const auto& cmd = std::get<wm::Cmd>(got);
        ASSERT_TRUE(cmd.is<wm::Cmd::SystemEvent>()) << c.flags;
        EXPECT_EQ(std::get<wm::Cmd::SystemEvent>(cmd.v).kind, c.kind) << c.flags;
    }
}

TEST_F(Screens, ReconfigurationBeforeTheEngineIsDropped) {
    const std::filesystem::path log =
        std::filesystem::temp_directory_path() / ("screens-" + std::to_string(::getpid()) + ".log");
    std::filesystem::remove(log);
    wm::set_log_path(log.string());
    // The destructor also runs when an ASSERT leaves the test early, so later tests do not write
    // to this log.
    struct Unset {
        std::filesystem::path log;
        ~Unset() {
            wm::set_log_path("");
            std::filesystem::remove(log);
        }
    } unset{log};
    app::on_display_reconfig(1, 1, nullptr);  // no channel yet
    app::on_display_reconfig(1, 0, nullptr);
    // Dropped, not kept for an engine to come: a channel installed afterwards holds nothing.
    auto [tx, rx] = wm::chan::channel<wm::Cmd>();
    ASSERT_TRUE(wm::install_commands(tx));
    // A deadline of now makes recv() report an empty queue at once instead of waiting.
    EXPECT_TRUE(std::holds_alternative<wm::chan::TimedOut>(rx.recv(mac::clock::now())));
    // Lines may still sit in the buffer; only after a flush does a missing file mean that nothing
    // was logged.
    wm::perf_flush();
    EXPECT_FALSE(std::filesystem::exists(log)) << "no line of it";
}

}  // namespace
