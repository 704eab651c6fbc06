// Flow texts, the sticky flow toast and the per-step toast decision.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/lost.hpp"
#include "model_util.hpp"
#include "core/sticky.hpp"

namespace {

using namespace std::chrono_literals;
using lost::Moved;
using lost::Why;
using sticky::Push;
using ToastKind = sticky::Push::Kind;

// Names keep the order of their first appearance and repeats become a count. The rest is counted
// in names, not windows: E three times after A to D adds "+1 more".
TEST(LostNames, CountsAndCutsAtFourDistinctNames) {
    struct Case {
        std::vector<std::string> in;
        std::string out;
    };
    const Case cases[] = {
        {{}, ""},
        {{"Mail"}, "Mail"},
        {{"Mail", "Notes", "Mail"}, "Mail ×2, Notes"},
        {{"A", "B", "C", "D", "E", "F"}, "A, B, C, D +2 more"},
        {{"A", "B", "C", "D", "E", "E", "E"}, "A, B, C, D +1 more"},
    };
    for (const auto& c : cases) EXPECT_EQ(lost::names(c.in), c.out);
}

// The window count is the length of the input, repeats included, while the workspaces are sorted
// and listed once. {4, 2, 3} is one unbroken run and becomes 2–4. {3, 2, 3, 9} has a gap, so its
// workspaces are listed one by one, and {5, 5} leaves one workspace and the singular.
TEST(LostUnplugSummary, RunsGapsAndRepeats) {
    EXPECT_EQ(lost::unplug_summary({4, 2, 3}), "3 windows moved to workspaces 2–4");
    EXPECT_EQ(lost::unplug_summary({2, 4}), "2 windows moved to workspaces 2, 4");
    EXPECT_EQ(lost::unplug_summary({5, 5}), "2 windows moved to workspace 5");
    EXPECT_EQ(lost::unplug_summary({3, 2, 3, 9}), "4 windows moved to workspaces 2, 3, 9");
}

// flow_text takes pointers, and these point into `rs`, which outlives the call. The returned
// string owns its text, so nothing refers to the records afterwards.
std::optional<std::string> flow(const std::vector<Moved>& rs) {
    std::vector<const Moved*> p;
    for (const auto& r : rs) p.push_back(&r);
    return lost::flow_text(p);
}

// A record holds display, name, window, reason and workspace. Without a reason it is a return, and
// the workspace is then the one the window came back from. A group needs the same reason and the
// same workspace, but its members need not be neighbours: in the third check Maps joins Mail
// across Notes. The key hint for overflow comes at the end.
TEST(LostFlowText, GroupsByWorkspaceAndReasonInOrderOfFirstAppearance) {
    EXPECT_EQ(flow({{"A", "Mail", 1, Why::Flowed, 3},
                    {"A", "Notes", 2, Why::Overflow, 1},
                    {"A", "Maps", 4, Why::Overflow, 1}}),
              "Mail → workspace 3 (doesn't fit) · Notes, Maps → overflow below (don't fit on screen) · "
              "ctrl-alt-down to show");
    // Two windows with one name are merged into a count, but the verb goes by windows, hence
    // "don't".
    EXPECT_EQ(flow({{"A", "Mail", 1, Why::Flowed, 3}, {"A", "Mail", 2, Why::Flowed, 3}}),
              "Mail ×2 → workspace 3 (don't fit)");
    // Same workspace, other reason: a group of its own; returns are not told here.
    EXPECT_EQ(flow({{"A", "Mail", 1, Why::Flowed, 3},
                    {"A", "Back", 9, std::nullopt, 2},
                    {"A", "Notes", 2, Why::Overflow, 3},
                    {"A", "Maps", 4, Why::Flowed, 3}}),
              "Mail, Maps → workspace 3 (don't fit) · Notes → overflow below (doesn't fit on screen) · "
              "ctrl-alt-down to show");
    EXPECT_EQ(flow({{"A", "Mail", 1, Why::Overflow, 2}}),
              "Mail → overflow below (doesn't fit on screen) · ctrl-alt-down to show");
}

TEST(LostFlowText, UnpluggedWindowsAreSummarisedWhenTwoOrMore) {
    // A single unplugged window is told like any other move. From two on they leave the groups and
    // become one summary, placed last even though Mail was the first record.
    EXPECT_EQ(flow({{"B", "Mail", 1, Why::Unplugged, 2}}), "Mail → workspace 2 (display unplugged)");
    EXPECT_EQ(flow({{"B", "Mail", 1, Why::Unplugged, 4},
                    {"A", "Notes", 2, Why::Flowed, 5},
                    {"B", "Maps", 3, Why::Unplugged, 2},
                    {"B", "Web", 4, Why::Unplugged, 3}}),
              "Notes → workspace 5 (doesn't fit) · 3 windows moved to workspaces 2–4");
    // No text is told apart from an empty text: both an empty list and one with nothing but
    // returns give nullopt.
    EXPECT_EQ(flow({}), std::nullopt);
    EXPECT_EQ(flow({{"A", "Back", 9, std::nullopt, 2}}), std::nullopt);
}

TEST(StickyText, OneLinePerWindowThenEsc) {
    sticky::Sticky s;
    // A line holds name, window, reason and workspace. Unlike the flow text, equal names are not
    // merged, since a line belongs to one window and must be able to go with it.
    s.lines = {{"Mail", 1, Why::Flowed, 3}, {"Mail", 2, Why::Flowed, 3}, {"Notes", 3, Why::Overflow, 1}};
    EXPECT_EQ(s.text(),
              "Mail → workspace 3 (doesn't fit)\nMail → workspace 3 (doesn't fit)\n"
              "Notes → overflow below (doesn't fit on screen) · ctrl-alt-down to show\nEsc to dismiss");
    s.lines = {{"Mail", 1, Why::Unplugged, 2}};
    EXPECT_EQ(s.text(), "Mail → workspace 2 (display unplugged)\nEsc to dismiss");
    // The three unplugged windows shrink to one summary line after the others, with 2, 3 and 4
    // read as a run.
    s.lines = {{"Mail", 1, Why::Unplugged, 2}, {"Notes", 2, Why::Flowed, 6}, {"Maps", 3, Why::Unplugged, 3},
               {"Web", 4, Why::Unplugged, 4}};
    EXPECT_EQ(s.text(), "Notes → workspace 6 (doesn't fit)\n3 windows moved to workspaces 2–4\nEsc to dismiss");
}

// Two displays, A focused; windows 1 to 5 managed.
class Toasts : public ::testing::Test {
protected:
    void SetUp() override {
        m = model::Model::with_screens({testmodel::screen("A", {0, 0, 1440, 900}, "Main"),
                                        testmodel::screen("B", {1440, 0, 1920, 1080}, "Side")});
        m.focused_screen = "A";
        for (model::WinId w = 1; w <= 5; ++w) m.windows.insert_or_assign(w, testmodel::window(1));
    }
    // Runs one step on the fixture's model and sticky state. `st` carries over from step to step,
    // so the order of calls within a test matters; fields left out of the input keep their
    // defaults.
    sticky::StepOut step(sticky::StepIn in) { return sticky::toasts(st, m, std::move(in)); }
    // Window w stands on ws, as the step that moved it left the model.
    void went(model::WinId w, model::Ws ws) { m.windows.at(w).ws = ws; }

