#pragma once
// What the engine hands to the per-application writer threads: jobs, their
// batches, the focus gate that lets parks wait for the focus write, and the
// process-wide books the engine and the writers share.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/layout.hpp"
#include "core/model/model.hpp"
#include "platform/clock.hpp"
#include "sys/ax.hpp"
#include "wm/channel.hpp"

namespace order {

// Opened once the step's focus write is done; parks of other applications
// wait on it for a while so that the user never sees the old window vanish
// before the new one is in front.
struct FocusGate {
    std::mutex m;
    mac::clock::CondVar cv;
    bool opened = false;

    void open();
    // True when it opened within `limit`.
    bool wait(mac::clock::Duration limit);
};

// Opens its gate when dropped, whatever became of its job.
class Opener {
public:
    explicit Opener(std::shared_ptr<FocusGate> g) : g_(std::move(g)) {}
    Opener(Opener&& o) noexcept = default;
    Opener& operator=(Opener&& o) noexcept {
        if (this != &o) {
            release();
            g_ = std::move(o.g_);
        }
        return *this;
    }
    Opener(const Opener&) = delete;
    Opener& operator=(const Opener&) = delete;
    ~Opener() { release(); }
    void release() {
        if (g_) g_->open();
        g_.reset();
    }

private:
    std::shared_ptr<FocusGate> g_;
};

}  // namespace order

namespace wm {

using layout::Rect;
using model::WinId;

enum class JobKind : std::uint64_t { Tile = 0, SidePark = 1, Place = 2, Focus = 3, Clamp = 4 };
std::string_view word(JobKind k);

struct Job {
    JobKind kind = JobKind::Tile;
    Rect target;
    std::string screen_key;
    std::uint64_t seq = 0;
    sys::Ax ax;
    Rect visible;
    // The frame of the display the job was laid out for: while no display
    // stands there, the job is neither written nor kept inside `visible`.
    Rect display;
    std::uint64_t action = 0;
    std::optional<order::Opener> opener;
    std::shared_ptr<order::FocusGate> gate;
    // A side-park, or a placement at a hidden row's peek strip, waits until
    // the engine has its home frame on file, so that no window is hidden that
    // a restart after a crash cannot bring back.
    std::shared_ptr<order::FocusGate> recorded;
    WinId wid = 0;
    // A focus request for the window macOS already reports focused: the
    // engine hears when it is carried out, as only a focus moved away
    // meanwhile makes it show.
    bool tell_answered = false;
    // When the program asked for the focus: a gesture of the user's since
    // then says where they want to be instead.
    mac::clock::Instant asked_at{};
};
using Batch = std::vector<Job>;

// The engine's handle on one application's writer thread.
struct Worker {
    chan::Sender<Batch> tx;
    std::shared_ptr<std::atomic<std::uint64_t>> pending;
    std::shared_ptr<std::atomic<bool>> flag;  // set when the application quit
};

extern std::atomic<std::int64_t> BUSY_BATCHES;
extern std::atomic<std::int64_t> WORKER_THREADS;

// Starts the writer thread of `pid`, detached.
Worker spawn_worker(std::int32_t pid, std::string exe);
// The calling writer thread's own unfinished batches (0 on other threads).
std::int64_t own_batches();

// At quit: the enhanced-interface attribute back on for every application
// a batch left it off for, one line each.
void eui_reenable_all(std::string_view reason);

void set_full_seen(WinId w, bool on);
bool full_seen(WinId w);

// Tests start from empty shared books and from nothing the engine published,
// as a fresh process does; no writer may be running. The next desktop gives
// the same window and process ids to other windows, and an own write stamped
// on a test's manual clock lies hours ahead of the machine's.
void reset_shared();

// Drops a window from the shared books.
void forget_shared(WinId w);

// Waits for a window that came back larger than `target` to stop changing
// size; its settled frame, none when it did not settle. `sent` as below.
std::optional<Rect> settle_size(const Rect& target, WinId w, const sys::Ax& ax, double rw, double rh,
                                mac::clock::Instant* sent = nullptr);

// Position and size, both readable. `sent`: set to when the read went out;
// the window stood where it says no earlier than that.
std::optional<Rect> read_frame(const sys::Ax& ax, mac::clock::Instant* sent = nullptr);
// True when the frame's centre lies on none of the displays there are now.
bool on_no_display(const Rect& r);
// True when no display stands at `display` now.
bool display_gone(const Rect& display);

// A writer thread's body.
void worker_main(chan::Receiver<Batch> rx, std::int32_t pid, std::string exe,
                 std::shared_ptr<std::atomic<std::uint64_t>> pending, std::shared_ptr<std::atomic<bool>> flag);

}  // namespace wm
