// Binding workspaces to displays with the "screen_workspaces" setting: the
// owner of an entry, the binding and its lines, and the workspace a display
// gets when it must give one up. The tests set the setting as start-up reads
// it from config.json.

#include <gtest/gtest.h>

#include "display_util.hpp"

namespace {

using namespace testdisplay;

using Entries = std::vector<std::pair<std::string, std::vector<Ws>>>;

TEST(ModelBinding, NoSettingChangesNothing) {
    Model m = desk();
    put(m, 1, {11});
    // A current workspace no display shows is a broken model; binding
    // nothing leaves even that alone.
    m.current = 7;
    const Model before = m;
    m.bind_screens();
    EXPECT_EQ(m, before);
}

TEST(ModelBinding, NamedDisplayTakesItsWorkspaceFromAnother) {
    Model m = desk();  // B 1, D 2, G 3
    put(m, 2, {21});
    put(m, 4, {41});
    m.screen_workspaces = Entries{{"Retina", {2}}};
    m.bind_screens();
    // 4 holds a window: the Dell gets the lowest empty one no display shows.
    EXPECT_EQ(m.shown, (flat::Map<std::string, Ws>{{"B", 2}, {"D", 5}, {"G", 3}}));
    EXPECT_EQ(m.home.at(2), "B");
    EXPECT_EQ(m.home.at(5), "D");
    EXPECT_EQ(m.current, 2);
    EXPECT_EQ(m.log, (std::vector<std::string>{
                         "screen_workspaces: workspace 2 belongs to Built-in Retina Display: DELL U2720Q shows 5 "
                         "instead",
                         "screen_workspaces: Built-in Retina Display shows workspace 2 (config)"}));
    EXPECT_TRUE(sound(m));
}

TEST(ModelBinding, DisplacedDisplaySwapsWhenNothingEmptyIsLeft) {
    Model m = desk();
    for (Ws n = 4; n <= 9; ++n) put(m, n, {static_cast<WinId>(n * 10)});
    m.screen_workspaces = Entries{{"retina", {2}}};
    m.bind_screens();
    // No empty workspace: the Dell takes what the laptop showed.
    EXPECT_EQ(m.shown, (flat::Map<std::string, Ws>{{"B", 2}, {"D", 1}, {"G", 3}}));
    EXPECT_EQ(m.log.front(),
              "screen_workspaces: workspace 2 belongs to Built-in Retina Display: DELL U2720Q shows 1 instead");
}

TEST(ModelBinding, ConfigLineOncePerStepAndOwnWorkspacesKept) {
    Model m = desk();
    m.screen_workspaces = Entries{{"LG", {4, 3}}};
    m.bind_screens();  // G shows 3, one of its own: kept
    m.bind_screens();
    EXPECT_EQ(m.shown.at("G"), 3);
    EXPECT_EQ(m.log, (std::vector<std::string>{"screen_workspaces: LG HDR 4K shows workspace 3 (config)"}));
    m.log.clear();  // the after-step took the lines
    m.bind_screens();
    EXPECT_EQ(m.log.size(), 1u);
}

TEST(ModelBinding, PatternOnTwoDisplaysWarnsAndBindsTheFirst) {
    const Screen d2 = testmodel::screen("P", {5280, 0, 1920, 1080}, "Dell P2419H");
    Model m = Model::with_screens({laptop(), dell(), lg(), d2});  // B 1, D 2, G 3, P 4
    m.screen_workspaces = Entries{{"DELL", {6, 7}}};
    m.bind_screens();
    EXPECT_EQ(m.log.front(), "WARNING: screen_workspaces: \"DELL\" matches 2 displays; DELL U2720Q owns workspace 6, 7");
    EXPECT_EQ(m.owned_by("D"), (std::vector<Ws>{6, 7}));
    EXPECT_EQ(m.owned_by("P"), std::nullopt);
    EXPECT_EQ(m.shown.at("D"), 6);
    EXPECT_EQ(m.shown.at("P"), 4);  // treated as unnamed; 4 is nobody's
    EXPECT_TRUE(sound(m));
}

TEST(ModelBinding, UnnamedDisplayGivesUpAnOwnedWorkspace) {
    Model m = desk();
    m.screen_workspaces = Entries{{"dell", {2, 3}}};
    m.bind_screens();
    EXPECT_EQ(m.shown, (flat::Map<std::string, Ws>{{"B", 1}, {"D", 2}, {"G", 4}}));
    EXPECT_EQ(m.log, (std::vector<std::string>{
                         "screen_workspaces: DELL U2720Q shows workspace 2 (config)",
                         "screen_workspaces: workspace 3 belongs to another display: LG HDR 4K shows 4"}));
}

// A displaced display for which no workspace is allowed must not go on
// showing the owner's workspace: it shows none.
TEST(ModelBinding, DisplacedDisplayWithNothingAllowedShowsNone) {
    for (bool focused : {false, true}) {
        const Screen e = testmodel::screen("E", {-1920, 0, 1920, 1080}, "Eizo");
        Model m = Model::with_screens({laptop(), dell(), lg(), e});  // E 1, B 2, D 3, G 4
        // G shows 9, then alt-shift-3 on D swaps 3 there.
        m.focus_screen("G");
        m.switch_to(9);
        m.focus_screen("D");
        m.move_to(3);
        ASSERT_EQ(m.shown, (flat::Map<std::string, Ws>{{"E", 1}, {"B", 2}, {"D", 9}, {"G", 3}}));
        put(m, 1, {11});
        // Every workspace is owned, and the Eizo is named nowhere.
        m.screen_workspaces = Entries{{"Dell", {1, 3, 4, 5, 6, 7, 8}}, {"lg", {9}}, {"Retina", {2}}};
        if (focused) {
            m.focus_screen("E");
            m.set_focus(11);
        } else {
            m.focus_screen("B");
        }
        m.log.clear();
        m.bind_screens();
        EXPECT_EQ(m.shown, (flat::Map<std::string, Ws>{{"B", 2}, {"D", 1}, {"G", 9}}));
        std::vector<std::string> want{
            "screen_workspaces: Built-in Retina Display shows workspace 2 (config)",
            "screen_workspaces: workspace 1 belongs to DELL U2720Q: Eizo shows - instead",
            "screen_workspaces: DELL U2720Q shows workspace 1 (config)",
            "screen_workspaces: LG HDR 4K shows workspace 9 (config)",
        };
        // The focused display lost its workspace: the focus follows it.
        if (focused) want.insert(want.begin() + 3, "focused screen: DELL U2720Q (workspace 1)");
        EXPECT_EQ(m.log, want);
        EXPECT_EQ(m.current, focused ? 1 : 2);
        EXPECT_EQ(m.focused, focused ? std::optional<WinId>(11) : std::nullopt);
        EXPECT_TRUE(sound(m)) << focused;
    }
}

TEST(ModelBinding, PickFor) {
    Model m = desk();  // B 1, D 2, G 3
    put(m, 4, {41});
    EXPECT_EQ(m.pick_for("D", 2), 5);  // the lowest empty one shown nowhere
    m.focus_screen("D");
    m.switch_to(4);
    m.switch_to(2);
    EXPECT_EQ(m.pick_for("D", 2), 4);  // the first it showed comes first
    EXPECT_EQ(m.pick_for("D", 4), 5);  // never the one to avoid
    m.screen_workspaces = Entries{{"retina", {4, 5, 6, 7, 8, 9}}};
    EXPECT_EQ(m.pick_for("D", 2), std::nullopt);  // 1, 2 and 3 are shown, the rest are the laptop's
    EXPECT_EQ(m.pick_for("B", 1), 5);
    Model full = desk();
    for (Ws n = 4; n <= 9; ++n) put(full, n, {static_cast<WinId>(n * 10)});
    EXPECT_EQ(full.pick_for("D", 2), 4);  // none empty: the lowest free one
}

TEST(ModelBinding, FirstShownIsTheFirstWorkspaceShownOnADisplay) {
    Model m = desk();
    m.switch_to(5);
    m.switch_to(6);
    EXPECT_EQ(m.first_shown, (flat::Map<std::string, Ws>{{"B", 5}}));
    m.set_screens({dell(), lg()});  // the laptop went: its record goes too
    EXPECT_FALSE(m.first_shown.contains("B"));
}

TEST(ModelBinding, NamesCompareWithFullUnicodeLowerCasing) {
    struct Case {
        std::string name;
        std::string pattern;
        bool owns;
    };
    const Case cases[] = {
        {"DELL U2720Q", "dell u27", true},
        {"ΟΔΟΣ 27", "οδος", true},        // the final sigma
        {"ΟΔΟΣ27", "οδος", true},         // a digit is no letter: still final
        {"ΟΔΟΣX", "οδος", false},         // before a letter it is not
        {"İzmir Panel", "İZMIR", true},   // "İ" lower-cases to "i̇"
        {"İzmir Panel", "izmir", false},  // ... which is not a plain "i"
        {"STRAẞE 5", "straße", true},
        {"Écran", "ÉCRAN", true},
    };
    for (const Case& c : cases) {
        Model m = Model::with_screens({testmodel::screen("A", {0, 0, 1000, 800}, c.name)});
        m.screen_workspaces = Entries{{c.pattern, {4}}};
        EXPECT_EQ(m.owned_by("A").has_value(), c.owns) << c.name << " / " << c.pattern;
    }
}

TEST(ModelBinding, EntriesAreTriedInTheirOrder) {
    // The settings reader hands the entries over in byte order of their
    // names; a display matching two takes the first.
    Model m = Model::with_screens({testmodel::screen("A", {0, 0, 1000, 800}, "Office BenQ")});
    m.screen_workspaces = Entries{{"BenQ", {2}}, {"Office", {3}}};
    EXPECT_EQ(m.owned_by("A"), (std::vector<Ws>{2}));
}

// A display plugged in gets a workspace it may show, and its line says the
// one it shows: a named one its own, an unnamed one none a named display owns.
// No workspace is made the home of a display that may not show it.
TEST(ModelBinding, APluggedDisplayIsToldTheWorkspaceItShows) {
    Model m = Model::with_screens({laptop(), dell()});
    m.screen_workspaces = Entries{{"LG", {5}}};
    m.log.clear();
    m.set_screens({laptop(), dell(), lg()});
    EXPECT_EQ(m.shown, (flat::Map<std::string, Ws>{{"B", 1}, {"D", 2}, {"G", 5}}));
    EXPECT_EQ(m.home.at(5), "G");
    EXPECT_FALSE(m.home.contains(3));
    EXPECT_EQ(m.log, (std::vector<std::string>{
                         "screen_workspaces: LG HDR 4K shows workspace 5 (config)",
                         "screen LG HDR 4K added: shows workspace 5",
                         "screens changed: Built-in Retina Display 1, DELL U2720Q 2, LG HDR 4K 5 (focused: Built-in "
                         "Retina Display)"}));
    EXPECT_TRUE(sound(m));

    // The lowest free workspace, 2, is the laptop's: the DELL takes 3.
    Model n = Model::with_screens({laptop()});
    n.screen_workspaces = Entries{{"Built-in", {1, 2}}};
    n.bind_screens();
    n.log.clear();
    n.set_screens({laptop(), dell()});
    EXPECT_EQ(n.shown, (flat::Map<std::string, Ws>{{"B", 1}, {"D", 3}}));
    EXPECT_EQ(n.home.at(2), "B");
    EXPECT_EQ(n.home.at(3), "D");
    EXPECT_EQ(n.log,
              (std::vector<std::string>{
                  "screen_workspaces: Built-in Retina Display shows workspace 1 (config)",
                  "screen DELL U2720Q added: shows workspace 3",
                  "screens changed: Built-in Retina Display 1, DELL U2720Q 3 (focused: Built-in Retina Display)"}));
    EXPECT_TRUE(sound(n));
}

}  // namespace
