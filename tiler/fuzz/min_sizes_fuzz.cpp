// The reader of min-sizes.json, its migration and its text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/minsize.hpp"

// Feeds arbitrary bytes to the min-sizes reader, migrates whatever parses, and traps unless the
// written text parses and writes back identically.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        minsize::MinSizes store = minsize::parse_min_sizes(bytes);
        minsize::migrate(store);
        // Written after the migration, so the round trip covers the migrated store.
        const std::string text = minsize::min_sizes_text(store);
        minsize::MinSizes back = minsize::parse_min_sizes(text);
        if (minsize::min_sizes_text(back) != text) __builtin_trap();
    } catch (const json::Error&) {
    }
    return 0;
}
