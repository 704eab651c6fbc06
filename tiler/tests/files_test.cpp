// The record coding of the saved files: the session key, the start-up checks of
// state.json, lenient parked.json and the learned-size store.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cmath>
#include <limits>

#include "core/minsize.hpp"
#include "core/state.hpp"

namespace {

using ::testing::HasSubstr;

// The third argument gets into the key when the boot time is missing, given as 0 or nullopt, so
// two such runs differ. With a boot time it is left out and the key is the same from run to run.
TEST(Session, KeyFormsAndComparison) {
    EXPECT_EQ(state::session_key_of(1700000000, 501, 7), "boot 1700000000 uid 501");
    EXPECT_EQ(state::session_key_of(0, 501, 7), "unknown boot (kern.boottime unreadable) uid 501 run 7");
    EXPECT_EQ(state::session_key_of(std::nullopt, 0, 9), "unknown boot (kern.boottime unreadable) uid 0 run 9");

    struct Row {
        const char* a;
        const char* b;
        bool same;
    };
    // Boot times may drift by 5 seconds: 100 and 105 match, 106 and 100 don't, and the uid has to
    // be equal too. A key that doesn't parse is compared as whole text, so 2^64, one more than 64
    // bits hold, doesn't match the number just below it.
    const Row rows[] = {
        {"boot 100 uid 501", "boot 105 uid 501", true},
        {"boot 106 uid 501", "boot 100 uid 501", false},
        {"boot 100 uid 501", "boot 100 uid 502", false},
        {"boot +100 uid 501", "boot 103 uid 501", true},
        {"boot -100 uid 501", "boot -100 uid 501", true},  // not parsed: equal texts
        {"boot -100 uid 501", "boot -101 uid 501", false},
        {"boot  uid 501", "boot  uid 501", true},
        {"boot 100", "boot 101", false},
        {"boot 18446744073709551616 uid 1", "boot 18446744073709551615 uid 1", false},
    };
    for (const Row& r : rows) EXPECT_EQ(state::same_session(r.a, r.b), r.same) << r.a << " | " << r.b;

    EXPECT_EQ(state::boot_time_warning("boot 1 uid 2"), std::nullopt);
    EXPECT_EQ(state::boot_time_warning("unknown boot (kern.boottime unreadable) uid 2 run 3"),
              "WARNING: could not read the boot time (sysctl kern.boottime); session \"unknown boot (kern.boottime "
              "unreadable) uid 2 run 3\": the saved layout is not restored this run");
}

// Doubled braces are fmt's escapes for single ones. The session goes in unescaped, so it must hold
// no quote or backslash. cur is an int so that 300, too large for the u8 field, can be written. A
// change in spacing moves the column that StateCheck expects.
std::string state_json(std::uint64_t saved_at, const std::string& session, int cur, int version = 1) {
    return fmt::format(R"({{"version": {}, "saved_at": {}, "session": "{}", "cur": {}, "workspaces": [], "windows": []}})",
                       version, saved_at, session, cur);
}

// check_state returns a State or the text of the first failed check. The unknown boot in the
// fourth row differs from the key as well, and its text shows that the boot time is judged before
// the session.
TEST(StateCheck, EachRejectionInOrder) {
    const std::uint64_t now = 1'000'000;
    const std::string key = "boot 500 uid 501";
    struct Row {
        std::string bytes;
        std::string key;
        std::string rejection;  // empty: accepted
    };
    // Both time limits are inclusive: 86400 s old passes and 86401 doesn't, 60 s ahead passes and
    // 61 doesn't. The latter reads "0 s old" because the age stops at zero instead of wrapping.
    // Workspaces 0 and 10 parse and then fail the range check; 300 doesn't fit a u8 and fails in
    // the parser, at column 77, its last digit.
    const std::vector<Row> rows = {
        {"{", key, "state.json is not valid (EOF while parsing an object at line 1 column 1); starting fresh"},
        {R"({"version": 1})", key, "state.json is not valid (missing field `saved_at` at line 1 column 14); starting fresh"},
        {state_json(now, key, 1, 2), key, "state.json version 2 (expected 1); starting fresh"},
        {state_json(now, "unknown boot (kern.boottime unreadable) uid 501 run 1", 1), key,
         "the boot time could not be read (now \"boot 500 uid 501\", file \"unknown boot (kern.boottime unreadable) uid "
         "501 run 1\"); not restoring (a reboot can't be ruled out); starting fresh"},
        {state_json(now, key, 1), "unknown boot x", "the boot time could not be read (now \"unknown boot x\", file \"boot 500 uid 501\"); not restoring (a reboot can't be ruled out); starting fresh"},
        {state_json(now, "boot 510 uid 501", 1), key,
         "state.json is from another login session (boot 510 uid 501; now boot 500 uid 501); starting fresh"},
        {state_json(now - 86400, key, 1), key, ""},
        {state_json(now - 86401, key, 1), key, "state.json is stale (86401 s old, limit 86400 s); starting fresh"},
        {state_json(now + 60, key, 1), key, ""},
        {state_json(now + 61, key, 1), key, "state.json is stale (0 s old, limit 86400 s); starting fresh"},
        {state_json(now, key, 0), key, "state.json current workspace 0 is out of range; starting fresh"},
        {state_json(now, key, 10), key, "state.json current workspace 10 is out of range; starting fresh"},
        {state_json(now, key, 300), key,
         "state.json is not valid (invalid value: integer `300`, expected u8 at line 1 column 77); starting fresh"},
        {state_json(now, "boot 503 uid 501", 9), key, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.bytes);
        auto v = state::check_state(r.bytes, now, r.key);
        // A State where a rejection was expected has to be failed by hand in the last branch,
        // since get_if just gives null there and the row would pass unnoticed.
        if (r.rejection.empty())
            EXPECT_TRUE(std::holds_alternative<state::State>(v));
        else if (auto* why = std::get_if<std::string>(&v))
            EXPECT_EQ(*why, r.rejection);
        else
            ADD_FAILURE() << "accepted";
    }
}

TEST(ParkedLenient, BadRecordsCostOnlyThemselves) {
    // Record 2 has no home and record 3 has its id as a string, so these two are skipped and
    // counted. The last one uses the array form, read by position: id, pid, exe, home, seq.
    const std::string bytes = R"({
  "visible": {"x": 0, "y": 25, "w": 1440, "h": 875},
  "windows": [
    {"id": 1, "pid": 10, "exe": "a", "home": {"x": 1, "y": 2, "w": 3, "h": 4}},
    {"id": 2, "pid": 10, "exe": "a"},
    {"id": "3", "pid": 10, "exe": "a", "home": {"x": 1, "y": 2, "w": 3, "h": 4}},
    [4, 11, "b", {"x": 5, "y": 6, "w": 7, "h": 8}, 9]
  ]
})";
    auto r = state::parse_parked_lenient(bytes);
    EXPECT_EQ(r.skipped, 2u);
    ASSERT_EQ(r.file.windows.size(), 2u);
    EXPECT_EQ(r.file.windows[0].id, 1u);
    EXPECT_EQ(r.file.windows[1].seq, 9u);

    // The root still has to read: no records list, or a file that is not JSON.
    EXPECT_THROW(state::parse_parked_lenient(R"({"visible": null})"), json::Error);
    EXPECT_THROW(state::parse_parked_lenient("not json"), json::Error);
    EXPECT_THROW(state::parse_parked_lenient(R"({"windows": {}})"), json::Error);

    // What reads is written back byte for byte.
    const std::string text = state::parked_text(r.file);
    EXPECT_EQ(state::parked_text(state::parse_parked_lenient(text).file), text);
}

