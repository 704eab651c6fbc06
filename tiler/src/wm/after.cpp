#include "wm/wm.hpp"

namespace wm {

void Wm::after() {
    // The step's cause is used up by the step.
    label.reset();
}


}  // namespace wm
