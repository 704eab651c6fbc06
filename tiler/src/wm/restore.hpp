#pragma once
// Putting parked windows back on screen: the routine that works from a parked.json
// value through Accessibility, one thread per application, the final restore run
// once per process, and "--unpark".

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/layout.hpp"
#include "platform/clock.hpp"
#include "wm/files.hpp"

namespace wm {

extern std::atomic<bool> QUITTING;
extern std::atomic<bool> RESTORE_STARTED;
extern std::atomic<bool> RESTORE_DONE;

// The quit watchdog fires this long after the quit request; a caller that
// waits for a restore another thread runs gives up after QUIT_WAIT.
inline constexpr auto QUIT_WATCHDOG = std::chrono::seconds(5);
inline constexpr auto QUIT_WAIT = std::chrono::seconds(8);

// The frames of the displays there are now, as the window server has them;
// empty when it gives none.
std::vector<layout::Rect> live_displays();

// The area a record's home frame is fitted into, and the frame it gets there.
layout::Rect restore_area(const ParkedFile& file, const layout::Rect& home);
layout::Rect restore_target(const layout::Rect& area, const layout::Rect& home);

// When a restore must be done: no pass starts after `retries`, so that all
// a restore may leave undone (a window within reach but short of its home, an
// application that does not answer) is given up before the quit watchdog
// fires; a pass that has started begins windows until `windows`, as a window
// left parked is worse than the watchdog's wait; no message to an
// application outlasts `end`; a message about one window waits at most
// `message` seconds (an application's window list 1.0 s).
struct Until {
    mac::clock::Instant retries = mac::clock::Instant::max();
    mac::clock::Instant windows = mac::clock::Instant::max();
    mac::clock::Instant end = mac::clock::Instant::max();
    float message = 0.25f;
};
// The time a restore has, counted from `from`: the quit request for the
// final restore, the call for the start-up and "--unpark", which wait 0.25 s
// a message; the final restore waits up to 1.0 s for an application that is
// slow but answers. A window begun last still ends before the quit watchdog
// gives up.
Until restore_time(mac::clock::Instant from, float message);
// Before the quit watchdog fires, the restore leaves itself this long for
// what follows its passes.
inline constexpr auto RESTORE_MARGIN = std::chrono::milliseconds(500);

// What one go put back.
struct Back {
    std::set<std::uint32_t> back;      // the records' windows back
    std::set<std::uint32_t> stranded;  // stranded windows back
    std::set<std::int32_t> silent;     // applications that did not answer
    std::size_t on_way = 0;            // left in parked.json with a move of the program's on its way
    std::size_t kept_back = 0;         // back, their records kept as such a move may still take them away
    std::set<std::uint32_t> left;      // back where someone else put them, not moved
    std::size_t in_hand = 0;           // kept as the mouse button was down: a drag may carry them off
    std::set<std::uint32_t> swept;     // taken by the sweep, back or not
};

// "; N of them left where they stood …" for a count line, when any were.
std::string left_where_they_stood(const Back& b);

// Puts the file's windows back and, with a `sweep` reason, the stranded ones
// beside them: a window this program managed, wrote or recorded that no hand
// can take (park::within_grasp), or that stands at the peek strip of the
// hidden overflow row a saved layout names it in (park::at_peek_strip), and
// that no record that names it with its process brings back (a write that
// landed after its display went) is centred on a display, moved from where
// the sweep found it and back only once it has left that spot. A record's window
// is moved only from where this program left it (park::out_of_the_way, or
// its home): one found elsewhere on a display is left there and counts as
// back. Each application runs on a thread of its own with passes of its own:
// later passes start within 2 s of the end of its first, or, while a window its write has not
// reached is out of reach, until `retries`. A window counts as back once its
// write is seen landed at its home (within a point), or, when time is up,
// where a user can reach it (park::reachable) on the displays there after
// the write; one a move of the engine's may still take away keeps its record
// all the same, and so does one last read with the mouse button down (a drag
// moves it on from where it was pressed), waited for until let go. Logs one line per
// window and rewrites parked.json with what is left; a stranded window that
// cannot be moved is recorded there for the next start or "--unpark".
// A record names no window but with its own process (pid and executable).
// Applications in `skip` did not answer before: they are not asked again.
// A window of `back_before` (put back by an earlier go) that this one does
// not come to stays back.
Back restore_all(const ParkedFile& file, std::string_view reason, std::optional<std::string_view> sweep,
                 const Until& until, const std::set<std::int32_t>& skip = {},
                 const std::set<std::uint32_t>& back_before = {});

// `file` with a record for each window that a move of the program's may still
// carry away and that has none, its home the newest frame it was given.
ParkedFile with_moves_on_way(ParkedFile file);

// The records alone, and the sweep alone, each in the time of a start-up.
std::size_t restore_records(ParkedFile file, std::string_view reason);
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

// The start-up's go at what an earlier run left in parked.json, in the time
// of a start-up. The final restore waits for it to end, and one begun first
// takes it over: parked.json has one writer at a time.
Back restore_leftovers(std::string_view reason, std::string_view sweep);

// Once per process; a second caller waits for the first, at most QUIT_WAIT.
// `asked`: when the quit was asked for, which the watchdog counts from; its
// deadlines count from then, so that a late start costs the restore's own
// time, not the watchdog's.
void final_restore(std::string_view reason, std::optional<mac::clock::Instant> asked = std::nullopt);

// A window of another application that no hand can take on the displays
// there now (park::within_grasp), or that stands out of reach
// (park::reachable) at its hidden overflow row's peek strip as the sweep has
// it, unless a look of the restore (`judged`) took it as where someone else
// put it, as "window {id} pid {pid} {exe} at {frame}", and whether it is
// this program's by the sweep's rule: managed, written, or recorded (in
// `files` or the saved layout) with its process.
struct OutOfReach {
    std::string said;
    bool own = false;
    bool at_hiding_place = false;  // where a park puts a window (park::at_hiding_place)
};
std::vector<OutOfReach> out_of_reach(const std::vector<const ParkedFile*>& files,
                                     const std::set<std::uint32_t>& judged = {});

// Whether a window may still be off screen with a record of this program's
// to bring it back, as the uninstall asks once the windows are back: a
// record that names a window, or, while a file of the records does not read
// whole, any window out of reach, which it may have named. A file that is
// not the program's (at the copy's name) holds no record. With the read's lines.
struct StillParked {
    bool parked = false;
    std::vector<std::string> lines;
};
StillParked still_parked();

// "--unpark": the windows put back, the stranded ones included, whether
// parked.json was there but could not be read and how many of its records
// did not read, whether moved.json was there but did not read, whether no
// record can be kept (parked.json and the copy aside
// both refuse a write, as they may have refused the park's; asked only of a
// file that read whole, when a window not known as its own stands where a
// park puts one), and the windows out of reach once it is done. Its sweep
// looks again once its go is done, and after each look that found a window,
// within `retries`, as a killed run's move may land meanwhile.
struct Unparked {
    std::size_t restored = 0;
    Back back{};
    bool read_failed = false;
    std::size_t records_skipped = 0;
    bool moved_unread = false;
    bool kept_nowhere = false;
    std::vector<OutOfReach> out;
};
Unparked restore_from_file();

}  // namespace wm
