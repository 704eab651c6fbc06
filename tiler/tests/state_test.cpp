/*
 * Checks how layouts and window records are saved, read back and matched to live windows. A live
 * tree or model becomes plain records, these become JSON text, and reading takes the text back to
 * records; load_tree then turns a saved tree into a live one, given a map from saved to present
 * window ids such as match_windows makes. The tests follow that path for state.json and
 * parked.json, largely by comparing exact text, exact error messages and whole records. Small
 * builders at the start make the saved trees that later tests share.
 */
#include "core/state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "core/excerpt.hpp"
#include "core/model/model.hpp"
#include "tree_util.hpp"

namespace {

using namespace testtree;
using state::LiveWin;
using state::SavedTree;
using state::SavedWin;

// NaN differs from itself, so a tree holding it cannot be expected to equal another one; isnan or
// the written text is used instead.
const double kStateNaN = std::numeric_limits<double>::quiet_NaN();

SavedTree sleaf(std::optional<state::WinId> w) { return SavedTree{SavedTree::Leaf{w}}; }
SavedTree ssplit(bool stacked, double ratio, SavedTree a, SavedTree b) {
    return SavedTree{SavedTree::Split{stacked, ratio, std::move(a), std::move(b)}};
}

// ---- saved trees ----

TEST(SavedTrees, SavingDropsIdentitiesAndKeepsRatios) {
    // win(7, 2) is window 7 in node 2 and gap(5) is node 5 without a window, while side and stack
    // take the node first. Only the window numbers may turn up in the saved tree.
    const Tree live = side(1, win(7, 2), stack(3, win(8, 4), gap(5), 0.01), kStateNaN);
    const SavedTree saved = state::save_tree(live);
    const auto& top = std::get<SavedTree::Split>(saved.node);
    EXPECT_FALSE(top.stacked);
    EXPECT_TRUE(std::isnan(top.ratio));
    EXPECT_EQ(*top.first, sleaf(7));
    // The ratio 0.01 is saved as it is; bringing it into range is left to load_tree.
    EXPECT_EQ(*top.second, ssplit(true, 0.01, sleaf(8), sleaf(std::nullopt)));
    // Windows are counted, not leaves: 7 and 8, without the gap.
    EXPECT_EQ(state::leaves(saved), 2u);
    EXPECT_TRUE(state::ws_of::has(saved, 8));
    EXPECT_FALSE(state::ws_of::has(saved, 9));
}

TEST(SavedTrees, LoadingTakesFreshIdentitiesInPostOrder) {
    // split(split(1, 2), 3) -> leaves 1, 2, their split, leaf 3, the root.
    const SavedTree saved = ssplit(false, 0.3, ssplit(true, 0.6, sleaf(1), sleaf(2)), sleaf(3));
    // The counter is read right before the load, so the new identities can be told in advance:
    // leaf 1 gets n, leaf 2 n + 1, their split n + 2, leaf 3 n + 3 and the root n + 4. A node made
    // in between would shift them all.
    const dwindle::NodeId n = dwindle::NEXT.load();
    const auto live = state::load_tree(saved, {{1, 11}, {2, 12}, {3, 13}});
    ASSERT_TRUE(live);
    const Tree want = Tree(Split{false, n + 4, 0.3,
                                 Tree(Split{true, n + 2, 0.6, Tree(Leaf{11, n}), Tree(Leaf{12, n + 1})}),
                                 Tree(Leaf{13, n + 3})});
    EXPECT_EQ(*live, want);
    EXPECT_EQ(dwindle::NEXT.load(), n + 5);
}

TEST(SavedTrees, GoneWindowsVanishWithTheirSplits) {
    // The second side holds only gone windows: the first side takes the root's place,
    // its own ratio kept.
    const SavedTree saved =
        ssplit(false, 0.3, ssplit(true, 0.7, sleaf(1), sleaf(2)), ssplit(false, 0.5, sleaf(3), sleaf(std::nullopt)));
    // Window 3 has no live partner and the other leaf was a gap, so both leaves go, and with them
    // their split and then the root.
    const auto live = state::load_tree(saved, {{1, 1}, {2, 2}});
    ASSERT_TRUE(live);
    const dwindle::Split* top = live->as_split();
    ASSERT_NE(top, nullptr);
    EXPECT_TRUE(top->stacked);
    EXPECT_EQ(top->ratio, 0.7);
    EXPECT_EQ(live->wins(), (std::vector<dwindle::WinId>{1, 2}));

    EXPECT_FALSE(state::load_tree(ssplit(false, 0.5, sleaf(std::nullopt), sleaf(3)), {{1, 1}}));
    EXPECT_FALSE(state::load_tree(sleaf(1), {}));
}

TEST(SavedTrees, RatiosAreMadeSafe) {
    // Finite ratios are held to 0.05 to 0.95, so -3 becomes 0.05 and 1 becomes 0.95. An infinite
    // one is not taken to the nearer end but, like NaN, becomes one half.
    const std::pair<double, double> cases[] = {
        {0.01, 0.05}, {0.99, 0.95}, {0.5, 0.5}, {kStateNaN, 0.5},
        {std::numeric_limits<double>::infinity(), 0.5}, {-std::numeric_limits<double>::infinity(), 0.5},
        {-3.0, 0.05}, {1.0, 0.95},
    };
    for (auto [saved, want] : cases) {
        const auto live = state::load_tree(ssplit(false, saved, sleaf(1), sleaf(2)), {{1, 1}, {2, 2}});
        ASSERT_TRUE(live);
        EXPECT_EQ(live->as_split()->ratio, want) << saved;
    }
}

TEST(SavedTrees, EqualityAndCounting) {
    // Two trees built alike still differ when a ratio is NaN, which is why the round trip of such
    // a ratio is checked by its text.
    EXPECT_NE(ssplit(false, kStateNaN, sleaf(1), sleaf(2)), ssplit(false, kStateNaN, sleaf(1), sleaf(2)));
    EXPECT_EQ(sleaf(std::nullopt), sleaf(std::nullopt));
    EXPECT_NE(sleaf(std::nullopt), sleaf(0));
    const SavedTree t = ssplit(false, 0.5, ssplit(true, 0.5, sleaf(1), sleaf(std::nullopt)),
                               ssplit(true, 0.5, sleaf(2), ssplit(false, 0.5, sleaf(std::nullopt), sleaf(3))));
    EXPECT_EQ(state::leaves(t), 3u);
    SavedTree copy = t;
    EXPECT_EQ(copy, t);
    std::get<SavedTree::Split>(copy.node).first = sleaf(9);
    EXPECT_NE(copy, t);  // a deep copy: the original is untouched
    EXPECT_TRUE(state::ws_of::has(t, 1));
}

TEST(SavedTrees, TheModelsWorkspacesBecomeRecords) {
    model::Model m;
    // A workspace gets a record when it has a tree, a floating window, a layout of its own or a
    // row with windows. That gives 1, 3, 4 and 5 here, in the order of their numbers; 6 has only a
    // shown flag.
    m.trees.insert_or_assign(1, side(1, win(10, 2), gap(3), 0.4));
    m.windows[10].ws = 1;
    m.windows[11].ws = 3;
    m.windows[11].floating = true;
    // Neither floating nor in a tree or row, so it turns up in no record, though its workspace has
    // one.
    m.windows[12].ws = 3;
    m.windows[13].ws = 5;
    m.layouts[4] = model::Placement::DwindleLeft;
    m.rows[5] = {13};
    m.rows_shown.insert(6);  // a shown but empty row: nothing to save
    m.rows_shown.insert(5);
    const auto got = state::saved_layout(m);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].n, 1);
    EXPECT_EQ(got[0].tree, ssplit(false, 0.4, sleaf(10), sleaf(std::nullopt)));
    EXPECT_EQ(got[1].n, 3);
    EXPECT_EQ(got[1].floats, std::vector<state::WinId>{11});
    EXPECT_FALSE(got[1].tree);
    EXPECT_EQ(got[2].n, 4);
    EXPECT_EQ(got[2].layout, "dwindle_left");
    EXPECT_EQ(got[3].n, 5);
    EXPECT_EQ(got[3].overflow, std::vector<state::WinId>{13});
    EXPECT_TRUE(got[3].overflow_shown);
    EXPECT_FALSE(state::saved_ws(m, 6));
}

