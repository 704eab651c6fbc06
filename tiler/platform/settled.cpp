// The settled point, as the scenario driver waits for it.

#include <mutex>
#include <utility>

#include "platform/desktop.hpp"
#include "platform/scenario.hpp"
#include "platform/script.hpp"
#include "platform/sim.hpp"

namespace mac::scenario {
namespace {

std::mutex settler_m;
Settler& settler() {
    static Settler& s = *std::make_unique<Settler>().release();
    return s;
}

std::set<pid_t> hung_apps() {
    sim::detail::Txn t(sim::detail::Txn::Access::Read);
    std::set<pid_t> out;
    for (const auto& [pid, p] : t.d.procs)
        if (p.hung) out.insert(pid);
    return out;
}

}  // namespace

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
    const std::set<pid_t> excused = hung_apps();
    const auto stop = [&] { return !pause_until(clock::now()); };
    for (;;) {
        // Changes on their way land on the desktop's own schedule.
        if (const auto due = sim::last_due(excused)) {
            if (*due > deadline) return Settled{false, false, "a change of a window is due after the limit"};
            if (!pause_until(*due)) return Settled{false, false, "stopped"};
            (void)sim::generation();  // a call lands what is due
        }
        const std::uint64_t before = sim::generation();
        if (!sim::wait_delivered(deadline, excused, stop))
            return Settled{false, false, "the desktop's events and notices have not all reached the program"};
        if (program) {
            Settled p = program(deadline, excused, engine_only);
            if (!p.reached || p.quitting) return p;
        }
        // A round that changed nothing leaves nothing more to handle.
        if (sim::generation() == before && !sim::last_due(excused)) return Settled{true, false, {}};
        if (clock::now() >= deadline) return Settled{false, false, "the desktop kept changing"};
    }
}

}  // namespace mac::scenario
