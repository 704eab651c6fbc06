#pragma once
// The book of the program's own writes to windows, and the one way a window's
// frame is written: send_frame books each write, then sends it. Nothing else
// calls a window's position or size setter (the compiler sees to it: they are
// reachable only from here), so the book knows every write a window was sent:
// a job's (a tile, a place, a park), the check's after it (a second write, a
// centring, the keep-inside clamp) and the restore's.
//
// The book relies on one thing of the applications: each carries out the
// messages it is sent one after another, so the writes to a window land in
// the order they were sent. A frame that a write explains (at its target, or
// at its position where the application kept a size of its own; a park at its
// x, wherever the system kept its y) shows that write and every earlier one
// landed; the frame the window stood at before the oldest write in the book
// shows that none has. Where two writes explain a frame, the older has landed.
//
// A write is one of three things at each read. On its way: the window is at
// no frame yet, and nothing is judged (no clamp worked out from that frame,
// no second write, nothing learned). Landed: the frame is judged. Given up
// unlanded, once 2 s have passed since its check saw it on its way
// (OWN_LANDS_WITHIN): a write the application did not take, which its check
// is told once. A given-up write stays in the book as one that may still
// land: an application that is only slow carries it out later, in order.
// It leaves once it lands, or once a later write is seen to land, or
// MAY_LAND_WITHIN after it was sent (or after a newer frame followed it); one
// whose size landed while its position, due right behind, did not was
// refused, and leaves as it is given up. While any write to a window may
// still land, nothing is learned or computed from where the window stands.
//
// A frame that any write in the book explains, the newest or an earlier one
// landing late, is the program's own; so is one a write that left it lately
// explains, as long as it might still land. A notice read before the check
// looked at the window after its writes may show any step of them; one read
// after that look is the program's only where a write explains it, however
// soon it comes.
//
// Shared by the engine, the writers, the observers and the restores: every
// question takes the book's lock once and calls nothing while it holds it.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/layout.hpp"
#include "core/model/model.hpp"
#include "platform/clock.hpp"
#include "smooth.hpp"
#include "sys/ax.hpp"
#include "wm/jobs.hpp"

namespace wm {

inline constexpr mac::clock::Duration OWN_LANDS_WITHIN = std::chrono::seconds(2);
inline constexpr mac::clock::Duration MAY_LAND_WITHIN = std::chrono::seconds(10);

// A notice of a window's frame that a write in the book explains: that write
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

// The window a press went down on and where it stood then, as the window
// server listed them at the press: what the hand took, whatever the program
// had sent the window and was still to land.
struct Took {
    WinId win = 0;
    std::optional<Rect> frame;  // none: read only once the hand had carried it
};

// A drag of the user's, as the mouse records tell it: where the left button
// went down and on what, where it came up (or the pointer is, while it is
// down), and when it came up (none: it is still down). A frame it made is the
// user's, whenever it is read: a window the user drags follows the pointer,
// whatever was written a moment before, and only a write that explains its
// frame whole took it from there.
struct Hand {
    layout::Point press;
    layout::Point to;
    std::optional<mac::clock::Instant> released;
    std::optional<Took> took;  // none: no application's window
};

// ---- the one way to write a frame ----

// Who sends a write, which tells the book what to await.
enum class Writer : std::uint8_t {
    Job,    // a job's write, by its writer thread
    Check,  // the check of a job after it: a second write, a centring, a clamp
    // The restore's, which judges its own writes: they explain frames, and
    // are awaited by no one.
    Restore,
};
struct Booking {
    Writer by = Writer::Job;
    JobKind kind = JobKind::Tile;
    // Where the window stood as read just before, when it was.
    std::optional<Rect> before;
    std::uint64_t seq = 0;

