#pragma once
// The book of the program's own writes to windows.
//
// Every frame a writer sends a window for a job (a tile, a place, a park;
// the overflow row's show, hide and put-back are places, the fill and
// full-screen toggles and the unpark tiles or places) goes into the book as
// it is sent, and is *awaited* from then until a read of the window finds it
// landed. A check's keep-inside clamp is never worked out while a write is
// awaited, and is not awaited itself: it follows a write seen to land at
// once, so a window that does not take it refuses it.
//
// The book relies on one thing of the applications: each carries out the
// messages it is sent one after another, so the writes to a window land in
// the order they were sent. A frame that a write explains (at its target,
// or at its position where the application kept a size of its own) shows
// that write and every earlier one landed; the frame the window stood at
// before the oldest awaited write shows that none has. A frame two awaited
// writes explain shows only the older landed.
//
// While a write to a window is awaited the window is at no frame yet: a
// check that reads it where it stood before judges nothing (no clamp worked
// out from that frame, no second write, nothing learned, no record dropped)
// and leaves the write awaited; the no-op skip does not apply, since the
// window reads at its target only until the earlier write lands; a frame
// that an awaited or recent write explains is not the application's move.
//
// Bounds. An awaited write is given up 2 s after its check saw it on its way
// (OWN_LANDS_WITHIN): a write the application did not take. The check, held
// meanwhile, then does what it does for such a write (writes again, says so,
// keeps the window inside its display). Once a newer frame followed it, it
// is awaited 10 s from that frame on (OVERTAKEN_LANDS_WITHIN): landing then,
// it would carry the window off where it belongs. Writes are given up oldest
// first, as they land.
//
// Echoes. A notice read before the check looked at the window after its
// writes may show any step of them; one read after that look shows the
// window as the check left it, unless something else moved it: only a frame
// a write explains is then the program's, however soon it comes.
//
// Shared by the engine, the writers, the observers and the restores: every
// question takes the book's lock once and calls nothing while it holds it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/layout.hpp"
#include "core/model/model.hpp"
#include "platform/clock.hpp"
#include "wm/jobs.hpp"

namespace wm {

inline constexpr mac::clock::Duration OWN_LANDS_WITHIN = std::chrono::seconds(2);
inline constexpr mac::clock::Duration OVERTAKEN_LANDS_WITHIN = std::chrono::seconds(10);

// A notice of a window's frame that an awaited write explains: that write
// and every earlier one have landed.
struct OwnLanded {
    bool landed = false;
    // The frame the window was given since, to be written again: the
    // writes that followed the one that landed are no longer awaited.
    std::optional<Rect> newer;
    // The newest job sequence among the landed writes that bring the window
    // on screen (not parks); 0: none.
    std::uint64_t on_screen_seq = 0;
};

// ---- the writers ----

// A write is about to go out: `frame` is its target (a park's position with
// no size; none known for a clamp job, which writes only in its check),
// `before` the frame read just before it, `seq` its job's. Its echoes are the
// program's until `ttl` from now. Answers the write's ticket for its check
// (0: nothing booked, as for a clamp job).
std::uint64_t note_own_write(WinId w, const Rect& frame, mac::clock::Duration ttl, JobKind kind,
                             const std::optional<Rect>& before = std::nullopt, std::uint64_t seq = 0);
// What the check's read after a write tells of it.
enum class OwnSeen : std::uint8_t {
    // Landed, or answered by the application with a frame of its own (a
    // size of its limits or steps at the position written, or the size
    // written where it moved the window): the check judges the frame.
    Landed,
    // The window stands where it did before, or where an earlier awaited
    // write takes it: the write is awaited, and nothing is judged.
    OnWay,
    // Neither at a position nor at a size any awaited write or the frame
    // before explains: another hand moved it after the write (the user with
    // the button up, another program, the application itself). The write
    // counts as landed and the check judges nothing: what the program does
    // with a window so moved is the notice's to decide, not the check's.
    Moved,
};
// The check read the window at `frame` after the write `ticket`.
OwnSeen own_write_seen(WinId w, std::uint64_t ticket, const Rect& frame);
// The check could not see the write land (a park that missed twice): awaited;
// the window's echoes are the program's for `ttl`.
void own_write_on_way(WinId w, std::uint64_t ticket, mac::clock::Duration ttl);
// The check is done with a write it judged: it and every earlier one count as
// landed, and the window's echoes are the program's for `ttl`, at
// `final_frame` when known.
void own_write_done(WinId w, std::uint64_t ticket, const std::optional<Rect>& final_frame, mac::clock::Duration ttl);
// What became of a write a check saw on its way.
enum class OwnFate : std::uint8_t {
    Awaited,  // still on its way
    Landed,   // seen landed, or the window's book is gone
    // Its bound passed unlanded: a write the application did not take. Told
    // once; the check then does what it does for such a write.
    GivenUp,
};
OwnFate own_write_fate(WinId w, std::uint64_t ticket);
// A check goes over the window again without a write of its own booked: the
// window's echoes are the program's for `ttl`, or until own_write_done.
void own_write_rechecking(WinId w, mac::clock::Duration ttl);
// The check found the window moved by another hand: no echo time follows, so
// that the notice of that move is not taken for the program's.
void own_write_overtaken(WinId w, std::uint64_t ticket);

// ---- every reader ----

// A write to the window may still land: it is at no frame yet.
bool own_write_awaited(WinId w);
// An awaited write, or one whose echoes are still due.
bool own_write_may_land(WinId w);
// The window is seen at `frame` (a position alone when its size is 0): the
// awaited writes that explain it have landed.
OwnLanded own_write_landed(WinId w, const Rect& frame);
// A notice at `frame`, read at `read_at`, is the program's own: within 4 pt of
// the last frame confirmed, a frame the awaited writes explain (a part of one
// landed), or an echo still due of writes the window was read amid: one read
// before their check looked at the window. Read after that look, a frame no
// write explains is another hand's, however soon it comes. `held`: the left
// button was down as it came; a window the user drags follows the pointer
// whatever was written a moment before, so the echo time covers only the
// frames a write explains.
bool is_own_write(WinId w, Rect frame, bool held, mac::clock::Instant read_at);
// Written lately: until 2 s after its echoes were due, or awaited.
bool own_recent(WinId w);
// The newest frame an awaited write gave the window to hold: where it stands
// once its writes have landed, in order. None when no write is awaited, or
// the newest was a park.
std::optional<Rect> own_write_aim(WinId w);
// The windows with an awaited write, each with the newest frame it was given
// to hold (none when that was a park).
std::vector<std::pair<WinId, std::optional<Rect>>> own_writes_on_way();

// ---- the book itself ----

// An echo record alone, as a write long done leaves it (tests).
void record_own_write(WinId w, Rect frame, mac::clock::Instant until);
void forget_own_writes(WinId w);
void reset_own_writes();

}  // namespace wm