// A window named more than once keeps one record, where its last stands: the
// last that names it with its own process, else the last.
TEST(ParkedLenient, AWindowNamedTwiceKeepsItsOwnProcesssRecord) {
    // x differs in every record of the list and serves as a tag that shows which duplicate was
    // kept.
    const auto rec = [](std::uint32_t id, std::int32_t pid, double x) {
        return state::ParkedRec{id, pid, "a", layout::Rect{x, 2, 300, 200}, 0, {}};
    };
    const std::vector<state::ParkedRec> file = {rec(1, 10, 1), rec(1, 99, 2), rec(2, 10, 3), rec(2, 10, 4), rec(3, 99, 5)};
    const auto own = [](const state::ParkedRec& r) { return r.pid == 10; };
    struct Case {
        const char* why;
        state::NamesItsWindow names_it;
        std::vector<state::ParkedRec> kept;
    };
    // Window 1 has pid 10's record first and pid 99's last: asked nothing, the last one (x = 2)
    // stays, while own picks x = 1. Both records of window 2 are its own, so the later, x = 4,
    // stays either way. Window 3 keeps its foreign record, having no other.
    const Case cases[] = {
        {"the last, asked nothing", nullptr, {rec(1, 99, 2), rec(2, 10, 4), rec(3, 99, 5)}},
        {"another process's never pushes out the window's own", own, {rec(1, 10, 1), rec(2, 10, 4), rec(3, 99, 5)}},
        {"none names it: the last", [](const state::ParkedRec&) { return false; },
         {rec(1, 99, 2), rec(2, 10, 4), rec(3, 99, 5)}},
    };
    for (const Case& c : cases) {
        std::vector<state::ParkedRec> recs = file;
        state::one_record_per_window(recs, c.names_it);
        EXPECT_EQ(recs, c.kept) << c.why;
    }
}

