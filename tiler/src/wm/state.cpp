/*
 * Works out when a display freeze may end, and sets up the manager's starting state.
 */
#include <unistd.h>

#include "wm/wm.hpp"

namespace wm {

std::optional<Instant> Freeze::deadline(Duration settle, Duration grace) const {
    if (!first || !last || asleep || displays_asleep || locked) return std::nullopt;
    Instant d = *last + settle;
    if (quiet_since) d = std::max(d, *quiet_since + grace);
    // Applied last, so the cap overrides both waits, unless was_off is set.
    if (!was_off) d = std::min(d, *first + FREEZE_MAX);
    return d;
}

Wm::Wm(model::Model m) : model(std::move(m)), today(wm::today()), own_pid(::getpid()), started_at(mac::clock::now()) {}

}  // namespace wm
