#include "wm/wm.hpp"

// What discovery shares with the engine and the shell.
namespace wm {

std::atomic<bool> AWAY_FROM_SPACE{false};
SpaceChange SPACE_CHANGED_AT;
IdSet MANAGED_IDS;
IdSet ENGINE_IDS;

namespace {
std::mutex full_m;
std::set<WinId> full_set;
}  // namespace

void set_full_seen(WinId w, bool on) {
    std::lock_guard lk(full_m);
    if (on)
        full_set.insert(w);
    else
        full_set.erase(w);
}

bool full_seen(WinId w) {
    std::lock_guard lk(full_m);
    return full_set.contains(w);
}

}  // namespace wm
