// The settled point, as the scenario driver waits for it.

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/desktop.hpp"
#include "platform/scenario.hpp"
#include "platform/script.hpp"
#include "platform/sim.hpp"

namespace mac::scenario {
namespace {

std::mutex settler_m;
// Allocated once and never freed, so a settler can still be fetched while other static objects are
// being destroyed. Hold settler_m around each use.
Settler& settler() {
    static Settler& s = *std::make_unique<Settler>().release();
    return s;
}

std::mutex book_m;
WriteBook& write_book() {
    static WriteBook& b = *std::make_unique<WriteBook>().release();
    return b;
}

std::set<pid_t> hung_apps() {
    sim::detail::Txn t(sim::detail::Txn::Access::Read);
    std::set<pid_t> out;
    for (const auto& [pid, p] : t.d.procs)
        if (p.hung) out.insert(pid);
    return out;
}

}  // namespace

void set_write_book(WriteBook book) {
    std::lock_guard g(book_m);
    write_book() = std::move(book);
}

std::string unbooked_writes(std::map<std::uint32_t, Booked>& told) {
    WriteBook book;
    {
        // The book is copied out under the lock and called without it, so a book that itself calls
        // set_write_book does not deadlock on book_m.
        std::lock_guard g(book_m);
        book = write_book();
    }
    if (!book) return {};
    // The desktop first: a write under way is booked before it is sent, so
    // read in this order only a write sent past the book shows.
    const std::map<CGWindowID, sim::FrameWrites> sent = sim::frame_writes();
    const std::map<std::uint32_t, Booked> booked = book();
    std::string out;
    for (const auto& [id, n] : sent) {
        const auto b = booked.find(id);
        // A window the book has no entry for counts as zero known writes, so everything sent to it
        // is in excess.
        const Booked known = b == booked.end() ? Booked{} : b->second;
        Booked& before = told[id];
        // The counts are unsigned, so a book ahead of the desktop must give 0 instead of wrapping:
        // sent 5 and known 3 is 2 over, sent 3 and known 5 is 0.
        const std::uint64_t pos = n.pos > known.pos ? n.pos - known.pos : 0;
        const std::uint64_t size = n.size > known.size ? n.size - known.size : 0;
        // `told` keeps the highest excess named so far for the window: an excess of 2 is reported
        // once, stays quiet while it is 2, and is reported again at 3.
        if (pos <= before.pos && size <= before.size) continue;
        before = {std::max(pos, before.pos), std::max(size, before.size)};
        std::string title = "a closed window";
        {
            // The window may have closed since its writes were counted; the default title then
            // stands.
            sim::detail::Txn t(sim::detail::Txn::Access::Read);
            if (const sim::detail::NodeState* w = sim::detail::node_of(t.d, id); w && w->win)
                title = "\"" + w->win->w.title + "\"";
        }
        out += (out.empty() ? "" : "; ") + std::string("window ") + std::to_string(id) + " (" + title + ") was sent " +
               std::to_string(n.pos) + " position and " + std::to_string(n.size) + " size write(s), the book knows " +
               std::to_string(known.pos) + " and " + std::to_string(known.size);
    }
    return out;
}

void set_settler(Settler s) {
    std::lock_guard g(settler_m);
    settler() = std::move(s);
}

Settled settle_desktop(clock::Instant deadline, const std::function<bool(clock::Instant)>& pause_until,
                       bool engine_only) {
    Settler program;
    {
        std::lock_guard g(settler_m);
        program = settler();
    }
    // Read once, so an application that hangs during the wait is not excused until the next call.
    const std::set<pid_t> excused = hung_apps();
    const auto stop = [&] { return !pause_until(clock::now()); };
    for (;;) {
        // Changes on their way land on the desktop's own schedule.
        if (const auto due = sim::last_due(excused)) {
            if (*due > deadline) return Settled{false, false, "a change of a window is due after the limit"};
            if (!pause_until(*due)) return Settled{false, false, "stopped"};
            (void)sim::generation();  // a call lands what is due
        }
        // Taken before the deliveries and the settler run, so a change made during either shows up
        // as a new generation and forces another round.
        const std::uint64_t before = sim::generation();
        if (!sim::wait_delivered(deadline, excused, stop))
            return Settled{false, false, "the desktop's events and notices have not all reached the program"};
        if (program) {
            Settled p = program(deadline, excused, engine_only);
            if (!p.reached || p.quitting) return p;
        }
        // A round that changed nothing leaves nothing more to handle.
        if (sim::generation() == before && !sim::last_due(excused)) return Settled{true, false, {}};
        // Comes after the success test, so a round that ends settled past the deadline still
        // counts as reached.
        if (clock::now() >= deadline) return Settled{false, false, "the desktop kept changing"};
    }
}

}  // namespace mac::scenario
