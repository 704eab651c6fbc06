/*
 * Checks how learned and fixed window sizes are read from JSON, and how a store of them is cut
 * down to a size limit. The reading tests parse literal text and compare the result with a
 * hand-built value, or run a reader through minsize_failure and compare the error text. The
 * trimming test builds random stores, finds the expected result by slow search, and holds
 * fit_within to both the store and the count it returns.
 */
#include "core/minsize.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>

#include <fmt/format.h>

namespace {

using minsize::AppMin;
using minsize::FixedRec;
using minsize::ScreenMin;

// Errors from parsing and from the reader both come back as their message, and an empty string
// means the text was accepted. Other exception types pass through and fail the test.
std::string minsize_failure(const std::string& text, void (*read)(const json::Value&)) {
    try {
        read(json::parse(text));
    } catch (const json::Error& e) {
        return e.what();
    }
    return "";
}

// The wrappers discard the result so that both readers fit the one function pointer type that
// minsize_failure takes.
void apps(const json::Value& v) { minsize::read_apps(v); }
void fixed(const json::Value& v) { minsize::read_fixed(v); }

TEST(LearnedSizes, AppsReadEveryShape) {
    // Two names repeat on purpose. The later "x" replaces the earlier one whole, so its date "d"
    // is not carried over.
    const minsize::Apps got = minsize::read_apps(json::parse(R"({
        "com.old": [300, 200.5],
        "com.new": {"Studio 2560x1440": {"w": 300, "h": 200}, "Built-in 1512x982": [640, 480, "2024-05-01"],
                    "x": {"h": 1, "date": "d", "w": 2, "other": [null]}, "x": [3, 4]},
        "com.old": [-1, 2],
        "com.empty": {}
    })"));
    // An empty object reads as the per-display shape with no displays, and a size given without a
    // date gets an empty one.
    const minsize::Apps want = {
        {"com.old", AppMin{AppMin::Legacy{-1, 2}}},  // the later member wins
        {"com.new", AppMin{AppMin::Screens{{"Studio 2560x1440", ScreenMin{300, 200, ""}},
                                           {"Built-in 1512x982", ScreenMin{640, 480, "2024-05-01"}},
                                           {"x", ScreenMin{3, 4, ""}}}}},
        {"com.empty", AppMin{AppMin::Screens{}}},
    };
    EXPECT_EQ(got, want);
    EXPECT_TRUE(minsize::read_apps(json::parse("{}")).empty());
}

TEST(LearnedSizes, AppsRejectWhatMatchesNoShape) {
    const std::string none = "data did not match any variant of untagged enum AppMin";
    // A member repeated inside one size is an error, unlike a repeated display or application
    // name, where the later one wins.
    const char* cases[] = {
        R"({"a": null})",
        R"({"a": [300]})",
        R"({"a": [300, 200, 100]})",
        R"({"a": ["300", 200]})",
        R"({"a": "x"})",
        R"({"a": {"S": {"w": 300}}})",
        R"({"a": {"S": {"w": 300, "h": 2, "w": 3}}})",
        R"({"a": {"S": {"w": "300", "h": 2}}})",
        R"({"a": {"S": {"w": null, "h": 2}}})",
        R"({"a": {"S": [1]}})",
        R"({"a": {"S": [1, 2, "d", 4]}})",
        R"({"a": {"S": [1, 2, 3]}})",
    };
    for (const char* text : cases) {
        const std::string got = minsize_failure(text, apps);
        // Only the start is compared, because the message ends with a position that differs by
        // text. An accepted text gives an empty string and fails here.
        EXPECT_EQ(got.substr(0, none.size()), none) << text;
    }
    // Column 23 is the brace that closes the value of "a", not the one that closes "S" at 22.
    EXPECT_EQ(minsize_failure(R"({"a": {"S": {"w": 300}}})", apps), none + " at line 1 column 23");
    EXPECT_EQ(minsize_failure("[]", apps), "invalid type: sequence, expected a map at line 1 column 1");
}

TEST(LearnedSizes, FixedReadsBothShapesInOrder) {
    const minsize::Fixed got = minsize::read_fixed(json::parse(
        R"({"com.a": [{"w": 800, "h": 600, "width": true, "height": false, "x": 1}, [640, 480]], "com.b": []})"));
    const minsize::Fixed want = {
        {"com.a", {FixedRec{FixedRec::Axes{800, 600, true, false}}, FixedRec{FixedRec::Legacy{640, 480}}}},
        {"com.b", {}},
    };
    EXPECT_EQ(got, want);

    const std::string none = "data did not match any variant of untagged enum FixedRec";
    // The sizes are w and h, while width and height are flags that must be booleans, so the first
    // text fails on both counts.
    const char* cases[] = {
        R"({"a": [{"width": 800, "height": 600}]})",
        R"({"a": [null]})",
        R"({"a": [{"w": 1, "h": 2, "width": 1, "height": true}]})",
        R"({"a": [{"w": 1, "h": 2, "width": true}]})",
        R"({"a": [{"w": 1, "h": 2, "width": true, "height": true, "h": 3}]})",
        R"({"a": [[640, 480, true, false]]})",
        R"({"a": [[640]]})",
    };
    for (const char* text : cases) {
        const std::string got = minsize_failure(text, fixed);
        EXPECT_EQ(got.substr(0, none.size()), none) << text;
    }
    // A wrong container is reported at its opening bracket, column 7 here, but null at its last
    // character, column 4.
    EXPECT_EQ(minsize_failure(R"({"a": {"w": 1}})", fixed), "invalid type: map, expected a sequence at line 1 column 7");
    EXPECT_EQ(minsize_failure("null", fixed), "invalid type: null, expected a map at line 1 column 4");
}

// The sizes that go are the fewest of those learned longest ago (undated
// first) whose going makes the compact text fit; the largest sizes seen and
// the maximums go only when every learned minimum has gone and it still does
// not fit. Checked against trying each count in turn, over random stores:
// escaped names, legacy sizes, applications that lose every display.
TEST(LearnedSizes, FitWithinDropsTheFewestOfTheOldest) {
    std::mt19937 rng(7);
    // Gives 0 to n - 1, so n must be above zero.
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // Escaping makes the written names longer than the raw ones: the third has 4 characters but
    // takes 6 inside its quotes. The fourth is split because \x01 would otherwise take the "e" as
    // another hex digit.
    const std::string names[] = {"com.a",
                                 "com.b",
                                 "c\"\\d",
                                 "com.\x01"
                                 "e",
                                 "\u00e9t\u00e9",
                                 "com.f"};
    const std::string dates[] = {"", "2024-01-01", "2024-06-30", "2025-02-11"};
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        minsize::MinSizes store;
        for (const std::string& bundle : names) {
            if (pick(4) == 0) continue;
            if (pick(6) == 0) {
                store.apps.insert_or_assign(bundle, AppMin{AppMin::Legacy{100.0 + pick(900), 50.5}});
                continue;
            }
            // Counts down to 0 inclusive, so an application that gets here has at least one
            // display.
            for (int k = pick(4); k >= 0; --k)
                store.per_screen_mut(bundle)[fmt::format("Display {} {}x900", pick(3), 1000 + pick(2000))] =
                    ScreenMin{200.0 + pick(800), 150.25, dates[pick(4)]};
        }
        for (int k = pick(3); k > 0; --k) store.max[names[pick(6)]] = {640.0, std::nullopt};
        for (int k = pick(3); k > 0; --k) store.disproved[names[pick(6)]] = {std::nullopt, 480.5};

        const std::size_t full = minsize::min_sizes_text(store, json::Writer::Style::Compact).size();
        // A third of the rounds use the exact full size, where nothing may go. The others draw
        // from 0 to full, including limits that nothing can meet.
        const std::size_t cap = pick(3) == 0 ? full : static_cast<std::size_t>(pick(static_cast<int>(full) + 1));
        // What the store is once the oldest `n` are gone, by the rule.
        std::vector<std::tuple<std::string, std::string, std::string>> oldest;
        // Legacy sizes carry no date or display, so they never enter this list and stay in the
        // expected store even when it remains too big.
        for (const auto& [bundle, app] : store.apps)
            if (const auto* screens = std::get_if<AppMin::Screens>(&app.v))
                for (const auto& [key, m] : *screens) oldest.emplace_back(m.date, bundle, key);
        // Sorts by date, then application, then display. An empty date comes before the others,
        // and year-first dates sort by time as text.
        std::sort(oldest.begin(), oldest.end());
        const auto without = [&](std::size_t n) {
            minsize::MinSizes s = store;
            for (std::size_t i = 0; i < n; ++i) {
                auto& screens = std::get<AppMin::Screens>(s.apps.at(std::get<1>(oldest[i])).v);
                screens.erase(std::get<2>(oldest[i]));
                // An application left without displays goes too, since its name would still take
                // up room in the text.
                if (screens.empty()) s.apps.erase(std::get<1>(oldest[i]));
            }
            return s;
        };
        std::size_t n = 0;
        while (n < oldest.size() && minsize::min_sizes_text(without(n), json::Writer::Style::Compact).size() > cap) ++n;
        minsize::MinSizes want = without(n);
        std::size_t want_dropped = n;
        // The size is checked before each clear, so max survives if clearing disproved is enough.
        // With 5 learned sizes and 2 disproved entries gone, the count is 7.
        for (auto* axes : {&want.disproved, &want.max}) {
            if (minsize::min_sizes_text(want, json::Writer::Style::Compact).size() <= cap) break;
            want_dropped += axes->size();
            axes->clear();
        }

        minsize::MinSizes got = store;
        EXPECT_EQ(minsize::fit_within(got, cap), want_dropped);
        EXPECT_EQ(got, want) << minsize::min_sizes_text(store, json::Writer::Style::Compact) << " cap " << cap;
    }
}

}  // namespace