// ---- window matching ----

TEST(WindowMatching, IdAndPidFirstThenPidAndTitle) {
    const std::vector<SavedWin> saved = {
        {10, 100, "com.a", "Doc"},   // same id and pid, title changed: pass 1
        {11, 100, "com.a", "Mail"},  // gone: pass 2 takes the first free Mail of pid 100
        {12, 100, "com.a", "Mail"},  // the second one
        {13, 100, "com.a", "Mail"},  // a third has no live partner left
        {14, 200, "com.b", ""},      // no title: id and pid only
        {15, 300, "com.c", "Notes"}, // relaunched under another pid: never matched
    };
    // A live window lists its title first, then id and pid, whereas a saved one starts with id and
    // pid. Window 24 has no title, so the saved 14 cannot claim it though the pid is the same.
    const std::vector<LiveWin> live = {
        {"Renamed", 10, 100}, {"Mail", 21, 100}, {"Mail", 22, 100},
        {"", 24, 200},        {"Notes", 25, 301},
    };
    const std::map<state::WinId, state::WinId> want = {{10, 10}, {11, 21}, {12, 22}};
    EXPECT_EQ(state::match_windows(saved, live), want);
}

TEST(WindowMatching, ALiveWindowIsUsedOnce) {
    // Pass 1 takes 5 for itself; pass 2 may not hand 5 to another saved window.
    const std::vector<SavedWin> saved = {{6, 1, "", "T"}, {5, 1, "", "T"}};
    const std::vector<LiveWin> live = {{"T", 5, 1}, {"T", 7, 1}};
    const std::map<state::WinId, state::WinId> want = {{5, 5}, {6, 7}};
    EXPECT_EQ(state::match_windows(saved, live), want);
    EXPECT_TRUE(state::match_windows({}, live).empty());
    EXPECT_TRUE(state::match_windows(saved, {}).empty());
}

