#pragma once
// Putting parked windows back on screen: the routine that works from a parked.json
// value through Accessibility on the calling thread, the final restore run once per
// process, and "--unpark".

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout.hpp"
#include "wm/files.hpp"

namespace wm {

extern std::atomic<bool> QUITTING;
extern std::atomic<bool> RESTORE_STARTED;
extern std::atomic<bool> RESTORE_DONE;

// The frames of the displays there are now, as the window server has them;
// empty when it gives none.
std::vector<layout::Rect> live_displays();

// The area a record's home frame is fitted into, and the frame it gets there.
layout::Rect restore_area(const ParkedFile& file, const layout::Rect& home);
layout::Rect restore_target(const layout::Rect& area, const layout::Rect& home);

// Puts the file's windows back, in passes for at most 2 s; logs one line per record and
// rewrites parked.json with the records left. Answers the windows confirmed back.
std::size_t restore_records(ParkedFile file, std::string_view reason);

// A window wholly off every display (a write that landed after its display
// went, with no record to bring it back) is centred on a display; logs one line
// per window and answers those confirmed back. The final restore, "--unpark"
// and the start-up run it after the records.
std::size_t restore_stranded(std::string_view reason);

// What the final restore needs of the engine's output, set once by the engine: the job
// batches in flight, the calling thread's own open batches, and the steps after the
// windows are back (the "AXEnhancedUserInterface" repair, the totals and timing records,
// their flush). Unset hooks count as nothing to do.
struct FinalHooks {
    std::function<long()> batches_in_flight;
    std::function<long()> own_batches;
    std::function<void(std::string_view reason, std::size_t count)> after_windows;
    std::function<void()> flush;
};
void set_final_hooks(FinalHooks hooks);

// Once per process; a second caller waits for the first, at most 8 s.
void final_restore(std::string_view reason);

// "--unpark": the windows put back, the stranded ones included, and whether
// parked.json was there but could not be read, which is no success.
struct Unparked {
    std::size_t restored = 0;
    bool read_failed = false;
};
Unparked restore_from_file();

}  // namespace wm
