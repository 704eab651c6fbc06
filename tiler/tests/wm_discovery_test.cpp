// Discovery passes on a scripted desktop: the commands each pass sends, in
// order, and the lines it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "snappy.hpp"
#include "wm/after.hpp"
#include "wm/discovery.hpp"
#include "wm_util.hpp"

namespace {

namespace sim = mac::sim;
using namespace std::chrono_literals;
using testwm::Bench;
using wm::Cmd;

// Runs wm::Discovery over simulated processes and windows and compares what it puts on the command
// channel. A test sets the desktop up through sim, calls a pass, and reads the commands back as
// short labels, so one vector comparison checks both their kind and their order. What the engine
// knows reaches discovery through wm globals such as MANAGED_IDS, ENGINE_IDS and the saved tiles,
// which the fixture resets and the tests fill by hand. A Discovery remembers earlier passes and
// measures waits on the clock, so the order of edits, clock advances and passes inside a test is
// part of what it checks.
class Discovery : public Bench {
protected:
    // Optional because the receiving ends exist only between SetUp and TearDown; each test gets
    // fresh channels, so no command can leak in from the test before.
    std::optional<wm::chan::Receiver<Cmd>> rx;
    std::optional<wm::chan::Receiver<wm::Pid>> watch_rx;

    void SetUp() override {
        Bench::SetUp();
        rx.emplace(listen_for_commands());
        auto [wtx, wr] = wm::chan::channel<wm::Pid>();
        wm::install_watch(std::move(wtx));
        watch_rx.emplace(std::move(wr));
        // These globals outlive a test. Ids left over from an earlier one would make a window here
        // count as managed and change which commands a pass sends.
        set_ids({}, {});
        // The engine's start-up found no saved layout.
        wm::publish_saved_tiles({});
        // Also process-wide: a leftover Space-change time could make a pass that finds no managed
        // window on screen report that the user went to another Space.
        wm::AWAY_FROM_SPACE = false;
        std::lock_guard lk(wm::SPACE_CHANGED_AT.m);
        wm::SPACE_CHANGED_AT.at.reset();
    }
    void TearDown() override {
        rx.reset();
        watch_rx.reset();
        set_ids({}, {});
        Bench::TearDown();
    }

    // Sets what the engine is said to hold. Tests use {w}, {w} for a managed window and {}, {w}
    // for one the engine knows but does not manage, such as a floated one. Each set has its own
    // mutex, and the inner block releases the first before the second is taken, so the two are
    // never held together.
    static void set_ids(std::set<wm::WinId> managed, std::set<wm::WinId> engine) {
        {
            std::lock_guard lk(wm::MANAGED_IDS.m);
            wm::MANAGED_IDS.value = std::move(managed);
        }
        std::lock_guard lk(wm::ENGINE_IDS.m);
        wm::ENGINE_IDS.value = std::move(engine);
    }

    // Drains the channel without waiting: the deadline lies 1 ns in the past, so recv hands over
    // what is already queued, and the first result that is not a Cmd ends the loop. The commands
    // are consumed, so a second call sees only newer ones.
    std::vector<Cmd> sent() {
        std::vector<Cmd> out;
        while (true) {
            auto got = rx->recv(clock.now() - 1ns);
            auto* c = std::get_if<Cmd>(&got);
            if (!c) return out;
            out.push_back(std::move(*c));
        }
    }
    // Each command by its step label, or the window for the window commands.
    std::vector<std::string> names(const std::vector<Cmd>& cs) {
        // A command without a label here becomes "other", so an unexpected kind still breaks an
        // exact comparison.
        std::vector<std::string> out;
        for (const auto& c : cs) {
            std::string n = std::visit(
                [](const auto& v) -> std::string {
                    using T = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<T, Cmd::WindowAppeared>) return fmt::format("appeared {}", v.win);
                    if constexpr (std::is_same_v<T, Cmd::WindowGone>) return fmt::format("gone {}", v.win);
                    if constexpr (std::is_same_v<T, Cmd::FullScreen>) return fmt::format("full {}", v.win);
                    if constexpr (std::is_same_v<T, Cmd::NowTileable>) return fmt::format("tileable {}", v.win);
                    if constexpr (std::is_same_v<T, Cmd::FocusFollowed>)
                        return v.win ? fmt::format("focus {}", *v.win) : "focus none";
                    // Lists and rescans show only their size. A changed entry in a list of one
                    // therefore reads "list 1" again, and tests that care about the contents must
                    // look at the command itself.
                    if constexpr (std::is_same_v<T, Cmd::WindowList>) return fmt::format("list {}", v.windows.size());
                    if constexpr (std::is_same_v<T, Cmd::Rescan>) return fmt::format("rescan {}", v.windows.size());
                    if constexpr (std::is_same_v<T, Cmd::StartUp>) return "startup";
                    if constexpr (std::is_same_v<T, Cmd::Refresh>) return "refresh";
                    return "other";
                },
                c.v);
            out.push_back(n);
        }
        return out;
    }
    // Returns all that is queued, not only this pass's commands: after a direct d.pass() a test
    // must call sent() first, or the older commands turn up in the next result.
    std::vector<std::string> pass(wm::Discovery& d, bool woken = false) {
        d.pass(woken);
        return names(sent());
    }
    // The change runs on the description before the window is added, so the first pass already
    // sees it; sim::edit is for changes between passes.
    CGWindowID window(pid_t pid, CGRect frame, std::function<void(sim::Window&)> change = {}) {
        sim::Window w{.pid = pid, .frame = frame};
        if (change) change(w);
        return sim::add_window(w);
    }
    bool logged(std::string_view needle) {
        auto ls = lines();
        return std::any_of(ls.begin(), ls.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; });
    }
    // Reading the log does not empty it, so the count covers the whole test so far. Expecting 1
    // again after another pass therefore proves that the line was not repeated.
    long count_lines(std::string_view needle) {
        auto ls = lines();
        return std::count_if(ls.begin(), ls.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; });
    }
};