// A saved tile holds one window: the one its id names, or, only when that id is
// gone, one window found by its title. Discovery asks it of each window it meets
// while the start-up's saved layout is known, with the windows that exist now.
TEST(WindowMatching, ASavedTileHoldsOneWindow) {
    const std::vector<SavedWin> saved = {{8, 100, "com.a", "Notes 8"}, {3, 100, "com.a", "Notes 3"}};
    struct Case {
        const char* what;
        std::vector<LiveWin> present;
        LiveWin asked;
        bool held;
    };
    // A present id and pid keep the tile taken whatever the title, so an untitled window 8 still
    // shuts out window 9 titled Notes 8. When id 8 is gone, the lower id gets the tile among
    // windows of that title: 9 is held beside 10, and 10 is refused beside 9. A present window of
    // another title takes nothing away.
    const Case cases[] = {
        {"its own id", {{"Notes 8", 8, 100}}, {"Notes 8", 8, 100}, true},
        {"its own id, renamed", {{"Notes 8", 8, 100}}, {"Draft", 8, 100}, true},
        {"its id under another process", {}, {"Notes 8", 8, 101}, false},
        {"a palette titled like it, its window present", {{"Notes 8", 8, 100}}, {"Notes 8", 9, 100}, false},
        {"the palette, its window present but not yet asked", {{"", 8, 100}}, {"Notes 8", 9, 100}, false},
        {"a window of its title, its id gone", {{"Notes 1", 1, 100}}, {"Notes 8", 9, 100}, true},
        {"the first of two of its title, its id gone", {{"Notes 8", 10, 100}}, {"Notes 8", 9, 100}, true},
        {"the second of two of its title, its id gone", {{"Notes 8", 9, 100}}, {"Notes 8", 10, 100}, false},
        {"the second of two, the first of another title", {{"Notes 3", 9, 100}}, {"Notes 8", 10, 100}, true},
        {"a title of another process", {}, {"Notes 8", 9, 200}, false},
        {"no title", {}, {"", 9, 100}, false},
        {"a title the layout does not hold", {}, {"Notes 5", 9, 100}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(state::holds(saved, c.present, c.asked), c.held) << c.what;
    // Two saved tiles of one title, both ids gone: two windows of it, the third none.
    const std::vector<SavedWin> pair = {{5, 1, "", "T"}, {6, 1, "", "T"}};
    // Window 7 takes one tile and 8 the other, so 9 finds none left, although it has the right
    // title and process.
    const std::vector<LiveWin> three = {{"T", 7, 1}, {"T", 8, 1}, {"T", 9, 1}};
    EXPECT_TRUE(state::holds(pair, three, three[0]));
    EXPECT_TRUE(state::holds(pair, three, three[1]));
    EXPECT_FALSE(state::holds(pair, three, three[2]));
}

// ---- state.json ----

// The error text of reading `text` with `read`, or "" when it reads.
template <class Read>
std::string state_failure(const std::string& text, Read read) {
    // Only json::Error is turned into text; another exception ends the test as a failure. A text
    // that reads gives an empty string, so a wrongly accepted case fails against its expected
    // message.
    try {
        read(json::parse(text));
    } catch (const json::Error& e) {
        return e.what();
    }
    return "";
}

std::string tree_failure(const std::string& text) {
    return state_failure(text, [](const json::Value& v) { state::read_tree(v); });
}

SavedTree tree_of(const std::string& text) { return *state::read_tree(json::parse(text)); }

// Filled so that the written text shows the writer's choices: one workspace with all its optional
// fields and one with none, a gap in the tree, quotes in a title, a negative pid and empty
// strings.
state::State sample_state() {
    state::State st;
    st.saved_at = 1700000000;
    st.session = "boot 1699990000 uid 501";
    st.cur = 2;
    state::SavedWs one;
    one.n = 1;
    one.tree = ssplit(false, 0.5, sleaf(42), sleaf(std::nullopt));
    one.floats = {7};
    one.layout = "spiral";
    one.overflow = {9, 8};
    one.overflow_shown = true;
    state::SavedWs two;
    two.n = 2;
    two.floats = {};
    st.workspaces = {one, two};
    st.windows = {{42, 301, "com.apple.Safari", "Start \"Page\""}, {7, -1, "", ""}};
    // Given out of order: the text lists the keys sorted, and the display numbers by value, so 10
    // comes after 2 and not after 1.
    st.screens.shown = {{"B", 2}, {"A", 1}};
    st.screens.display = {{10, "x"}, {1, "A"}, {2, "B"}};
    st.screens.focused = "A";
    return st;
}

TEST(StateFile, WritesTheExactTextAndReadsItBack) {
    const state::State st = sample_state();
    const std::string text = state::state_text(st);
    // Parts of a workspace that hold nothing differ in form: a missing tree is written as null and
    // empty floats as [], while layout, overflow and overflow_shown are left out.
    EXPECT_EQ(text, R"({
  "version": 1,
  "saved_at": 1700000000,
  "session": "boot 1699990000 uid 501",
  "cur": 2,
  "workspaces": [
    {
      "n": 1,
      "tree": {
        "t": "split",
        "stacked": false,
        "ratio": 0.5,
        "first": {
          "t": "leaf",
          "win": 42
        },
        "second": {
          "t": "leaf",
          "win": null
        }
      },
      "floats": [
        7
      ],
      "layout": "spiral",
      "overflow": [
        9,
        8
      ],
      "overflow_shown": true
    },
    {
      "n": 2,
      "tree": null,
      "floats": []
    }
  ],
  "windows": [
    {
      "id": 42,
      "pid": 301,
      "bundle": "com.apple.Safari",
      "title": "Start \"Page\""
    },
    {
      "id": 7,
      "pid": -1,
      "bundle": "",
      "title": ""
    }
  ],
  "screens": {
    "shown": {
      "A": 1,
      "B": 2
    },
    "display": {
      "1": "A",
      "2": "B",
      "10": "x"
    },
    "home": {},
    "focused": "A"
  }
})");
    const state::State back = state::parse_state(text);
    EXPECT_EQ(back, st);
    EXPECT_EQ(state::state_text(back), text);  // byte for byte

    state::State bare;
    const std::string bare_text = state::state_text(bare);
    EXPECT_EQ(bare_text,
              "{\n  \"version\": 1,\n  \"saved_at\": 0,\n  \"session\": \"\",\n  \"cur\": 1,\n"
              "  \"workspaces\": [],\n  \"windows\": []\n}");
    EXPECT_EQ(state::parse_state(bare_text), bare);  // no "screens": the empty screens
}

TEST(StateFile, ANonFiniteRatioSurvivesTheRoundTrip) {
    // The writer keeps its format (null); the reader takes null as NaN, and loading the
    // tree makes it a half instead of losing every workspace's layout.
    state::State st;
    state::SavedWs ws;
    ws.n = 1;
    ws.tree = ssplit(true, kStateNaN, sleaf(1), ssplit(false, std::numeric_limits<double>::infinity(), sleaf(2), sleaf(3)));
    st.workspaces = {ws};
    const std::string text = state::state_text(st);
    // The ten spaces before first place this match in the inner split, one level below the root,
    // so it is the infinite ratio that was written as null.
    EXPECT_NE(text.find("\"ratio\": null,\n          \"first\""), std::string::npos);
    const state::State back = state::parse_state(text);
    ASSERT_TRUE(back.workspaces[0].tree);
    // The text is compared because the trees cannot be: both ratios are NaN after reading.
    EXPECT_EQ(state::state_text(back), text);
    const auto live = state::load_tree(*back.workspaces[0].tree, {{1, 1}, {2, 2}, {3, 3}});
    ASSERT_TRUE(live);
    EXPECT_EQ(live->as_split()->ratio, 0.5);
    EXPECT_EQ(live->as_split()->second->as_split()->ratio, 0.5);
}

TEST(StateFile, TreeNodesReadInEveryAcceptedShape) {
    const SavedTree split = ssplit(false, 1.0, sleaf(42), sleaf(std::nullopt));
    // Four spellings: a leaf without win; keys in another order with unknown ones beside them;
    // arrays with the tag first and then the fields by position; and numbers for tags, 0 for leaf
    // and 1 for split, with arrays inside an object. The last one holds a split as its second
    // child, hence its own expected tree.
    const char* same[] = {
        R"({"t": "split", "stacked": false, "ratio": 1, "first": {"t": "leaf", "win": 42}, "second": {"t": "leaf"}})",
        R"({"second": {"win": null, "t": "leaf"}, "id": 5, "first": {"win": 42, "t": "leaf", "x": [1]}, "ratio": 1.0, "stacked": false, "t": "split"})",
        R"(["split", false, 1, ["leaf", 42], ["leaf", null]])",
        R"({"t": "split", "stacked": false, "ratio": 1, "first": {"t": 0, "win": 42}, "second": [1, false, 1, [0, null], [0, null]]})",
    };
    const SavedTree nested_split =
        ssplit(false, 1.0, sleaf(42), ssplit(false, 1.0, sleaf(std::nullopt), sleaf(std::nullopt)));
    EXPECT_EQ(tree_of(same[0]), split);
    EXPECT_EQ(tree_of(same[1]), split);
    EXPECT_EQ(tree_of(same[2]), split);
    EXPECT_EQ(tree_of(same[3]), nested_split);
    EXPECT_EQ(state::SavedTree::deserialize(json::parse(R"([1, true, 0.25, [0, 1], {"t": "leaf"}])")),
              ssplit(true, 0.25, sleaf(1), sleaf(std::nullopt)));
    // A null is not refused: it reads as no tree, the way a workspace without one is written.
    EXPECT_FALSE(state::read_tree(json::parse("null")));
}

TEST(StateFile, TreeNodesRejectWithExactTexts) {
    // The column is where the reader noticed: the last character of a bad value, as 12 for the
    // closing quote of Leaf, or the closing bracket when a field is missing. Array lengths count
    // what follows the tag, so the array holding just leaf has length 0. A number as tag in an
    // object is refused at the root but taken inside a split, where only 0 and 1 exist. 4294967296
    // is one past the largest u32 and so an invalid value, while 1.0 is an invalid type although
    // it is whole.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"t": "Leaf"})", "unknown variant `Leaf`, expected `leaf` or `split` at line 1 column 12"},
        {R"({"t": ""})", "unknown variant ``, expected `leaf` or `split` at line 1 column 8"},
        {R"({"t": "leaf", "t": "leaf"})", "duplicate field `t` at line 1 column 17"},
        {R"({"win": 1})", "missing field `t` at line 1 column 10"},
        {R"({"t": 0, "win": 1})", "invalid type: integer `0`, expected variant identifier at line 1 column 7"},
        {R"({"t": "leaf", "win": 1, "win": 2})", "duplicate field `win` at line 1 column 29"},
        {R"({"t": "leaf", "win": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 23"},
        {R"({"t": "leaf", "win": 4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 31"},
        {R"({"t": "leaf", "win": 1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 24"},
        {R"({"t": "split", "stacked": true, "first": {"t": "leaf"}, "second": {"t": "leaf"}})",
         "missing field `ratio` at line 1 column 80"},
        {R"({"t": "split", "first": {"t": "leaf"}, "second": {"t": "leaf"}})", "missing field `stacked` at line 1 column 63"},
        {R"({"t": "split", "stacked": 1, "ratio": 0.5})", "invalid type: integer `1`, expected a boolean at line 1 column 27"},
        {R"({"t": "split", "stacked": true, "ratio": "a"})", "invalid type: string \"a\", expected f64 at line 1 column 44"},
        {R"({"t": "split", "stacked": true, "ratio": 0.5, "first": null, "second": null})",
         "invalid type: null, expected internally tagged enum SavedTree at line 1 column 59"},
        {R"({"t": "split", "stacked": true, "ratio": 0.5, "first": {"t": 2}, "second": null})",
         "invalid value: integer `2`, expected variant index 0 <= i < 2 at line 1 column 62"},
        {R"("leaf")", "invalid type: string \"leaf\", expected internally tagged enum SavedTree at line 1 column 6"},
        {"[]", "missing field `t` at line 1 column 2"},
        {R"(["leaf"])", "invalid length 0, expected struct variant SavedTree::Leaf with 1 element at line 1 column 8"},
        {R"(["leaf", 1, 2])", "invalid length 2, expected 1 element in sequence at line 1 column 14"},
        {R"(["split", true, 0.5, ["leaf", 1]])",
         "invalid length 3, expected struct variant SavedTree::Split with 4 elements at line 1 column 33"},
        {R"(["split", true, 0.5, ["leaf", 1], ["leaf", 2], 3])", "invalid length 5, expected 4 elements in sequence at line 1 column 49"},
    };
    for (auto [text, want] : cases) EXPECT_EQ(tree_failure(text), want) << text;
}

