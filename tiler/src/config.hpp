#pragma once
// Settings read from config.json. Only the performance settings live here so far;
// the reader of the whole file joins them.

#include <map>
#include <string>

namespace config {

// The performance settings: the switch performance_mode and the group switches of
// "performance". A group the map does not name counts as on.
struct PerfConfig {
    std::map<std::string, bool> groups;
    bool on = false;
};

}  // namespace config
