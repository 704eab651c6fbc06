// The model's invariants: a desk the operations built breaks none, and each
// rule names its own breach (each case breaks one rule by hand, as no
// operation does).

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "model_util.hpp"

using namespace testmodel;
using namespace testtree;

namespace {

// Two displays; 1 | 2 on workspace 1 (1 focused), 3 on workspace 2, 4
// floating on 1, 5 sent to hidden workspace 3.
Model two_display_desk() {
    // Connecting both displays up front leaves workspace 1 shown on L and 2 on R, with 3 hidden.
    // The breaches below depend on exactly that arrangement.
    Model m = Model::with_screens({screen("L", {0, 0, 1000, 800}, "Left"), screen("R", {1000, 0, 1000, 800}, "Right")});
    put(m, 1, {1, 2}, {4});
    put(m, 2, {3});
    put(m, 3, {5});
    m.set_focus(1);
    read_out(m);
    return m;
}

// Looks for the whole line, word for word, anywhere in the list. Further lines are allowed,
// because one breach may break more than one rule.
bool broken_names(const std::vector<std::string>& broken, const std::string& line) {
    return std::find(broken.begin(), broken.end(), line) != broken.end();
}

}  // namespace

TEST(ModelInvariants, EachRuleNamesItsBreach) {
    // The untouched desk must report nothing. Otherwise a line found below could come from the
    // desk and not from the breach, so the test stops here.
    ASSERT_EQ(two_display_desk().check_invariants(), std::vector<std::string>{});
    struct Case {
        const char* what;
        std::function<void(Model&)> breach;
        std::string line;
    };
    // Each breach writes the model's fields directly, and its line follows from the desk above.
    // Window 2 already has a tile on workspace 1, so a row entry makes 2 places. Erasing tree 2
    // leaves window 3 with 0. A maximum of 100 lies below a minimum of 150. In the identity case
    // the leaf of window 3 and the gap beside it both carry node 1.
    const std::vector<Case> cases{
        {"a tile also in the row", [](Model& m) { m.rows.insert_or_assign(1, std::vector<WinId>{2}); },
         "window 2 is in 2 places"},
        {"a window in no place", [](Model& m) { m.trees.erase(2); }, "window 3 is in 0 places"},
        {"a tree holding a window it does not manage",
         [](Model& m) { m.trees.insert_or_assign(4, win(9, 9)); }, "tree of workspace 4 holds unmanaged window 9"},
        {"a tile of another workspace", [](Model& m) { m.windows.at(3).ws = 1; }, "window 3 of workspace 1 is tiled on 2"},
        {"one node identity twice",
         [](Model& m) { m.trees.insert_or_assign(2, side(7, win(3, 1), gap(1))); },
         "node " + std::to_string(id(1)) + " twice (workspace 2)"},
        {"an empty row", [](Model& m) { m.rows.insert_or_assign(5, std::vector<WinId>{}); },
         "empty row kept for workspace 5"},
        {"a shown mark without a row", [](Model& m) { m.rows_shown.insert(1); },
         "workspace 1 marked row shown without a row"},
        {"a maximum below the minimum", [](Model& m) { m.windows.at(1).max_w = 100, m.windows.at(1).min_w = 150; },
         "window 1 maximum below its minimum"},
        {"a workspace on two displays", [](Model& m) { m.shown.insert_or_assign("R", 1); }, "workspace 1 shown twice"},
        {"a display that went", [](Model& m) { m.shown.insert_or_assign("X", 6); }, "display X is gone yet shows 6"},
        {"the current workspace hidden", [](Model& m) { m.current = 3; }, "current workspace 3 not shown"},
        {"a display without a workspace although one is free", [](Model& m) { m.shown.erase("R"); },
         "a display shows nothing although a workspace is free"},
        {"the focus on a window that is gone", [](Model& m) { m.focused = 42; }, "focus on unmanaged window 42"},
        {"full screen of a window elsewhere", [](Model& m) { m.zoomed.insert_or_assign(1, 3); },
         "full-screen record of window 3 on workspace 1"},
        {"a record of a window that is gone", [](Model& m) { m.hand_tiled.insert(42); },
         "hand_tiled keeps gone window 42"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh desk for every case keeps one breach from adding lines to the next.
        Model m = two_display_desk();
        c.breach(m);
        const auto broken = m.check_invariants();
        // The full list is printed on failure, and EXPECT lets the remaining cases run.
        EXPECT_TRUE(broken_names(broken, c.line)) << ::testing::PrintToString(broken);
    }
}
