#pragma once
// Putting parked windows back on screen: the routine that works from a parked.json
// value through Accessibility, one thread per application, the final restore run
// once per process, and "--unpark".

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout.hpp"
#include "platform/clock.hpp"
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

// When a restore must be done: passes after an application's first start
// before `retries` (an application that does not answer has 2 s whatever
// this says), and no window is begun after `windows`.
struct Until {
    mac::clock::Instant retries = mac::clock::Instant::max();
    mac::clock::Instant windows = mac::clock::Instant::max();
};

// Puts the file's windows back, each application on a thread of its own with
// passes of its own, started within 2 s of the call unless `until` gives
// longer; logs one line per record and rewrites parked.json with the records
// left. Answers the windows confirmed back: where a user can reach them
// (park::reachable) on the displays there once the write has landed, so that
// one written for a display that went meanwhile is moved again.
std::size_t restore_records(ParkedFile file, std::string_view reason, Until until = {});

// A window of an application this program manages or recorded that no user
// can reach and that no record brings back (a write that landed after its
// display went) is centred on a display, as a record is put back; one it
// cannot move is recorded in parked.json for the next start or "--unpark".
// Logs one line per window and answers those confirmed back. "--unpark" and
// the start-up run it after the records, with the file those started from
// (its applications are this program's too); the final restore sweeps beside
// its records, in the same time.
std::size_t restore_stranded(std::string_view reason, const ParkedFile& restored = {}, Until until = {});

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

// The windows of the other applications that no user can reach on the
// displays there now, each as "window {id} pid {pid} {exe} at {frame}".
std::vector<std::string> out_of_reach();

// "--unpark": the windows put back, the stranded ones included, whether
// parked.json was there but could not be read, and the windows still out of
// reach once it is done (none: nothing was lost, whatever the file held).
struct Unparked {
    std::size_t restored = 0;
    bool read_failed = false;
    std::vector<std::string> still_out;
};
Unparked restore_from_file();

}  // namespace wm
