#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "platform/sim.hpp"
#include "sys/ax.hpp"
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

// A park beside one display that lies over another: the system keeps the
// window below that display's menu bar, lower than the park asked. A tile, a
// park, a tile and a park again, carried out late by the application, in time
// or after their checks gave them up: each landing is the program's, the
// tile's check reading a park's is told it is on its way, and nothing is
// awaited once the last has landed.
TEST(OwnWrites, AParkTheSystemKeptLowerIsTheProgramsWhenItLands) {
    clk::ManualClock clock;
    clk::Use use{clock};
    const Rect tile{49, 74, 1342, 777};
    const Rect spot{-1341, 25, 0, 0};
    const Rect kept{-1341, 265, 1342, 777};
    for (const auto lag : {500ms, 4500ms}) {
        SCOPED_TRACE(testing::Message() << "landing " << lag.count() << " ms late");
        wm::reset_own_writes();
        std::vector<std::uint64_t> tickets;
        for (const Rect& t : {tile, spot, tile, spot}) {
            tickets.push_back(wm::note_own_write(1, t, 60s, t.w > 0 ? wm::JobKind::Tile : wm::JobKind::SidePark, kept));
            EXPECT_EQ(wm::own_write_seen(1, tickets.back(), kept), wm::OwnSeen::OnWay);
            wm::own_write_on_way(1, tickets.back(), 400ms, clock.now());
            clock.advance(100ms);
        }
        clock.advance(lag);
        for (std::size_t k = 0; k < tickets.size(); ++k) {
            const Rect shows = k % 2 == 0 ? tile : kept;
            EXPECT_TRUE(wm::own_write_landed(1, shows).landed || wm::is_own_write(1, shows, false, clock.now()))
                << "write " << k;
            if (k + 1 < tickets.size()) {
                EXPECT_EQ(wm::own_write_seen(1, tickets[k + 1], shows), wm::OwnSeen::OnWay) << "write " << k;
            }
            clock.advance(100ms);
        }
        EXPECT_EQ(wm::own_write_seen(1, tickets.back(), kept), wm::OwnSeen::Landed);
        EXPECT_FALSE(wm::own_write_awaited(1));
    }
    wm::reset_own_writes();
}

// What the restore asks of a window whose park may still land: whether a write
// of the program's explains where it stands. The frame before the park, the
// park at its x (wherever the system kept its y) and a tile given up unlanded
// do; a frame of another hand's does not, nor one the restore wrote itself
// to follow the window there.
TEST(OwnWrites, OnlyWhatTheProgramSentExplainsAFrame) {
    clk::ManualClock clock;
    clk::Use use{clock};
    mac::sim::reset();
    wm::reset_own_writes();
    const Rect tile{724, 33, 708, 859};
    const Rect its_own{300, 300, 600, 400};
    const pid_t pid = mac::sim::add_app("Mail");
    const CGWindowID id = mac::sim::add_window({.pid = pid, .frame = CGRectMake(300, 300, 600, 400)});
    EXPECT_FALSE(wm::own_write_explains(id, its_own));
    const std::uint64_t landed = wm::note_own_write(id, tile, 60s, wm::JobKind::Tile, Rect{100, 100, 500, 400});
    ASSERT_EQ(wm::own_write_seen(id, landed, tile), wm::OwnSeen::Landed);
    const std::uint64_t park = wm::note_own_write(id, Rect{1439, 33, 0, 0}, 60s, wm::JobKind::SidePark);
    wm::own_write_on_way(id, park, 400ms, clock.now());
    const Rect wide{200, 150, 900, 600};
    const std::uint64_t later = wm::note_own_write(id, wide, 60s, wm::JobKind::Tile);
    wm::own_write_on_way(id, later, 400ms, clock.now());
    clock.advance(2500ms);
    ASSERT_TRUE(wm::own_write_awaited(id));
    struct Case {
        Rect frame;
        bool explained;
    };
    for (const Case& c : {Case{tile, true}, Case{{1439, 265, 708, 859}, true}, Case{wide, true},
                          Case{{200, 150, 708, 859}, true}, Case{its_own, false}, Case{{100, 100, 500, 400}, false}})
        EXPECT_EQ(wm::own_write_explains(id, c.frame), c.explained) << c.frame.x << "," << c.frame.y;
    const auto list = std::get<std::vector<sys::Ax>>(sys::Ax::app(pid).windows_checked());
    ASSERT_EQ(list.size(), 1u);
    const std::vector<smooth::Step> full{smooth::Step::Pos, smooth::Step::Size};
    wm::send_frame(list[0], id, its_own, full, wm::Booking::restore());
    EXPECT_FALSE(wm::own_write_explains(id, its_own));
    EXPECT_TRUE(wm::own_write_awaited(id));
    wm::reset_own_writes();
    mac::sim::reset();
}