using V = std::vector<std::string>;

TEST_F(Discovery, FirstPassAnnouncesEveryFieldThenStartsUp) {
    const pid_t mail = sim::add_app("Mail", "com.example.mail");
    const pid_t notes = sim::add_app("Notes");
    const auto a = window(notes, CGRectMake(100, 100, 800, 600), [](auto& w) {
        w.title = "Notes 1";
        w.min_size = CGSize{400, 300};
    });
    const auto b = window(mail, CGRectMake(50, 60, 900, 700), [](auto& w) { w.title = "Inbox"; });
    const auto c = window(mail, CGRectMake(70, 80, 640, 480), [](auto& w) { w.resizable = false; });
    // The toolbar child is what turns into style.toolbar Yes and toolbar_h 52 below; the Notes
    // window has none and gets No and no height.
    sim::add_child(sim::win(b), "AXToolbar", {{"AXSize", sim::size(900, 52)}});
    sim::focus(mail, b);

    wm::Discovery d;
    // Empties the channel before the pass, so that the six commands counted below are the pass's
    // own.
    auto cmds = sent();
    d.pass(false);
    cmds = sent();
    // Mail's pid is the lower: its windows first, in the order it lists them.
    std::vector<CGWindowID> mail_order;
    for (auto id : {b, c}) mail_order.push_back(id);
    const auto n = names(cmds);
    ASSERT_EQ(n.size(), 6u) << testing::PrintToString(n);
    EXPECT_EQ(n[0], fmt::format("focus {}", b));
    EXPECT_EQ(n[1], "list 3");
    EXPECT_EQ(n[5], "startup");
    // Positions 2 to 4 are compared as a set, which leaves the order of Mail's two windows open;
    // only the Notes window is pinned to the last of the three.
    std::set<std::string> mid{n[2], n[3], n[4]};
    EXPECT_EQ(mid, (std::set<std::string>{fmt::format("appeared {}", a), fmt::format("appeared {}", b),
                                          fmt::format("appeared {}", c)}));
    EXPECT_EQ(n[4], fmt::format("appeared {}", a)) << "Notes has the higher pid";

    // The returned reference points into cmds, so cmds must not be reassigned while wb or wa is in
    // use. A missing window throws, because there is nothing to refer to.
    const auto& appeared = [&](CGWindowID id) -> const Cmd::WindowAppeared& {
        for (const auto& x : cmds)
            if (auto* w = std::get_if<Cmd::WindowAppeared>(&x.v); w && w->win == id) return *w;
        throw std::runtime_error("not announced");
    };
    const Cmd::WindowAppeared& wb = appeared(b);
    EXPECT_EQ(wb.pid, mail);
    EXPECT_EQ(wb.frame, (wm::Rect{50, 60, 900, 700}));
    EXPECT_EQ(wb.title, "Inbox");
    EXPECT_EQ(wb.float_reason, std::nullopt);
    // No minimum size was set on this window, and that arrives as nullopt rather than as zero; the
    // Notes window below carries its 400 by 300.
    EXPECT_EQ(wb.ax_min, std::nullopt);
    EXPECT_FALSE(wb.full_screen);
    EXPECT_FALSE(wb.fixed);
    EXPECT_TRUE(wb.standard);
    EXPECT_TRUE(wb.focused);
    EXPECT_EQ(wb.style.toolbar, radius::Toolbar::Yes);
    EXPECT_EQ(wb.style.toolbar_h, 52.0);
    EXPECT_EQ(wb.style.sdk, 15u);
    ASSERT_NE(wb.ax.get(), nullptr);
    // Asks the element for its window number, which shows that the command carries the handle of
    // this very window and not just a non-null one.
    CGWindowID back = 0;
    EXPECT_EQ(_AXUIElementGetWindow(wb.ax.get(), &back), kAXErrorSuccess);
    EXPECT_EQ(back, b);

    const Cmd::WindowAppeared& wa = appeared(a);
    EXPECT_EQ(wa.ax_min, (std::pair{400.0, 300.0}));
    EXPECT_FALSE(wa.focused);
    EXPECT_EQ(wa.style.toolbar, radius::Toolbar::No);
    EXPECT_EQ(wa.style.toolbar_h, std::nullopt);
    EXPECT_TRUE(appeared(c).fixed);

    // The bench's clock stands still during the pass, so the measured time comes out as exactly
    // 0.00.
    EXPECT_TRUE(logged("perf kind=radius_probe ms=0.00"));
    // Both applications live in bundles: watched without asking Accessibility.
    std::set<wm::Pid> watched;
    // The same drain as in sent(), on the watch channel. Collecting into a set leaves the order of
    // the requests, and any repeats, unchecked.
    while (true) {
        auto got = watch_rx->recv(clock.now() - 1ns);
        if (auto* p = std::get_if<wm::Pid>(&got))
            watched.insert(*p);
        else
            break;
    }
    EXPECT_EQ(watched, (std::set<wm::Pid>{mail, notes}));

    // Nothing changed: nothing is sent.
    EXPECT_EQ(pass(d), V{});
}

