#include "wm/parked.hpp"

#include "core/park.hpp"
#include "wm/log.hpp"
#include "wm/wm.hpp"

namespace wm {

ParkedFile parked_file(const model::Model& m, const Records& parked, const Records& row_held) {
    ParkedFile f;
    for (const model::Screen& s : m.screens)
        if (s.key == m.focused_screen) {
            f.visible = s.visible;
            break;
        }
    if (!f.visible && !m.screens.empty()) f.visible = m.screens.front().visible;
    for (const model::Screen& s : m.screens) f.displays.push_back(s.visible);
    // A window parked and then placed at its row's strip keeps its park's
    // record until that placement is confirmed; the row's is the newer one.
    std::map<model::WinId, const ParkedRec*> all;
    for (const Records* recs : {&parked, &row_held})
        for (const auto& [id, rec] : *recs) all.insert_or_assign(id, &rec);
    for (const auto& [id, rec] : all) f.windows.push_back(*rec);
    return f;
}

void save_parked(const model::Model& m, const Records& parked, const Records& row_held) {
    // A failure is told by the writer, once for as long as it lasts.
    (void)write_parked(parked_file(m, parked, row_held));
}

Records Wm::row_records() const {
    Records out;
    for (const auto& [ws, row] : model.rows) {
        const model::Screen* own = model.showing(ws) ? model.screen_of_ws(ws) : nullptr;
        if (!own || model.rows_shown.contains(ws)) continue;
        for (const auto& [w, slot] : model.overflow_frames(ws, true)) {
            const auto p = pids.find(w);
            if (p == pids.end()) continue;
            const auto n = exes.find(p->second);
            out.emplace(w, ParkedRec{w, p->second, n == exes.end() ? "" : n->second, slot, 0,
                                     park::rel(slot, *own, model.screens)});
        }
    }
    // Where each window of a shown workspace is sent: its tile, its row
    // slot, or the whole area it is zoomed to. Each workspace is laid out
    // once here, for all its records.
    std::map<model::Ws, std::map<WinId, Rect>> laid_out;
    const auto sent_to = [&](const model::Win& win, WinId w) -> std::optional<Rect> {
        if (!model.showing(win.ws)) return std::nullopt;
        auto [frames, fresh] = laid_out.try_emplace(win.ws);
        if (fresh)
            for (const Op& op : model.layout_of(win.ws))
                if (op.kind == Op::Kind::Tile || op.kind == Op::Kind::Place)
                    frames->second.insert_or_assign(op.win, op.rect);
        const auto f = frames->second.find(w);
        return f == frames->second.end() ? std::nullopt : std::optional(f->second);
    };
    std::vector<Rect> displays;
    for (const model::Screen& s : model.screens) displays.push_back(s.frame);
    const auto out_of_reach = [&](WinId w) {
        const auto s = seen.find(w);
        return s != seen.end() && !park::reachable(s->second.frame, displays);
    };
    // A window taken out keeps its record until it is seen where a user can
    // reach it: its write is on its way to the writer, awaited after its
    // check, or lands later than the book waits for it (or never, when the
    // application refuses it). A park has a record of its own.
    for (const auto& [w, rec] : row_held) {
        const model::Win* win = model.windows.get(w);
        if (!win || !model.showing(win->ws) || !(border_writes.contains(w) || own_write_awaited(w) || out_of_reach(w)))
            continue;
        // Its home is where it is now sent: a move of this program's that
        // lands after a kill leaves it at its home, and the restore knows it
        // for this program's, not for where someone else put it.
        ParkedRec kept = rec;
        const model::Screen* own = model.screen_of_ws(win->ws);
        if (const std::optional<Rect> to = sent_to(*win, w); to && own) {
            kept.home = *to;
            kept.rel = park::rel(*to, *own, model.screens);
        }
        out.emplace(w, std::move(kept));
    }
    // So does a parked window shown again, while its record waits for the
    // move that brings it back to land: its new tile (or the whole area it
    // is zoomed to), written before a kill, is where this program left it,
    // and its older home no longer is.
    for (const auto& [w, rec] : parked) {
        const model::Win* win = model.windows.get(w);
        if (!win || win->floating || out.contains(w)) continue;
        const model::Screen* own = model.screen_of_ws(win->ws);
        const std::optional<Rect> to = sent_to(*win, w);
        // Back at the tile it left, its park's record says so already.
        if (!own || !to || *to == rec.home) continue;
        ParkedRec kept = rec;
        kept.home = *to;
        kept.rel = park::rel(*to, *own, model.screens);
        out.emplace(w, std::move(kept));
    }
    return out;
}

void Wm::save_records() {
    row_held = row_records();
    save_parked(model, parked, row_held);
}

void Wm::keep_row_records() {
    if (QUITTING.load(std::memory_order_acquire)) return;
    Records rows = row_records();
    if (rows == row_held) return;
    row_held = std::move(rows);
    save_parked(model, parked, row_held);
}

}  // namespace wm
