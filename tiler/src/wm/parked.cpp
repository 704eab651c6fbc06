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

Records Wm::row_records(const flat::Map<WinId, Rect>& sent) const {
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
    // A record's home is where this program last sent the window since the
    // record was made: a move of its own that lands after a kill leaves the
    // window at its home, and the restore knows it for this program's, not
    // for where someone else put it. The frame is taken as it is sent, never
    // laid out again; between sends the record keeps the home it was given.
    const auto rehome = [&](ParkedRec& rec, const Rect& to, const model::Win& win) {
        const model::Screen* own = model.screen_of_ws(win.ws);
        if (!own) return false;
        rec.home = to;
        rec.rel = park::rel(to, *own, model.screens);
        return true;
    };
    const std::vector<Rect> displays = display_frames();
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
        ParkedRec kept = rec;
        if (const auto to = sent.find(w); to != sent.end()) rehome(kept, to->second, *win);
        out.emplace(w, std::move(kept));
    }
    // So does a parked window shown again, while its park's record waits for
    // the move that brings it back to land.
    const auto shown_again = [&](WinId w, const ParkedRec& rec, const Rect& to) {
        const model::Win* win = model.windows.get(w);
        // Back at the tile it left, its park's record says so already.
        if (!win || win->floating || !model.showing(win->ws) || to == rec.home) return;
        if (ParkedRec kept = rec; rehome(kept, to, *win)) out.emplace(w, std::move(kept));
    };
    for (const auto& [w, to] : sent)
        if (const auto rec = parked.find(w); rec != parked.end() && !out.contains(w)) shown_again(w, rec->second, to);
    // Sent earlier since this park: the home its record was given then.
    for (const auto& [w, held] : row_held)
        if (const auto rec = parked.find(w);
            rec != parked.end() && rec->second.seq == held.seq && !out.contains(w) && !sent.contains(w))
            shown_again(w, rec->second, held.home);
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

std::vector<Rect> Wm::display_frames() const {
    std::vector<Rect> out;
    for (const model::Screen& s : model.screens) out.push_back(s.frame);
    return out;
}

}  // namespace wm
