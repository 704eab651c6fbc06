#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "intent.hpp"
#include "wm_windows_util.hpp"

namespace {

using namespace testwm;
using model::Op;
using model::WinId;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A window of workspace 2 while one display shows workspace 1.
struct WmFocus : WmWindows {
    void SetUp() override {
        WmWindows::SetUp();
        for (WinId w : {5u, 6u}) wm.handle(appear(w));
        wm.model.set_focus(6);
        wm.model.move_to(2);
        wm.flush("test");
        wm.pending.clear();
        ASSERT_EQ(wm.model.windows.get(6)->ws, 2);
        fs::remove(file);
    }
    void TearDown() override {
        intent::TRACKER.with([](intent::Tracker& t) { t = intent::Tracker{}; });
        WmWindows::TearDown();
    }
    static void gesture(intent::Gesture g, Instant at) {
        intent::TRACKER.with([&](intent::Tracker& t) { t.record(g, at); });
    }
};

TEST_F(WmFocus, TheReportedFocusIsRememberedAndLostOnlyWhenNoneIsReported) {
    clock.advance(2s);
    wm.handle(Cmd::FocusFollowed{5});
    EXPECT_EQ(wm.os_last, 5u);
    EXPECT_EQ(wm.os_now, 5u);
    EXPECT_EQ(wm.model.focused, 5u);
    wm.handle(Cmd::FocusFollowed{std::nullopt});
    EXPECT_EQ(wm.os_last, 5u);
    EXPECT_FALSE(wm.os_now);
    EXPECT_EQ(wm.os_lost_at, clock.now());
    clock.advance(1s);
    wm.handle(Cmd::FocusFollowed{std::nullopt});
    EXPECT_EQ(wm.os_lost_at, clock.now() - 1s);  // lost once, not again
}

TEST_F(WmFocus, AHiddenWindowIsFollowedByTheGatesVerdict) {
    // The user's cmd-tab half a second ago: followed, and that gesture serves once.
    clock.advance(10s);
    const Instant tab = clock.now() - 500ms;
    gesture(intent::Gesture::CmdTab, tab);
    wm.handle(Cmd::FocusFollowed{6});
    EXPECT_EQ(wm.gesture_seen, tab);
    EXPECT_EQ(wm.model.current, 2);
    EXPECT_EQ(wm.last_follow, clock.now());
    EXPECT_THAT(wm.model.log, Contains("follow focus: window 6 -> workspace 2 (user cmd-tab within 1.0 s)"));
}

TEST_F(WmFocus, MacOSMovingTheFocusAfterOurParkIsNotFollowed) {
    clock.advance(10s);
    wm.own_park_at = clock.now() - 1400ms;
    wm.handle(Cmd::FocusFollowed{6});
    EXPECT_EQ(wm.model.current, 1);
    EXPECT_TRUE(wm.park_focus_seen);
    EXPECT_FALSE(wm.last_follow);
    EXPECT_THAT(wm.model.log, Contains("follow focus: window 6 (workspace 2): focus moved by macOS after parking; "
                                       "not followed; re-focused window 5 (top tile of workspace 1)"));
    // A stale gesture, and a park 1.5 s ago, leave an unexplained report: followed.
    gesture(intent::Gesture::CmdTab, clock.now() - 1100ms);
    clock.advance(100ms);
    wm.handle(Cmd::FocusFollowed{6});
    EXPECT_FALSE(wm.gesture_seen);
    EXPECT_EQ(wm.model.current, 2);
}

// Discovery names the focused window again after an app switch of the user's,
// before a busy application the user chose comes forward: the shown window
// named again tells nothing of where the user went, and the gesture is left
// for the report that does, however soon after our park macOS makes it.
TEST_F(WmFocus, AGestureServesTheReportThatShowsWhereTheUserWent) {
    clock.advance(10s);
    wm.handle(Cmd::FocusFollowed{5});
    const Instant park = clock.now();
    wm.parked_since[6] = park;
    wm.park_landed[6] = park;
    wm.own_park_at = park;
    wm.own_park_win = 6;
    clock.advance(400ms);
    const Instant tab = clock.now();
    gesture(intent::Gesture::CmdTab, tab);
    clock.advance(200ms);
    wm.handle(Cmd::FocusFollowed{5});
    EXPECT_FALSE(wm.gesture_seen);
    EXPECT_EQ(wm.model.current, 1);
    clock.advance(400ms);
    wm.handle(Cmd::FocusFollowed{6});
    EXPECT_EQ(wm.gesture_seen, tab);
    EXPECT_EQ(wm.model.current, 2);
    EXPECT_THAT(wm.model.log, Contains("follow focus: window 6 -> workspace 2 (user cmd-tab within 1.0 s)"));
}

// A hidden window named again is judged with the gesture: the user may have
// switched to the application in front, and no other report is to come.
TEST_F(WmFocus, AHiddenWindowNamedAgainAfterAGestureIsTheUsers) {
    clock.advance(10s);
    wm.os_last = wm.os_now = 6;
    const Instant tab = clock.now() - 300ms;
    gesture(intent::Gesture::CmdTab, tab);
    wm.handle(Cmd::FocusFollowed{6});
    EXPECT_EQ(wm.gesture_seen, tab);
    EXPECT_EQ(wm.model.current, 2);
}

// While tiling is paused the user's gesture to a hidden window waits for the
// resume, and is dropped once the focus went elsewhere: to another window or
// to none. The resume tells when the gesture was made.
TEST_F(WmFocus, AGestureWhilePausedIsFollowedAtTheResumeUnlessTheFocusMovedOn) {
    struct Case {
        std::string_view name;
        std::vector<std::optional<WinId>> then;  // reports after the gesture's
        bool follows;
    };
    const Case cases[] = {
        {"nothing since", {}, true},
        {"the same window named again", {6}, true},
        {"another window", {5}, false},
        {"no window", {std::nullopt}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wm::Wm e{testmodel::one_screen()};
        e.started = true;
        for (WinId w : {5u, 6u}) e.handle(appear(w));
        e.model.set_focus(6);
        e.model.move_to(2);
        e.handle(Cmd::FocusFollowed{5});
        e.flush("test");
        e.pending.clear();
        clock.advance(10s);
        e.handle(Cmd::TogglePause{});
        gesture(intent::Gesture::CmdTab, clock.now());
        e.handle(Cmd::FocusFollowed{6});
        ASSERT_TRUE(e.follow_at_resume);
        for (const auto& w : c.then) e.handle(Cmd::FocusFollowed{w});
        EXPECT_EQ(e.model.current, 1);
        clock.advance(4s);
        fs::remove(file);
        e.handle(Cmd::TogglePause{});
        EXPECT_EQ(e.model.current, c.follows ? 2 : 1);
        EXPECT_EQ(std::ranges::count(lines(),
                                     "follow focus: window 6 (Notes) was chosen by the user's cmd-tab while "
                                     "tiling was paused"),
                  c.follows ? 1 : 0);
        EXPECT_EQ(std::ranges::count(e.model.log, "follow focus: window 6 -> workspace 2"), c.follows ? 1 : 0);
    }
}

TEST_F(WmFocus, AnUnansweredFocusRequestExplainsOnlyTheNextReportOfItsApplication) {
    clock.advance(10s);
    wm.handle(Cmd::FocusUnanswered{6});
    clock.advance(5s);  // still the answer
    wm.handle(Cmd::FocusFollowed{6});
    EXPECT_EQ(wm.model.current, 1);
    EXPECT_FALSE(wm.last_follow);
    EXPECT_THAT(pending_ops(), Contains(Op::Focus(5)));
    EXPECT_THAT(wm.model.log, Contains("follow focus: window 6 (Notes) came forward late, answering a focus request "
                                       "that had timed out; focus given back to window 5 (Notes)"));
    // Served once: the same report again is the user's.
    clock.advance(1s);
    wm.handle(Cmd::FocusFollowed{6});
    EXPECT_EQ(wm.model.current, 2);
}

// The few seconds a late answer is recognised for count from when the
// application answers again, however long it hung: later, the application or
// the user moved the focus.
struct LateAnswer {
    const char* name;
    wm::Duration hung;                     // from the time-out to the application's answer
    std::optional<wm::Duration> answered;  // from that answer to the report; none: no answer yet
    bool late;
};
struct WmLateAnswer : WmFocus, testing::WithParamInterface<LateAnswer> {};

TEST_P(WmLateAnswer, IsRecognisedUntilAFewSecondsAfterItsApplicationAnswersAgain) {
    const LateAnswer& c = GetParam();
    clock.advance(10s);
    wm.handle(Cmd::FocusUnanswered{6});
    clock.advance(c.hung);
    if (c.answered) {
        wm.handle(Cmd::AnswersAgain{.pid = pid, .at = clock.now()});
        clock.advance(*c.answered);
    }
    wm.handle(Cmd::FocusFollowed{6});
    EXPECT_EQ(wm.model.current, c.late ? 1 : 2);
    EXPECT_EQ(std::count_if(wm.model.log.begin(), wm.model.log.end(),
                            [](const std::string& l) { return l.find("came forward late") != std::string::npos; }),
              c.late ? 1 : 0);
    EXPECT_TRUE(wm.focus_unanswered.empty());
}

INSTANTIATE_TEST_SUITE_P(, WmLateAnswer,
                         testing::Values(LateAnswer{"HungLongNoAnswerYet", 30s, std::nullopt, true},
                                         LateAnswer{"HungLongReportedFiveSecondsAfter", 30s, 5s, true},
                                         LateAnswer{"HungLongReportedLater", 30s, 5001ms, false},
                                         LateAnswer{"AnsweredAtOnceReportedLater", 0s, 5001ms, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Whatever kept the engine busy between a focus request that timed out and
// its late answer, the answer is the program's own: the user stays on
// workspace 1, with its focus given back.
struct LatePath {
    const char* name;
    void (*meanwhile)(WmFocus&);
};
struct WmLatePath : WmFocus, testing::WithParamInterface<LatePath> {};

TEST_P(WmLatePath, ALateAnswerIsNeverFollowed) {
    clock.advance(10s);
    wm.handle(Cmd::FocusUnanswered{6});
    GetParam().meanwhile(*this);
    clock.advance(1500ms);
    wm.handle(Cmd::FocusFollowed{6});
    EXPECT_EQ(wm.model.current, 1);
    EXPECT_FALSE(wm.last_follow);
    EXPECT_THAT(wm.model.log, Not(Contains(HasSubstr("follow focus: window 6 -> workspace 2"))));
    EXPECT_THAT(wm.model.log, Contains(HasSubstr("window 6 (Notes) came forward late")));
}

INSTANTIATE_TEST_SUITE_P(
    , WmLatePath,
    testing::Values(LatePath{"Nothing", [](WmFocus&) {}},
                    LatePath{"DisplaysFrozen",
                             [](WmFocus& f) { f.wm.handle(Cmd::SystemEvent{wm::SystemEventKind::ReconfigBegan}); }},
                    LatePath{"ItsApplicationsWritesQueued",
                             [](WmFocus& f) {
                                 f.wm.run({Op::Tile(5, {8, 33, 1424, 859})});
                             }},
                    // Its application carries the requests out in order: this one is still owed.
                    LatePath{"ALaterRequestOfItsApplicationUnanswered",
                             [](WmFocus& f) {
                                 f.wm.handle(f.appear(7));
                                 f.wm.handle(Cmd::FocusUnanswered{7});
                             }},
                    LatePath{
                        "ItsApplicationAnsweringAgain",
                        [](WmFocus& f) { f.wm.handle(Cmd::AnswersAgain{.pid = f.pid, .at = mac::clock::now()}); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever keeps the engine from acting when a late answer comes (a sleep,
// a lock, the displays asleep or changing, tiling paused), it is judged by the
// one rule, for a window of a hidden workspace (6) as for one shown (7): told
// once, not followed, and the focus goes back to window 5, at once or when
// tiling resumes. A focus change of the user's afterwards is followed.
struct Kept {
    const char* name;
    std::vector<Cmd> begin;
    std::vector<Cmd> end;
    friend void PrintTo(const Kept& k, std::ostream* os) { *os << k.name; }
};
struct WmLateKept : WmFocus, testing::WithParamInterface<std::tuple<Kept, bool>> {};

TEST_P(WmLateKept, ALateAnswerGivesTheFocusBackOnce) {
    const Kept& kept = std::get<0>(GetParam());
    const bool hidden = std::get<1>(GetParam());
    clock.advance(10s);
    wm.handle(appear(7));
    wm.model.set_focus(5);
    wm.pending.clear();
    const WinId late = hidden ? 6 : 7;
    wm.handle(Cmd::FocusUnanswered{late});
    for (const Cmd& c : kept.begin) wm.handle(c);
    clock.advance(1500ms);
    wm.handle(Cmd::FocusFollowed{late});
    std::vector<Op> sent = pending_ops();
    wm.pending.clear();
    for (const Cmd& c : kept.end) wm.handle(c);
    for (const Op& op : pending_ops()) sent.push_back(op);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), Op::Focus(5)), 1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), Op::Focus(late)), 0);
    EXPECT_EQ(wm.model.current, 1);
    EXPECT_EQ(wm.model.focused, 5u);
    EXPECT_EQ(
        std::count_if(wm.model.log.begin(), wm.model.log.end(),
                      [&](const std::string& l) {
                          return l.find(fmt::format("window {} ", late)) != std::string::npos &&
                                 l.find("came forward late") != std::string::npos &&
                                 l.ends_with("focus given back to window 5" + std::string(hidden ? " (Notes)" : ""));
                      }),
        1);
    clock.advance(10s);
    wm.fire_timers();
    ASSERT_FALSE(wm.frozen());
    gesture(intent::Gesture::CmdTab, clock.now() - 300ms);
    wm.handle(Cmd::FocusFollowed{late});
    EXPECT_EQ(wm.model.current, hidden ? 2 : 1);
    EXPECT_EQ(wm.model.focused, late);
}

INSTANTIATE_TEST_SUITE_P(
    , WmLateKept,
    testing::Combine(
        testing::Values(Kept{"AHang", {}, {}},
                        Kept{"TheMacAsleep",
                             {Cmd::SystemEvent{wm::SystemEventKind::WillSleep}},
                             {Cmd::SystemEvent{wm::SystemEventKind::Woke}}},
                        Kept{"TheScreenLocked",
                             {Cmd::SystemEvent{wm::SystemEventKind::Locked}},
                             {Cmd::SystemEvent{wm::SystemEventKind::Unlocked}}},
                        Kept{"TheDisplaysAsleep",
                             {Cmd::SystemEvent{wm::SystemEventKind::DisplaysSlept}},
                             {Cmd::SystemEvent{wm::SystemEventKind::DisplaysWoke}}},
                        Kept{"TheDisplaysChanging", {Cmd::SystemEvent{wm::SystemEventKind::ReconfigBegan}}, {}},
                        Kept{"TilingPaused", {Cmd::TogglePause{}}, {Cmd::TogglePause{}}}),
        testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Hidden" : "Shown");
    });

// A window sent on to workspace 2 as it arrived is followed when it reports
// itself focused, but not while tiling is paused: nothing is shown or left
// until the resume, which only gives the focus back.
TEST_F(WmFocus, ALateAnswerWhilePausedShowsNoWorkspace) {
    clock.advance(10s);
    wm.model.flowed_new.insert(6);
    wm.handle(Cmd::TogglePause{});
    wm.handle(Cmd::FocusUnanswered{6});
    clock.advance(1s);
    wm.handle(Cmd::FocusFollowed{6});
    EXPECT_EQ(wm.model.current, 1);
    wm.handle(Cmd::TogglePause{});
    EXPECT_EQ(wm.model.current, 1);
    EXPECT_THAT(pending_ops(), Contains(Op::Focus(5)));
}

// A window sent on to workspace 2 as it arrived, focused by the program since:
// the answer, timed out or only late, is the program's own and shows nothing.
TEST_F(WmFocus, ALateAnswerOfAWindowThatFlowedOnArrivalShowsNoWorkspace) {
    clock.advance(10s);
    for (const bool timed_out : {true, false}) {
        SCOPED_TRACE(timed_out ? "timed out" : "late");
        wm.model.flowed_new.insert(6);
        if (timed_out)
            wm.handle(Cmd::FocusUnanswered{6});
        else
            for (WinId w : {6u, 5u}) wm.focus_ask(w, pid, clock.now());
        clock.advance(1s);
        wm.handle(Cmd::FocusFollowed{6});
        EXPECT_EQ(wm.model.current, 1);
        EXPECT_THAT(pending_ops(), Contains(Op::Focus(5)));
        wm.pending.clear();
        wm.handle(Cmd::FocusFollowed{5});
    }
}

// Two requests of one application left unanswered are both late answers,
// in the order sent; the report of the first leaves the second owed.
TEST_F(WmFocus, EachOfTwoUnansweredRequestsOfAnApplicationIsALateAnswer) {
    clock.advance(10s);
    wm.handle(appear(7));
    wm.model.set_focus(7);
    wm.model.move_to(3);
    ASSERT_EQ(wm.model.windows.get(7)->ws, 3);
    wm.handle(Cmd::FocusUnanswered{6});
    wm.handle(Cmd::FocusUnanswered{7});
    clock.advance(1s);
    wm.handle(Cmd::FocusFollowed{6});
    EXPECT_TRUE(wm.focus_unanswered.contains(7));
    wm.handle(Cmd::FocusFollowed{7});
    EXPECT_EQ(wm.model.current, 1);
    EXPECT_FALSE(wm.last_follow);
    EXPECT_TRUE(wm.focus_unanswered.empty());
    // Answered in the other order, the newer request's report ends the older's wait too.
    wm.handle(Cmd::FocusUnanswered{6});
    wm.handle(Cmd::FocusUnanswered{7});
    wm.handle(Cmd::FocusFollowed{7});
    EXPECT_TRUE(wm.focus_unanswered.empty());
}

TEST_F(WmFocus, AReportOfAnotherWindowOfTheApplicationEndsTheWait) {
    clock.advance(10s);
    wm.handle(Cmd::FocusUnanswered{6});
    wm.handle(Cmd::FocusFollowed{5});
    clock.advance(1s);
    wm.handle(Cmd::FocusFollowed{6});
    EXPECT_EQ(wm.model.current, 2);
}

// The program focuses window 6, then moves on to window 5; macOS reports 6
// focused only afterwards.
struct EchoCase {
    const char* name;
    bool newer_reported_first;  // 5's report comes before 6's
    wm::Duration after;         // from the requests to 6's report
    bool echo;
};
struct WmFocusEcho : WmFocus, testing::WithParamInterface<EchoCase> {};

TEST_P(WmFocusEcho, ALateReportOfItsOwnFocusRequestIsNotTheUsers) {
    const EchoCase& c = GetParam();
    clock.advance(10s);
    wm.handle(Cmd::FocusFollowed{5});
    for (WinId w : {5u, 6u, 5u}) wm.focus_ask(w, pid, clock.now());  // as each request goes out
    std::vector<WinId> owed;
    for (const auto& f : wm.focus_asked)
        if (f.counts()) owed.push_back(f.win);
    EXPECT_THAT(owed, ElementsAre(6u, 5u)) << "5, focused already, is owed only once 6 is asked";
    if (c.newer_reported_first) wm.handle(Cmd::FocusFollowed{5});
    clock.advance(c.after);
    wm.handle(Cmd::FocusFollowed{6});
    EXPECT_EQ(wm.model.current, c.echo ? 1 : 2);
    EXPECT_EQ(std::count(wm.model.log.begin(), wm.model.log.end(),
                         "follow focus: window 6 (Notes) came forward late, answering a focus request sent before; "
                         "focus given back to window 5 (Notes)"),
              c.echo ? 1 : 0);
    if (!c.echo) return;
    EXPECT_THAT(pending_ops(), Contains(Op::Focus(5)));
    // Served once: the same report again is the user's.
    clock.advance(1s);
    wm.handle(Cmd::FocusFollowed{5});
    wm.handle(Cmd::FocusFollowed{6});
    EXPECT_EQ(wm.model.current, 2);
}

INSTANTIATE_TEST_SUITE_P(
    , WmFocusEcho,
    testing::Values(EchoCase{"AfterTheFocusMovedOn", false, 3s, true},
                    // The application carries out its messages in order: 6's request was done before 5's.
                    EchoCase{"AfterItsApplicationReportedTheNewerRequest", true, 3s, false},
                    EchoCase{"LongAfterTheRequest", false, 5001ms, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WmFocus, PausedOrAwayOnlyTheModelsFocusMoves) {
    clock.advance(10s);
    gesture(intent::Gesture::CmdTab, clock.now());
    wm::PAUSED = true;
    wm.handle(Cmd::FocusFollowed{6});
    wm::PAUSED = false;
    wm::AWAY_FROM_SPACE = true;
    wm.handle(Cmd::FocusFollowed{6});
    wm::AWAY_FROM_SPACE = false;
    EXPECT_EQ(wm.model.current, 1);
    EXPECT_EQ(wm.os_now, 6u);
    EXPECT_TRUE(wm.pending.empty());
    EXPECT_FALSE(wm.last_follow);
}

}  // namespace