TEST(StateFile, WorkspaceAndWindowRecords) {
    auto ws = [](const std::string& text) { return state::read_workspaces(json::parse("[" + text + "]")).at(0); };
    state::SavedWs min;
    min.n = 3;
    // n and floats are the two fields a record needs; tree may be null or missing, and the array
    // form may stop after floats.
    min.floats = {4};
    EXPECT_EQ(ws(R"({"n": 3, "tree": null, "floats": [4]})"), min);
    EXPECT_EQ(ws(R"({"floats": [4], "n": 3, "junk": {"a": [null]}})"), min);
    EXPECT_EQ(ws(R"([3, null, [4]])"), min);
    EXPECT_EQ(ws(R"({"n": 3, "floats": [4], "layout": null})"), min);
    state::SavedWs full = min;
    full.tree = sleaf(5);
    full.layout = "bogus";  // any text: the adoption decides what it means
    full.overflow = {6};
    full.overflow_shown = true;
    EXPECT_EQ(ws(R"([3, {"t": "leaf", "win": 5}, [4], "bogus", [6], true])"), full);

    // The added bracket moves the columns by one: the first text below is 22 characters long and
    // its missing field is reported at column 23.
    auto wsl = [](const std::string& text) {
        return state_failure("[" + text + "]", [](const json::Value& v) { state::read_workspaces(v); });
    };
    EXPECT_EQ(wsl(R"({"n": 3, "tree": null})"), "missing field `floats` at line 1 column 23");
    EXPECT_EQ(wsl(R"({"tree": null})"), "missing field `n` at line 1 column 15");
    EXPECT_EQ(wsl(R"([3, null])"), "invalid length 2, expected struct SavedWs with 6 elements at line 1 column 10");
    EXPECT_EQ(wsl(R"([3, null, [], null, [], false, 1])"),
              "invalid length 7, expected struct SavedWs with 6 elements at line 1 column 34");
    // A missing row is fine, a null one is not, unlike layout, where null means none.
    EXPECT_EQ(wsl(R"({"n": 3, "floats": [], "overflow": null})"), "invalid type: null, expected a sequence at line 1 column 40");
    EXPECT_EQ(wsl(R"({"n": 3, "floats": [], "overflow_shown": null})"), "invalid type: null, expected a boolean at line 1 column 46");
    EXPECT_EQ(wsl(R"({"n": 256, "floats": []})"), "invalid value: integer `256`, expected u8 at line 1 column 10");
    EXPECT_EQ(wsl(R"({"n": 1, "n": 1, "floats": []})"), "duplicate field `n` at line 1 column 13");
    EXPECT_EQ(wsl("7"), "invalid type: integer `7`, expected struct SavedWs at line 1 column 2");
    EXPECT_EQ(state_failure("null", [](const json::Value& v) { state::read_workspaces(v); }),
              "invalid type: null, expected a sequence at line 1 column 4");

    const auto wins = state::read_windows(json::parse(R"([{"title": "T", "bundle": "b", "pid": -5, "id": 1}, [2, 3, "c", ""]])"));
    EXPECT_EQ(wins, (std::vector<SavedWin>{{1, -5, "b", "T"}, {2, 3, "c", ""}}));
    auto winl = [](const std::string& text) {
        return state_failure(text, [](const json::Value& v) { state::read_windows(v); });
    };
    EXPECT_EQ(winl(R"([{"id": 1, "pid": 2, "bundle": "b"}])"), "missing field `title` at line 1 column 35");
    EXPECT_EQ(winl(R"([[1, 2, "b"]])"), "invalid length 3, expected struct SavedWin with 4 elements at line 1 column 12");
    EXPECT_EQ(winl(R"([[1, 2, "b", "t", 5]])"), "invalid length 5, expected struct SavedWin with 4 elements at line 1 column 20");
    EXPECT_EQ(winl(R"([{"id": 1.5, "pid": 2, "bundle": "b", "title": ""}])"),
              "invalid type: floating point `1.5`, expected u32 at line 1 column 11");
    EXPECT_EQ(winl(R"([null])"), "invalid type: null, expected struct SavedWin at line 1 column 5");
}