// One application's writes to one window, played on the manual clock: the
// writes are sent in bursts, each lands (or is refused) in the order sent, its
// size first where it changes one, and late by a lag up to 8 s; the check of
// each reads the window just after it, and a notice reads every frame a
// landing shows. At every moment:
// - a frame a landing shows is the program's, the newest write's or an
//   earlier one's landing late;
// - a frame no write explains is another hand's once the check has looked,
//   and read no later than that look, however late, the program's;
// - while a write that will land has not, a write is awaited (nothing is
//   judged from where the window stands);
// - a write that lands no later than 2 s after its check is never given up,
//   and one given up is told so once;
// - once the last write landed and was read, nothing is awaited.
TEST(OwnWrites, EveryFrameAWriteLandsIsTheProgramsWhateverItsLagAndOnlyThose) {
    clk::ManualClock clock;
    clk::Use use{clock};
    std::mt19937 rng(1729);
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution(lo, hi)(rng); };
    const auto ms = [](int n) { return std::chrono::milliseconds(n); };
    const WinId w = 7;
    struct Write {
        Rect target;
        clk::Instant sent{}, lands{};  // lands: Instant::max() for a refused one
        std::uint64_t ticket = 0;
        std::optional<clk::Instant> checked{};  // when its check saw it on its way
        bool told = false;
        bool unseen = false;   // to the frame the window stands at or is sent to: its landing shows nothing
        bool dropped = false;  // told it is no longer expected
    };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        wm::reset_own_writes();
        Rect frame{double(pick(0, 400)), double(pick(25, 300)), double(pick(300, 500)), double(pick(200, 400))};
        wm::record_own_write(w, frame, clock.now());
        const clk::Instant start = clock.now();
        std::vector<clk::Instant> sends;
        for (int k = 0, n = pick(1, 5); k < n; ++k)
            sends.push_back((sends.empty() ? start : sends.back()) + ms(pick(0, 1) ? pick(0, 300) : pick(300, 3000)));
        std::vector<Write> writes;
        std::vector<std::pair<clk::Instant, std::size_t>> landings;  // due, in order
        // The application carries its writes out in order.
        clk::Instant app_free = start;
        const clk::Instant end = sends.back() + 12s;
        while (clock.now() < end) {
            clk::Instant to = clock.now() + ms(pick(20, 200));
            if (writes.size() < sends.size()) to = std::min(to, sends[writes.size()]);
            for (const auto& [at, k] : landings)
                if (at > clock.now()) to = std::min(to, at);
            clock.advance(to - clock.now());
            // What lands now shows: its size first, at the position it stood, then its target.
            for (const auto& [at, k] : landings) {
                if (at != clock.now()) continue;
                const Rect& t = writes[k].target;
                for (const Rect& seen : {Rect{frame.x, frame.y, t.w, t.h}, t}) {
                    const bool own =
                        wm::own_write_landed(w, seen).landed || wm::is_own_write(w, seen, false, clock.now());
                    EXPECT_TRUE(own) << "write " << k << " landing, read at " << seen.x << "," << seen.y;
                }
                frame = t;
            }
            if (writes.size() < sends.size() && sends[writes.size()] == clock.now()) {
                const std::size_t k = writes.size();
                // Far from every other frame, in position and in size; or, now and
                // then, where the write before it, still to land, stands for a
                // moment as its size lands first.
                Rect t{1000.0 + 600 * k + pick(0, 50), 40.0 + pick(0, 50), 600.0 + 40 * k, 500.0 + 30 * k};
                if (k > 0 && writes[k - 1].lands > clock.now() && pick(0, 3) == 0)
                    t = {frame.x, frame.y, writes[k - 1].target.w, writes[k - 1].target.h};
                Write wr;
                wr.target = t;
                wr.sent = clock.now();
                wr.lands = clk::Instant::max();
                wr.unseen = t == frame || (k > 0 && t == writes[k - 1].target);
                if (pick(0, 4) != 0) {
                    app_free = std::max(app_free, clock.now() + ms(pick(0, 2) ? pick(1, 2500) : pick(2500, 8000)));
                    wr.lands = app_free;
                    landings.emplace_back(wr.lands, k);
                }
                wr.ticket = wm::note_own_write(w, t, 60s, wm::JobKind::Tile, frame, k + 1);
                // Its check reads the window at once.
                const wm::OwnSeen seen = wm::own_write_seen(w, wr.ticket, frame);
                EXPECT_NE(seen, wm::OwnSeen::Moved);
                if (seen == wm::OwnSeen::OnWay) {
                    wm::own_write_on_way(w, wr.ticket, 400ms, clock.now());
                    wr.checked = clock.now();
                }
                writes.push_back(wr);
            }
            const Rect stranger{frame.x + 3000, frame.y + 500, frame.w + 77, frame.h + 55};
            // Read after the check looked at it, however soon.
            if (!writes.empty() && writes.back().checked && clock.now() > *writes.back().checked) {
                EXPECT_FALSE(wm::is_own_write(w, stranger, false, clock.now()));
                // Read as the check looked, however late it is judged: the
                // check saw the window after it.
                EXPECT_TRUE(wm::is_own_write(w, stranger, false, *writes.back().checked));
            }
            // One that lands on the frame the one before it left moves nothing.
            bool to_land = false;
            Rect after = frame;
            for (const auto& [at, k] : landings) {
                if (at <= clock.now()) continue;
                to_land = to_land || !(writes[k].target == after);
                after = writes[k].target;
            }
            if (to_land) {
                EXPECT_TRUE(wm::own_write_awaited(w)) << "a write still to land";
            }
            for (Write& wr : writes) {
                const wm::OwnFate fate = wm::own_write_fate(w, wr.ticket);
                if (fate == wm::OwnFate::Dropped) {
                    EXPECT_TRUE(wr.told) << "dropped before it was given up";
                    wr.dropped = true;
                }
                if (fate != wm::OwnFate::GivenUp) continue;
                EXPECT_FALSE(wr.told) << "told twice";
                wr.told = true;
                ASSERT_TRUE(wr.checked) << "given up before its check saw it";
                EXPECT_GE(clock.now() - *wr.checked, wm::OWN_LANDS_WITHIN);
                if (!wr.unseen) {
                    EXPECT_GT(wr.lands, *wr.checked + wm::OWN_LANDS_WITHIN) << "given up though it landed in time";
                }
            }
        }
        // A write given up that never landed, nor any sent after it, is
        // dropped in the end, and its check told so.
        for (std::size_t k = 0; k < writes.size(); ++k) {
            const bool later_landed = std::any_of(writes.begin() + static_cast<std::ptrdiff_t>(k), writes.end(),
                                                  [](const Write& x) { return x.lands != clk::Instant::max(); });
            if (writes[k].told && !later_landed && !writes[k].unseen) {
                EXPECT_TRUE(writes[k].dropped);
            }
        }
        // The last write landed and read: nothing is awaited.
        if (writes.back().lands != clk::Instant::max()) {
            EXPECT_EQ(wm::own_write_seen(w, writes.back().ticket, frame), wm::OwnSeen::Landed);
            EXPECT_FALSE(wm::own_write_awaited(w));
        }
    }
    wm::reset_own_writes();
}

