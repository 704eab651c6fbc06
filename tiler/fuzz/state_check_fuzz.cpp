// The start-up checks of state.json, and the session comparison on the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/state.hpp"

// Traps if check_state accepts a State whose cur is outside 1 to 9 or whose version is not 1, then
// checks that same_session is symmetric.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto verdict = state::check_state(bytes, 1'000'000, "boot 500 uid 501");
    if (const auto* st = std::get_if<state::State>(&verdict))
        if (st->cur < 1 || st->cur > 9 || st->version != 1) __builtin_trap();
    // An odd size splits unevenly: 5 bytes give parts of 2 and 3.
    const std::string_view half = bytes.substr(0, size / 2);
    if (state::same_session(half, bytes.substr(size / 2)) != state::same_session(bytes.substr(size / 2), half))
        __builtin_trap();
    return 0;
}
