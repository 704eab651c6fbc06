#pragma once
// What a writer thread did for one job, and the check of what the
// application made of it.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wm/jobs.hpp"

namespace wm {

struct Issued {
    bool read = false;  // the frame was read before the write
    Rect before;
    std::vector<std::uint32_t> writes;
    mac::clock::Instant written_at{};
    bool full_screen = false;
    bool wrote = false;
    bool ok = false;
    bool noop = false;
    std::uint64_t ticket = 0;  // the write's in the book of own writes
};

// A check that judged nothing, as a write of the program's to the window was
// on its way: its own (`behind_any` false), seen where the window stood at
// `stood`, or any (its keep-inside clamp waits for the window to be at a
// frame). Its opener and gates are released; the window's element is kept.
struct Held {
    Job job;
    Issued is;
    std::optional<Rect> stood;
    bool behind_any = false;
};

// Reads back every job of the batch, settles, writes again where that helps,
// keeps windows inside their displays and reports each job to the engine.
// Answers the checks held until a write lands or is given up.
std::vector<Held> verify_batch(std::vector<std::pair<Job, Issued>> done, std::int32_t pid, const std::string& exe);
// Finishes the held checks whose wait is over: a write given up with the
// window where it stood is one the application did not take, and its check
// does what it does for such a write; a write that landed, or a window moved
// since by another hand, is the notices'. A newer layout, a display gone or a
// quit drop the check.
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
