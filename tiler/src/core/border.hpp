#pragma once
// The focus ring's decision: which rectangle the ring goes around, which parts
// of it windows in front cover, and why it is hidden otherwise. Pure: the
// engine gathers the facts and sends what comes out.

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "core/flat.hpp"
#include "core/layout.hpp"
#include "core/lookup/lookup.hpp"

namespace border {

using layout::Rect;

// The last frame seen for a window; `foreign` when it was not one of our writes.
struct Seen {
    Rect frame;
    bool foreign = false;

    friend bool operator==(const Seen&, const Seen&) = default;
};

// The frame writes on their way, one a window: queued until its job goes to
// the writer, then that job's number until its read-back (or a later job's).
class Writes {
public:
    using Instant = std::chrono::steady_clock::time_point;
    static constexpr std::uint64_t QUEUED = std::numeric_limits<std::uint64_t>::max();

    void queued(std::uint32_t win, Instant now) { marks_.insert_or_assign(win, Mark{QUEUED, now}); }
    void issued(std::uint32_t win, std::uint64_t seq) {
        Mark& m = marks_[win];
        m.seq = seq;
        sent_.insert_or_assign(win, Sent{seq, m.since});
    }
    // The read-back of job `seq` ends the write of that job or an earlier one.
    void read_back(std::uint32_t win, std::uint64_t seq);
    // Drops the writes that got no job after all: coalesced away, or no writer.
    void flushed();
    void erase(std::uint32_t win) {
        marks_.erase(win);
        sent_.erase(win);
    }
    bool contains(std::uint32_t win) const { return marks_.contains(win); }
    // When the window's write was last queued.
    std::optional<Instant> since(std::uint32_t win) const;
    // Of a frame read at `read_at`, or by the check of job `seq`: the newest
    // write that went to the window, read back or not, was queued after it
    // or is a later job's, and replaces it.
    bool superseded(std::uint32_t win, Instant read_at) const;
    bool superseded(std::uint32_t win, std::uint64_t seq) const;

private:
    struct Mark {
        std::uint64_t seq = QUEUED;
        Instant since{};
    };
    flat::Map<std::uint32_t, Mark> marks_;
    struct Sent {
        std::uint64_t seq = 0;
        Instant queued{};
    };
    flat::Map<std::uint32_t, Sent> sent_;  // the newest job that went out, kept after its read-back
};

enum class Source : std::uint8_t { Live, Placed, Seen };
// "live", "placed", "seen".
std::string_view word(Source s);

// In the order the engine tests them; the values are logged.
enum class Hide : std::uint8_t {
    Off = 0,
    Paused = 1,
    OtherDesktop = 2,
    NoFocus = 3,
    NoFrame = 4,
    Covered = 5,
    Dragging = 6,
    AfterDrag = 7,
    NoRoom = 8,
};
std::string_view text(Hide h);

struct Live {
    Rect frame;
    bool dragging = false;
};

struct Inputs {
    std::optional<Rect> placed{};
    std::optional<Live> live{};
    std::optional<Seen> seen{};
    bool after_drag = false;
    bool writing = false;
};

struct Show {
    Rect rect;
    Source source = Source::Seen;
};
using Pick = std::variant<Show, Hide>;

Pick pick(const Inputs& in);

// `seen` when its centre lies on one of `displays`, else none.
std::optional<Seen> on_a_display(const std::optional<Seen>& seen, const std::vector<Rect>& displays);

// The normal windows in front of `win` in a front-to-back list: none of ours,
// none of another layer, none fully transparent.
std::vector<Rect> in_front(const std::vector<lookup::CgWin>& list, std::uint32_t win, std::int32_t own_pid);

// Whether one of `front` covers `ring` whole.
bool covered(const std::vector<Rect>& front, const Rect& ring);

// The parts of `ring` that `front` covers, in the order of `front`.
std::vector<Rect> holes(const std::vector<Rect>& front, const Rect& ring);

// Two rings that differ by less than half a point count as one.
bool near(const Rect& a, const Rect& b);

}  // namespace border