TEST(StateFile, ScreensAndTheRoot) {
    // In a map a repeated key is allowed and the later value stays, Y here; a repeated field of a
    // record is an error.
    const state::SavedScreens s = state::read_screens(json::parse(R"({"home": {"3": "X", "3": "Y"}, "focused": null})"));
    EXPECT_EQ(s.home, (flat::Map<std::uint8_t, std::string>{{3, "Y"}}));
    EXPECT_TRUE(s.shown.empty());
    EXPECT_FALSE(s.focused);
    auto screens = [](const std::string& text) {
        return state_failure(text, [](const json::Value& v) { state::read_screens(v); });
    };
    // A map's number keys are strings in JSON, so one out of range is named as a string of the
    // wrong type, while the value 300 in shown is named as an integer of the wrong value.
    EXPECT_EQ(screens(R"({"display": {"256": "A"}})"), "invalid type: string \"256\", expected u8 at line 1 column 18");
    EXPECT_EQ(screens(R"({"display": {"x": "A"}})"), "invalid type: string \"x\", expected u8 at line 1 column 16");
    EXPECT_EQ(screens(R"({"shown": {"A": 300}})"), "invalid value: integer `300`, expected u8 at line 1 column 19");

    auto root = [](const std::string& text) {
        return state_failure(text, [&](const json::Value&) { state::parse_state(text); });
    };
    EXPECT_EQ(root(R"({"version": 1, "saved_at": 0, "session": "", "cur": 1, "workspaces": []})"),
              "missing field `windows` at line 1 column 72");
    EXPECT_EQ(root(R"({"version": 1, "saved_at": 0, "session": "", "cur": 300, "workspaces": [], "windows": []})"),
              "invalid value: integer `300`, expected u8 at line 1 column 55");
    EXPECT_EQ(root(R"({"version": 1, "saved_at": 0, "session": "", "cur": 1, "workspaces": [], "windows": []} [)"),
              "trailing characters at line 1 column 89");
    // By position cur is the fourth entry; the six entries end with windows, and screens may be
    // left off here too.
    EXPECT_EQ(state::parse_state(R"([1, 5, "s", 4, [], []])").cur, 4);
}