// A write overtaken by a later one counts every write up to it landed, judged
// by its own target: a book of any length, whatever drops those writes frees.
TEST(OwnWrites, AnOvertakenWriteLandsTheWritesUpToIt) {
    clk::ManualClock clock;
    clk::Use use{clock};
    for (int n = 1; n <= 24; ++n) {
        wm::reset_own_writes();
        std::uint64_t last = 0;
        for (int i = 0; i < n; ++i) last = wm::note_own_write(1, Rect{8.0 + i, 33, 708, 859}, 10s, wm::JobKind::Tile);
        wm::own_write_overtaken(1, last);
        EXPECT_FALSE(wm::own_write_awaited(1)) << n << " write(s)";
    }
    wm::reset_own_writes();
}

// The writes sent to each window are counted, whoever sends them: a job's, its
// check's, the restore's.
TEST(OwnWrites, EveryStepSentIsCountedForItsWindow) {
    mac::sim::reset();
    wm::reset_own_writes();
    const pid_t pid = mac::sim::add_app("Ed");
    const CGWindowID id = mac::sim::add_window({.pid = pid, .frame = CGRectMake(10, 40, 300, 200)});
    const auto list = std::get<std::vector<sys::Ax>>(sys::Ax::app(pid).windows_checked());
    ASSERT_EQ(list.size(), 1u);
    using S = smooth::Step;
    const std::vector<S> full{S::Size, S::Pos, S::Size}, pos{S::Pos};
    wm::send_frame(list[0], id, {20, 50, 400, 300}, full, {wm::Writer::Job, wm::JobKind::Tile, std::nullopt, 1});
    wm::send_frame(list[0], id, {30, 60, 400, 300}, pos, {wm::Writer::Check, wm::JobKind::Tile, std::nullopt, 1});
    wm::send_frame(list[0], id, {40, 70, 400, 300}, pos, wm::Booking::restore());
    EXPECT_EQ(wm::own_write_counts().at(id), (wm::WriteCount{3, 2}));
    EXPECT_EQ(mac::sim::frame_writes().at(id), (mac::sim::FrameWrites{3, 2}));
    EXPECT_EQ(mac::sim::frame(id).origin.x, 40);
    wm::forget_own_writes(id);  // a window forgotten keeps its count
    EXPECT_EQ(wm::own_write_counts().at(id), (wm::WriteCount{3, 2}));
    wm::reset_own_writes();
    mac::sim::reset();
}

}  // namespace