// The style discovery measures gives each window's ring its corners.
TEST_F(Discovery, TheRingTakesTheCornersOfTheWindowsStyle) {
    const pid_t mail = sim::add_app("Mail", "com.example.mail");
    // A Mach-O SDK version keeps its major number in the upper 16 bits: 0x001A0000 >> 16 is 0x1A,
    // which is 26, the sdk=26 of the log line below. Notes gets no such file and is reported with
    // sdk=15.
    sim::add_file("/Applications/Mail.app/Contents/MacOS/Mail", sim::macho({.sdk = 0x001A0000}));
    const pid_t notes = sim::add_app("Notes");
    const auto inbox = window(mail, CGRectMake(50, 60, 600, 500), [](auto& w) { w.title = "Inbox"; });
    const auto memo = window(notes, CGRectMake(700, 60, 600, 500), [](auto& w) { w.title = "Memo"; });
    sim::add_child(sim::win(inbox), "AXToolbar", {{"AXSize", sim::size(600, 52)}});
    sim::focus(mail, inbox);

    wm::Wm engine{model::Model::with_screens({testmodel::screen("A", {0, 0, 1440, 900}, "Main")})};
    engine.os_major = 26;
    engine.radius_lines = true;
    engine.ring_width = 4;
    wm::Discovery d;
    // One round trip: discovery's commands go straight into a real engine, and after() runs once
    // they have all been handled. Corners are read from the requests this leaves behind.
    auto step = [&](bool woken) {
        d.pass(woken);
        // The start-up pass would hand the layout to the writers: none run here.
        for (Cmd& c : sent())
            if (!c.is<Cmd::StartUp>()) engine.handle(c);
        engine.after();
    };
    // take_all empties the queue, so each call reports only the rings asked for since the last
    // one. Border requests without a placement have no radius and are skipped.
    auto corners = [] {
        std::vector<double> out;
        for (auto& r : snappy::take_all())
            if (auto* b = std::get_if<snappy::UiReq::Border>(&r.v); b && b->placement)
                out.push_back(b->placement->radius);
        return out;
    };
    step(false);
    step(true);  // the engine's windows come back with their frames
    // Exactly one placed ring came out of the two steps: a toolbar window built with SDK 26 on
    // system 26 gets 26 pt.
    EXPECT_EQ(corners(), std::vector<double>{26});
    const std::string line = "radius: com.example.mail style toolbar=yes sdk=26 os=26 -> 26 pt (toolbar)";
    EXPECT_TRUE(logged("debug " + line));
    EXPECT_TRUE(logged("debug radius: com.example.mail toolbar height 52 pt (recorded to calibrate compact toolbars "
                       "later; not used)"));
    // The search text is also part of the line that starts with "debug", so that one counts as
    // well: one debug line and one plain line make 2.
    EXPECT_EQ(count_lines(line), 2) << "the plain line once the ring is shown";

    sim::focus(notes, memo);
    step(true);
    // Moving the focus moves the ring. Notes has no toolbar and sdk=15, below 26, so its corners
    // are 12 pt although the system is the same.
    EXPECT_EQ(corners(), std::vector<double>{12});
    EXPECT_TRUE(logged("radius: Notes style toolbar=no sdk=15 os=26 -> 12 pt (pre-26 SDK)"));
}

TEST_F(Discovery, ListFocusAndStartUpRules) {
    // The trailing 1 limits the fault to one call, so the second pass gets a real, empty list.
    sim::fail(sim::Fault::WindowListNull, 1);
    wm::Discovery d;
    // No list: the pass ends before anything and is not the first.
    EXPECT_EQ(pass(d), V{});
    // The failed pass must not use up the first one, or StartUp would never be sent once the list
    // can be read.
    EXPECT_TRUE(d.first_pass());
    // An empty list is not sent on the first pass, but StartUp is.
    EXPECT_EQ(pass(d), V{"startup"});
    // StartUp goes out once: the next pass over the same empty desktop is silent.
    EXPECT_EQ(pass(d), V{});

    const pid_t app = sim::add_app("Pages");
    const auto w = window(app, CGRectMake(0, 30, 600, 400));
    sim::focus(app, w);
    // The order within a pass: focus, then the list, then the windows that appeared.
    EXPECT_EQ(pass(d), (V{fmt::format("focus {}", w), "list 1", fmt::format("appeared {}", w)}));
    // One field of one entry changes: the whole list again.
    sim::edit(w, [](sim::Window& x) { x.alpha = 0.5; });
    EXPECT_EQ(pass(d), V{"list 1"});
    // The application still answers, but without a focused window. That is a real change and is
    // sent once; the pass after it stays quiet.
    sim::set_no_value(sim::app(app), "AXFocusedWindow");
    EXPECT_EQ(pass(d), V{"focus none"});
    EXPECT_EQ(pass(d), V{});
}

// An application busy with the program's writes may not answer the focus
// read in time: that is no focus change, nor is the same window read again.
TEST_F(Discovery, AFocusReadNotAnsweredInTimeReportsNothing) {
    wm::Discovery d;
    EXPECT_EQ(pass(d), V{"startup"});
    const pid_t app = sim::add_app("Mail");
    const auto w = window(app, CGRectMake(0, 30, 600, 400));
    sim::focus(app, w);
    EXPECT_EQ(pass(d), (V{fmt::format("focus {}", w), "list 1", fmt::format("appeared {}", w)}));
    // Only the next read fails. The pass after it gets the same window as before the failure and
    // must stay silent too, which holds only if the failed read left the remembered focus alone.
    sim::script(sim::app(app), "AXFocusedWindow", sim::Op::Read, sim::fails(kAXErrorCannotComplete), 1);
    EXPECT_EQ(pass(d), V{});
    EXPECT_EQ(pass(d), V{});
    // An application that answers without a focused window has none.
    sim::set_no_value(sim::app(app), "AXFocusedWindow");
    EXPECT_EQ(pass(d), V{"focus none"});
}

