// The reading of a default from the defaults tool's two answers: the type line, then
// the value text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/perfmode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\n');
    const std::string type = cut == std::string::npos ? input : input.substr(0, cut);
    const std::string value = cut == std::string::npos ? "" : input.substr(cut + 1);
    perfmode::Tool tool = [&](const std::vector<std::string>& args) {
        return perfmode::Ran{true, args[0] == "read-type" ? type : value};
    };
    perfmode::Reading r = perfmode::read_key(tool, "com.apple.dock", "k");
    // A float that reads must be finite: a backup must always read back.
    if (const auto* v = std::get_if<perfmode::Val>(&r)) {
        if (const double* d = std::get_if<double>(&v->v); d && !(*d - *d == 0)) __builtin_trap();
    }
    return 0;
}
