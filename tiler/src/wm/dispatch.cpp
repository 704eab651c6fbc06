#include "wm/wm.hpp"

namespace wm {

void Wm::dispatch(std::vector<std::pair<Op, std::uint64_t>> ops) {
    // No workers yet: the batch ends here.
    (void)ops;
}

}  // namespace wm