// A file whose first workspace's tree is `depth` levels deep (a lone leaf is one level).
std::string deep_state(int depth) {
    std::string tree = R"({"t": "leaf", "win": 1})";
    // The nesting goes on in first, from the leaf outwards; each second is a gap, so a tree of
    // whatever depth holds one window. Depth 3 makes two splits.
    for (int i = 1; i < depth; ++i) {
        tree = R"({"t": "split", "stacked": false, "ratio": 0.5, "first": )" + tree +
               R"(, "second": {"t": "leaf", "win": null}})";
    }
    return R"({"version": 1, "saved_at": 0, "session": "", "cur": 1, "workspaces": [{"n": 1, "tree": )" +
           tree + R"(, "floats": []}], "windows": []})";
}

TEST(StateFile, NestingBeyondTheBudgetIsRefused) {
    // The tree lies within three containers: the file's object, the workspaces list and the
    // record. With 124 levels the innermost object is the 127th container and is read; with 125 it
    // would be the 128th and is refused.
    const state::State st = state::parse_state(deep_state(124));
    EXPECT_EQ(state::leaves(*st.workspaces[0].tree), 1u);
    // The deepest split sits one container further in than its root, at the limit.
    try {
        state::parse_state(deep_state(125));
        ADD_FAILURE() << "125 levels read";
    } catch (const json::Error& e) {
        EXPECT_EQ(e.message(), "recursion limit exceeded");
    }
    // Input nested far deeper than a real layout has to end in an error before recursion uses up
    // the stack, both as bare brackets and, below, as splits in array form.
    EXPECT_THROW(state::parse_state(std::string(1'000'000, '[')), json::Error);
    std::string arrays = R"({"version": 1, "saved_at": 0, "session": "", "cur": 1, "workspaces": [{"n": 1, "tree": )";
    for (int i = 0; i < 200000; ++i) arrays += "[\"split\", true, 0.5, ";
    EXPECT_THROW(state::parse_state(arrays), json::Error);
}

// Appends the windows from the first side to the second, leaving out gaps. It adds to what out
// already holds, so the caller passes an empty list.
void wins_in_order(const SavedTree& t, std::vector<state::WinId>& out) {
    if (const auto* leaf = std::get_if<SavedTree::Leaf>(&t.node)) {
        if (leaf->win) out.push_back(*leaf->win);
        return;
    }
    const auto& s = std::get<SavedTree::Split>(t.node);
    wins_in_order(*s.first, out);
    wins_in_order(*s.second, out);
}

// Each window split beside the last, as dwindle gives a workspace of many
// small windows: n - 1 splits deep.
SavedTree dwindle_chain(state::WinId n) {
    SavedTree t = sleaf(n);
    // Built from the innermost split outwards, turning the direction at each step: n = 3 gives
    // window 1 beside a split of 2 and 3. n must be at least 1, since n - 1 would wrap for 0 in an
    // unsigned id.
    for (state::WinId w = n - 1; w >= 1; --w) t = ssplit(w % 2 == 0, 0.5, sleaf(w), std::move(t));
    return t;
}

