// The reader of the "fixed" value of min-sizes.json.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/minsize.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        (void)minsize::read_fixed(json::parse(bytes));
    } catch (const json::Error&) {
    }
    return 0;
}
