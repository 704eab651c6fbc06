#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "wm/own_writes.hpp"
#include "wm_util.hpp"

namespace {

using namespace testwm;
using model::Rect;
using model::WinId;

TEST(OwnWrites, NoticesEchoAWriteUntilItsEndAndWithinFourPointsAfterwards) {
    clk::ManualClock clock;
    clk::Use use{clock};
    wm::reset_own_writes();
    const Rect written{100, 100, 400, 300};
    wm::record_own_write(1, written, clock.now() + 400ms);
    EXPECT_TRUE(wm::is_own_write(1, {0, 0, 10, 10}, false, clock.now()));  // before until: anything
    // ... but what the user drags with the button down follows the pointer.
    EXPECT_FALSE(wm::is_own_write(1, {100, 100, 358, 321}, true, clock.now()));
    EXPECT_TRUE(wm::is_own_write(1, {102, 100, 400, 300}, true, clock.now()));
    clock.advance(401ms);
    struct Case {
        Rect frame;
        bool own;
    };
    for (const Case& c : {Case{{104, 100, 400, 300}, true}, Case{{100, 96, 400, 304}, true},
                          Case{{104.01, 100, 400, 300}, false}, Case{{100, 100, 400, 295.99}, false}})
        EXPECT_EQ(wm::is_own_write(1, c.frame, false, clock.now()), c.own) << c.frame.x << " " << c.frame.h;
    EXPECT_FALSE(wm::is_own_write(2, written, false, clock.now()));
    clock.advance(1998ms);  // 2 s after the until, less 1 ms
    EXPECT_TRUE(wm::own_recent(1));
    clock.advance(1ms);
    EXPECT_FALSE(wm::own_recent(1));
    EXPECT_FALSE(wm::own_recent(2));
    wm::reset_own_writes();
}

// A park, a tile, then the park again, to an application that carries them out
// late: the first park landing reads as the last one's spot while the tile and
// the second park are still on their way. Seen by the last write's check or by
// a notice, only the first counts as landed; the window stays awaited until
// the tile and then the park show.
TEST(OwnWrites, AFrameTwoWritesExplainLandsTheOlderOnly) {
    clk::ManualClock clock;
    clk::Use use{clock};
    const Rect home{8, 33, 708, 859};
    const Rect spot{1439, 33, 0, 0};
    const Rect tile{8, 33, 1424, 859};
    for (const bool by_check : {true, false}) {
        SCOPED_TRACE(by_check ? "the check reads it" : "a notice shows it");
        wm::reset_own_writes();
        wm::note_own_write(1, spot, 100ms, wm::JobKind::SidePark, home);
        clock.advance(50ms);
        wm::note_own_write(1, tile, 100ms, wm::JobKind::Tile);
        clock.advance(50ms);
        const std::uint64_t last = wm::note_own_write(1, spot, 100ms, wm::JobKind::SidePark);
        const Rect first_landed{1439, 33, 708, 859};
        if (by_check)
            EXPECT_EQ(wm::own_write_seen(1, last, first_landed), wm::OwnSeen::OnWay);
        else
            EXPECT_TRUE(wm::own_write_landed(1, first_landed).landed);
        EXPECT_TRUE(wm::own_write_awaited(1));
        EXPECT_EQ(wm::own_write_seen(1, last, first_landed), wm::OwnSeen::OnWay);
        EXPECT_TRUE(wm::own_write_landed(1, tile).landed);
        EXPECT_TRUE(wm::own_write_awaited(1));
        EXPECT_EQ(wm::own_write_seen(1, last, first_landed), wm::OwnSeen::Landed);
        EXPECT_FALSE(wm::own_write_awaited(1));
    }
    wm::reset_own_writes();
}

// What became of a write, as its check and the notices after it see it.
enum class Outcome { Landed, Ignored, Late };

// The book's rule over random frames, for every kind of write and outcome: a
// write the check sees landed is done; one it reads where the window stood
// is awaited, and then either lands late (a notice shows it, within the
// bound) or is given up unlanded once the bound passes, which the check is
// told once. A notice read after the check looked at the window is the
// program's only where a write explains it, however soon it comes; one read
// before that look is an echo of the writes under way.
TEST(OwnWrites, AWriteLandsLateOrIsGivenUpAndOnlyWhatAWriteExplainsIsAnEchoAfterItsCheck) {
    clk::ManualClock clock;
    clk::Use use{clock};
    std::mt19937 rng(72);
    const auto coord = [&](double lo, double hi) { return std::round(std::uniform_real_distribution(lo, hi)(rng)); };
    for (int seed = 0; seed < 200; ++seed) {
        for (const wm::JobKind kind : {wm::JobKind::Tile, wm::JobKind::Place, wm::JobKind::SidePark}) {
            for (const Outcome outcome : {Outcome::Landed, Outcome::Ignored, Outcome::Late}) {
                SCOPED_TRACE(testing::Message() << "case " << seed << " kind " << wm::word(kind) << " outcome "
                                                << static_cast<int>(outcome));
                wm::reset_own_writes();
                const WinId w = 7;
                const Rect before{coord(0, 600), coord(25, 400), coord(200, 700), coord(150, 400)};
                const bool park = kind == wm::JobKind::SidePark;
                // Far from where it stood, in both position and size.
                const Rect to{before.x + coord(50, 400), before.y + coord(50, 300), before.w + coord(20, 300),
                              before.h + coord(20, 300)};
                const Rect target = park ? Rect{to.x, to.y, 0, 0} : to;
                const Rect landed = park ? Rect{to.x, to.y, before.w, before.h} : to;
                // Neither a position nor a size any write or the frame before explains.
                const Rect stranger{to.x + 500, to.y + 300, to.w + 77, to.h + 55};
                const std::uint64_t ticket = wm::note_own_write(w, target, 60s, kind, before, 1);
                clock.advance(30ms);
                const clk::Instant read_amid = clock.now();  // a notice read while it was under way
                clock.advance(10ms);
                if (outcome == Outcome::Landed) {
                    EXPECT_EQ(wm::own_write_seen(w, ticket, landed), wm::OwnSeen::Landed);
                    wm::own_write_done(w, ticket, landed, 400ms);
                    EXPECT_EQ(wm::own_write_fate(w, ticket), wm::OwnFate::Landed);
                } else {
                    EXPECT_EQ(wm::own_write_seen(w, ticket, before), wm::OwnSeen::OnWay);
                    wm::own_write_on_way(w, ticket, 400ms);
                    EXPECT_EQ(wm::own_write_fate(w, ticket), wm::OwnFate::Awaited);
                }
                clock.advance(150ms);  // within the echo time
                EXPECT_TRUE(wm::is_own_write(w, stranger, false, read_amid));
                EXPECT_FALSE(wm::is_own_write(w, stranger, false, clock.now()));
                // Where the window stood is explained while the write may still land, and
                // no longer once it did.
                EXPECT_EQ(wm::is_own_write(w, before, false, clock.now()), outcome != Outcome::Landed);
                if (outcome == Outcome::Late) {
                    clock.advance(std::chrono::milliseconds(static_cast<int>(coord(0, 1700))));
                    EXPECT_TRUE(wm::own_write_landed(w, landed).landed);
                    EXPECT_EQ(wm::own_write_fate(w, ticket), wm::OwnFate::Landed);
                }
                if (outcome == Outcome::Ignored) {
                    clock.advance(wm::OWN_LANDS_WITHIN - 150ms);  // its bound, from the check on
                    EXPECT_EQ(wm::own_write_fate(w, ticket), wm::OwnFate::Awaited);
                    clock.advance(1ms);
                    EXPECT_EQ(wm::own_write_fate(w, ticket), wm::OwnFate::GivenUp);
                    EXPECT_EQ(wm::own_write_fate(w, ticket), wm::OwnFate::Landed);  // told once
                    EXPECT_FALSE(wm::own_write_awaited(w));
                    EXPECT_FALSE(wm::is_own_write(w, before, false, clock.now()));
                    // The check goes over it again: its own writes echo until it is done.
                    wm::own_write_rechecking(w, 60s);
                    EXPECT_TRUE(wm::is_own_write(w, stranger, false, clock.now()));
                    wm::own_write_done(w, ticket, before, 400ms);
                    clock.advance(1ms);
                    EXPECT_FALSE(wm::is_own_write(w, stranger, false, clock.now()));
                    EXPECT_TRUE(wm::is_own_write(w, before, false, clock.now()));
                } else {
                    EXPECT_FALSE(wm::is_own_write(w, stranger, false, clock.now()));
                    if (!park) {
                        EXPECT_TRUE(wm::is_own_write(w, landed, false, clock.now()));
                    }
                }
            }
        }
    }
    wm::reset_own_writes();
}

}  // namespace
