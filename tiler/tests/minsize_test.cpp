#include "core/minsize.hpp"

#include <gtest/gtest.h>

namespace {

using minsize::AppMin;
using minsize::FixedRec;
using minsize::ScreenMin;

std::string minsize_failure(const std::string& text, void (*read)(const json::Value&)) {
    try {
        read(json::parse(text));
    } catch (const json::Error& e) {
        return e.what();
    }
    return "";
}

void apps(const json::Value& v) { minsize::read_apps(v); }
void fixed(const json::Value& v) { minsize::read_fixed(v); }

TEST(LearnedSizes, AppsReadEveryShape) {
    const minsize::Apps got = minsize::read_apps(json::parse(R"({
        "com.old": [300, 200.5],
        "com.new": {"Studio 2560x1440": {"w": 300, "h": 200}, "Built-in 1512x982": [640, 480, "2024-05-01"],
                    "x": {"h": 1, "date": "d", "w": 2, "other": [null]}, "x": [3, 4]},
        "com.old": [-1, 2],
        "com.empty": {}
    })"));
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
        EXPECT_EQ(got.substr(0, none.size()), none) << text;
    }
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
    EXPECT_EQ(minsize_failure(R"({"a": {"w": 1}})", fixed), "invalid type: map, expected a sequence at line 1 column 7");
    EXPECT_EQ(minsize_failure("null", fixed), "invalid type: null, expected a map at line 1 column 4");
}

}  // namespace
