/*
 * Sends a late window back to the workspace the saved state lists it on, by editing the model and
 * returning the operations that make the screen follow. The saved entries not yet used are matched
 * against the windows present, the entry's workspace is looked up, and the window is moved if it
 * needs to be. The deadline, the used ids and the loaded state belong to the caller and carry over
 * between calls.
 */
#include "wm/late.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "wm/after.hpp"

namespace wm {

std::vector<model::Op> late_restore(model::Model& m, std::optional<mac::clock::Instant>& deadline,
                                    std::set<model::WinId>& done, std::optional<state::State>& loaded,
                                    const std::map<model::WinId, std::string>& titles,
                                    const std::vector<lookup::CgWin>& listed, model::WinId id, std::int32_t pid,
                                    mac::clock::Instant now) {
    if (!deadline) return {};
    // The first call past the deadline drops all the restore state, and later ones return at the
    // check above. A call at exactly the deadline still restores.
    if (now > *deadline) {
        done.clear();
        deadline.reset();
        loaded.reset();
        publish_saved_tiles({});
        return {};
    }
    // A window that took a saved window takes no other.
    if (!loaded || done.contains(id)) return {};
    const auto title_of = [&](model::WinId w) {
        const auto it = titles.find(w);
        return it == titles.end() ? std::string() : it->second;
    };
    // The saved windows no window has taken yet, and the windows there are that took
    // none: a saved window holds the one its id names, or, when that one is gone, the
    // first of its title, as at the start-up.
    std::vector<state::SavedWin> open;
    for (const state::SavedWin& s : loaded->windows)
        if (!done.contains(s.id)) open.push_back(s);
    std::vector<state::LiveWin> present;
    for (const auto& [w, win] : m.windows)
        if (!done.contains(w)) present.push_back(state::LiveWin{title_of(w), w, win.pid});
    // Windows the model does not hold yet are added without a title, so that a saved id still in
    // use counts as present.
    for (const lookup::CgWin& c : listed)
        if (!m.windows.contains(c.id) && !done.contains(c.id)) present.push_back(state::LiveWin{{}, c.id, c.pid});
    const std::optional<state::WinId> held = state::holder(open, present, state::LiveWin{title_of(id), id, pid});
    if (!held) return {};
    const state::WinId sid = *held;
    std::optional<std::uint8_t> found;
    // The first workspace that lists the id, floating or in its tree, wins; a workspace may have
    // no tree.
    for (const state::SavedWs& ws : loaded->workspaces) {
        const bool floats = std::find(ws.floats.begin(), ws.floats.end(), sid) != ws.floats.end();
        if (floats || (ws.tree && state::ws_of::has(*ws.tree, sid))) {
            found = ws.n;
            break;
        }
    }
    if (!found) return {};
    const model::Ws n = *found;
    // Marked before the checks below, so a window already on its saved workspace uses up its entry
    // too.
    done.insert(sid);

    auto shown = [&](model::Ws ws) {
        return std::any_of(m.shown.begin(), m.shown.end(), [&](const auto& kv) { return kv.second == ws; });
    };
    auto it = m.windows.find(id);
    if (it == m.windows.end()) return {};
    const model::Ws from = it->second.ws;
    // Only a window on a shown workspace is moved, and only to another workspace from 1 to 9.
    if (from == n || !shown(from) || n < 1 || n > 9) return {};
    const bool floating = it->second.floating;

    std::vector<model::Op> ops;
    // A hidden target parks the window. On a shown one a floating window is parked and unparked,
    // while a tiled one gets no operation here: settle_with supplies it below.
    if (!shown(n))
        ops.push_back(model::Op::Park(id));
    else if (floating) {
        ops.push_back(model::Op::Park(id));
        ops.push_back(model::Op::Unpark(id));
    }
    if (!floating) {
        // Leaves the old tree before entering the new one. If place refuses, force_into puts the
        // window in regardless, and the log keeps both explanations.
        m.take_out(from, id);
        const model::Verdict v = m.place(n, id, false);
        if (v.placed) {
            m.log.push_back(v.text);
        } else {
            const std::string forced = m.force_into(n, id, "no tile fits; flows on when shown");
            m.log.push_back(fmt::format("{}; {}", v.text, forced));
        }
    }
    m.windows.find(id)->second.ws = n;
    if (m.focused == id) m.focused.reset();
    m.log.push_back(fmt::format("start-up: window {} ({}) back on workspace {} (state.json)", id,
                                floating ? "floating" : "tiled", n));
    if (floating) return ops;
    // The old workspace has a gap to close. The new one is settled only when shown; a floating
    // window changed no tree and has returned already.
    auto settled = m.settle_with(from, std::nullopt, model::SettleMode::Flow);
    ops.insert(ops.end(), settled.begin(), settled.end());
    if (shown(n)) {
        auto more = m.settle_with(n, std::nullopt, model::SettleMode::Flow);
        ops.insert(ops.end(), more.begin(), more.end());
    }
    return ops;
}

}  // namespace wm