TEST_F(Discovery, CensusLeavesOutSmallSystemAndUnreadableOwners) {
    const pid_t dock = sim::add_process({.path = "/System/Library/CoreServices/Dock.app/Contents/MacOS/Dock"});
    const pid_t cc = sim::add_process({.path = "/System/Library/CoreServices/Control Center"});
    // An application called "dock" is not taken for the system's Dock: its 50x50 dialog is
    // announced below.
    const pid_t lower = sim::add_app("dock");
    const pid_t ghost = sim::add_app("Ghost");
    window(dock, CGRectMake(0, 30, 400, 400));
    window(cc, CGRectMake(0, 30, 400, 400));
    // One point short of the limit: 49 wide is left out however tall it is, while the 50x50 window
    // below just qualifies.
    window(lower, CGRectMake(0, 30, 49, 400));
    const auto tiny = window(lower, CGRectMake(0, 30, 50, 50), [](auto& w) { w.subrole = "AXDialog"; });
    const auto g = window(ghost, CGRectMake(0, 30, 300, 300));
    window(ghost, CGRectMake(10, 30, 300, 300));
    sim::set_path_readable(ghost, false);

    wm::Discovery d;
    auto n = pass(d);
    // The list counts all six windows, those of the Dock, Control Center and Ghost included. The
    // exclusions decide what is announced, not what is listed.
    EXPECT_EQ(n, (V{"list 6", "startup"})) << "the 50x50 dialog waits out its float reason";
    // Ghost owns two windows, yet its unreadable executable is logged once, and the later pass
    // does not add another line.
    EXPECT_EQ(count_lines("its executable can't be read"), 1);
    EXPECT_TRUE(logged(fmt::format("discovery: pid {} owns window ", ghost)));
    clock.advance(1500ms);
    EXPECT_EQ(pass(d), V{fmt::format("appeared {}", tiny)});
    EXPECT_EQ(count_lines("its executable can't be read"), 1);
    (void)g;
}

TEST_F(Discovery, GoneOnlyAfterTwoMisses) {
    const pid_t app = sim::add_app("Maps");
    const auto w = window(app, CGRectMake(0, 30, 600, 400));
    wm::Discovery d;
    pass(d);
    // A first miss sends the shorter list at once but no WindowGone; that takes a second pass in a
    // row without the window.
    sim::edit(w, [](sim::Window& x) { x.in_window_server = false; });
    EXPECT_EQ(pass(d), V{"list 0"});
    sim::edit(w, [](sim::Window& x) { x.in_window_server = true; });
    EXPECT_EQ(pass(d), V{"list 1"}) << "one miss is a redraw";
    // The window's return has cleared the earlier miss, so closing it starts the count again:
    // "list 0" on the first pass, "gone" on the second.
    sim::close_window(w);
    EXPECT_EQ(pass(d), V{"list 0"});
    EXPECT_EQ(pass(d), V{fmt::format("gone {}", w)});
    EXPECT_EQ(pass(d), V{});
}

// The program's write, rounded down by an application that sizes in steps,
// left a window 42 pt high: discovery met it, so it is still a window. Only
// one it has not met must be 50 pt a side, and a closed one is still gone.
TEST_F(Discovery, AWindowItMetStaysOneHoweverSmall) {
    const pid_t app = sim::add_app("Browser");
    const auto w = window(app, CGRectMake(0, 30, 1800, 400));
    wm::Discovery d;
    EXPECT_EQ(pass(d), (V{"list 1", fmt::format("appeared {}", w), "startup"}));
    set_ids({w}, {w});  // the engine manages it
    sim::edit(w, [](sim::Window& x) { x.frame = CGRectMake(0, 30, 1760, 42); });
    // Two passes run after each resize, because a window taken for missing would only be reported
    // gone on the second.
    EXPECT_EQ(pass(d), V{"list 1"});
    EXPECT_EQ(pass(d), V{});
    sim::edit(w, [](sim::Window& x) { x.frame = CGRectMake(0, 30, 0, 0); });
    EXPECT_EQ(pass(d), V{"list 1"});
    EXPECT_EQ(pass(d), V{});
    window(app, CGRectMake(0, 100, 1760, 42));
    EXPECT_EQ(pass(d), V{"list 2"});
    // This pass is not woken; the 2 s that went by make it a full one, which sends the managed
    // frames as a rescan.
    clock.advance(2s);
    EXPECT_EQ(pass(d), V{"rescan 1"}) << "the small new window is no candidate; the managed one is";
    sim::close_window(w);
    EXPECT_EQ(pass(d), V{"list 1"});
    EXPECT_EQ(pass(d), V{fmt::format("gone {}", w)});
}

// A window the saved layout holds as tiled, by id or by title, is the
// program's own tile: announced with no size reason. Until the engine has
// read the saved layout, a window that would float waits, and so does the
// start-up, which matches only what was announced.
TEST_F(Discovery, TheSavedLayoutsSmallTilesAreNoTransients) {
    {
        // SetUp published an empty set of tiles, which means the layout was read and held none.
        // Resetting the optional puts back the earlier state, in which it has not been read yet.
        std::lock_guard lk(wm::SAVED_TILES.m);
        wm::SAVED_TILES.value.reset();
    }
    const pid_t app = sim::add_app("Notes");
    // These three are 200x200, under 300 pt on both sides, so each would float as a small
    // transient; the 600x400 window has no such reason and need not wait for the layout.
    const auto by_id = window(app, CGRectMake(0, 30, 200, 200), [](auto& w) { w.title = "Notes 7"; });
    const auto by_title = window(app, CGRectMake(210, 30, 200, 200), [](auto& w) { w.title = "Notes 8"; });
    const auto other = window(app, CGRectMake(420, 30, 200, 200), [](auto& w) { w.title = "Clock"; });
    const auto big = window(app, CGRectMake(0, 300, 600, 400), [](auto& w) { w.title = "Notes 1"; });
    wm::Discovery d;
    // No "startup" here, unlike other first passes: it is held back together with the windows that
    // still wait.
    EXPECT_EQ(pass(d), (V{"list 4", fmt::format("appeared {}", big)}));
    clock.advance(1600ms);  // past the float wait
    EXPECT_EQ(pass(d), V{});
    // The first tile matches by its window id and has no title. The second has an id no window
    // uses and matches by pid and title. The third carries the id and title of the Clock window
    // but pid app + 1, so it does not match, and that window keeps its float reason.
    wm::publish_saved_tiles({{by_id, app, "", ""}, {9999, app, "", "Notes 8"}, {other, app + 1, "", "Clock"}});
    d.pass(false);
    std::map<wm::WinId, std::optional<std::string>> reasons;
    std::vector<std::string> order;
    // The order of the three announcements among themselves is not checked, only their reasons and
    // that a single StartUp came with them.
    for (auto& c : sent()) {
        if (auto* a = std::get_if<Cmd::WindowAppeared>(&c.v)) reasons[a->win] = a->float_reason;
        if (std::holds_alternative<Cmd::StartUp>(c.v)) order.push_back("startup");
    }
    EXPECT_EQ(order, V{"startup"});
    EXPECT_EQ(reasons, (std::map<wm::WinId, std::optional<std::string>>{
                           {by_id, std::nullopt},
                           {by_title, std::nullopt},
                           {other, "small transient window 200x200 (both sides under 300 pt)"}}));
}

