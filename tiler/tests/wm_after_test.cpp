/*
 * Checks the work that follows an engine step: the status texts, the toasts, the pointer warp, the
 * focus border and the sizes learned from observed frames. The fixtures build on a shared bench
 * with a hand-driven clock and a readable log, so tests change the model, call one method, then
 * read the log, the simulated pointer or the queued interface requests. Those requests, the
 * published status and the pause flag are process-wide, so the fixtures drain the queue around
 * each test and a test that pauses must resume. Reading the queue empties it, while the log
 * accumulates within a test, which is why request counts are per step and line counts are running
 * totals.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "snappy.hpp"
#include "wm/after.hpp"
#include "wm/files.hpp"
#include "wm_util.hpp"

namespace {

using namespace testwm;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using model::Rect;
using snappy::UiReq;
using testmodel::screen;

// The copy is made while the guard is still held, so callers compare a stable value without
// locking.
std::vector<std::string> published_lines() {
    std::lock_guard lk(wm::STATUS_LINES.m);
    return wm::STATUS_LINES.value;
}
std::string published_title() {
    std::lock_guard lk(wm::STATUS_TITLE.m);
    return wm::STATUS_TITLE.value;
}

// ---- the status item ----

TEST(StatusTexts, OneAndSeveralDisplays) {
    // Filling adds to what the workspace already holds: 7, then 8, takes the count from 0 to 1 to
    // 2, crossing the singular "tile" on the way.
    model::Model one = testmodel::one_screen();
    EXPECT_EQ(wm::status_title(one), "V1 \u00b7 0");
    EXPECT_THAT(wm::status_lines(one), ElementsAre("Main: V1 \u00b7 0 tiles (focused)"));
    testmodel::fill(one, 1, {7});
    EXPECT_EQ(wm::status_title(one), "V1 \u00b7 1");
    EXPECT_THAT(wm::status_lines(one), ElementsAre("Main: V1 \u00b7 1 tile (focused)"));
    testmodel::fill(one, 1, {8});
    EXPECT_THAT(wm::status_lines(one), ElementsAre("Main: V1 \u00b7 2 tiles (focused)"));

    model::Model two = model::Model::with_screens(
        {screen("L", {0, 0, 1000, 800}, "Left"), screen("R", {1000, 0, 1000, 800}, "Right")});
    const auto rows = two.per_screen();
    // The rows are indexed next, so a wrong count has to stop the test here.
    ASSERT_EQ(rows.size(), 2u);
    // The workspace numbers come from the model, so the expected texts do not depend on how
    // displays are assigned theirs.
    const model::Ws a = rows[0].ws, b = rows[1].ws;
    two.focused_screen = "L";
    // With several displays the title drops the tile count and brackets the focused one; moving
    // the focus moves the brackets, not the order.
    EXPECT_EQ(wm::status_title(two), fmt::format("[V{}] \u00b7 V{}", a, b));
    two.focused_screen = "R";
    EXPECT_EQ(wm::status_title(two), fmt::format("V{} \u00b7 [V{}]", a, b));
    EXPECT_THAT(wm::status_lines(two),
                ElementsAre(fmt::format("Left: V{} \u00b7 0 tiles", a), fmt::format("Right: V{} \u00b7 0 tiles (focused)", b)));
}

struct After : Bench {
    wm::Wm wm{testmodel::one_screen()};

    void SetUp() override {
        Bench::SetUp();
        wm::AWAY_FROM_SPACE = false;
        // Requests left by an earlier test would otherwise be counted by the first read of the
        // queue.
        snappy::take_all();
    }
    void TearDown() override {
        snappy::take_all();
        Bench::TearDown();
    }
};

TEST_F(After, PublishesTheStatusAndTheIdSetsAndToastsEveryDisplayOnceStarted) {
    testmodel::fill(wm.model, 1, {3});
    wm.never.insert(9);
    wm.after();
    EXPECT_EQ(published_title(), "V1 \u00b7 1");
    EXPECT_THAT(published_lines(), ElementsAre("Main: V1 \u00b7 1 tile (focused)"));
    // Window 9 is only in the never set: it counts among the engine's ids but not among the
    // managed ones.
    EXPECT_EQ(wm::ENGINE_IDS.value, (std::set<model::WinId>{3, 9}));
    EXPECT_EQ(wm::MANAGED_IDS.value, (std::set<model::WinId>{3}));
    EXPECT_EQ(wm.state_write_at, std::nullopt);  // nothing is saved before the start-up

    wm.started = true;
    wm.label = "alt-1";
    wm.after();
    EXPECT_THAT(lines(), testing::Contains("debug workspace toast: screen Main shows workspace 1 (alt-1)"));
    ASSERT_TRUE(wm.state_write_at);
    // Kept by value so that a later pass can be shown not to push the deadline back, though the
    // clock has moved 100 ms by then.
    const auto armed = *wm.state_write_at;
    {
        // The block ends the lock before the next pass runs.
        std::lock_guard lk(wm::STATE_SNAPSHOT.m);
        ASSERT_TRUE(wm::STATE_SNAPSHOT.value);
        EXPECT_EQ(wm::STATE_SNAPSHOT.value->windows.size(), 1u);
    }
    // Asking for the workspace already shown toasts it again; the write deadline stays.
    clock.advance(std::chrono::milliseconds(100));
    wm.shown_elsewhere = {true, 1};
    wm.label = "alt-1";
    wm.after();
    EXPECT_THAT(lines(), testing::Contains("debug workspace toast: screen Main shows workspace 1 (alt-1, already shown)"));
    EXPECT_EQ(wm.state_write_at, armed);
}

TEST_F(After, PointerFollowWarpsOnlyWhenOutsideAndLogsAFailedWarp) {
    wm.after();  // the border's first line
    // Emptying the log here lets the checks below see only what the pointer causes.
    fs::remove(file);
    wm.model.follow_screen = "A";
    mac::sim::set_pointer({500, 400});
    wm.after();
    EXPECT_THAT(lines(), IsEmpty());

    // The right edge belongs to the next display.
    wm.model.follow_screen = "A";
    // The display spans x from 0 up to but not including 1000, so 1000 is outside and the pointer
    // goes to the middle, 500,400.
    mac::sim::set_pointer({1000, 400});
    wm.after();
    EXPECT_EQ(mac::sim::pointer().x, 500);
    EXPECT_EQ(mac::sim::pointer().y, 400);

    wm.model.follow_screen = "A";
    mac::sim::set_pointer({1500, 400});
    // One warp is set to fail. The pointer stays at 1500 and the request is still cleared, so a
    // failure is logged once and not retried.
    mac::sim::fail(mac::sim::Fault::WarpFails, 1);
    wm.after();
    EXPECT_THAT(lines(), ElementsAre("mouse follow: could not move the pointer to Main"));
    EXPECT_EQ(wm.model.follow_screen, std::nullopt);

    // A request made while paused is dropped, not postponed: the pass after resuming would
    // otherwise move the pointer from 1500 to 500.
    wm::PAUSED = true;
    wm.model.follow_screen = "A";
    wm.after();
    wm::PAUSED = false;
    wm.after();
    EXPECT_EQ(mac::sim::pointer().x, 1500);
}

// ---- the focus border ----

std::vector<UiReq::Border> borders() {
    // Taking the queue discards the other kinds of request too, so each call yields just the
    // border requests sent since the last one.
    std::vector<UiReq::Border> out;
    for (auto& r : snappy::take_all())
        if (auto* b = std::get_if<UiReq::Border>(&r.v)) out.push_back(*b);
    return out;
}

// The defaults describe an ordinary opaque window of another process on the normal layer; a case
// overrides just the property it is about.
wm::CgWin after_entry(model::WinId id, Rect r, std::int32_t pid = 50, std::int64_t layer = 0, double opacity = 1) {
    wm::CgWin e;
    e.id = id;
    e.pid = pid;
    e.x = r.x;
    e.y = r.y;
    e.w = r.w;
    e.h = r.h;
    e.layer = layer;
    e.opacity = opacity;
    return e;
}

struct Border : After {
    const Rect frame{100, 100, 400, 300};
    void SetUp() override {
        After::SetUp();
        testmodel::fill(wm.model, 1, {1});
        wm.model.focused = 1;
        wm.ring_width = 4;
        wm.radius_settings.all = 10;
        // The true flag marks the frame as not our own write read back, so the border takes it
        // from here even with no placement on record.
        wm.seen[1] = {frame, true};
        // The list runs front to back; a test puts covering windows before window 1.
        wm.window_list = {after_entry(1, frame)};
    }
};

TEST_F(Border, ShowsTheRingOnceAndAgainOnlyForAHalfPointMove) {
    wm.focus_border();
    auto sent = borders();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(sent[0].placement);
    // The ring lies outside the window by its width on each side: 100 - 4 = 96, 400 + 8 = 408 and
    // 300 + 8 = 308.
    EXPECT_EQ(sent[0].placement->frame, (Rect{96, 96, 408, 308}));
    EXPECT_EQ(sent[0].placement->radius, 10);
    EXPECT_EQ(sent[0].placement->width, 4);
    EXPECT_THAT(sent[0].placement->holes, IsEmpty());
    EXPECT_THAT(lines(), ElementsAre("debug radius: (bundle id unknown) style toolbar=unknown sdk=unknown os=unknown "
                                     "-> 10 pt (border_radius)",
                                     "debug focus border: window 1 from seen at 100,100 400x300, no frame change on "
                                     "record"));

    wm.focus_border();
    wm.seen[1].frame.x += 0.3;
    wm.focus_border();
    EXPECT_THAT(borders(), IsEmpty());
    // The move is measured from the frame last sent, not the one last looked at: 100.5 is only 0.2
    // past the previous 100.3 but a full 0.5 past 100, and exactly half a point is enough.
    wm.seen[1].frame.x = 100.5;
    wm.focus_border();
    EXPECT_EQ(borders().size(), 1u);
    // The two lines of the first show plus one for the move; the unchanged calls logged nothing.
    EXPECT_EQ(lines().size(), 3u);
}

TEST_F(Border, WindowsInFrontCoverOrClipTheRing) {
    const Rect over{50, 50, 600, 500};
    struct Case {
        const char* what;
        wm::CgWin front;
        bool hidden;
    };
    // The same rectangle, larger than the ring on all sides, is used throughout, so only the
    // owner, layer or opacity decides whether it covers.
    const Case cases[] = {
        {"a normal window covering it", after_entry(2, over), true},
        {"our own panel", after_entry(2, over, ::getpid()), false},
        {"a window of another layer", after_entry(2, over, 50, 25), false},
        {"a transparent window", after_entry(2, over, 50, 0, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wm.own_pid = ::getpid();
        wm.window_list = {c.front, after_entry(1, frame)};
        // Several cases give an identical ring, which would not be sent again without forgetting
        // the last one.
        wm.last_border.reset();
        wm.focus_border();
        const auto sent = borders();
        ASSERT_EQ(sent.size(), 1u);
        // A request without a placement is the one that hides the ring.
        EXPECT_EQ(!sent[0].placement, c.hidden);
    }
    EXPECT_THAT(lines(), testing::Contains("debug focus border hidden: fully covered by another window (B-006)"));

    // Partly covered: the covered parts are holes, front to back.
    wm.window_list = {after_entry(3, {0, 0, 200, 150}), after_entry(2, {450, 380, 300, 300}), after_entry(1, frame)};
    // The last border is not reset here: the ring is where the last case left it, and the new
    // holes alone make it be sent again.
    wm.focus_border();
    const auto sent = borders();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(sent[0].placement);
    // Holes are cut to the ring's outer box, 96 to 504 across and 96 to 404 down. Window 3 reaches
    // 200,150, leaving 104x54; window 2 starts at 450,380, leaving 54x24.
    EXPECT_THAT(sent[0].placement->holes, ElementsAre(Rect{96, 96, 104, 54}, Rect{450, 380, 54, 24}));
}

TEST_F(Border, HidesForEachReasonLoggingEachOnceAndTheShownTimeOnlyAfterAShow) {
    // Never shown: hiding says nothing of a shown time.
    wm::PAUSED = true;
    wm.focus_border();
    wm.focus_border();
    // The first hide is sent even though nothing was shown; the repeat is neither sent nor logged.
    EXPECT_EQ(borders().size(), 1u);
    EXPECT_THAT(lines(), ElementsAre("debug focus border hidden: Vorlix paused"));

    wm::PAUSED = false;
    wm.focus_border();
    ASSERT_EQ(borders().size(), 1u);
    clock.advance(std::chrono::milliseconds(250));
    wm.model.focused.reset();
    wm.focus_border();
    // Another reason is logged though nothing is sent.
    wm.ring_width = 0;
    // No window is focused at this point either, yet the ring width is the reason given, so it is
    // tested before the focus. The shown time was used up by the previous hide.
    wm.focus_border();
    EXPECT_EQ(borders().size(), 1u);
    // Index 0 is the pause and 1 and 2 come from the show, so the two later hides are at 3 and 4.
    const auto l = lines();
    ASSERT_EQ(l.size(), 5u);
    EXPECT_EQ(l[3], "debug focus border hidden: no managed window focused (shown 250 ms)");
    EXPECT_EQ(l[4], "debug focus border hidden: gaps_in is 0: no room for a ring (I-28)");
}

TEST(BorderPick, FrameSources) {
    const Rect live{1, 1, 50, 50}, placed{2, 2, 60, 60}, seen{3, 3, 70, 70};
    struct Case {
        const char* what;
        border::Inputs in;
        border::Pick want;
    };
    // The order of trust is a pending report, then a frame someone else made, then the placement.
    // A seen frame that merely echoes our write does not displace the placement, and a write in
    // flight supplies no frame by itself.
    const Case cases[] = {
        {"nothing known", {}, border::Hide::NoFrame},
        {"only a write in flight", {.writing = true}, border::Hide::NoFrame},
        {"placed alone", {.placed = placed}, border::Show{placed, border::Source::Placed}},
        {"our own write read back", {.placed = placed, .seen = border::Seen{seen, false}},
         border::Show{placed, border::Source::Placed}},
        {"moved by someone else", {.placed = placed, .seen = border::Seen{seen, true}},
         border::Show{seen, border::Source::Seen}},
        {"a pending report wins", {.placed = placed, .live = border::Live{live, false}, .seen = border::Seen{seen, true}},
         border::Show{live, border::Source::Live}},
        {"half a point wide", {.seen = border::Seen{{0, 0, 0.5, 300}, true}}, border::Hide::NoFrame},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const border::Pick got = border::pick(c.in);
        // The alternatives must match before either is unpacked, since getting the wrong one
        // throws.
        ASSERT_EQ(got.index(), c.want.index());
        if (const auto* s = std::get_if<border::Show>(&got)) {
            EXPECT_EQ(s->rect, std::get<border::Show>(c.want).rect);
            EXPECT_EQ(s->source, std::get<border::Show>(c.want).source);
        } else {
            EXPECT_EQ(std::get<border::Hide>(got), std::get<border::Hide>(c.want));
        }
    }
}

// ---- learned sizes from observed frames ----

struct Learn : Bench {
    wm::Wm wm{model::Model::with_screens(
        {screen("A", {0, 0, 1000, 800}, "Main"), screen("B", {1000, 0, 1200, 900}, "Side")})};
    // Minima are stored per application under the display's name and size, so this key must match
    // screen A exactly.
    const std::string key = "Main 1000x800";

    void SetUp() override {
        Bench::SetUp();
        prime();
    }
    void prime() {
        // All three windows share one application, so a change learned from window 1 could reach
        // the others; 2 is fixed and 3 is on another display to show where it must stop.
        for (model::WinId id : {1u, 2u, 3u}) {
            // Assigning over existing entries lets a test restore the starting state between
            // cases.
            wm.model.windows.insert_or_assign(id, testmodel::window(1, 600, 400));
            wm.bundle_keys[id] = "app";
        }
        wm.model.windows.get(2)->fixed = true;
        wm.model.windows.get(3)->ws = 2;  // shown on the other display
        wm.min_sizes.per_screen_mut("app")[key] = {600, 400, "2026-01-01"};
        wm.min_sizes.per_screen_mut("app")["Side 1200x900"] = {600, 400, "2026-01-01"};
    }
};

TEST_F(Learn, LowersAMinimumOnlyWellBelowIt) {
    struct Case {
        Rect seen;
        std::optional<std::pair<double, double>> stored;  // none: unchanged
    };
    // Each axis is judged alone: 597 is 3 below 600 and stays, while 380 is 20 below 400 and is
    // taken. Fractions round up, so 395.5 is stored as 396. A zero or NaN on one axis rejects the
    // whole frame, even if the other is well below.
    const Case cases[] = {
        {{0, 0, 597, 380}, std::pair{600.0, 380.0}},
        {{0, 0, 395.5, 395.5}, std::pair{396.0, 396.0}},
        {{0, 0, 596, 396}, std::nullopt},               // exactly 4 pt below is noise
        {{0, 0, 0, 0}, std::nullopt},                   // a closing window
        {{0, 0, 300, 0}, std::nullopt},
        {{0, 0, NAN, 100}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::pair{c.seen.w, c.seen.h}));
        // An earlier case may have lowered the stored minimum and the windows' own, so both go
        // back to 600x400.
        prime();
        wm.resolve_at.reset();
        wm.fresh_learned.clear();
        wm.maybe_lower_min(1, c.seen);
        const auto& rec = std::get<minsize::AppMin::Screens>(wm.min_sizes.apps.at("app").v).at(key);
        if (!c.stored) {
            EXPECT_EQ(rec.w, 600);
            EXPECT_EQ(rec.h, 400);
            EXPECT_FALSE(wm.resolve_at);
            continue;
        }
        EXPECT_EQ(std::pair(rec.w, rec.h), *c.stored);
        EXPECT_EQ(rec.date, wm::today());
        EXPECT_EQ(wm.model.windows.get(1)->min_w, c.stored->first);
        EXPECT_EQ(wm.model.windows.get(1)->min_h, c.stored->second);
        EXPECT_EQ(wm.model.windows.get(2)->min_h, 400);  // fixed
        EXPECT_EQ(wm.model.windows.get(3)->min_h, 400);  // another display
        // The clock stands still during the call, so the deadline can be compared exactly.
        EXPECT_EQ(wm.resolve_at, clock.now() + wm::LEARN_RESOLVE_DELAY);
        EXPECT_THAT(wm.fresh_learned, ElementsAre(1u));
    }
    EXPECT_THAT(lines(), testing::Contains("learned minimum for app on Main 1000x800 lowered: 600x400 -> 600x380 "
                                           "(window 1 seen at 597x380)"));
}

TEST_F(Learn, ClearsACapOnlyWellAboveItAndRemembersTheLargestSize) {
    wm.min_sizes.max["app"] = {800.0, 700.0};
    wm.model.windows.get(1)->max_w = 800;
    // 804 is 4 above the cap and counts as noise, but it is remembered all the same. The height of
    // 300 is under the stored minimum of 400, yet this path lowers no minimum.
    wm.note_observed_frame(1, {0, 0, 804, 300});
    EXPECT_EQ(wm.min_sizes.max.at("app"), (minsize::Axes{800.0, 700.0}));
    EXPECT_EQ(wm.min_sizes.disproved.at("app"), (minsize::Axes{804.0, 300.0}));
    EXPECT_FALSE(wm.resolve_at);

    wm.note_observed_frame(1, {0, 0, 805, 200});
    EXPECT_EQ(wm.min_sizes.max.at("app"), (minsize::Axes{std::nullopt, 700.0}));
    // The largest size is kept per axis across frames: 805 replaces 804, while 300 outlasts the
    // later 200.
    EXPECT_EQ(wm.min_sizes.disproved.at("app"), (minsize::Axes{805.0, 300.0}));
    EXPECT_EQ(wm.model.windows.get(1)->max_w, model::INF);
    // Only the width cap was set on the window by hand; the remaining height cap reaches it from
    // the store when the width is cleared.
    EXPECT_EQ(wm.model.windows.get(1)->max_h, 700);
    EXPECT_EQ(wm.model.windows.get(3)->max_h, 700);  // caps hold on every display
    EXPECT_EQ(wm.model.windows.get(2)->max_h, model::INF);  // fixed
    EXPECT_TRUE(wm.resolve_at);

    // 705 is 5 above 700, so the last capped axis goes and the application's entry is removed with
    // it.
    wm.note_observed_frame(1, {0, 0, 805, 705});
    EXPECT_FALSE(wm.min_sizes.max.contains("app"));
    EXPECT_THAT(lines(), ElementsAre("cap cleared: width for app: 800 -> none (window 1 seen at 805x200)",
                                     "cap cleared: height for app: 700 -> none (window 1 seen at 805x705)"));
}

}  // namespace
