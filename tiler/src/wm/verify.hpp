#pragma once
// The pass over a batch after its writes: each job's check, the checks held
// until a write lands, and the reports to the engine.

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "wm/check.hpp"

namespace wm {

// A check that judged nothing yet, as a write of the program's to the window
// is on its way. Its opener and gates are released; the window's element is
// kept.
using Held = Check;

// Reads back every job of the batch, settles, writes again where that helps,
// keeps windows inside their displays and reports each job to the engine.
// Answers the checks held until a write lands or is given up.
std::vector<Held> verify_batch(std::vector<std::pair<Job, Issued>> done, std::int32_t pid, const std::string& exe);
// Goes on with the held checks: those whose write landed, or was given up and
// handled as one the application did not take, are judged and reported. A
// newer layout, a display gone or a quit drop the check.
void recheck_held(std::vector<Held>& held);

// One write pass, verification and batch end over `batch`, as the worker
// runs it, its held checks added to `held` (and `counted`, count_held); true
// when the application left a focus request unanswered.
bool run_batch(Batch batch, std::int32_t pid, const std::string& exe, std::atomic<std::uint64_t>& pending,
               std::vector<Held>& held, bool& counted);
// The writer's unfinished work counts one batch while it holds checks, so
// that the settled point waits for them.
void count_held(const std::vector<Held>& held, std::atomic<std::uint64_t>& pending, bool& counted);

}  // namespace wm
