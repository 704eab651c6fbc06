/*
 * Builds the status item on a simulated AppKit, clicks its rows or posts system notifications, and
 * checks what reaches the rest of the program. Three channels carry the results: commands for the
 * engine, wakes for discovery, and process ids to watch. The fixture installs them before each
 * test, because menu and watcher code sends through process-wide mailboxes. In the other
 * direction, app::mirror_status copies the engine's status globals into the menu, and the tests
 * call it by hand where the program would do so on a tick. Steps that end the process, or last as
 * long as it does, run in death-test children that report by exit status.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/ui.hpp"
#include "platform/foundation.hpp"
#include "platform/sim_ui.hpp"
#include "setup.hpp"
#include "wm/after.hpp"
#include "wm/perf_mode.hpp"
#include "wm_util.hpp"
#include "home_util.hpp"

namespace {

using namespace testwm;
using mac::sim::MenuRow;

// The status item on a fresh desktop, with every mailbox read by the test and
// HOME in the test's folder.
class Menu : public Bench {
protected:
    // The base comes first because the home folder is made under its dir. The mailboxes are
    // installed before a test calls status_item, so that whatever is sent while it is being built
    // can be read as well.
    void SetUp() override {
        Bench::SetUp();
        GTEST_FLAG_SET(death_test_style, "fast");
        app::UI.reset();  // no status item yet, as in a fresh process
        app::ui_reset();
        home = dir / "home";
        // Moves HOME into the test's folder, so that the login item and settings are looked up
        // there and not in the real home of whoever runs the tests.
        home_at_.emplace(home);
        settings = home / "Library/Application Support/Vorlix Rirur";
        commands_.emplace(listen_for_commands());
        // The channel comes as a sender and receiver pair: the sender goes into the global slot,
        // the receiver stays with the test.
        auto wake = wm::chan::channel<wm::Wake>();
        wm::install_wake(std::move(wake.first));
        wake_.emplace(std::move(wake.second));
        auto watch = wm::chan::channel<wm::Pid>();
        wm::install_watch(std::move(watch.first));
        watch_.emplace(std::move(watch.second));
        // Zero stands for no front application, so a test can tell that the value was set later.
        wm::FRONT_PID = 0;
        {
            std::lock_guard lk(wm::SPACE_CHANGED_AT.m);
            // Cleared so that only a space change made by the test can leave a stamp.
            wm::SPACE_CHANGED_AT.at.reset();
        }
        wm::PERF_MODE_ON = false;
        set_status("", {});
        wm::CURRENT_WORKSPACE = 1;
    }
    // The menu's objects go before the receivers they report to, and the HOME override ends before
    // the base is torn down.
    void TearDown() override {
        app::UI.reset();
        app::ui_reset();
        commands_.reset();
        wake_.reset();
        watch_.reset();
        home_at_.reset();
        Bench::TearDown();
    }

    // Plays the engine's part by writing the two values the tick mirrors. Each has its own mutex;
    // the first is released before the second is taken, so the two are never held together.
    static void set_status(std::string title, std::vector<std::string> lines) {
        {
            std::lock_guard lk(wm::STATUS_TITLE.m);
            wm::STATUS_TITLE.value = std::move(title);
        }
        std::lock_guard lk(wm::STATUS_LINES.m);
        wm::STATUS_LINES.value = std::move(lines);
    }

    // Empties a channel of any type. The deadline is the present moment, so it takes what is
    // queued without waiting and stops at the first result that is not a value.
    template <class T>
    static std::vector<T> drain(wm::chan::Receiver<T>& rx) {
        std::vector<T> out;
        for (;;) {
            auto r = rx.recv(mac::clock::now());
            if (T* v = std::get_if<T>(&r)) out.push_back(std::move(*v));
            else return out;
        }
    }
    std::vector<Cmd> sent() { return drain(*commands_); }
    // Only the number of wakes matters, as they carry nothing the tests look at. Calling it and
    // dropping the result clears the channel before a step that counts.
    std::size_t pokes() { return drain(*wake_).size(); }
    std::vector<wm::Pid> watched() { return drain(*watch_); }

    // Gives the index of the first row with that title. A missing title fails the test and returns
    // one past the end, so the caller still gets a number and the failure names the row.
    static std::size_t row_of(const std::string& title) {
        const auto rows = mac::sim::status_menu();
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].title == title) return i;
        ADD_FAILURE() << "no row " << title;
        return rows.size();
    }
    // Looks the row up afresh on each call, because extra status lines above push the fixed rows
    // down.
    static bool choose(const std::string& title) { return mac::sim::click_menu(row_of(title)); }
    // Separators appear as "--", so a whole menu can be compared as one list, order and grouping
    // included.
    static std::vector<std::string> titles() {
        std::vector<std::string> out;
        for (const auto& r : mac::sim::status_menu()) out.push_back(r.separator ? "--" : r.title);
        return out;
    }

    fs::path home;
    fs::path settings;

private:
    std::optional<HomeAt> home_at_;
    std::optional<wm::chan::Receiver<Cmd>> commands_;
    std::optional<wm::chan::Receiver<wm::Wake>> wake_;
    std::optional<wm::chan::Receiver<wm::Pid>> watch_;
};

// The menu as it stands without status lines. The pause and performance titles change with the
// state, so this list holds for a running engine with performance mode off.
const std::vector<std::string> kFixedRows = {
    "Pause tiling",  "Reset splits to 50 % (alt-shift-0)", "Keyboard shortcuts (alt-/)",
    "Performance mode: off", "--", "Open at Login", "Uninstall Vorlix…", "--",
    "Quit Vorlix Rirur (restores windows)"};

// ---- the status item and its menu

TEST_F(Menu, NineRowsWithTheirActionsTargetsAndNoKeyEquivalents) {
    app::status_item();
    // The engine has given no title yet, so the text is built from the current workspace number.
    EXPECT_EQ(mac::sim::status_title(), "V1 · 0");
    EXPECT_EQ(titles(), kFixedRows);

    struct Row {
        const char* action;
        bool enabled;
    };
    // In menu order. An empty action marks the performance line and the two separators, which are
    // disabled and must have no target either.
    const Row want[] = {{"togglePause:", true},  {"resetSplits:", true}, {"showShortcuts:", true},
                        {"", false},             {"", false},            {"toggleLogin:", true},
                        {"uninstall:", true},    {"", false},            {"quitRestoring:", true}};
    const auto rows = mac::sim::status_menu();
    // Fatal, since the loop indexes want by the row number.
    ASSERT_EQ(rows.size(), std::size(want));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].title);
        EXPECT_EQ(rows[i].action, want[i].action);
        EXPECT_EQ(rows[i].enabled, want[i].enabled);
        EXPECT_EQ(rows[i].has_target, *want[i].action != '\0');
        EXPECT_EQ(rows[i].key_equivalent, "");
        EXPECT_EQ(rows[i].state, NSControlStateValueOff);
    }
    EXPECT_FALSE(mac::sim::click_menu(3));  // the performance line is not a command

    auto ui = app::UI.borrow();
    ASSERT_TRUE(ui);
    // -1 is AppKit's variable length: the item grows and shrinks with its title.
    EXPECT_EQ(ui->status_item->length(), -1.0);
    EXPECT_EQ(ui->pause_item->title(), "Pause tiling");
    EXPECT_EQ(ui->perf_item->title(), "Performance mode: off");
    EXPECT_TRUE(ui->target && ui->watcher);
    // Empty until the first mirror_status, so that nothing counts as already shown.
    EXPECT_FALSE(ui->shown_perf.has_value());
}

TEST_F(Menu, OpenAtLoginIsCheckedWhenTheLoginItemExistsAtStart) {
    // The file has to exist before status_item runs, because the check mark is expected right
    // after the build, without a click. Its content is a bare placeholder.
    fs::create_directories(home / "Library/LaunchAgents");
    std::ofstream(setup::login_item_path(home.string())) << "<plist/>";
    app::status_item();
    EXPECT_EQ(mac::sim::status_menu()[row_of("Open at Login")].state, NSControlStateValueOn);
}

TEST_F(Menu, TheUiSlotRefusesASecondBorrow) {
    // The slot is still empty, so the borrow is false, yet it counts as held: the second one
    // throws even though there is nothing to share. Code that borrows must therefore let go before
    // calling anything that borrows too.
    auto first = app::UI.borrow();
    EXPECT_FALSE(first);
    EXPECT_THROW(app::UI.borrow(), std::logic_error);
}

// An AppKit object that comes back nil ends in the panic path.
TEST_F(Menu, ANilObjectPanics) {
    for (const char* cls : {"NSStatusItem", "NSMenu", "NSMenuItem", "VorlixRirurMenuTarget",
                            "VorlixRirurWorkspaceWatcher"}) {
        SCOPED_TRACE(cls);
        // Reached from the run loop's callback, the throw ends in terminate.
        const auto from_run_loop = [cls]() noexcept {
            mac::sim::fail_alloc(cls, 1);
            app::status_item();
        };
        // Each class fails in its own child process, so the broken allocation and the half-built
        // menu do not reach the next round.
        EXPECT_DEATH(from_run_loop(), "came back nil");
    }
}

// ---- the tick's mirror of the engine's status

TEST_F(Menu, MirrorsTheTitlePauseAndPerformanceModeOnlyOnChange) {
    app::mirror_status();  // no status item yet: nothing, and no crash
    app::status_item();

    // With an empty status title the text falls back to the workspace number, and the pause is
    // added to it.
    wm::CURRENT_WORKSPACE = 3;
    wm::PAUSED = true;
    app::mirror_status();
    EXPECT_EQ(mac::sim::status_title(), "V3 paused");
    EXPECT_EQ(titles()[0], "Resume tiling");

    // A title from the engine is shown as it is, so the workspace number 3 set above no longer
    // plays a part.
    set_status("[V1] · V4", {});
    wm::PAUSED = false;
    wm::PERF_MODE_ON = true;
    app::mirror_status();
    EXPECT_EQ(mac::sim::status_title(), "[V1] · V4");
    EXPECT_EQ(titles()[0], "Pause tiling");
    EXPECT_EQ(titles()[3], "Performance mode: on");

    // The same values again touch nothing: a title set behind the tick's back stays.
    app::UI.borrow()->status_item->setTitle("untouched");
    // The borrow in the line above was a temporary and has already ended; kept in a variable, it
    // would make a second borrow throw.
    app::mirror_status();
    EXPECT_EQ(mac::sim::status_title(), "untouched");
}

TEST_F(Menu, ExtraLinesComeAndGoAboveTheFixedRows) {
    app::status_item();
    // Two lines become three rows, since a separator sets them off from the fixed ones.
    set_status("V1 · 2", {"Main: V1 · 2 tiles (focused)", "Side: V2 · 0 tiles"});
    app::mirror_status();
    auto want = kFixedRows;
    want.insert(want.begin(), {"Main: V1 · 2 tiles (focused)", "Side: V2 · 0 tiles", "--"});
    EXPECT_EQ(titles(), want);
    // Status lines are for reading only, so a click on one is refused.
    EXPECT_FALSE(mac::sim::click_menu(0));

    // With no lines left the separator has to go as well, or the menu would open with a stray
    // rule.
    set_status("V1 · 2", {});
    app::mirror_status();
    EXPECT_EQ(titles(), kFixedRows);

    set_status("V1 · 2", {"Main: V1 · 2 tiles (focused)"});
    app::mirror_status();
    want = kFixedRows;
    want.insert(want.begin(), {"Main: V1 · 2 tiles (focused)", "--"});
    EXPECT_EQ(titles(), want);
    // One line and its separator: the separator is kept in extra_items too, so that both are
    // removed together next time.
    EXPECT_EQ(app::UI.borrow()->extra_items.size(), 2u);
}

// ---- menu actions

TEST_F(Menu, PauseAndResetSplitsGoToTheEngine) {
    app::status_item();
    ASSERT_TRUE(choose("Pause tiling"));
    ASSERT_TRUE(choose("Reset splits to 50 % (alt-shift-0)"));
    const auto cmds = sent();
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_TRUE(cmds[0].is<Cmd::TogglePause>());
    const auto* key = std::get_if<Cmd::Key>(&cmds[1].v);
    ASSERT_NE(key, nullptr);
    // The row sends the same Cmd::Key that a hotkey would, stamped with the time of the click, so
    // the engine needs no separate path for the menu.
    EXPECT_EQ(key->action.kind, hotkeys::Kind::ResetSplits);
    EXPECT_EQ(key->at, clock.now());

    // The row still accepts the click when nobody is listening; the command is lost and nothing is
    // logged.
    wm::reset_mailboxes();  // no engine: dropped without a line
    EXPECT_TRUE(choose("Pause tiling"));
    EXPECT_TRUE(lines().empty());
}

TEST_F(Menu, KeyboardShortcutsShowsThePanel) {
    app::status_item();
    ASSERT_TRUE(choose("Keyboard shortcuts (alt-/)"));
    EXPECT_TRUE(app::HELP_SHOWN.load());
    const auto panels = mac::sim::panels();
    EXPECT_TRUE(std::any_of(panels.begin(), panels.end(), [](const auto& p) { return p.visible; }));
}

TEST_F(Menu, OpenAtLoginFollowsTheFileEachTime) {
    app::status_item();
    // The login item is only written for a program that runs from inside an app bundle, so the
    // simulated path has to look like one.
    mac::sim::set_own_path("/Applications/Vorlix Rirur.app/Contents/MacOS/vorlix-rirur");
    // Safe to keep for the whole test, since no status lines are added that would shift the rows.
    const std::size_t row = row_of("Open at Login");
    ASSERT_TRUE(mac::sim::click_menu(row));
    EXPECT_TRUE(setup::login_item_on());
    EXPECT_EQ(mac::sim::status_menu()[row].state, NSControlStateValueOn);
    // The same row undoes the first click, and file and check mark must agree after each step.
    ASSERT_TRUE(mac::sim::click_menu(row));
    EXPECT_FALSE(setup::login_item_on());
    EXPECT_EQ(mac::sim::status_menu()[row].state, NSControlStateValueOff);

    // Outside a bundle nothing is written and the mark stays off.
    mac::sim::set_own_path("/usr/local/bin/vorlix-rirur");
    fs::remove(file);
    // The click is accepted, but the mark must follow the file, which was not written, and not the
    // mere fact of a click.
    ASSERT_TRUE(mac::sim::click_menu(row));
    EXPECT_EQ(mac::sim::status_menu()[row].state, NSControlStateValueOff);
    EXPECT_EQ(lines(), std::vector<std::string>{"login item: not in an app bundle; not set"});
}

TEST_F(Menu, QuitAsksTheEngineToRestoreAndQuit) {
    app::status_item();
    // Runs in the child and exits 0 only if exactly one Quit with the menu's reason was sent and
    // the quitting flag is up. The result of choose needs no check, because a missed row would
    // send no command.
    auto child = [this] {
        choose("Quit Vorlix Rirur (restores windows)");
        const auto cmds = sent();
        const auto* q = cmds.size() == 1 ? std::get_if<Cmd::Quit>(&cmds[0].v) : nullptr;
        std::_Exit(q && q->reason == "menu Quit" && wm::QUITTING.load() ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// Compared with the alert word for word, so a change to the wording in the app has to be made here
// as well.
const char* const kUninstallText =
    "Vorlix puts every window back on screen, quits, and then removes:\n"
    "• the app (moved to the Bin)\n"
    "• its login item, if you set one\n"
    "• its own entries in Privacy & Security (only Vorlix's)\n"
    "• its own files: learned window sizes, border mode and its saved layout\n"
    "\n"
    "macOS settings you changed yourself, such as “Displays have separate Spaces”, stay as they are. The log "
    "stays in /tmp/vorlix-rirur until the Mac restarts, in case Kelbo asks for it.";

TEST_F(Menu, UninstallCancelledChangesNothing) {
    app::status_item();
    mac::sim::AlertAnswer cancel;
    // The button is an index into the alert's list, Cancel at 0 and Uninstall at 1. The answer is
    // set before the click because the alert is asked and answered within it.
    cancel.button = 0;
    mac::sim::answer_alert(cancel);
    ASSERT_TRUE(choose("Uninstall Vorlix…"));
    const auto shown = mac::sim::alerts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Uninstall Vorlix Rirur?");
    EXPECT_EQ(shown[0].text, kUninstallText);
    EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"Cancel", "Uninstall"}));
    // Index 1, the Uninstall button, is the one marked destructive.
    EXPECT_EQ(shown[0].destructive, 1);
    EXPECT_FALSE(shown[0].checkbox);  // no config.json
    EXPECT_EQ(lines(), (std::vector<std::string>{"alert: Uninstall Vorlix Rirur?",
                                                 "alert answer: Cancel (checkbox not ticked)"}));
    // Empty means that no uninstall was confirmed. That differs from false, which stands for
    // confirmed with the settings file kept.
    EXPECT_EQ(setup::UNINSTALL.get(), std::nullopt);
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(wm::QUITTING.load());
}

TEST_F(Menu, UninstallThatCannotBeShownChangesNothing) {
    app::status_item();
    mac::sim::AlertAnswer broken;
    // An alert that fails to appear counts as no consent: nothing is stored and the program keeps
    // running.
    broken.cannot_show = true;
    mac::sim::answer_alert(broken);
    ASSERT_TRUE(choose("Uninstall Vorlix…"));
    EXPECT_EQ(setup::UNINSTALL.get(), std::nullopt);
    EXPECT_FALSE(wm::QUITTING.load());
}

// The confirmation stores the checkbox and quits; in a child, since both last
// for the life of the process.
TEST_F(Menu, UninstallConfirmedStoresTheCheckboxAndQuits) {
    // Whether a settings file exists, what the user does to the checkbox, and the value that must
    // be stored for it.
    struct Case {
        bool config;
        std::optional<bool> tick;
        bool stored;
    };
    // Without config.json there is no checkbox and false is stored. With it, a tick stores true,
    // and a box left alone stores false, so the file is deleted only on an explicit tick.
    for (const Case c : {Case{false, std::nullopt, false}, Case{true, true, true}, Case{true, std::nullopt, false}}) {
        SCOPED_TRACE(c.config);
        // Removes the previous round's config.json, so that the file exists only where the case
        // asks for it.
        fs::remove_all(settings);
        if (c.config) {
            fs::create_directories(settings);
            std::ofstream(settings / "config.json") << "{}";
        }
        // Dropped so that each round builds its menu from nothing.
        app::UI.reset();
        app::status_item();
        // The exit status names the failing step: 2 the number of alerts or the presence of the
        // checkbox, 3 its title or its unticked start, 4 the stored value, 5 the command or its
        // reason.
        auto child = [&] {
            mac::sim::AlertAnswer confirm;
            confirm.button = 1;
            confirm.checkbox = c.tick;
            mac::sim::answer_alert(confirm);
            choose("Uninstall Vorlix…");
            const auto shown = mac::sim::alerts();
            if (shown.size() != 1 || shown[0].checkbox != c.config) std::_Exit(2);
            if (c.config && (shown[0].checkbox_title != "Also delete my settings file (config.json)" ||
                             shown[0].checkbox_state != NSControlStateValueOff))
                std::_Exit(3);
            // Compared as an optional, so a value that was never stored does not pass for false.
            if (setup::UNINSTALL.get() != std::optional<bool>(c.stored)) std::_Exit(4);
            const auto cmds = sent();
            const auto* q = cmds.size() == 1 ? std::get_if<Cmd::Quit>(&cmds[0].v) : nullptr;
            std::_Exit(q && q->reason == "menu Uninstall" ? 0 : 5);
        };
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    }
}

// ---- workspace and lock notifications

TEST_F(Menu, SubscribesInOrderAndSeedsTheFrontmostApplication) {
    // Added and focused before the status item exists, so no notification can have announced it;
    // FRONT_PID must come from a query made at start.
    const pid_t front = mac::sim::add_app("Notes");
    mac::sim::focus(front);
    app::status_item();
    EXPECT_EQ(mac::sim::workspace_observed(),
              (std::vector<std::string>{
                  NSWorkspaceDidLaunchApplicationNotification, NSWorkspaceDidUnhideApplicationNotification,
                  NSWorkspaceDidActivateApplicationNotification, NSWorkspaceDidTerminateApplicationNotification,
                  NSWorkspaceActiveSpaceDidChangeNotification, NSWorkspaceWillSleepNotification,
                  NSWorkspaceDidWakeNotification, NSWorkspaceScreensDidSleepNotification,
                  NSWorkspaceScreensDidWakeNotification, NSWorkspaceSessionDidResignActiveNotification,
                  NSWorkspaceSessionDidBecomeActiveNotification}));
    // Screen lock and unlock are not workspace notifications, so they come through the distributed
    // center, subscribed by plain name.
    EXPECT_EQ(mac::sim::distributed_observed(),
              (std::vector<std::string>{"com.apple.screenIsLocked", "com.apple.screenIsUnlocked"}));
    EXPECT_EQ(wm::FRONT_PID.load(), front);
    EXPECT_TRUE(lines().empty());
}

TEST_F(Menu, WithoutTheDistributedCenterLockIsSeenThroughSessionEventsOnly) {
    mac::sim::remove_class("NSDistributedNotificationCenter");
    app::status_item();
    // The eleven workspace subscriptions stay as they were; only the two lock names drop out, and
    // a single warning says so.
    EXPECT_EQ(mac::sim::workspace_observed().size(), 11u);
    EXPECT_TRUE(mac::sim::distributed_observed().empty());
    EXPECT_EQ(lines(), std::vector<std::string>{"WARNING: NSDistributedNotificationCenter not found: screen lock is "
                                                "seen only through the display and session events"});
}

TEST_F(Menu, SystemEventsMapToTheirKind) {
    using SE = mac::sim::SystemEvent;
    using K = wm::SystemEventKind;
    app::status_item();
    // Lock and unlock each have two sources, the session events and the distributed names, and
    // both must map to the same kind.
    const std::pair<SE, K> cases[] = {
        {SE::WillSleep, K::WillSleep},       {SE::DidWake, K::Woke},
        {SE::ScreensDidSleep, K::DisplaysSlept}, {SE::ScreensDidWake, K::DisplaysWoke},
        {SE::SessionDidResignActive, K::Locked}, {SE::ScreenLocked, K::Locked},
        {SE::SessionDidBecomeActive, K::Unlocked}, {SE::ScreenUnlocked, K::Unlocked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.first));
        mac::sim::system_event(c.first);
        // Drained on each round, so the count of one belongs to this event alone.
        const auto cmds = sent();
        ASSERT_EQ(cmds.size(), 1u);
        const auto* e = std::get_if<Cmd::SystemEvent>(&cmds[0].v);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->kind, c.second);
        // System events go to the engine only and do not set off discovery.
        EXPECT_EQ(pokes(), 0u);
    }
    // A name outside the table, delivered to systemEvent:, sends nothing.
    auto note = NSNotification::notificationWithName(NSWorkspaceDidHideApplicationNotification, nullptr, nullptr);
    // Sent to the watcher directly, because hiding is not subscribed and would not be delivered
    // otherwise.
    objc_msgSend(app::UI.borrow()->watcher.get(), sel_registerName("systemEvent:"), static_cast<id>(note.get()));
    EXPECT_TRUE(sent().empty());
    // One letter more than a real name: the lookup has to match the whole name and not just its
    // beginning.
    EXPECT_EQ(app::WorkspaceWatcher::kind_of("com.apple.screenIsLockedX"), std::nullopt);
}

TEST_F(Menu, ApplicationsAreWatchedAndTheirEndReachesTheEngine) {
    app::status_item();
    // Added after the status item, so that this is a launch the watcher sees and not part of the
    // state at start.
    const pid_t pid = mac::sim::add_app("Mail");  // launch
    EXPECT_EQ(watched(), std::vector<wm::Pid>{pid});
    EXPECT_EQ(pokes(), 1u);

    mac::sim::focus(pid);  // activation
    EXPECT_EQ(wm::FRONT_PID.load(), pid);
    // The same process id is sent again on activation, and once more on unhide below, so whoever
    // reads this channel must accept one it already has.
    EXPECT_EQ(watched(), std::vector<wm::Pid>{pid});

    mac::sim::hide_app(pid, true);  // not subscribed
    mac::sim::hide_app(pid, false);  // unhide
    EXPECT_EQ(watched(), std::vector<wm::Pid>{pid});
    // Throws away the wakes from activation and unhide, so that the count after the quit is the
    // quit's own.
    pokes();

    // An ended application is reported to the engine by process id, and it wakes discovery as
    // well.
    mac::sim::quit(pid);
    const auto cmds = sent();
    ASSERT_EQ(cmds.size(), 1u);
    const auto* q = std::get_if<Cmd::AppQuit>(&cmds[0].v);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->pid, pid);
    EXPECT_EQ(pokes(), 1u);
}

TEST_F(Menu, NotificationsWithoutAUsableApplicationOnlyWakeDiscovery) {
    const pid_t front = mac::sim::add_app("Notes");
    mac::sim::focus(front);
    app::status_item();
    // Clears whatever building the status item may have queued, so that each case starts from
    // empty channels.
    sent();
    pokes();
    // A notification with a missing, zero or negative process id, or with an object of the wrong
    // kind in place of the application.
    struct Case {
        const char* name;
        std::optional<pid_t> pid;
        bool wrong_kind;
    };
    const Case cases[] = {
        {NSWorkspaceDidActivateApplicationNotification, std::nullopt, false},
        {NSWorkspaceDidActivateApplicationNotification, 4242, true},
        {NSWorkspaceDidActivateApplicationNotification, -1, false},
        {NSWorkspaceDidLaunchApplicationNotification, std::nullopt, false},
        {NSWorkspaceDidTerminateApplicationNotification, 0, false},
        {NSWorkspaceDidTerminateApplicationNotification, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.pid.value_or(-99)));
        mac::sim::post_workspace(c.name, c.pid, c.wrong_kind);
        // One wake in each case: discovery is told that something changed even when the
        // notification cannot say which application. No process id is passed on, and the front
        // application stays as it was, on a bad activation too.
        EXPECT_EQ(pokes(), 1u);
        EXPECT_TRUE(watched().empty());
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(wm::FRONT_PID.load(), front);
    }
}

TEST_F(Menu, ASpaceChangeIsStampedAndWakesDiscovery) {
    app::status_item();
    // Sets the clock apart from the start time, so that a stamp taken any earlier would not match.
    clock.advance(std::chrono::seconds(3));
    mac::sim::switch_space(2);
    {
        std::lock_guard lk(wm::SPACE_CHANGED_AT.m);
        // The stamp is optional and was cleared in SetUp, so it equals the present time only if
        // the space change wrote it.
        EXPECT_EQ(wm::SPACE_CHANGED_AT.at, clock.now());
    }
    EXPECT_EQ(pokes(), 1u);
    EXPECT_TRUE(sent().empty());
}

}  // namespace
