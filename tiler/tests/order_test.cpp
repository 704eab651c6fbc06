// The order in which a step's operations go out.

#include <gtest/gtest.h>

#include "model_util.hpp"
#include "core/order.hpp"

using model::Op;

using layout::Rect;

// Expects three groups: other operations, then focuses, then parks. A park joins the first group
// when a later non-park operation has the same number, so it still runs before the one that undoes
// it.
TEST(Order, VisibleFirst) {
    const Rect r{1, 2, 3, 4};
    struct Case {
        const char* name;
        std::vector<Op> in;
        std::vector<Op> out;
    };
    // The numbers in the last row descend (9 before 8, 7 before 6), so sorting by number would
    // fail it.
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"parks last, focus before them",
         {Op::Park(1), Op::Focus(2), Op::Tile(3, r), Op::Unpark(4)},
         {Op::Tile(3, r), Op::Unpark(4), Op::Focus(2), Op::Park(1)}},
        {"a park undone later keeps its place",
         {Op::Park(1), Op::Park(2), Op::Tile(1, r)},
         {Op::Park(1), Op::Tile(1, r), Op::Park(2)}},
        {"a later park does not rescue a park",
         {Op::Park(1), Op::Park(1)},
         {Op::Park(1), Op::Park(1)}},
        {"a focus after the park rescues it",
         {Op::Park(5), Op::Focus(5)},
         {Op::Park(5), Op::Focus(5)}},
        {"stable within each group",
         {Op::Focus(9), Op::Clamp(2), Op::Park(7), Op::Focus(8), Op::Place(3, r), Op::Park(6)},
         {Op::Clamp(2), Op::Place(3, r), Op::Focus(9), Op::Focus(8), Op::Park(7), Op::Park(6)}},
    };
    // A mismatch doesn't stop the loop, so the name tells which row failed.
    for (const auto& c : cases) EXPECT_EQ(order::visible_first(c.in), c.out) << c.name;
}