    // These must match the frames given to with_screens in SetUp, because the expected pushes are
    // compared by rectangle.
    const layout::Rect A{0, 0, 1440, 900};
    const layout::Rect B{1440, 0, 1920, 1080};
    model::Model m;
    sticky::Sticky st;
};

TEST_F(Toasts, OnlyTheLastPlainToastIsShown) {
    // A push is kind, text, rectangle and tone. A plain toast alone names no display, so its
    // rectangle stays empty; the two earlier texts survive in the log.
    auto out = step({.toasts = {"one", "two", "three"}});
    EXPECT_EQ(out.log, (std::vector<std::string>{"debug toast: \"one\" replaced by a later toast in the same step",
                                                 "debug toast: \"two\" replaced by a later toast in the same step"}));
    EXPECT_EQ(out.pushes, (std::vector<Push>{{ToastKind::Toast, "three", {}, false}}));
}

TEST_F(Toasts, WorkspaceToastWinsOverThePlainToastOnItsDisplay) {
    // The plain toast belongs to the focused display A, which has a workspace toast of its own, so
    // it is dropped without a log entry. The pushes keep the order of the input, B before A.
    auto out = step({.toasts = {"layout: spiral"},
                     .ws_toasts = {{"B", B, "Workspace 2"}, {"A", A, "Workspace 1"}}});
    EXPECT_TRUE(out.log.empty());
    EXPECT_EQ(out.pushes, (std::vector<Push>{{ToastKind::ToastAt, "Workspace 2", B, false},
                                             {ToastKind::ToastAt, "Workspace 1", A, false}}));
}

TEST_F(Toasts, ReturnsJoinThePlainToastOnTheirDisplay) {
    // A plain toast that shares its display with returns becomes a toast with a position, its text
    // on the first line. Returns are grouped by the workspace they left, so Mail and Notes share
    // one entry. The log writes a line break as " / " and uses the screen's name, Main, in place
    // of its id.
    auto out = step({.toasts = {"layout: master"},
                     .moved = {{"A", "Mail", 1, std::nullopt, 4}, {"A", "Notes", 2, std::nullopt, 4},
                               {"B", "Maps", 3, std::nullopt, 6}}});
    EXPECT_EQ(out.pushes, (std::vector<Push>{
                              {ToastKind::ToastAt, "layout: master\nMail, Notes ← back from workspace 4", A, false},
                              {ToastKind::ToastAt, "Maps ← back from workspace 6", B, false}}));
    EXPECT_EQ(out.log, (std::vector<std::string>{
                           "debug flow toast: screen Main: layout: master / Mail, Notes ← back from workspace 4",
                           "debug flow toast: screen Side: Maps ← back from workspace 6"}));
}

TEST_F(Toasts, ReturnOnAGoneDisplayIsToldOnTheFocusedOne) {
    // C is not among the model's screens, so the toast takes the frame of A, the focused one. The
    // log falls back to the bare id and says where the toast went.
    auto out = step({.moved = {{"C", "Mail", 1, std::nullopt, 4}, {"C", "Web", 2, std::nullopt, 5}}});
    EXPECT_EQ(out.pushes, (std::vector<Push>{{ToastKind::ToastAt,
                                              "Mail ← back from workspace 4 · Web ← back from workspace 5", A,
                                              false}}));
    EXPECT_EQ(out.log[0],
              "debug flow toast: screen C (gone; on the focused display): Mail ← back from workspace 4 · Web ← back "
              "from workspace 5");
}

TEST_F(Toasts, StickyLinesLiveAcrossStepsAndGoWithTheirWindows) {
    // Two windows flow: one line each, with tone, on the display of the newest line.
    went(1, 3);
    // The model is moved along with the records because later steps compare a line's workspace
    // with where its window stands; otherwise both lines would drop at the next step.
    went(2, 3);
    auto out = step({.moved = {{"B", "Mail", 1, Why::Flowed, 3}, {"B", "Mail", 2, Why::Flowed, 3}}});
    const std::string two = "Mail → workspace 3 (doesn't fit)\nMail → workspace 3 (doesn't fit)\nEsc to dismiss";
    EXPECT_EQ(out.pushes, (std::vector<Push>{{ToastKind::Sticky, two, B, true}}));
    EXPECT_EQ(out.log.back(), "debug sticky flow toast: screen B (tone): Mail → workspace 3 (doesn't fit) / Mail → "
                              "workspace 3 (doesn't fit) / Esc to dismiss");

    // The same record again changes nothing; a new workspace is re-sent without tone.
    EXPECT_TRUE(step({.moved = {{"A", "Mail", 2, Why::Flowed, 3}}}).pushes.empty());
    // Window 2 already has a line, so the move rewrites that line in its place instead of adding a
    // third.
    went(2, 5);
    out = step({.moved = {{"A", "Mail", 2, Why::Flowed, 5}}});
    ASSERT_EQ(out.pushes.size(), 1u);
    EXPECT_EQ(out.pushes[0].text,
              "Mail → workspace 3 (doesn't fit)\nMail → workspace 5 (doesn't fit)\nEsc to dismiss");
    EXPECT_FALSE(out.pushes[0].tone);
    // The record named display A, but a changed line is not a new one, so the toast stays where it
    // was.
    EXPECT_EQ(st.screen, "B");

    // A return drops its line; the last window closing ends the toast once.
    went(1, 1);
    out = step({.moved = {{"A", "Mail", 1, std::nullopt, 3}}});
    EXPECT_EQ(out.pushes[0], (Push{ToastKind::Sticky, "Mail → workspace 5 (doesn't fit)\nEsc to dismiss", B, false}));
    m.windows.erase(2);
    // The end is told once: this step drops the last line and sends the notice, and the next one
    // has nothing left to end.
    EXPECT_EQ(step({}).pushes, (std::vector<Push>{{ToastKind::StickyGone, {}, {}, false}}));
    EXPECT_TRUE(step({}).pushes.empty());
}

// A line says where its window stands. Once the window stands elsewhere with no
// record of its own (a saved layout taken up over a start-up's flows, say), the
// line goes; the toast ends with its last line.
TEST_F(Toasts, StickyLinesGoOnceTheirWindowsStandElsewhere) {
    struct Case {
        const char* what;
        std::function<void(model::Model&)> change;
    };
    // The first three changes take window 3 away from workspace 2. The last leaves it there and
    // empties the row, so comparing workspaces would not be enough: an overflow line also needs
    // its window to be in the row.
    const Case cases[] = {
        {"closed", [](model::Model& m) { m.windows.erase(3); }},
        {"back on workspace 1", [](model::Model& m) { m.windows.at(3).ws = 1; }},
        {"on to workspace 4", [](model::Model& m) { m.windows.at(3).ws = 4; }},
        {"out of the row, a tile of its workspace", [](model::Model& m) { m.rows.at(2) = {}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Called by hand because an earlier case erased or moved window 3. SetUp does not touch
        // `st`, so that is cleared separately.
        SetUp();
        st = {};
        went(3, 2);
        // The row must hold window 3 before the next step, or its overflow line would already be
        // dropped there.
        m.rows.insert_or_assign(2, std::vector<model::WinId>{3});
        step({.moved = {{"A", "Mail", 3, Why::Overflow, 2}}});
        went(4, 5);
        step({.moved = {{"A", "Web", 4, Why::Flowed, 5}}});
        ASSERT_EQ(st.lines.size(), 2u);
        // A step without a change must push nothing; otherwise the push after `change` would prove
        // nothing about it.
        EXPECT_TRUE(step({}).pushes.empty()) << "both lines stand";
        c.change(m);
        const auto out = step({});
        // Dropping a line sends the rest again without a tone, since nothing new has happened to
        // the user's windows.
        EXPECT_EQ(
            out.pushes,
            (std::vector<Push>{{ToastKind::Sticky, "Web → workspace 5 (doesn't fit)\nEsc to dismiss", A, false}}));
        // Window 4 now leaves workspace 5 as well, which removes the last line and ends the toast.
        went(4, 1);
        EXPECT_EQ(step({}).pushes, (std::vector<Push>{{ToastKind::StickyGone, {}, {}, false}}));
    }
}

TEST_F(Toasts, UnmanagedLeaversAndAnEmptyStepAddNothing) {
    // The model manages windows 1 to 5, so a record for 42 leaves neither a line nor a toast.
    auto out = step({.moved = {{"A", "Gone", 42, Why::Flowed, 3}}});
    EXPECT_TRUE(out.pushes.empty());
    EXPECT_TRUE(st.lines.empty());
}

TEST_F(Toasts, NoToneWithinOneAndAHalfSecondsOfAltR) {
    struct Case {
        std::optional<bool> quick;
        std::optional<std::chrono::nanoseconds> age;
        bool tone;
    };
    // `quick` decides when it is given: true mutes without an age, and false sounds even at 100
    // ms. Without it the age decides, with 1499 ms muted and 1500 ms sounding. A negative age lies
    // below the limit and mutes too; with neither value the tone sounds.
    const Case cases[] = {
        {true, std::nullopt, false},  {false, 100ms, true},      {std::nullopt, 1499ms, false},
        {std::nullopt, 1500ms, true}, {std::nullopt, -5s, false}, {std::nullopt, std::nullopt, true},
    };
    for (const auto& c : cases) {
        // Without this the second case would repeat a record that already has its line and push
        // nothing.
        st = {};
        auto out = step({.moved = {{"A", "Mail", 1, Why::Flowed, 3}}, .alt_r_quick = c.quick, .alt_r_age = c.age});
        ASSERT_EQ(out.pushes.size(), 1u);
        EXPECT_EQ(out.pushes[0].tone, c.tone);
        // When the tone is held back, the reason is logged ahead of the toast itself, so the first
        // entry tells the two cases apart.
        const bool logged = out.log.front() == "debug sticky flow toast: no tone (within 1.5 s of an alt-r press)";
        EXPECT_EQ(logged, !c.tone);
    }
}

TEST_F(Toasts, StickyOnAGoneDisplayUsesTheFocusedFrame) {
    auto out = step({.moved = {{"Z", "Mail", 1, Why::Unplugged, 2}}});
    EXPECT_EQ(out.pushes, (std::vector<Push>{{ToastKind::Sticky, "Mail → workspace 2 (display unplugged)\nEsc to dismiss",
                                              A, true}}));
    // Now neither the record's display nor the focused one exists, and the toast still gets the
    // frame of A instead of an empty one.
    m.focused_screen = "nowhere";
    // Cleared so that the same record counts as new; a repeated one would push nothing, and
    // pushes[0] would then read past the end.
    st = {};
    EXPECT_EQ(step({.moved = {{"Z", "Mail", 1, Why::Unplugged, 2}}}).pushes[0].rect, A);
}

TEST_F(Toasts, FlowToastOffLogsOnceAndShowsNothing) {
    // The line is put in directly, as if shown by an earlier step, and its window is then removed,
    // so this step has a line to drop.
    st.lines = {{"Web", 5, Why::Flowed, 4}};
    m.windows.erase(5);
    // With the setting off, the flow of Mail goes to the log alone. The return of Notes appears
    // neither in the log nor among the pushes.
    auto out = step({.moved = {{"A", "Mail", 1, Why::Flowed, 3}, {"A", "Notes", 2, std::nullopt, 2}},
                     .flow_toast = false});
    EXPECT_EQ(out.log, (std::vector<std::string>{"debug flow toast off (config flow_toast): Mail → workspace 3 "
                                                 "(doesn't fit)"}));
    // Lines already shown still drop when their windows go.
    EXPECT_EQ(out.pushes, (std::vector<Push>{{ToastKind::StickyGone, {}, {}, false}}));
}

}  // namespace
