// Temporary: replaced when engine2's work lands.

#include "wm/wm.hpp"

namespace wm {

void start(chan::Receiver<Cmd>, std::string, std::string, std::string, std::vector<Screen>, Instant,
           config::Placement) {}

}  // namespace wm