TEST_F(Discovery, WindowsJudgedByClassAndListEntry) {
    const pid_t app = sim::add_app("Mail");
    // Invisible like the next window, but not a standard one. For the dialog that verdict is
    // final; the standard window gets another look once it is visible.
    const auto dialog = window(app, CGRectMake(0, 30, 500, 400), [](auto& w) {
        w.subrole = "AXDialog";
        w.alpha = 0;
    });
    const auto hidden = window(app, CGRectMake(0, 30, 600, 400), [](auto& w) { w.alpha = 0; });
    const auto bare = window(app, CGRectMake(0, 30, 700, 400), [](auto& w) { w.subrole = ""; });
    // Small means under 300 pt on both sides. 250x200 is, so it waits as a floating window;
    // 250x400 has one long side and is announced at once.
    const auto small = window(app, CGRectMake(0, 30, 250, 200));
    const auto tall = window(app, CGRectMake(0, 30, 250, 400));

    wm::Discovery d;
    auto n = pass(d);
    EXPECT_EQ(std::count(n.begin(), n.end(), fmt::format("appeared {}", tall)), 1);
    EXPECT_EQ(std::count(n.begin(), n.end(), fmt::format("appeared {}", small)), 0) << "small: waits 1.5 s";
    const std::string who = fmt::format("(Mail, pid {})", app);
    EXPECT_TRUE(logged(fmt::format("discovery: window {} {} AXWindow / AXDialog 500x400: never tracked (opacity 0 "
                                   "(invisible) at creation (not a standard window, so not looked at again)): not "
                                   "tiled, floated or parked",
                                   dialog, who)));
    EXPECT_TRUE(logged(fmt::format("discovery: window {} {} AXWindow / AXStandardWindow 600x400: not tracked yet "
                                   "(opacity 0 (invisible); a standard window: looked at again when it becomes "
                                   "visible)",
                                   hidden, who)));
    EXPECT_TRUE(logged(fmt::format("discovery: window {} {} AXWindow / no subrole 700x400: never tracked (subrole "
                                   "none: not a standard window, dialog or panel): not tiled, floated or parked",
                                   bare, who)));

    // The wait is 1.5 s, the limit included: nothing at 1 s, and the small window at exactly 1 s +
    // 500 ms.
    clock.advance(1s);
    EXPECT_EQ(pass(d), V{});
    clock.advance(500ms);
    const auto later = pass(d);
    ASSERT_EQ(later, V{fmt::format("appeared {}", small)});

    // Visible now: the standard window comes in, the dialog stays out; no line repeats.
    sim::edit(hidden, [](sim::Window& x) { x.alpha = 1; });
    sim::edit(dialog, [](sim::Window& x) { x.alpha = 1; });
    // All five windows are listed, tracked or not, so two edits make one new list. Only the
    // standard window is announced.
    EXPECT_EQ(pass(d), (V{"list 5", fmt::format("appeared {}", hidden)}));
    // The two are the dialog and the window without a subrole, each logged once over all the
    // passes.
    EXPECT_EQ(count_lines("never tracked"), 2);
    EXPECT_EQ(count_lines("not tracked yet"), 1);
}

// A subrole the application did not answer in time is no answer: the window
// waits for a later pass, not ruled out for good.
TEST_F(Discovery, ASubroleNotAnsweredInTimeIsAskedAgain) {
    const pid_t app = sim::add_app("Slow");
    const auto w = window(app, CGRectMake(0, 30, 600, 400));
    wm::Discovery d;
    {
        // Its window list comes within its time; a window's attributes do not.
        mac::clock::RealClock real;
        mac::clock::Use on_real{real};
        sim::set_latency(app, 300ms, sim::Op::Read);
        d.pass(false);
        // Taken off again so that the later pass gets its answers in time.
        sim::set_latency(app, 0ms);
    }
    EXPECT_EQ(count_lines("never tracked"), 0);
    // deciding stays true while a window's verdict is open, and turns false once the later pass
    // has read the subrole and announced the window.
    EXPECT_TRUE(d.deciding({}));
    const auto later = pass(d, true);
    EXPECT_EQ(std::count(later.begin(), later.end(), fmt::format("appeared {}", w)), 1);
    EXPECT_FALSE(d.deciding({}));
}

