// The reader of state.json.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/excerpt.hpp"
#include "core/state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const state::State st = state::parse_state(bytes);
        // Whatever reads writes back to a text that reads and writes the same.
        const std::string text = state::state_text(st);
        if (state::state_text(state::parse_state(text)) != text) __builtin_trap();
        // Names cut where a character starts, wherever that falls, leave a file that reads.
        state::State kept = st;
        for (state::SavedWin& w : kept.windows) {
            w.title = text::cut(w.title, size % 16);
            w.bundle = text::cut(w.bundle, size % 7);
        }
        const std::string cut = state::state_text(kept);
        if (state::state_text(state::parse_state(cut)) != cut) __builtin_trap();
        for (const state::SavedWs& ws : st.workspaces) {
            if (ws.tree) (void)state::load_tree(*ws.tree, {{1, 1}, {2, 2}, {3, 3}});
        }
    } catch (const json::Error&) {
    }
    return 0;
}
