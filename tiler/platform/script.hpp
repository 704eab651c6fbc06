#pragma once
// A scenario file read whole, before anything is played. Internal to the
// scenario driver.

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/expect.hpp"
#include "platform/scenario.hpp"

namespace mac::scenario {

using clock::Duration;

struct Step {
    Duration at{};
    nlohmann::json what;
    std::size_t index = 0;  // in the file's "steps" (or "end"), from 1
    std::optional<expect::Check> check;
    std::string label;
    Duration within{};
    bool settled = false;      // checked once the program has settled
    bool engine_only = false;  // settled: the engine alone, not a look over the desktop still running
    bool end = false;      // an end check
};

// A scenario as its file gives it, read whole before anything is played.
struct Script {
    std::vector<nlohmann::json> first;
    std::vector<Step> steps, end;
    Duration picture_after = std::chrono::seconds(1);
};


// The kind of a step: "launch", "key", ...; "step" when it is of no known kind.
std::string kind_of(const nlohmann::json& step);

// The settled point as the driver waits for it: the desktop's changes on
// their way have landed and its deliveries reached the program, and the
// program (through its settler) has handled them, in rounds until a round
// changes nothing. Applications the desktop marks hung are excused. Not
// reached by `deadline`: `busy` says what still had work.
// `pause_until` waits on the driver's clock, false when the driver stops.
// `engine_only`: the program's engine alone, as the settler takes it.
Settled settle_desktop(clock::Instant deadline, const std::function<bool(clock::Instant)>& pause_until,
                       bool engine_only = false);

// Windows sent writes of their position or size that the program's book
// (set_write_book) does not know, beyond those `told` already: one line
// naming each, empty when there are none. `told` takes them in.
std::string unbooked_writes(std::map<std::uint32_t, Booked>& told);

// Reads the whole scenario, sorting its steps by time; throws
// std::runtime_error naming the step that is wrong and what is wrong with it.
Script read_script(const std::string& text);

}  // namespace mac::scenario
