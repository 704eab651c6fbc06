/*
 * Constructs the engine around its model.
 */
#include <unistd.h>

#include "wm/wm.hpp"

namespace wm {

// Unqualified, `today` would name the member.
Wm::Wm(model::Model m) : model(std::move(m)), today(wm::today()), own_pid(::getpid()), started_at(mac::clock::now()) {}

}  // namespace wm
