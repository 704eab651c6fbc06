// The reader of moved.json.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        // Whatever reads writes back to a text that reads and writes the same.
        const std::string text = state::moved_text(state::parse_moved(bytes));
        if (state::moved_text(state::parse_moved(text)) != text) __builtin_trap();
    } catch (const json::Error&) {
    }
    return 0;
}