// The writer keeps to the depth the reader takes as it keeps to its size: a
// deeper layout is saved with its deepest part flattened, every window kept in
// its order, and the rest of the file as it was.
TEST(StateFile, ALayoutDeeperThanTheReaderTakesIsSavedFlattened) {
    using Style = json::Writer::Style;
    struct Case {
        state::WinId windows;
        bool flattened;
    };
    // A chain of n windows is n - 1 splits deep, so kTreeDepth + 1 windows are just at the limit
    // and kTreeDepth + 2 one split past it.
    for (const Case c : {Case{180, true}, Case{state::kTreeDepth + 2, true}, Case{state::kTreeDepth + 1, false}}) {
        SCOPED_TRACE(c.windows);
        state::State st;
        st.session = "boot 1 uid 501";
        st.workspaces = {{1, dwindle_chain(c.windows), {}, std::nullopt, {}, false},
                         {2, dwindle_chain(3), {}, "master", {}, false}};
        if (c.flattened) {
            // Shows that the layout really is too deep as it stands, so the successful reads
            // further down are bound_depth's doing.
            EXPECT_THROW(state::parse_state(state::state_text(st)), json::Error);
        }
        // bound_depth works in place, so st stays as the measure for what must not change. It
        // returns the numbers of the workspaces it flattened, none when the tree fits.
        state::State saved = st;
        EXPECT_EQ(state::bound_depth(saved), c.flattened ? std::vector<std::uint8_t>{1} : std::vector<std::uint8_t>{});
        const SavedTree& tree = *saved.workspaces[0].tree;
        // The flattening goes down to the limit and no further: 180 windows come from 179 splits
        // deep to kTreeDepth.
        EXPECT_EQ(state::depth(tree), std::min<std::size_t>(c.windows - 1, state::kTreeDepth));
        std::vector<state::WinId> order;
        wins_in_order(tree, order);
        ASSERT_EQ(order.size(), c.windows);
        for (state::WinId w = 1; w <= c.windows; ++w) EXPECT_EQ(order[w - 1], w);
        EXPECT_EQ(saved.workspaces[1], st.workspaces[1]);
        for (Style style : {Style::Pretty, Style::Compact}) EXPECT_EQ(state::parse_state(state::state_text(saved, style)), saved);
    }
}

// ---- parked.json ----

std::string parked_failure(const std::string& text) {
    try {
        state::parse_parked(text);
    } catch (const json::Error& e) {
        return e.what();
    }
    return "";
}

TEST(ParkedFile, WritesTheExactTextAndReadsItBack) {
    state::ParkedFile file;
    file.visible = layout::Rect{0, 25, 1440, 875};
    file.displays = {{0, 25, 1440, 875}, {1440, 0, 1920, 1080.5}};
    // The first window has a rel and the second none: its rel key is left out, while a seq of 0 is
    // written.
    file.windows = {{12, 301, "Safari", {100, 200, 800, 600}, 7, state::Rel{"A#2", -10, 0.5}},
                    {13, 302, "", {1, 2, 3, 4}, 0, std::nullopt}};
    const std::string text = state::parked_text(file);
    EXPECT_EQ(text, R"({
  "visible": {
    "x": 0.0,
    "y": 25.0,
    "w": 1440.0,
    "h": 875.0
  },
  "displays": [
    {
      "x": 0.0,
      "y": 25.0,
      "w": 1440.0,
      "h": 875.0
    },
    {
      "x": 1440.0,
      "y": 0.0,
      "w": 1920.0,
      "h": 1080.5
    }
  ],
  "windows": [
    {
      "id": 12,
      "pid": 301,
      "exe": "Safari",
      "home": {
        "x": 100.0,
        "y": 200.0,
        "w": 800.0,
        "h": 600.0
      },
      "seq": 7,
      "rel": {
        "key": "A#2",
        "dx": -10.0,
        "dy": 0.5
      }
    },
    {
      "id": 13,
      "pid": 302,
      "exe": "",
      "home": {
        "x": 1.0,
        "y": 2.0,
        "w": 3.0,
        "h": 4.0
      },
      "seq": 0
    }
  ]
})");
    EXPECT_EQ(state::parse_parked(text), file);
    EXPECT_EQ(state::parked_text(state::parse_parked(text)), text);

    // Of the two empty parts, visible is written as null but displays is left out.
    const state::ParkedFile empty;
    EXPECT_EQ(state::parked_text(empty), "{\n  \"visible\": null,\n  \"windows\": []\n}");
    EXPECT_EQ(state::parse_parked(state::parked_text(empty)), empty);
}

TEST(ParkedFile, RecordsReadInEveryAcceptedShape) {
    // The record that all four texts stand for: seq falls back to 0 and rel to none when missing,
    // and a null rel is the same as a missing one.
    const state::ParkedRec bare{5, -2, "x", {1, 2, 3, 4}, 0, std::nullopt};
    // The second text gives home as an array inside an object and has an unknown key; the last is
    // an array at the root, in the order visible, displays, windows.
    const char* same[] = {
        R"({"windows": [{"id": 5, "pid": -2, "exe": "x", "home": {"x": 1, "y": 2, "w": 3, "h": 4}}]})",
        R"({"windows": [{"rel": null, "home": [1, 2, 3, 4], "exe": "x", "pid": -2, "id": 5, "other": {"a": [1, {}]}}]})",
        R"({"windows": [[5, -2, "x", [1, 2, 3, 4]]], "extra": null})",
        R"([null, [], [[5, -2, "x", [1, 2, 3, 4], 0]]])",
    };
    for (const char* text : same) {
        const state::ParkedFile f = state::parse_parked(text);
        ASSERT_EQ(f.windows.size(), 1u) << text;
        EXPECT_EQ(f.windows[0], bare) << text;
    }
    const state::ParkedFile f = state::parse_parked(R"({"windows": [[5, -2, "x", [1, 2, 3, 4], 9, ["K", 1, 2.5]]]})");
    EXPECT_EQ(f.windows[0].rel, (state::Rel{"K", 1.0, 2.5}));
    EXPECT_EQ(f.windows[0].seq, 9u);
    EXPECT_TRUE(state::parse_parked(R"({"windows": []})").windows.empty());
    EXPECT_EQ(state::read_rel(json::parse(R"({"dy": 2, "x": null, "dx": 1, "key": "K"})")), (state::Rel{"K", 1, 2}));
}