// So too for a process outside a bundle, whose subroles are read when it is
// admitted: another window's answer there does not make the unanswered one
// a window without a subrole.
TEST_F(Discovery, ASubroleNotAnsweredAtAdmissionIsAskedAgain) {
    const pid_t cli = sim::add_process({.path = "/usr/local/bin/editor"});
    const auto slow = window(cli, CGRectMake(0, 30, 600, 400));
    const auto other = window(cli, CGRectMake(40, 60, 600, 400));
    // Fails once, and only for this window: the process is admitted on the other window's standard
    // subrole while this one's is still unknown.
    sim::script(sim::win(slow), "AXSubrole", sim::Op::Read, sim::fails(kAXErrorCannotComplete), 1);
    wm::Discovery d;
    // One undecided window holds back neither its neighbour nor the start-up.
    EXPECT_EQ(pass(d), (V{"list 2", fmt::format("appeared {}", other), "startup"}));
    EXPECT_EQ(count_lines("never tracked"), 0);
    EXPECT_TRUE(d.deciding({}));
    EXPECT_EQ(pass(d), V{fmt::format("appeared {}", slow)});
    EXPECT_FALSE(d.deciding({}));
}

// A floated window whose subrole goes unanswered at its one re-check is
// re-checked on a later full pass.
TEST_F(Discovery, ASubroleNotAnsweredAtTheFloatRecheckIsAskedAgain) {
    const pid_t app = sim::add_app("Prefs");
    const auto w = window(app, CGRectMake(0, 30, 600, 500), [](auto& x) { x.subrole = "AXFloatingWindow"; });
    wm::Discovery d;
    // Two passes 1.5 s apart, since a window with a float reason is announced only after the wait.
    // Both calls drain the channel, so the checks below see only the re-check.
    pass(d);
    clock.advance(1500ms);
    pass(d);
    // Known to the engine but not managed, as a floated window is; this is the state in which the
    // subrole is read again.
    set_ids({}, {w});
    sim::edit(w, [](sim::Window& x) { x.subrole = "AXStandardWindow"; });
    sim::script(sim::win(w), "AXSubrole", sim::Op::Read, sim::fails(kAXErrorCannotComplete), 1);
    // This full pass uses up the failing read. The window must not count as re-checked by it, or
    // the next pass would never report it as tileable.
    EXPECT_EQ(pass(d, true), V{});
    EXPECT_EQ(pass(d, true), V{fmt::format("tileable {}", w)});
}

TEST_F(Discovery, FloatReasonTravelsAndTheRecheckMakesItTileable) {
    const pid_t app = sim::add_app("Prefs");
    const auto w = window(app, CGRectMake(0, 30, 600, 500), [](auto& x) { x.subrole = "AXFloatingWindow"; });
    wm::Discovery d;
    pass(d);
    clock.advance(1500ms);
    d.pass(false);
    auto cmds = sent();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(std::get<Cmd::WindowAppeared>(cmds[0].v).float_reason, "dialog or panel (subrole AXFloatingWindow)");
    EXPECT_FALSE(std::get<Cmd::WindowAppeared>(cmds[0].v).standard);

    // The window is in the engine's set only, so the full pass looks at its subrole again. The
    // change is reported once: the second full pass sends nothing although the sets are the same.
    set_ids({}, {w});
    sim::edit(w, [](sim::Window& x) { x.subrole = "AXStandardWindow"; });
    EXPECT_EQ(pass(d, true), V{fmt::format("tileable {}", w)});
    EXPECT_EQ(pass(d, true), V{});
}

// A pass asks each window, and each application, for each attribute once:
// the subrole read at admission serves the judgement and the float rule, an
// application's role serves all its windows' float rules.
TEST_F(Discovery, APassAsksEachWindowForEachAttributeOnce) {
    const pid_t mail = sim::add_app("Mail", "com.example.mail");
    const pid_t cli = sim::add_process({.path = "/usr/local/bin/editor"});
    const auto a = window(mail, CGRectMake(0, 30, 800, 600));
    sim::add_child(sim::win(a), "AXToolbar", {{"AXSize", sim::size(800, 52)}});
    window(mail, CGRectMake(40, 60, 700, 500));
    window(cli, CGRectMake(80, 90, 600, 500));
    window(cli, CGRectMake(90, 100, 500, 400), [](auto& w) { w.subrole = "AXDialog"; });
    // Switched on before the Discovery exists, so that its whole first pass is recorded.
    sim::log_calls(true);
    wm::Discovery d;
    const auto n = pass(d);
    // The three are both Mail windows and the editor's standard one; its dialog is still waiting
    // out its float reason.
    EXPECT_EQ(std::count_if(n.begin(), n.end(), [](const std::string& c) { return c.starts_with("appeared"); }), 3);
    // Counts calls by call name, process, element and attribute, so the same attribute read on two
    // windows makes two entries. Calls on the system-wide element are not counted.
    std::map<std::tuple<std::string, pid_t, sim::NodeId, std::string>, int> asked;
    for (const sim::Call& c : sim::calls())
        if (c.target.kind != sim::Elem::Kind::SystemWide) ++asked[{c.name, c.target.pid, c.target.node, c.key}];
    sim::log_calls(false);
    // Without any recorded call the loop below would pass without checking a thing.
    ASSERT_FALSE(asked.empty());
    for (const auto& [call, times] : asked)
        EXPECT_EQ(times, 1) << std::get<0>(call) << " " << std::get<3>(call) << " of element " << std::get<1>(call) << "/"
                           << std::get<2>(call);
}

TEST_F(Discovery, UnmanagedWindowIsOfferedAgainOnce) {
    const pid_t app = sim::add_app("Maps");
    const auto w = window(app, CGRectMake(0, 30, 600, 400));
    wm::Discovery d;
    pass(d);
    // At 1 s even a full pass leaves the window alone; at 2 s it is announced again, since the
    // engine has not taken it.
    clock.advance(1s);
    EXPECT_EQ(pass(d, true), V{}) << "too young to be offered again";
    clock.advance(1s);
    EXPECT_EQ(pass(d, true), V{fmt::format("appeared {}", w)});
    EXPECT_EQ(count_lines(fmt::format("rescan: window {} (Maps) is on screen but not managed; looking it up again", w)), 1);
    // As long as nobody manages the window it is offered again after another 2 s, but the log line
    // is written only the first time.
    clock.advance(2s);
    EXPECT_EQ(pass(d, true), V{fmt::format("appeared {}", w)});
    EXPECT_EQ(count_lines("rescan: window"), 1);

    // The engine holds it now: its frame goes back in the rescan.
    set_ids({w}, {w});
    EXPECT_EQ(pass(d, true), V{"rescan 1"});
}

