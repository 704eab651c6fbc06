// The reader of perf-mode-backup.json.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/perfmode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto parsed = perfmode::parse_backup(bytes);
    // Whatever reads must write back to a text that reads as the same backup.
    if (const auto* b = std::get_if<perfmode::Backup>(&parsed)) {
        auto again = perfmode::parse_backup(perfmode::backup_text(*b));
        const auto* c = std::get_if<perfmode::Backup>(&again);
        if (c == nullptr) __builtin_trap();
        // NaN never equals itself, and a huge float may come back in another form; compare texts.
        if (perfmode::backup_text(*c) != perfmode::backup_text(*b)) __builtin_trap();
    }
    return 0;
}