TEST(MinSizesStore, LearnAndGet) {
    minsize::MinSizes s;
    // Sizes are stored as whole numbers, halves going up: 310.4 becomes 310 and 200.5 becomes 201.
    EXPECT_TRUE(s.learn("app", "Studio 2560x1440", "2025-06-02", 310.4, 200.5));
    EXPECT_EQ(s.get("app", "Studio 2560x1440"), std::pair(310.0, 201.0));
    // Neither value exceeds the stored one, so learn reports no change and the old date stays.
    EXPECT_FALSE(s.learn("app", "Studio 2560x1440", "2025-06-03", 300, 201));
    EXPECT_EQ(std::get<minsize::AppMin::Screens>(s.apps.at("app").v).at("Studio 2560x1440").date, "2025-06-02");
    // Each axis grows by itself: 320 replaces 310, and the 0 leaves the height at 201.
    EXPECT_TRUE(s.learn("app", "Studio 2560x1440", "2025-06-04", 320, 0));
    EXPECT_EQ(s.get("app", "Studio 2560x1440"), std::pair(320.0, 201.0));
    EXPECT_FALSE(s.learn("app", "", "d", 1, 1));
    EXPECT_FALSE(s.learn("", "k", "d", 1, 1));
    EXPECT_FALSE(s.learn("app", "k", "d", std::nan(""), 1));

    minsize::MinSizes f;
    f.per_screen_mut("b")["one"] = {800, 0, ""};
    f.per_screen_mut("b")["two"] = {600, 400, ""};
    // A screen without an entry gets the smallest known value per axis from the app's other
    // screens: min(800, 600) = 600 for the width. In the height the 0 means unknown and is passed
    // over, leaving 400.
    EXPECT_EQ(f.get("b", "three"), std::pair(600.0, 400.0));
    minsize::MinSizes z;
    z.per_screen_mut("b")["one"] = {0, 0, ""};
    EXPECT_EQ(z.get("b", "x"), std::pair(0.0, 0.0));

    // A learned minimum raises a maximum below it, absent axes stay absent.
    minsize::MinSizes m;
    m.max["c"] = {700.0, std::nullopt};
    m.learn("c", "k", "d", 750, 10);
    EXPECT_EQ(m.max.at("c"), minsize::Axes(750.0, std::nullopt));
    EXPECT_EQ(minsize::screen_key("Studio", 2559.5, 1440), "Studio 2560x1440");
}

