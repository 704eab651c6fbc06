// The record-by-record reader of parked.json: what it keeps writes back unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/state.hpp"

// Reads arbitrary bytes leniently, writes what was kept and reads that again, trapping on any
// difference.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const state::ParkedRead read = state::parse_parked_lenient(bytes);
        const std::string text = state::parked_text(read.file);
        const state::ParkedRead back = state::parse_parked_lenient(text);
        // The raw input may lose records, but text written by parked_text must not lose one.
        if (back.skipped != 0 || state::parked_text(back.file) != text) __builtin_trap();
    } catch (const json::Error&) {
    }
    return 0;
}
