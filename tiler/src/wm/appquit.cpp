/*
 * Clears what is held about a process that has quit, in an order that matters: its bundle key is
 * first copied into the model's quit_apps with the model's time, then the per-pid entries go. A
 * process with an AX worker is finished by stopping that worker, while one without has its
 * attribute book entry dropped on this thread.
 */
#include <fmt/format.h>

#include "smooth.hpp"
#include "wm/wm.hpp"

namespace wm {

void Wm::app_quit(Pid pid, std::string_view reason) {
    // The first window of this pid with a bundle key entry decides; if that key is empty, nothing
    // is noted.
    for (const auto& [win, p] : pids) {
        if (p != pid) continue;
        auto b = bundle_keys.find(win);
        if (b == bundle_keys.end()) continue;
        if (!b->second.empty()) model.quit_apps.insert_or_assign(pid, std::pair{b->second, model.now});
        break;
    }
    exes.erase(pid);
    std::optional<std::string> name;
    if (auto n = pid_names.find(pid); n != pid_names.end()) {
        name = n->second;
        pid_names.erase(n);
    }
    if (auto w = workers.find(pid); w != workers.end()) {
        // The flag is reached through the map entry, so it is set before the entry is erased.
        w->second.flag->store(true, std::memory_order_release);
        workers.erase(w);
        log(fmt::format("debug app quit: pid {} ({}) {}: {}", pid, name.value_or(""), reason,
                        "its AX worker stops after its queued jobs"));
        return;
    }
    // Without a worker nobody else forgets the process's attribute book, and
    // a later process may be given the same pid.
    bool was_pending = false;
    {
        smooth::EuiBox& b = smooth::eui_book();
        std::lock_guard lk(b.m);
        was_pending = b.book.forget(pid);
    }
    if (name) {
        log(fmt::format("debug app quit: pid {} ({}) {}: {}", pid, *name, reason, "no AX worker"));
        return;
    }
    if (was_pending)
        log(fmt::format("debug app quit: pid {} {}: pending AXEnhancedUserInterface restore dropped (the app is gone)",
                        pid, reason));
}

}  // namespace wm
