// The reference page of config.json, made from the tables the blocks read, so
// that the page cannot name a key the program does not read or miss one it does.
#include <fmt/format.h>

#include "config.hpp"

namespace config {

std::string reference() {
    std::string out;
    out += "# Settings: config.json\n\n";
    out += "Vorlix Rirur reads its settings from\n`~/Library/Application Support/Vorlix Rirur/config.json`, one JSON "
           "object,\nonce at start: a change takes effect at the next start. The program never\nwrites the file. Every "
           "key may be left out (or set to null) and then has\nits default; keys the program does not know are ignored. "
           "A value of the\nwrong type or out of range is not taken: the log says so in a WARNING line\nand the default "
           "stands. Each setting's log line at start shows the value in\nforce and where it came from.\n\n";
    out += "| Key | Type | Default | Allowed | What it does |\n";
    out += "|---|---|---|---|---|\n";
    for (const KeyRow& k : KEYS) {
        std::string_view effect = k.effect;
        if (effect.empty())
            for (const BoolKey& b : BOOL_KEYS)
                if (b.key.name == k.key) effect = b.on_text;
        out += fmt::format("| `{}` | {} | {} | {} | {} |\n", k.key, k.type, k.fallback, k.range, effect);
    }
    out += "\n## Applications that float without a rule of yours\n\n";
    out += "Their windows float at their own frame; `tile_apps` takes one out of this list.\n\n";
    for (const FloatDefault& d : FLOAT_DEFAULTS) out += fmt::format("- `{}` ({})\n", d.bundle, d.name);
    out += "\n## Groups of `performance`\n\n";
    out += "Each is on unless set to false; `performance_mode` must be true for any of\nthem to apply.\n\n";
    for (std::string_view g : PERF_GROUPS) out += fmt::format("- `{}`\n", g);
    out += "\n<!-- Made from the program's own table of keys (config::KEYS): regenerate with\n"
           "     build/plain/tiler/config-reference > docs/config.md -->\n";
    return out;
}

}  // namespace config