TEST_F(Discovery, LookupGivesUpOnceAndRetriesQuietly) {
    const pid_t app = sim::add_app("Mail");
    const auto w = window(app, CGRectMake(0, 30, 600, 400));
    // Scripted without a count, so the window list keeps failing until clear_scripts.
    sim::script(sim::app(app), "AXWindows", sim::Op::Read, sim::fails(kAXErrorCannotComplete));
    wm::Discovery d;
    pass(d);
    // Giving up needs more than 10 s: the pass at exactly 10 s logs nothing, the one 1 ms later
    // does.
    clock.advance(10s);
    pass(d);
    EXPECT_EQ(count_lines("lookup_failed"), 0) << "exactly 10 s is not over 10 s";
    clock.advance(1ms);
    pass(d);
    const std::string line = fmt::format(
        "window {} (Mail, pid {}): AX lookup gave up after 10s (lookup_failed); retrying every 5s quietly", w, app);
    EXPECT_EQ(count_lines(line), 1);
    sim::clear_scripts();
    // Retries count from the moment of giving up. After 4 s even a full pass sends nothing,
    // although the list could be read again; at 4 + 1 = 5 s the window is found, with no new line.
    clock.advance(4s);
    EXPECT_EQ(pass(d, true), V{}) << "still quiet";
    clock.advance(1s);
    EXPECT_EQ(pass(d, true), V{fmt::format("appeared {}", w)});
    EXPECT_EQ(count_lines("lookup_failed"), 1);
}

TEST_F(Discovery, HelpersAndWindowsWithoutNumbers) {
    const pid_t tool = sim::add_process({.path = "/usr/local/bin/tool"});
    // Same executable name in another directory: the two helpers share one log line, which names
    // the first one's pid.
    const pid_t tool2 = sim::add_process({.path = "/opt/tool"});
    window(tool, CGRectMake(0, 30, 400, 400), [](auto& w) { w.subrole = "AXDialog"; });
    window(tool2, CGRectMake(0, 30, 400, 400), [](auto& w) { w.subrole = "AXDialog"; });
    const pid_t cli = sim::add_process({.path = "/usr/local/bin/editor"});
    const auto e = window(cli, CGRectMake(0, 30, 500, 400));

    const pid_t app = sim::add_app("Mail");
    const auto ok = window(app, CGRectMake(0, 30, 500, 400));
    const auto small = window(app, CGRectMake(0, 30, 80, 80));
    const auto big = window(app, CGRectMake(0, 30, 120, 120));
    const auto big2 = window(app, CGRectMake(0, 30, 300, 300));
    // Only the read of the window number fails; the windows can still be seen through
    // Accessibility.
    for (auto id : {small, big, big2}) sim::script(sim::win(id), "", sim::Op::Window, sim::fails(kAXErrorFailure));

    wm::Discovery d;
    const auto n = pass(d);
    EXPECT_EQ(count_lines("helper process with no standard windows"), 1);
    EXPECT_TRUE(logged(fmt::format("ignoring tool (pid {}): helper process with no standard windows", tool)));
    EXPECT_NE(std::find(n.begin(), n.end(), fmt::format("appeared {}", e)), n.end()) << "a standard window admits it";
    EXPECT_NE(std::find(n.begin(), n.end(), fmt::format("appeared {}", ok)), n.end());
    // Two windows, 120x120 and 300x300, lack a number and are large enough to mention, yet the
    // application gets a single line.
    EXPECT_EQ(count_lines("with no CG window ID"), 1);
    EXPECT_TRUE(logged(fmt::format("discovery: Mail (pid {}) has an AX window (AXWindow / AXStandardWindow, ", app)));
    EXPECT_FALSE(logged("80x80 at")) << "under 100 pt: no line";
}

TEST_F(Discovery, FullScreenEnteredAndLeft) {
    const pid_t app = sim::add_app("Keynote");
    const auto w = window(app, CGRectMake(0, 30, 600, 400));
    wm::Discovery d;
    pass(d);
    // Not moved: full screen is not asked.
    sim::edit(w, [](sim::Window& x) { x.full_screen = true; });
    EXPECT_EQ(pass(d), V{});
    // The change of frame is what makes the pass ask about full screen, so the state set earlier
    // is reported only now.
    sim::move(w, CGRectMake(0, 0, 1440, 900));
    EXPECT_EQ(pass(d), (V{"list 1", fmt::format("full {}", w)}));
    EXPECT_TRUE(wm::full_seen(w));
    sim::edit(w, [](sim::Window& x) { x.full_screen = false; });
    sim::move(w, CGRectMake(0, 30, 600, 400));
    // On leaving, the window is announced again without a WindowGone before it, and the full_seen
    // mark is cleared.
    EXPECT_EQ(pass(d), (V{"list 1", fmt::format("appeared {}", w)}));
    EXPECT_TRUE(logged(fmt::format("window {}: left full screen; treating it as a new window", w)));
    EXPECT_FALSE(wm::full_seen(w));
}

