#pragma once
// What a writer thread did for one job, and the check of what the
// application made of it: a window larger than its tile is written again and
// its minimum learned, one smaller is written again, centred and its maximum
// learned, one just off its tile is written again, and every window is kept
// inside its display.
//
// Every write of the check goes through the book (send_frame), and the check
// judges a frame only once the book says the write it follows has landed: an
// application that carries writes out late is waited for, the check held
// meanwhile, and picked up again where it stopped. One that was found to
// have carried the job's write out by the check's first read is given as long
// for each write of the check before its answer is read as the one it gives:
// it may have lagged unseen while the check was elsewhere, and it carries a
// window's writes out behind those sent to its other windows. One known not to
// carry these writes out (the position never followed the size, or neither
// the write nor its second landed however long they were awaited) is read at
// once.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "smooth.hpp"
#include "wm/jobs.hpp"
#include "wm/own_writes.hpp"

namespace wm {

struct Issued {
    bool read = false;  // the frame was read before the write
    Rect before;
    std::vector<std::uint32_t> writes;
    mac::clock::Instant sent_at{};  // its write went out
    mac::clock::Instant written_at{};
    bool full_screen = false;
    bool wrote = false;
    bool ok = false;
    bool noop = false;
    std::uint64_t ticket = 0;  // the write's in the book of own writes
};

class Check {
public:
    enum class Went : std::uint8_t {
        Done,     // judged: ok() and final_frame() tell how it ended
        Waits,    // a write of the program's to the window is on its way
        Dropped,  // nothing to judge: the window is gone, or moved by another hand
    };
    // Where the user's drag took the window from, to `frame`, read at `at`.
    struct Dragged {
        Rect from;
        Rect frame;
        mac::clock::Instant at{};
    };

    // A check that starts by judging the window at `first` (read `read_in`
    // after the write pass, sent at `looked`, the book saying `seen` of it),
    // or, with `on_way`, waits for the job's write to land.
    Check(Job job, Issued is, bool light, OwnSeen seen, bool on_way, std::optional<Rect> first,
          mac::clock::Duration read_in, mac::clock::Instant looked);

    // Goes on from where it stopped, until it is done or waits.
    Went go();

    // The keep-inside step alone, at once, for a job whose full check is
    // another's (a newer layout is queued) or for a quit: none is held. No
    // clamp is worked out while a write of the program's to the window may
    // still land. `line`: the tile's debug line follows.
    void keep_inside_only(bool line);

    Job& job() { return job_; }
    Issued& issued() { return is_; }
    bool ok() const { return ok_; }
    const std::optional<Rect>& final_frame() const { return final_; }
    // When its last read of the window went out.
    mac::clock::Instant looked() const { return looked_; }
    // Where the user's drag took the window, read since its write: nothing
    // of the check's is judged from there, and it ended.
    const std::optional<Dragged>& hand() const { return hand_; }
    // The newest write of the check's own, or the job's.
    std::uint64_t last_ticket() const { return std::max(is_.ticket, newest_); }

private:
    enum class Stage : std::uint8_t {
        Written,      // the job's write (or the second write it was given) is on its way
        Larger,       // judged from here: a window larger than its tile
        LargerAgain,  // written again; its answer awaited
        Fill,         // smaller than its tile, or just off it
        FillAgain,    // written again to fill its tile
        OffAgain,     // written again, just off its tile
        Centred,      // sent to the middle of its tile
        Inside,       // kept inside its display
        Clamped,      // clamped into it
        TitleBar,     // its title bar brought in
        Park,         // a park's position checked, written again where it missed
        Done,
    };
    enum class Next : std::uint8_t { Go, Waits, Dropped };

    Stage judged_first() const;
    Next written();
    bool not_taken(const std::optional<Rect>& now);
    // A write of this check's, sent from `from`.
    Booking booking(const std::optional<Rect>& from) const { return booking(from, job_.kind); }
    Booking booking(const std::optional<Rect>& from, JobKind kind) const;
    Next larger();
    Next larger_again();
    Next fill();
    Next fill_again();
    Next off_again();
    Next inside();
    Next clamped();
    Next title_bar();
    void park();
    void finish();
    // The tile's debug line; the frame read again where none was known.
    std::optional<Rect> tile_line();

    // Sends a write of the check to `target`; the answer is awaited at `then`.
    void write(const Rect& target, const std::vector<smooth::Step>& steps, const Rect& from, Stage then);
    // The window's answer to the check's last write, read now: none while
    // that write is on its way (Next::Waits) or when another hand moved it.
    Next answer(std::optional<Rect>& frame);
    enum class Kept : std::uint8_t { Smaller, Max };
    // A window that stays smaller than its tile sits in the tile's middle.
    Next centre(double w, double h, Kept kept, bool wmax = false, bool hmax = false);
    // How keep-inside ended.
    Next inside_done(bool in, std::optional<Rect> frame);
    // `f`, read last, is where the user's drag took the window: kept as such.
    bool by_hand(const std::optional<Rect>& f);

    Job job_;
    Issued is_;
    bool light_ = false;
    bool size_first_ = false;  // the job's write's size was read landed, its position not yet
    bool refuses_ = false;     // known not to carry these writes out: read at once
    // The application carried the job's write out within this: its answer to
    // each write of the check is read once as long has passed.
    std::optional<mac::clock::Duration> answer_in_;
    mac::clock::Instant sent_at_{};  // when the check's last write was sent
    mac::clock::Instant looked_{};   // when its last read went out
    bool at_once_ = false;  // keep-inside only: nothing is held
    Stage stage_ = Stage::Larger;
    std::uint64_t waits_ = 0;   // the ticket of the write awaited
    std::uint64_t newest_ = 0;  // of the check's last write
    bool second_ = false;      // the job's write, not taken, was sent again
    bool gate_logged_ = false;
    std::optional<Rect> read_;        // carried from one stage to the next
    Rect settled_;                    // the size a smaller window settled at
    bool retried_ok_ = false;         // the fill retry's writes succeeded
    std::optional<Rect> clamp_from_;  // the frame keep-inside found outside
    Rect bar_to_;                     // where its title bar was sent
    bool in_ = false;                 // keep-inside's verdict
    bool ok_ = false;
    std::optional<Rect> final_;
    std::optional<Dragged> hand_;
};

// The tile target a window was last logged missing, per window.
std::optional<Rect> target_miss(WinId w);
void forget_target_miss(WinId w);
void reset_target_misses();

}  // namespace wm
