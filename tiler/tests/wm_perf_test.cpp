/*
 * Checks how the timing of an action becomes a line in the log, on a manual clock. An action is
 * begun, marked when the model is done, run and committed; its line is made once it is committed
 * and no op or job of it is still out. Lines gather in a buffer that wm::perf_flush writes to the
 * log file, which the tests then read back. The sweep of stale actions and the event tap's
 * statistics are tested on that same log.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "wm_util.hpp"

namespace {

using namespace testwm;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(WmPerfRank, NearestRankPicksTheSampleAtOrAboveTheShare) {
    struct Case {
        std::size_t n;
        double q;
        std::size_t index;
    };
    // The rank is the share of n rounded up, less one for the index: 0.95 of 2 is 1.9, so the
    // second sample, index 1; 0.5 of 2 is exactly 1, so the first, index 0.
    const Case cases[] = {{20, 0.5, 9}, {20, 0.95, 18}, {1, 0.5, 0}, {1, 0.95, 0}, {2, 0.5, 0}, {2, 0.95, 1}};
    for (const auto& c : cases) EXPECT_EQ(perf::rank(c.n, c.q), c.index) << c.n << " " << c.q;
}

TEST(WmPerfLine, AllFieldsInTheirOrder) {
    perf::Spans s;
    s.model = 1500us;
    s.issued = 2us;
    s.settled = 12345678ns;
    s.first_app = 3ms;
    s.last_app = 7ms;
    std::vector<std::uint32_t> writes(20);
    // Runs from 20000 down to 1000 us, so the line must order the samples itself: the median is
    // index 9 of the sorted ones, 10000 us, printed as 10.00.
    for (std::uint32_t i = 0; i < 20; ++i) writes[i] = (20 - i) * 1000;  // unsorted
    EXPECT_EQ(perf::line("focus", s, writes, 3),
              "perf kind=focus model_ms=1.50 issued_ms=0.00 settled_ms=12.35 writes=20 write_p50_ms=10.00 "
              "write_max_ms=20.00 jobs=3 first_visible_ms=- first_app_ms=3.00 last_app_ms=7.00");
}

// Reading goes through flushed() because a finished line stays in the buffer, out of the file,
// until a flush.
struct WmPerf : Bench {
    wm::Wm wm{testmodel::one_screen()};
    std::vector<std::string> flushed() {
        wm::perf_flush();
        return lines();
    }
};

constexpr const char* EMPTY_TAIL =
    " writes=0 write_p50_ms=0.00 write_max_ms=0.00 jobs=0 first_visible_ms=- first_app_ms=- last_app_ms=-";

TEST_F(WmPerf, AnActionWithoutOpsIsEmittedAtItsCommitAndOneWithOpsByItsFlush) {
    // A key that came in 40 ms before the engine took it.
    wm.perf_begin("focus", clock.now() - 40ms);
    wm.perf_model();
    wm.run({});
    wm.perf_commit();
    EXPECT_THAT(flushed(), ElementsAre(std::string("perf kind=focus model_ms=40.00 issued_ms=40.00 settled_ms=40.00") +
                                       EMPTY_TAIL));
    // The log file keeps earlier lines, so it is removed for the next read to show the second
    // action alone.
    fs::remove(file);

    wm.perf_begin("new_window", clock.now());
    clock.advance(2ms);
    wm.perf_model();
    wm.run({model::Op::Focus(1)});
    wm.perf_commit();
    EXPECT_THAT(flushed(), IsEmpty());  // its op waits for the flush
    wm.flush("16 ms");
    EXPECT_THAT(flushed(), ElementsAre(std::string("perf kind=new_window model_ms=2.00 issued_ms=2.00 "
                                                   "settled_ms=2.00") +
                                       EMPTY_TAIL));
}

TEST_F(WmPerf, TheLastJobReportAfterTheCommitEmitsTheAction) {
    const Instant t0 = clock.now();
    wm.perf_begin("swap", t0);
    const std::uint64_t id = *wm.action;
    // Two jobs are put on the action by hand, so the commit below cannot emit it and two reports
    // must come in first.
    wm.perf.at(id).outstanding = 2;
    wm.perf.at(id).jobs = 2;
    clock.advance(1ms);
    wm.perf_model();
    wm.perf_commit();
    // Issued and first visible come from this job's start at 3 ms, first_app from its end at 9 ms;
    // the later report moves settled and last_app to 12 ms.
    wm.perf_report({{4000, 1000}, t0 + 3ms, t0 + 9ms, id, 11, true, true});
    EXPECT_THAT(flushed(), IsEmpty());
    // A superseded job: no writes, no marks.
    wm.perf_report({{}, t0 + 12ms, t0 + 12ms, id, 12, false, false});
    wm.perf_report({{}, t0, t0, 999, 12, true, true});  // unknown action: ignored
    EXPECT_THAT(flushed(), ElementsAre("perf kind=swap model_ms=1.00 issued_ms=3.00 settled_ms=12.00 writes=2 "
                                       "write_p50_ms=1.00 write_max_ms=4.00 jobs=2 first_visible_ms=3.00 "
                                       "first_app_ms=9.00 last_app_ms=12.00"));
    EXPECT_TRUE(wm.perf.empty());
}

TEST_F(WmPerf, StaleRecordsGoAfterMoreThanThirtySeconds) {
    wm.perf_begin("focus", clock.now() - 30s);
    wm.perf_begin("swap", clock.now() - 30001ms);
    // Ids count up from 1, so 2 is the swap, 1 ms past the limit; the focus, at exactly 30 s,
    // stays.
    wm.perf.at(2).outstanding = 3;
    wm.perf_sweep();
    EXPECT_THAT(lines(), ElementsAre("perf: swap action incomplete after 30 s (3 job(s) never reported); not timed"));
    EXPECT_EQ(wm.perf.size(), 1u);
    EXPECT_TRUE(wm.perf.contains(1));
}

TEST_F(WmPerf, TheBufferHoldsTenThousandLinesAPeriod) {
    // One line more than fits: the newest, "10000", is dropped and the earlier ones are kept.
    for (int i = 0; i < 10'001; ++i) wm::perf_log(std::to_string(i));
    const auto got = flushed();
    ASSERT_EQ(got.size(), 10'000u);
    EXPECT_EQ(got.back(), "9999");
    EXPECT_FALSE(wm::perf_waiting());
}

TEST_F(WmPerf, TapStatisticsBecomeLinesAtTheFlush) {
    perf::TapStats& t = perf::tap();
    {
        std::lock_guard lk(t.latencies_m);
        // Sorted these are 10, 30, 50; 0.95 of 3 is 2.85, so p95 is the third sample, the same as
        // the maximum.
        t.latencies_us = {50, 10, 30};
    }
    {
        std::lock_guard lk(t.slow_m);
        // Pairs of microseconds and event type. The warning names each type once, in order of
        // first appearance, and gives a type it has no name for by its number.
        t.slow = {{12000, 10}, {25000, 1}, {11000, 10}, {10000, 7}};
    }
    t.scroll_n = 3;
    t.scroll_sum_us = 100;
    t.scroll_max_us = 70;
    t.reenabled = 2;
    EXPECT_THAT(flushed(),
                ElementsAre("perf kind=tap n=3 p50_us=30 p95_us=50 max_us=50",
                            "WARNING: event tap callback over 10 ms: 4 of 4 (max 25.0 ms; key-down, left-down, type 7)",
                            "perf kind=tap_scroll n=3 mean_us=33 max_us=70",
                            "event tap: re-enabled 2 time(s) after macOS disabled it (timeout or user input)"));
    fs::remove(file);
    EXPECT_THAT(flushed(), IsEmpty());  // each period starts empty
}

TEST_F(WmPerf, AFlushToAMissingFolderLosesItsLines) {
    wm::perf_log("lost");
    wm::set_log_path((dir / "absent" / "rirur.log").string());
    wm::perf_flush();
    EXPECT_FALSE(fs::exists(dir / "absent"));
    // The buffer is emptied even though nothing could be written, so the lines are not tried again
    // at a later flush.
    EXPECT_FALSE(wm::perf_waiting());
}

}  // namespace