TEST_F(Discovery, AwayFromTheManagedSpaceAndBack) {
    const pid_t app = sim::add_app("Mail");
    const auto w = window(app, CGRectMake(0, 30, 600, 400));
    wm::Discovery d;
    pass(d);
    set_ids({w}, {w});

    // Gone from the screen with no Space change: not away.
    sim::edit(w, [](sim::Window& x) { x.in_window_server = false; });
    EXPECT_EQ(pass(d), V{"list 0"});
    // It comes back before a second miss, so it is not reported gone and the next part starts with
    // the window on screen.
    sim::edit(w, [](sim::Window& x) { x.in_window_server = true; });
    pass(d);

    {
        std::lock_guard lk(wm::SPACE_CHANGED_AT.m);
        // The time of the last Space change is what separates this case from the one above: again
        // no managed window is on screen, but the change lies only 3 s back.
        wm::SPACE_CHANGED_AT.at = clock.now() - 3s;
    }
    sim::switch_space(2);
    EXPECT_EQ(pass(d), (V{"list 0", "refresh"}));
    EXPECT_TRUE(wm::AWAY_FROM_SPACE.load());
    EXPECT_TRUE(logged("macOS Space changed: none of the 1 managed window(s) is on screen; away from the managed Space"));
    // By now the window has been off the list for two passes, which would mean gone on the managed
    // Space. Away from it, the window is kept as long as it exists.
    clock.advance(2s);
    EXPECT_EQ(pass(d, true), V{}) << "it still exists: not gone";

    sim::switch_space(1);
    // The clock has not moved since the last full pass and this one is not woken, so the rescan
    // comes from the return itself.
    EXPECT_EQ(pass(d), (V{"list 1", "refresh", "rescan 1"})) << "a full pass: the managed frames go along";
    EXPECT_FALSE(wm::AWAY_FROM_SPACE.load());
    EXPECT_TRUE(logged("back on the managed Space (a managed window is on screen again): discovery resumes"));
}

TEST_F(Discovery, LayerLogAfterThreeSeconds) {
    const pid_t app = sim::add_app("Zoom");
    const auto w = window(app, CGRectMake(0, 30, 120, 120), [](auto& x) { x.layer = 3; });
    // 99 pt wide, just under the size from which the layer is worth a line, so the count below
    // stays at 1.
    window(app, CGRectMake(0, 30, 99, 300), [](auto& x) { x.layer = 3; });
    wm::Discovery d;
    pass(d);
    clock.advance(2s);
    pass(d);
    EXPECT_EQ(count_lines("window layer"), 0);
    // 2 s + 1 s reach the limit of 3 s, and the line is written; the second pass at the same time
    // does not repeat it.
    clock.advance(1s);
    pass(d);
    pass(d);
    EXPECT_EQ(count_lines("window layer"), 1);
    EXPECT_TRUE(logged(fmt::format("discovery: window {} (Zoom, pid {}) 120x120 at 0,30 is at window layer 3: not a "
                                   "normal window, not tracked",
                                   w, app)));
}

TEST_F(Discovery, RestingDesktopAndAnUnpluggedDisplay) {
    sim::rest();
    const sim::Display main = sim::displays().front();
    sim::Display side{.id = 2, .frame = CGRectMake(1440, 0, 1920, 1080), .visible = CGRectMake(1440, 25, 1920, 1055),
                      .name = "Side", .uuid = "SIDE"};
    sim::set_displays({main, side});
    const pid_t app = sim::add_app("Mail");
    const auto a = window(app, CGRectMake(100, 100, 800, 600));
    // Its x of 1600 lies on the second display, which begins at 1440, so this is the window macOS
    // has to move when that display goes.
    const auto b = window(app, CGRectMake(1600, 100, 800, 600));
    wm::Discovery d;
    d.pass(false);
    auto cmds = sent();
    std::set<wm::WinId> appeared;
    // The resting desktop has windows of its own in the list, so the total is taken from the first
    // pass. The same total after the display is gone shows that no window was lost.
    std::size_t listed = 0;
    for (const auto& c : cmds) {
        if (auto* w = std::get_if<Cmd::WindowAppeared>(&c.v)) appeared.insert(w->win);
        if (auto* l = std::get_if<Cmd::WindowList>(&c.v)) listed = l->windows.size();
    }
    EXPECT_EQ(appeared, (std::set<wm::WinId>{a, b})) << "the system's own windows are never candidates";
    EXPECT_FALSE(logged("never tracked"));
    EXPECT_FALSE(logged("can't be read"));

    // The display goes: macOS moves the window over, and the engine hears of its frame.
    set_ids({a, b}, {a, b});
    sim::set_displays({main});
    const auto moved = pass(d, true);
    EXPECT_EQ(moved, (V{fmt::format("list {}", listed), "rescan 2"}));
    EXPECT_FALSE(wm::AWAY_FROM_SPACE.load());
}

TEST_F(Discovery, ThreadPassesOnWakeAndEndsOnQuit) {
    auto [tx, wake_rx] = wm::chan::channel<wm::Wake>();
    wm::install_wake(tx);
    // A lambda that owned the receiver by move could not be copied; through the shared pointer it
    // can, and the thread body then moves the receiver out.
    auto r = std::make_shared<wm::chan::Receiver<wm::Wake>>(std::move(wake_rx));
    mac::clock::Thread t([r] { wm::discovery(std::move(*r)); });
    // Enough scripted time for the thread to start and finish its first pass over the empty
    // desktop.
    ASSERT_TRUE(clock.run_for(310ms));
    EXPECT_EQ(names(sent()), V{"startup"});
    EXPECT_TRUE(logged("thread QoS: discovery = utility"));
    const pid_t app = sim::add_app("Maps");
    const auto w = window(app, CGRectMake(0, 30, 600, 400));
    // Two wakes in a row still announce the window only once. No time is advanced before the
    // check, so it is the wake that brings the pass on, not the thread's own interval.
    wm::poke();
    wm::poke();
    ASSERT_TRUE(clock.settle());
    EXPECT_EQ(names(sent()), (V{"list 1", fmt::format("appeared {}", w)}));
    // Set before the clock runs on, so that the thread sees it at its next turn and returns; join
    // would otherwise wait forever.
    wm::QUITTING = true;
    clock.run_for(310ms);
    t.join();
}

}  // namespace