TEST(MinSizesStore, LearnMax) {
    minsize::MinSizes s;
    s.disproved["a"] = {900.0, std::nullopt};
    // With 900 disproved as a maximum, 850 is refused, but 897 is close enough below it to be
    // learned. The height flag is false, so that axis stays unlimited and reads as infinity.
    EXPECT_FALSE(s.learn_max("a", 850, 0, true, false));
    EXPECT_TRUE(s.learn_max("a", 897, 0, true, false));
    EXPECT_EQ(s.get_max("a").first, 897);
    EXPECT_EQ(s.get_max("a").second, std::numeric_limits<double>::infinity());

    minsize::MinSizes f;
    f.per_screen_mut("b")["one"] = {500, 0, ""};
    f.per_screen_mut("b")["two"] = {650, 0, ""};
    // A maximum can't end below a minimum learned on some screen, so 600 is lifted to 650, the
    // larger of 500 and 650.
    EXPECT_TRUE(f.learn_max("b", 600, 0, true, false));
    EXPECT_EQ(f.max.at("b").first, 650.0);

    minsize::MinSizes g;
    g.max["c"] = {800.0, std::nullopt};
    EXPECT_FALSE(g.learn_max("c", 700, 0, true, false));
    EXPECT_FALSE(g.learn_max("c", 700, 0, false, false));
}

TEST(MinSizesFile, OldShapesMigrateAndTextRoundTrips) {
    auto s = minsize::parse_min_sizes(R"({"apps": {"old": [800, 600]},
        "fixed": {"fx": [[640, 480], {"w": 1200, "h": 900, "width": false, "height": true}]}})");
    // The 2 counts one app from each old shape. The fixed entry is split by axis: the width,
    // flagged false, gives 640 as both minimum and maximum; the height, flagged true, gives 900 as
    // maximum and no minimum, which reads back as 0.
    EXPECT_EQ(minsize::migrate(s), 2u);
    EXPECT_EQ(s.get("old", "screen unknown"), std::pair(800.0, 600.0));
    EXPECT_EQ(s.get("fx", "screen unknown"), std::pair(640.0, 0.0));
    EXPECT_EQ(s.max.at("fx"), minsize::Axes(640.0, 900.0));
    EXPECT_TRUE(s.fixed.empty());

    const std::string text = minsize::min_sizes_text(s);
    // Apps come out sorted, whole numbers keep their ".0", and an empty disproved is written while
    // the emptied fixed section is left out.
    EXPECT_EQ(text, R"({
  "apps": {
    "fx": {
      "screen unknown": {
        "w": 640.0,
        "h": 0.0,
        "date": ""
      }
    },
    "old": {
      "screen unknown": {
        "w": 800.0,
        "h": 600.0,
        "date": ""
      }
    }
  },
  "max": {
    "fx": [
      640.0,
      900.0
    ]
  },
  "disproved": {}
})");
    EXPECT_EQ(minsize::min_sizes_text(minsize::parse_min_sizes(text)), text);
    s.disproved["x"] = {std::nullopt, 12.5};
    const std::string with_null = minsize::min_sizes_text(s);
    EXPECT_THAT(with_null, HasSubstr("\"x\": [\n      null,\n      12.5\n    ]"));
    EXPECT_EQ(minsize::min_sizes_text(minsize::parse_min_sizes(with_null)), with_null);

    // apps is required, a repeated key is an error instead of the last one winning, and an app's
    // value must have a known shape.
    EXPECT_THROW(minsize::parse_min_sizes(R"({"max": {}})"), json::Error);
    EXPECT_THROW(minsize::parse_min_sizes(R"({"apps": {}, "apps": {}})"), json::Error);
    EXPECT_THROW(minsize::parse_min_sizes(R"({"apps": {"a": "x"}})"), json::Error);
}

}  // namespace