    static Booking restore() { return {Writer::Restore, JobKind::Place, std::nullopt, 0}; }
};
struct FrameSent {
    std::uint64_t ticket = 0;  // the write's in the book (0: a restore's)
    bool ok = true;            // every step was answered with success
};
// Until when every notice of a window is taken for the echo of a write just
// sent: until its check is done, which then says.
inline constexpr mac::clock::Duration OWN_ECHO_UNTIL_CHECKED = std::chrono::seconds(60);
// Books a write of `target` to window `w`, then sends its `steps` in order
// (a size step writes target's size, a position step its position), each
// whatever the one before answered. A park's target has no size.
FrameSent send_frame(const sys::Ax& ax, WinId w, const Rect& target, std::span<const smooth::Step> steps,
                     const Booking& booking);

// How many position and size writes each window was sent, over the process.
struct WriteCount {
    std::uint64_t pos = 0;
    std::uint64_t size = 0;
    friend bool operator==(const WriteCount&, const WriteCount&) = default;
};
std::map<WinId, WriteCount> own_write_counts();

// ---- the writers and the check ----

// The booking half of send_frame, for a write about to go out: answers its
// ticket (0: nothing booked, as for a clamp job, which writes only in its
// check). Tests book writes they never send with it.
std::uint64_t note_own_write(WinId w, const Rect& frame, mac::clock::Duration ttl, JobKind kind,
                             const std::optional<Rect>& before = std::nullopt, std::uint64_t seq = 0);
// A clamp job writes nothing of its own: the window's echoes are the
// program's for `ttl`, or until its check is done.
void own_write_expected(WinId w, mac::clock::Duration ttl);

// What a read after a write tells of it.
enum class OwnSeen : std::uint8_t {
    // Landed, or answered by the application with a frame of its own (a
    // size of its limits or steps at the position written, or the size
    // written where it moved the window): the frame is judged.
    Landed,
    // The window stands where it did before, or where an earlier write in
    // the book takes it: the write is awaited, and nothing is judged.
    OnWay,
    // Its size landed, its position not yet: awaited like one on its way,
    // though its application has shown it carries writes out at once.
    SizeLanded,
    // Neither at a position nor at a size any write in the book or the frame
    // before explains: another hand moved it after the write (the user with
    // the button up, another program, the application itself). The write
    // counts as landed and nothing is judged: what the program does with a
    // window so moved is the notice's to decide, not the check's.
    Moved,
};
// A read found the window at `frame` after the write `ticket`.
OwnSeen own_write_seen(WinId w, std::uint64_t ticket, const Rect& frame);
// The check could not see the write land (a park that missed twice): awaited;
// the window's echoes are the program's for `ttl`. `looked`: when the check's
// last read of the window was sent; a notice read after it is no echo.
void own_write_on_way(WinId w, std::uint64_t ticket, mac::clock::Duration ttl, mac::clock::Instant looked);
// The check is done with a write it judged: it and every earlier one count as
// landed, and the window's echoes are the program's for `ttl`, at
// `final_frame` when known; `looked` as above.
void own_write_done(WinId w, std::uint64_t ticket, const std::optional<Rect>& final_frame, mac::clock::Duration ttl,
                    mac::clock::Instant looked);
// The check took the window's answer to its own write `ticket` as read at
// `frame` (its application carries writes out at once): the write is done.
void own_write_answered(WinId w, std::uint64_t ticket, const std::optional<Rect>& frame);
// What became of a write.
enum class OwnFate : std::uint8_t {
    Awaited,  // on its way, or given up and told so: it may still land
    Landed,   // seen landed, or the window's book is gone
    // Its bound passed unlanded: a write the application did not take. Told
    // once; the check then does what it does for such a write.
    GivenUp,
    // Given up, and no longer expected to land at all.
    Dropped,
};
OwnFate own_write_fate(WinId w, std::uint64_t ticket);
// A check goes over the window again: the window's echoes are the program's
// for `ttl`, or until own_write_done.
void own_write_rechecking(WinId w, mac::clock::Duration ttl);
// The check found the window moved by another hand: no echo time follows, so
// that the notice of that move is not taken for the program's.
void own_write_overtaken(WinId w, std::uint64_t ticket);

// ---- every reader ----

// A write to the window may still land (on its way, or given up and still
// expected): it is at no frame of its own yet.
bool own_write_awaited(WinId w);
// A write on its way (not given up), or one whose echoes are still due. A
// restore asks this: a write given up that lands late comes before the
// restore's own, sent after it, all the same.
bool own_write_may_land(WinId w);
// The window is seen at `frame` (a position alone when its size is 0): the
// writes in the book that explain it have landed. While `hand` drags the
// window, since the oldest of them was sent, only a write whose frame it is
// explains it: the application's own size at a write's position is the
// user's.
OwnLanded own_write_landed(WinId w, const Rect& frame, const std::optional<Hand>& hand = std::nullopt);
// A write the program sent the window explains `frame`: one that may still
// land (in the book, or left it lately unseen at its frame) or landed in
// part, or the frame the window stood at before them. The restore's own
// writes follow where a window stands and explain nothing of who put it there.
bool own_write_explains(WinId w, const Rect& frame);
// Where the program had the window, newest first, for a frame no write
// explains whole: the frames written (those in the book, then those that left
// it lately), the last one confirmed, and where it stood before them; empty
// where the book knows nothing of the window. None where a write explains
// `frame` whole.
std::optional<std::vector<Rect>> own_write_starts(WinId w, const Rect& frame);
// A notice at `frame`, read at `read_at`, is the program's own: within 4 pt of
// the last frame confirmed, a frame the writes in the book explain (a part of
// one landed) or one that left it lately does, or of writes the window was
// read amid: read before their check looked at the window, or an echo still
// due while none has.
// `held`: the left button was down as it came; a window the user drags
// follows the pointer whatever was written a moment before, so neither the
// echo time nor a write that left the book covers it.
bool is_own_write(WinId w, Rect frame, bool held, mac::clock::Instant read_at);
// Written lately: until 2 s after its echoes were due, or on its way.
bool own_recent(WinId w);
// The newest frame a write in the book gave the window to hold: where it
// stands once its writes have landed, in order. Else, when no write may land
// or the newest was a park, and `landed_too`: the frame the book last knew the
// window at, where a write of the program's was seen landed or its check last
// read it (the engine learns of such a landing after the book does). None
// when the book keeps no size of it. One look, under one lock.
std::optional<Rect> own_write_frame(WinId w, bool landed_too);
// The windows with a write on its way (not given up), each with the newest
// frame it was given to hold (none when that was a park), and those a quit
// kept a tile or a place from, with its frame.
std::vector<std::pair<WinId, std::optional<Rect>>> own_writes_on_way();
// A quit kept the window's tile or place at `frame` from being written: the
// final restore puts the window there. None: a park, whose record the final
// restore brings home.
void own_write_unsent(WinId w, const std::optional<Rect>& frame);
// Whether a quit kept a write from the window: it stands where the
// program's own earlier write left it.
bool own_write_kept_at_quit(WinId w);

// ---- the book itself ----

// An echo record alone, as a write long done leaves it (tests).
void record_own_write(WinId w, Rect frame, mac::clock::Instant until);
void forget_own_writes(WinId w);
// Forgets every window and every count.
void reset_own_writes();

}  // namespace wm
