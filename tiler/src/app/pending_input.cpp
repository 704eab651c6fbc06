// Temporary: replaced when start's work lands.
#include "app/app.hpp"

namespace app {

once::Slot<config::DirectionKeys> DIRECTION_KEYS;

}  // namespace app
