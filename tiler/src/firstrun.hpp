#pragma once
// The first run's checks and dialogs.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace firstrun {

// One modal dialog, shown by setup::show.
struct Alert {
    std::string title;
    std::string text;
    std::vector<std::string> buttons;  // in order; answer 0 is the first
    std::optional<std::size_t> destructive;
    std::string checkbox;                  // its label
    std::optional<bool> checkbox_initial;  // none: no checkbox
};

}  // namespace firstrun
