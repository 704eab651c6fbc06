#pragma once
// What a writer thread did for one job, and the check of what the
// application made of it.

#include <cstdint>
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

// Reads back every job of the batch, settles, writes again where that helps,
// keeps windows inside their displays and reports each job to the engine.
void verify_batch(std::vector<std::pair<Job, Issued>> done, std::int32_t pid, const std::string& exe);

}  // namespace wm
