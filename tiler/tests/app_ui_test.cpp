/*
 * Tests the overlays, which are the focus border, the shortcuts panel, the toasts and the debug
 * outline, from a queued request to the pixels on the simulated screen. Requests wait in snappy's
 * queue, a drain on the main thread turns them into shows and hides, and later retire(), due() or
 * a click takes an overlay down. The effects are read from the overlays' own state, the
 * simulator's panels and picture, the log, and the commands sent to the engine. All of this is
 * process-wide, so the fixture resets it, and a manual clock sets the time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <array>
#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/ui.hpp"
#include "platform/picture.hpp"
#include "platform/sim_ui.hpp"
#include "snappy.hpp"
#include "wm/after.hpp"
#include "wm/log.hpp"
#include "wm/wm.hpp"

namespace {

namespace clk = mac::clock;
using namespace std::chrono_literals;
using layout::Rect;
using mac::sim::Rgb;
using snappy::UiReq;

// The place in this list is what border_modes::CURRENT holds. An unknown name gives 0, which is
// the place of "Spark glow".
std::size_t mode_index(std::string_view name) {
    const auto modes = border_modes::default_modes();
    for (std::size_t i = 0; i < modes.size(); ++i)
        if (modes[i].name == name) return i;
    return 0;
}

// Allows each channel a small difference, because blending a translucent colour over the desktop
// rounds. The channels are widened to int before the subtraction, so a negative difference is
// handled by std::abs().
bool near(Rgb a, Rgb b, int tol = 3) {
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

// Two displays side by side, a manual clock, a fresh log and command channel.
class AppUi : public ::testing::Test {
protected:
    void SetUp() override {
        // The simulator is reset before the displays are set, as a reset afterwards would take
        // them away again.
        mac::sim::reset();
        mac::sim::set_displays({
            {1, CGRectMake(0, 0, 1440, 900), CGRectMake(0, 25, 1440, 875), "Built-in", "U-1", true},
            {2, CGRectMake(1440, 0, 1920, 1080), CGRectMake(1440, 25, 1920, 1055), "DELL", "U-2", false},
        });
        border_modes::fill(border_modes::Rt{border_modes::default_modes(), ""});
        border_modes::CURRENT.store(mode_index("Spark glow"));
        clock_.set(clk::Instant{} + 1000h);
        log_ = std::filesystem::temp_directory_path() / ("app-ui-" + std::to_string(getpid()) + ".log");
        std::filesystem::remove(log_);
        wm::set_log_path(log_.string());
        // Clears the slot for the command channel first; install_commands() refuses a second
        // channel while one is installed.
        wm::reset_mailboxes();
        auto [tx, rx] = wm::chan::channel<wm::Cmd>();
        wm::install_commands(tx);
        rx_.emplace(std::move(rx));
        // Throws away requests that are still queued, so the first drain sees only the test's own.
        snappy::take_all();
        surround_.focused = CGRectMake(0, 0, 1440, 900);
    }
    void TearDown() override {
        // The outline's one-shot timers are the main loop's own: they fire and
        // go now, not in a later test's turn of the loop.
        clock_.advance(std::chrono::seconds(1));
        // Zero seconds: the timers that the advance above has made due fire, and the call returns
        // without waiting for others.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
        {
            std::lock_guard lock(wm::FOCUSED_SCREEN_FRAME.m);
            wm::FOCUSED_SCREEN_FRAME.value.reset();
        }
        app::ui_reset();
        snappy::take_all();
        wm::reset_mailboxes();
        wm::set_log_path("");
        std::filesystem::remove(log_);
    }

    void drain() { app::ui_drain(surround_); }
    // Goes straight into the queue, past wm::ui_request(), which lets a newer border or outline
    // replace one that is waiting. Requests pushed here all stay, in their order.
    void push(UiReq r) { snappy::ui_queue().q.push_back(std::move(r)); }

    // The overlay lines logged so far.
    std::string log() {
        // Toast lines are buffered with the timing records, so the file is complete only after a
        // flush.
        wm::perf_flush();
        std::ifstream in(log_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Empties the channel and keeps only the reasons of sticky toast dismissals. Other commands
    // are dropped, so a call reports what has come since the last one and a test that wants
    // another command must read it first.
    std::vector<std::string> dismissals() {
        std::vector<std::string> out;
        for (;;) {
            auto r = rx_->recv(clock_.now());
            auto* c = std::get_if<wm::Cmd>(&r);
            if (!c) return out;
            if (auto* d = std::get_if<wm::Cmd::StickyDismissed>(&c->v)) out.emplace_back(d->reason);
        }
    }
    // A hidden panel stays in the simulator's list, so the visible flag has to be checked.
    std::vector<mac::sim::PanelInfo> visible_panels() {
        std::vector<mac::sim::PanelInfo> out;
        for (auto& p : mac::sim::panels())
            if (p.visible) out.push_back(p);
        return out;
    }

    clk::ManualClock clock_;
    // Declared after clock_, so it is destroyed first and never refers to a clock that is gone.
    clk::Use use_{clock_};
    std::filesystem::path log_;
    std::optional<wm::chan::Receiver<wm::Cmd>> rx_;
    app::Surround surround_;
};

// Grows the window by the ring's width on each side, so the ring lies wholly outside it: 600 x 400
// at 100,100 with width 6 gives a 612 x 412 frame at 94,94. The 12 is the corner radius.
UiReq border_around(Rect window, double width, std::vector<Rect> holes = {}) {
    return UiReq::Border{UiReq::Placement{
        std::move(holes), Rect{window.x - width, window.y - width, window.w + 2 * width, window.h + 2 * width}, 12.0,
        width}};
}

TEST_F(AppUi, BorderRingIsPaintedInEachModeAndLeavesHolesForWindowsInFront) {
    const Rect window{100, 100, 600, 400};
    const Rect front{500, 50, 400, 200};  // covers the ring's top right
    push(border_around(window, 6, {front}));
    drain();
    ASSERT_TRUE(app::focus_border::state().shown);

    // The ring covers 94 to 100 on the left and top sides, so 97 is its middle. The hole's point
    // (650, 97) is on the top side too, but inside the front window, which spans x 500 to 900 and
    // y 50 to 250.
    const CGPoint left_edge{97, 300}, top_left{300, 97}, hole{650, 97}, inside{300, 300};
    struct Case {
        const char* mode;
        bool painted;
    };
    for (const Case& c : {Case{"Spark glow", true}, Case{"Quellin default", true}, Case{"Rainbow", true},
                          Case{"Off", false}}) {
        SCOPED_TRACE(c.mode);
        // No new request is sent after the mode changes, yet the picture follows: the colours are
        // chosen when the ring is drawn. "Off" paints nothing, although the border still counts as
        // shown.
        border_modes::CURRENT.store(mode_index(c.mode));
        const auto pic = mac::sim::picture();
        EXPECT_EQ(pic.at(hole), mac::sim::kPictureDesktop) << "no ring over a window in front";
        EXPECT_EQ(pic.at(inside), mac::sim::kPictureDesktop) << "the ring never covers the window itself";
        EXPECT_EQ(pic.at(left_edge) != mac::sim::kPictureDesktop, c.painted);
        // 58, 90 and 128 are the desktop's channels, which show through the remaining 0.05. For
        // red that is 242.25 + 2.9, rounded to 245.
        if (std::string_view(c.mode) == "Spark glow") {
            // (255, 167, 121) at 0.95 over the desktop.
            const Rgb want{static_cast<std::uint8_t>(std::lround(255 * 0.95 + 58 * 0.05)),
                           static_cast<std::uint8_t>(std::lround(167 * 0.95 + 90 * 0.05)),
                           static_cast<std::uint8_t>(std::lround(121 * 0.95 + 128 * 0.05))};
            EXPECT_TRUE(near(pic.at(top_left), want));
        }
        if (std::string_view(c.mode) == "Quellin default") {
            // From 0x33ccff at the top left to 0x00ff99 at the bottom right.
            const Rgb tl = pic.at(CGPointMake(97, 110)), br = pic.at(CGPointMake(703, 490));
            // Along the gradient blue falls from 255 to 153 and green rises from 204 to 255. The
            // bounds are loose because the two points are near the corners and not at them.
            EXPECT_GT(tl.b, 200);
            EXPECT_LT(br.b, 190);
            EXPECT_GT(br.g, tl.g);
        }
    }
    // Every rainbow colour is pastel: no channel below 60.
    for (double t : {0.0, 1.0, 2.5, 5.0}) {
        const auto [a, b] = app::focus_border::rainbow_colors(t);
        for (int v : {a.red, a.green, a.blue, b.red, b.green, b.blue}) EXPECT_GE(v, 60) << t;
        EXPECT_EQ(a.opacity, 0.95);
    }
    // At time 0 the pair is red and green, a third of the colour circle apart, with the low
    // channels raised to the floor of 60.
    const auto [red, green] = app::focus_border::rainbow_colors(0);
    EXPECT_EQ((std::array{red.red, red.green, red.blue}), (std::array<std::uint8_t, 3>{255, 60, 60}));
    EXPECT_EQ((std::array{green.red, green.green, green.blue}), (std::array<std::uint8_t, 3>{60, 255, 60}));
}

TEST_F(AppUi, OverlappingHolesAndAHoleOverTheWholeRingLeaveNothingPainted) {
    const Rect window{100, 100, 200, 200};
    // The holes span x 80 to 180 and 150 to 250, so x 160 lies in both. A fill that counts
    // crossings by the even-odd rule would paint the ring again there, which is the mistake this
    // arrangement brings out.
    push(border_around(window, 4, {Rect{80, 80, 100, 100}, Rect{150, 80, 100, 100}}));
    drain();
    auto pic = mac::sim::picture();
    EXPECT_EQ(pic.at(CGPointMake(160, 98)), mac::sim::kPictureDesktop) << "where both holes overlap";
    // The holes end at y 180, so the left side at y 250 must still be painted; this also shows
    // that the ring is there at all.
    EXPECT_NE(pic.at(CGPointMake(98, 250)), mac::sim::kPictureDesktop);
    push(border_around(window, 4, {Rect{0, 0, 1000, 800}}));
    drain();
    pic = mac::sim::picture();
    EXPECT_EQ(pic.at(CGPointMake(98, 250)), mac::sim::kPictureDesktop);
}

TEST_F(AppUi, BorderUpdatesResizeCentreHideAndDriveTheRainbowTimer) {
    // Only the latest of two queued updates counts; a hide after a show wins.
    wm::ui_request(border_around(Rect{100, 100, 300, 300}, 3));
    wm::ui_request(UiReq::Border{});
    drain();
    EXPECT_FALSE(app::focus_border::state().shown);

    // A 10 x 10 frame with radius 16 and width 3 gives a 38 x 38 panel,
    // centred on the frame so the ring stays around the window.
    wm::ui_request(UiReq::Border{UiReq::Placement{{}, Rect{200, 300, 10, 10}, 16.0, 3.0}});
    drain();
    const NSRect f = app::focus_border::state().panel->panel->frame();
    // Two radii and two widths are the least size: 2 x 16 + 2 x 3 = 38.
    EXPECT_EQ(f.size.width, 38);
    EXPECT_EQ(f.size.height, 38);
    // The 28 points added to the 10 are split evenly, 14 on each side. The line for y turns the
    // panel's bottom-left frame back into top-left terms with the first display's height, 900.
    EXPECT_EQ(f.origin.x, 200 - 14);
    EXPECT_EQ(900 - (f.origin.y + f.size.height), 300 - 14);

    auto& st = app::focus_border::state();
    EXPECT_FALSE(st.timer) << "not the rainbow";
    border_modes::CURRENT.store(mode_index("Rainbow"));
    // Changing the mode alone starts no timer. This call compares the mode and the shown state
    // with the timer, and makes or keeps one as needed.
    app::focus_border::sync_rainbow_timer();
    ASSERT_TRUE(st.timer);
    auto* first = st.timer.get();
    app::focus_border::sync_rainbow_timer();
    EXPECT_EQ(st.timer.get(), first) << "a running timer keeps its phase";
    // 0.04 s between redraws is 25 a second.
    EXPECT_EQ(CFRunLoopTimerGetInterval(first), 0.04);
    push(UiReq::Border{});
    drain();
    EXPECT_FALSE(st.timer) << "hidden: no redraws";

    // The mode is still the rainbow, so the show asks for a timer and gets none. The show must go
    // on without one and not use the missing timer.
    mac::sim::fail_timer_create(1);
    push(border_around(Rect{100, 100, 300, 300}, 3));
    drain();
    EXPECT_FALSE(st.timer);
}

// The overlays stand on the display of the window the user works in, as the
// engine's after-step found it.
TEST_F(AppUi, TheShortcutsAndToastsGoToTheDisplayThatHoldsTheFocus) {
    wm::Wm engine{model::Model::with_screens(app::screens())};
    wm::Cmd::WindowAppeared w;
    w.win = 7;
    w.pid = mac::sim::add_app("Notes");
    // From x 1700 to 2500 the window lies wholly on the second display, which starts at 1440.
    w.frame = {1700, 200, 800, 600};
    w.standard = true;
    w.focused = true;
    engine.handle(w);
    // The after-step publishes the frame of the focused display; without it app::surround() below
    // would have no published frame to go by.
    engine.after();

    push(UiReq::ToggleHelp{});
    push(UiReq::CycleBorders{});
    // Uses the live surroundings and not surround_, whose rectangle is fixed to the first display
    // and would hide a wrong choice.
    app::ui_drain(app::surround());
    const auto panels = visible_panels();
    ASSERT_EQ(panels.size(), 2u);
    // DELL in AppKit terms: x 1440 to 3360, y -180 to 900.
    for (const auto& p : panels) {
        SCOPED_TRACE(p.text);
        EXPECT_GE(p.frame.origin.x, 1440);
        EXPECT_LE(p.frame.origin.x + p.frame.size.width, 3360);
        // Both displays have their top at 0, but the second is 1080 high and the flip uses 900, so
        // its bottom is at 900 - 1080 = -180.
        EXPECT_GE(p.frame.origin.y, -180);
        EXPECT_LE(p.frame.origin.y + p.frame.size.height, 900);
    }
}

TEST_F(AppUi, CyclingTheModeToastsItsNameAndAsksTheEngineToRefresh) {
    // "Off" is the last of the ten modes, so the next step has to wrap round to 0.
    border_modes::CURRENT.store(mode_index("Off"));
    push(UiReq::CycleBorders{});
    drain();
    EXPECT_EQ(border_modes::CURRENT.load(), 0u);
    const auto panels = visible_panels();
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0].text, "Spark glow  (1/10)");
    EXPECT_NE(log().find("toast: Spark glow  (1/10)"), std::string::npos);
    // The test reads the channel itself, because dismissals() would drop a refresh.
    auto r = rx_->recv(clock_.now());
    auto* c = std::get_if<wm::Cmd>(&r);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->is<wm::Cmd::Refresh>());
}

// A toast's line waits with the timing records for the engine's flush: it
// keeps the time it was shown, and a line logged meanwhile stands before it.
TEST_F(AppUi, AToastLineKeepsItsTimeAndMayStandAfterALaterLine) {
    push(UiReq::CycleBorders{});
    drain();
    // The manual clock has not moved since the drain, so this stamp equals the one on the toast's
    // line.
    const std::string shown_at = wm::stamp();
    clock_.advance(500ms);
    // This line is written at once, while the toast's line waits until log() flushes. That puts
    // the later stamp first in the file.
    wm::log("a later line");
    const std::string later_at = wm::stamp();
    // Without a difference between the stamps, the order found below would say nothing about lines
    // out of time order.
    ASSERT_LT(std::stod(shown_at), std::stod(later_at));
    const std::string text = log();
    const std::size_t later = text.find(later_at + " a later line\n");
    const std::size_t toast = text.find(shown_at + " toast: Quellin default  (2/10)\n");
    ASSERT_NE(later, std::string::npos) << text;
    ASSERT_NE(toast, std::string::npos) << text;
    EXPECT_LT(later, toast) << text;
}

TEST_F(AppUi, ToastsStandOnTheirOwnDisplaysReplaceEachOtherAndExpire) {
    const Rect left{0, 0, 1440, 900}, right{1440, 0, 1920, 1080};
    push(UiReq::ToastAt{"Dwindle", left});
    push(UiReq::ToastAt{"Workspace 2", right});
    drain();
    auto panels = visible_panels();
    ASSERT_EQ(panels.size(), 2u);
    auto pic = mac::sim::picture();
    // Centred horizontally, bottom edge a fifth of the display up.
    EXPECT_NE(pic.at(CGPointMake(720, 900 - 0.2 * 900 - 10)), mac::sim::kPictureDesktop);
    // The bottom edge is at 1080 - 216 = 864, and the point looked at is 10 above it, at the
    // middle of the second display, 1440 + 960.
    EXPECT_NE(pic.at(CGPointMake(1440 + 960, 1080 - 0.2 * 1080 - 10)), mac::sim::kPictureDesktop);

    // Moves the time on, so that the second toast on the left display gets a later end than the
    // one on the right.
    clock_.set(clock_.now() + 1s);
    push(UiReq::ToastAt{"Spiral", left});
    drain();
    panels = visible_panels();
    ASSERT_EQ(panels.size(), 2u) << "the same display reuses its panel";
    std::vector<std::string> texts;
    for (auto& p : panels) texts.push_back(p.text);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Spiral"), texts.end());

    app::help::retire(clock_.now() + 649ms);
    EXPECT_EQ(visible_panels().size(), 2u);
    // The right toast was shown 1 s + 650 ms ago and is due. The left one was shown again at 1 s,
    // so it has had only 650 ms and stays.
    app::help::retire(clock_.now() + 650ms);
    ASSERT_EQ(visible_panels().size(), 1u) << "1.65 s after its own show";
    EXPECT_EQ(visible_panels()[0].text, "Spiral");

    // Five anchors while four are up: the first panel moves to the fifth.
    for (int i = 0; i < 5; ++i) push(UiReq::ToastAt{"t" + std::to_string(i), Rect{100.0 * i, 0, 100, 100}});
    drain();
    EXPECT_EQ(app::help::state().toasts.size(), 4u);
    EXPECT_EQ(app::help::state().toasts.front().help.label->stringValue(), "t4");
}

TEST_F(AppUi, StickyToastFadesInItsLastSecondAndReportsItsDismissals) {
    push(UiReq::Sticky{"Safari · Apple\nMail · Inbox\nEsc to dismiss", Rect{0, 0, 1440, 900}, true});
    drain();
    EXPECT_TRUE(app::STICKY_SHOWN.load());
    EXPECT_EQ(mac::sim::sounds_played(), 1);
    // Line breaks in the toast are logged as " / ", which keeps the entry on one line. The last
    // argument of the request chose the tone, which the log names.
    EXPECT_NE(log().find("sticky flow toast (tone): Safari · Apple / Mail · Inbox / Esc to dismiss"),
              std::string::npos);
    const NSRect f = app::help::state().sticky->panel->frame();
    // The bottom edge stands 32 hundredths of the display up: 0.32 x 900 = 288, higher than that
    // of a plain toast.
    EXPECT_DOUBLE_EQ(f.origin.y, 0.32 * 900);
    // The picture is in top-left terms, so y is flipped with the height of 900; the point is 10
    // above the toast's bottom edge.
    const CGPoint mid{f.origin.x + f.size.width / 2, 900 - f.origin.y - 10};
    const Rgb full = mac::sim::picture().at(mid);

    // The fade runs from 59 s to 60 s, so half a second before the end the opacity is 0.5.
    // retire() is given the time, and the clock itself does not move.
    app::help::retire(clock_.now() + 59500ms);
    EXPECT_DOUBLE_EQ(app::help::state().sticky->panel->alphaValue(), 0.5);
    const Rgb half = mac::sim::picture().at(mid);
    EXPECT_GT(half.b, full.b) << "the desktop shows through";
    EXPECT_NE(half, mac::sim::kPictureDesktop);

    push(UiReq::Sticky{"Mail · Inbox\nEsc to dismiss", Rect{0, 0, 1440, 900}, false});
    drain();
    EXPECT_EQ(app::help::state().sticky->panel->alphaValue(), 1.0) << "a new show undoes the fade";
    EXPECT_NE(log().find("sticky flow toast: Mail · Inbox / Esc to dismiss"), std::string::npos);

    // The clock has stood still since the first show, so this is also 60 s after the second one.
    app::help::retire(clock_.now() + 60s);
    EXPECT_FALSE(app::STICKY_SHOWN.load());
    EXPECT_TRUE(visible_panels().empty());
    EXPECT_NE(log().find("sticky flow toast hidden (faded after 60 s with no dismissal)"), std::string::npos);
    EXPECT_EQ(dismissals(), std::vector<std::string>{"faded after 60 s"});

    // Escape is reported even when the toast is already gone.
    push(UiReq::StickyDismiss{"Escape"});
    drain();
    EXPECT_EQ(dismissals(), std::vector<std::string>{"Escape"});
    push(UiReq::StickyGone{});
    drain();
    EXPECT_TRUE(dismissals().empty()) << "the engine decided that one itself";
}

TEST_F(AppUi, ClicksHideTheShortcutsPanelOutsideItAndTheStickyToastOnIt) {
    push(UiReq::ToggleHelp{});
    push(UiReq::Sticky{"Mail · Inbox\nEsc to dismiss", Rect{1440, 0, 1920, 1080}, false});
    drain();
    const NSRect hf = app::help::state().help->panel->frame();
    const NSRect sf = app::help::state().sticky->panel->frame();
    // Clicks come in top-left terms while the frames are bottom-left ones, hence the flip of both
    // panels' top edges.
    const double htop = 900 - (hf.origin.y + hf.size.height), stop = 900 - (sf.origin.y + sf.size.height);
    const auto pic = mac::sim::picture();
    EXPECT_NE(pic.at(CGPointMake(hf.origin.x + 30, htop + 30)), mac::sim::kPictureDesktop) << "the shortcuts panel";

    struct Case {
        const char* what;
        double x, y;
        bool help_stays, sticky_stays;
    };
    // The left and top edges count as part of a panel and the right edge does not. The sticky
    // toast is on the other display, so the first two clicks miss it. The third lands on it and is
    // at the same time outside the shortcuts panel, so both go.
    const Case cases[] = {
        {"help's top-left edge", hf.origin.x, htop, true, true},
        {"help's right edge", hf.origin.x + hf.size.width, htop + 5, false, true},
        {"on the sticky toast", sf.origin.x, stop, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        push(UiReq::ToggleHelp{});  // hidden by the case before, or toggled off and on below
        // HELP_SHOWN still holds the state from before the drain. A panel that is up gets two
        // toggles, off and on, and a hidden one gets a single toggle, so the panel is up for the
        // click either way. The off toggle also writes the "(alt-/)" line looked for below.
        if (app::HELP_SHOWN.load()) push(UiReq::ToggleHelp{});
        drain();
        if (!app::HELP_SHOWN.load()) {
            push(UiReq::ToggleHelp{});
            drain();
        }
        ASSERT_TRUE(app::HELP_SHOWN.load());
        push(UiReq::Click{c.x, c.y});
        drain();
        EXPECT_EQ(app::HELP_SHOWN.load(), c.help_stays);
        EXPECT_EQ(app::STICKY_SHOWN.load(), c.sticky_stays);
    }
    // Three clicks, but only the one on the sticky toast is reported to the engine.
    EXPECT_EQ(dismissals(), std::vector<std::string>{"click"});
    const std::string lines = log();
    EXPECT_NE(lines.find("shortcuts panel hidden (click elsewhere)"), std::string::npos);
    EXPECT_NE(lines.find("shortcuts panel hidden (alt-/)"), std::string::npos);
    EXPECT_NE(lines.find("sticky flow toast hidden (click)"), std::string::npos);

    // The last case left the panel hidden, so neither call has anything to hide, and the log must
    // not claim that Escape did it.
    app::help::hide("Escape");
    app::help::hide("Escape");
    EXPECT_EQ(log().find("(Escape)"), std::string::npos) << "hidden already: no line";
}

TEST_F(AppUi, OutlineGoesOnceSettledAfter120MsOrAtTheCap) {
    // Only the latest outline waits in the queue.
    wm::ui_request(UiReq::Outline{Rect{10, 20, 300, 200}, 1});
    wm::ui_request(UiReq::OutlineSettled{1});
    wm::ui_request(UiReq::Outline{Rect{100, 100, 0, 300}, 2});
    drain();
    auto& o = app::outline::slot();
    ASSERT_TRUE(o && o->shown);
    EXPECT_EQ(o->key, 2u);
    // The destination has width 0; a panel of that width would show nothing, so there is a least
    // width of 6.
    EXPECT_EQ(o->panel->frame().size.width, 6) << "a zero-wide destination still shows";
    EXPECT_NE(log().find("debug outline shown: key 2 at 100,100 0x300"), std::string::npos);
    EXPECT_EQ(log().find("key 1 at"), std::string::npos);
    const auto pic = mac::sim::picture();
    EXPECT_NE(pic.at(CGPointMake(101, 250)), mac::sim::kPictureDesktop) << "the outline is drawn";

    struct Case {
        const char* what;
        std::optional<clk::Duration> settle_at;
        clk::Duration check_at;
        bool gone;
        const char* reason;
    };
    // A settle before the 120 ms mark is only noted, and the outline goes at the first timer,
    // which already counts at 115 ms. A settle at 300 ms is past the mark, so nothing is left to
    // wait for. Without a settle the outline stays until the cap, which is taken as reached at 395
    // ms.
    const Case cases[] = {
        {"settled early, before 120 ms", 50ms, 100ms, false, ""},
        {"settled early, at the first timer", 50ms, 115ms, true, "settled"},
        {"settled late", 300ms, 300ms, true, "settled"},
        {"never settled", std::nullopt, 395ms, true, "cap"},
        {"never settled, before the cap", std::nullopt, 300ms, false, ""},
    };
    std::uint64_t key = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A key of its own for each row, so the log search cannot find the line of an earlier row.
        ++key;
        app::outline::show(Rect{0, 0, 100, 100}, key);
        const auto start = clock_.now();
        if (c.settle_at) {
            clock_.set(start + *c.settle_at);
            app::outline::settle(key);
        }
        clock_.set(start + c.check_at);
        // The timer's callback is called by hand at the chosen time, so the row does not depend on
        // a turn of the run loop.
        app::outline::due(nullptr, nullptr);
        EXPECT_EQ(!o->shown, c.gone);
        if (c.gone) {
            EXPECT_NE(log().find("(" + std::string(c.reason) + "): key " + std::to_string(key)), std::string::npos);
        }
        // Clears the rows that leave the outline up, so the next show starts from a hidden one.
        app::outline::hide("cap");
    }
    // A settle for an older key leaves the newer outline up.
    app::outline::show(Rect{0, 0, 100, 100}, 99);
    // 200 ms is past the 120 ms mark, so only the key that does not match keeps the outline up.
    clock_.set(clock_.now() + 200ms);
    app::outline::settle(98);
    EXPECT_TRUE(o->shown);
}

TEST_F(AppUi, TheDrainRunsOnlyOnTheMainThread) {
    push(UiReq::Toast{"x"});
    // The thread is joined before the queue is looked at. The call made there must leave the
    // request in place, so that the main thread's own call can still show it.
    std::thread([this] { app::ui_perform(surround_); }).join();
    EXPECT_EQ(snappy::ui_queue().q.size(), 1u);
    app::ui_perform(surround_);
    EXPECT_TRUE(snappy::ui_queue().q.empty());
    EXPECT_EQ(visible_panels().size(), 1u);
}

}  // namespace