TEST(ParkedFile, RejectsWithExactTexts) {
    // A good home for the cases that fail elsewhere; its 20 characters count in the columns that
    // come after it.
    const std::string home = R"("home": [0, 0, 1, 1])";
    // A record's array may have four to six entries, while a rel's and the root's need exactly
    // three. seq refuses 1e3 because a number with an exponent is read as floating point, though
    // its value is whole. visible may be null; windows may be neither null nor missing.
    const std::pair<std::string, const char*> cases[] = {
        {R"({"windows": [{"id": 5.0, "pid": 1, "exe": "", )" + home + "}]}",
         "invalid type: floating point `5.0`, expected u32 at line 1 column 23"},
        {R"({"windows": [{"id": -1, "pid": 1, "exe": "", )" + home + "}]}",
         "invalid value: integer `-1`, expected u32 at line 1 column 22"},
        {R"({"windows": [{"id": 1, "id": 1, "pid": 1, "exe": "", )" + home + "}]}",
         "duplicate field `id` at line 1 column 27"},
        {R"({"windows": [{"id": 1, )" + home + "}]}", "missing field `pid` at line 1 column 44"},
        {R"({"windows": [{"id": 1, "pid": 2, "exe": "", )" + home + R"(, "seq": 1e3}]})",
         "invalid type: floating point `1000.0`, expected u64 at line 1 column 76"},
        {R"({"windows": [[1, 2, "x"]]})", "invalid length 3, expected struct ParkedRec with 6 elements at line 1 column 24"},
        {R"({"windows": [[1, 2, "x", [0, 0, 1, 1], 0, null, 7]]})",
         "invalid length 7, expected struct ParkedRec with 6 elements at line 1 column 50"},
        {R"({"windows": [null]})", "invalid type: null, expected struct ParkedRec at line 1 column 17"},
        {R"({"windows": null})", "invalid type: null, expected a sequence at line 1 column 16"},
        {R"({"visible": null})", "missing field `windows` at line 1 column 17"},
        {R"({"windows": [[1, 2, "x", [0, 0, 1, 1], 0, "K"]]})",
         "invalid type: string \"K\", expected struct Rel at line 1 column 45"},
        {R"({"windows": [[1, 2, "x", [0, 0, 1, 1], 0, ["K", 1]]]})",
         "invalid length 2, expected struct Rel with 3 elements at line 1 column 50"},
        {R"({"windows": [[1, 2, "x", [0, 0, 1, 1], 0, ["K", 1, 2, 3]]]})",
         "invalid length 4, expected struct Rel with 3 elements at line 1 column 56"},
        {R"({"windows": [[1, 2, "x", [0, 0, 1, 1], 0, {"key": "K", "dx": 1}]]})",
         "missing field `dy` at line 1 column 63"},
        {R"([null, []])", "invalid length 2, expected struct ParkedFile with 3 elements at line 1 column 10"},
        {R"({"windows": []}  x)", "trailing characters at line 1 column 18"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parked_failure(text), want) << text;
}

// ---- what the record files may grow to ----

// A record file that its reader would refuse in the pretty form is written on
// one line, which reads the same.
TEST(RecordFiles, PastTheirCapTheyAreWrittenOnOneLineAndReadTheSame) {
    using Style = json::Writer::Style;
    state::ParkedFile parked;
    parked.visible = layout::Rect{0, 25, 1440, 875};
    parked.windows = {{12, 301, "Safari", {100, 200, 800, 600}, 7, state::Rel{"A#2", -10, 0.5}}};
    const state::State st = sample_state();
    struct Case {
        const char* what;
        std::function<std::string(Style)> text;
        std::function<bool(const std::string&)> reads_the_same;
    };
    const Case cases[] = {
        {"state.json", [&](Style s) { return state::state_text(st, s); },
         [&](const std::string& t) { return state::parse_state(t) == st; }},
        {"parked.json", [&](Style s) { return state::parked_text(parked, s); },
         [&](const std::string& t) { return state::parse_parked(t) == parked; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string pretty = c.text(Style::Pretty);
        const std::string line = c.text(Style::Compact);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        // The cap is inclusive: a text of exactly the cap's size stays pretty, and one byte less
        // switches to the single line.
        EXPECT_EQ(json::text_within(pretty.size(), c.text), pretty);
        EXPECT_EQ(json::text_within(pretty.size() - 1, c.text), line);
        EXPECT_TRUE(c.reads_the_same(line));
    }
}

// Names kept cut where a character starts leave the file readable, whatever
// the characters at the cut.
TEST(RecordFiles, ACutNameKeepsTheFileReadable) {
    // Characters of one, two, three and four bytes in UTF-8, and a control character, which JSON
    // takes only as an escape.
    for (const std::string unit : {"x", "\u00e9", "\u20ac", "\U0001F600", "\x01"}) {
        SCOPED_TRACE(unit);
        std::string name;
        while (name.size() <= text::NAME_MOST) name += unit;
        state::State st = sample_state();
        st.windows[0].title = text::cut(name);
        st.windows[0].bundle = text::cut(name);
        const state::State back = state::parse_state(state::state_text(st));
        EXPECT_EQ(back, st);
        EXPECT_LE(back.windows[0].title.size(), text::NAME_MOST);
        // A cut falls back to the start of a character, and one has at most four bytes, so at most
        // three bytes are lost below NAME_MOST.
        EXPECT_GT(back.windows[0].title.size(), text::NAME_MOST - 4);
        state::ParkedFile parked;
        parked.windows = {{1, 2, std::string(text::cut(name)), {0, 0, 1, 1}, 0, std::nullopt}};
        EXPECT_EQ(state::parse_parked(state::parked_text(parked)), parked);
    }
}

}  // namespace
