// The reader of parked.json.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/state.hpp"

// Parses arbitrary bytes as a parked file and traps if its written text does not survive a second
// parse and write; a json::Error just ends the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const state::ParkedFile file = state::parse_parked(bytes);
        const std::string text = state::parked_text(file);
        if (state::parked_text(state::parse_parked(text)) != text) __builtin_trap();
    } catch (const json::Error&) {
    }
    return 0;
}
