/*
 * Finishes a step of the window manager: it carries what the step left in the model out to the
 * log, the toasts, the other threads and the state files. Wm::after runs the parts in order, with
 * after_marks and last_layout remembering what was sent before, so that unchanged values cost a
 * comparison and no publication. Other threads read the Published values under their locks, or the
 * atomic workspace number. snapshot_layout does not write to disk but sets a deadline in
 * state_write_at; save_state clears it and writes. moved_names covers moved windows that
 * state.json does not name yet.
 */
#include "wm/after.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/park.hpp"
#include "platform/cg.hpp"
#include "sys/cg.hpp"
#include "core/text.hpp"
#include "wm/files.hpp"
#include "wm/own_writes.hpp"
#include "wm/parked.hpp"
#include "wm/wm.hpp"

namespace wm {

// The managed windows together with those in never, while MANAGED_IDS has the managed ones alone.
// The two are published one after the other under separate locks, so a reader may briefly see a
// new set beside an old one.
Published<std::set<model::WinId>> ENGINE_IDS;
Published<std::set<model::WinId>> MANAGED_IDS;
Published<std::optional<std::vector<state::SavedWin>>> SAVED_TILES;
std::atomic<std::uint8_t> CURRENT_WORKSPACE{1};
Published<std::string> STATUS_TITLE;
Published<std::vector<std::string>> STATUS_LINES;
Published<std::optional<model::Rect>> FOCUSED_SCREEN_FRAME;
Published<std::optional<state::ParkedFile>> DISPLAY_AREAS;

namespace {

constexpr std::string_view DOT = " \u00b7 ";

template <class T>
void publish(Published<T>& p, T value) {
    std::lock_guard lk(p.m);
    p.value = std::move(value);
}

// Under the value's lock, only when it differs from what was published last.
template <class T>
void publish_changed(Published<T>& p, std::optional<T>& last, T value) {
    // The comparison needs no lock, because it is made against the caller's own copy and not the
    // shared value.
    if (last && *last == value) return;
    last = value;
    publish(p, std::move(value));
}

}  // namespace

void publish_saved_tiles(std::vector<state::SavedWin> tiles) {
    publish(SAVED_TILES, std::optional(std::move(tiles)));
}

// Clears the shared values but not the marks a Wm compares with: a Wm that keeps its marks would
// not send an equal value again.
void reset_published() {
    publish(ENGINE_IDS, {});
    publish(MANAGED_IDS, {});
    publish(SAVED_TILES, {});
    CURRENT_WORKSPACE.store(1, std::memory_order_release);
    publish(STATUS_TITLE, {});
    publish(STATUS_LINES, {});
    publish(FOCUSED_SCREEN_FRAME, {});
    publish(DISPLAY_AREAS, {});
}

// Compares and remembers in one go, so a second call with the same windows answers false; the
// caller must act on the first true. The first call answers true even with no windows. Both sides
// are walked in the map's order, without building a new list when nothing changed.
bool IdsMark::changed(const flat::Map<model::WinId, model::Win>& windows) {
    if (ids_ && ids_->size() == windows.size() &&
        std::equal(ids_->begin(), ids_->end(), windows.begin(), [](model::WinId a, const auto& e) { return a == e.first; }))
        return false;
    std::vector<model::WinId> ids;
    ids.reserve(windows.size());
    for (const auto& e : windows) ids.push_back(e.first);
    ids_ = std::move(ids);
    return true;
}

// These are the parts the saved layout is taken to depend on. If state::saved_layout comes to read
// another one, it must be added here and in same_as, or a change in it alone will not be noticed.
LayoutParts LayoutParts::of(const model::Model& m) {
    LayoutParts p;
    p.current = m.current;
    p.trees = m.trees;
    p.wins.reserve(m.windows.size());
    for (const auto& [id, w] : m.windows) p.wins.emplace_back(id, w.ws, w.floating);
    p.layouts = m.layouts;
    p.rows = m.rows;
    p.rows_shown = m.rows_shown;
    return p;
}

// The sizes are compared first because std::equal is given no end for the second range and would
// run past a shorter one.
bool LayoutParts::same_as(const model::Model& m) const {
    if (current != m.current || wins.size() != m.windows.size() || !(trees == m.trees) || !(layouts == m.layouts) ||
        !(rows == m.rows) || !(rows_shown == m.rows_shown))
        return false;
    return std::equal(wins.begin(), wins.end(), m.windows.begin(), [](const auto& a, const auto& e) {
        return std::get<0>(a) == e.first && std::get<1>(a) == e.second.ws && std::get<2>(a) == e.second.floating;
    });
}

// With one screen, workspace 3 with four tiles reads "V3 · 4", and a workspace without a tree
// counts 0. With two screens showing 1 and 2, the first focused, it reads "[V1] · V2".
std::string status_title(const model::Model& m) {
    if (m.screens.size() < 2) {
        const model::Tree* t = m.trees.get(m.current);
        return fmt::format("V{}{}{}", m.current, DOT, t ? t->wins().size() : 0);
    }
    std::vector<std::string> parts;
    for (const model::ScreenRow& r : m.per_screen())
        parts.push_back(r.screen.key == m.focused_screen ? fmt::format("[V{}]", r.ws) : fmt::format("V{}", r.ws));
    return text::join(parts, DOT);
}

std::vector<std::string> status_lines(const model::Model& m) {
    std::vector<std::string> out;
    // One tile on workspace 2 gives "Name: V2 · 1 tile (focused)"; any other number takes the
    // plural, 0 included.
    for (const model::ScreenRow& r : m.per_screen())
        out.push_back(fmt::format("{}: V{}{}{} tile{}{}", r.screen.name, r.ws, DOT, r.wins, r.wins == 1 ? "" : "s",
                                  r.screen.key == m.focused_screen ? " (focused)" : ""));
    return out;
}

// show_toasts needs what take_model_output and workspace_toasts collected, so both run before it.
void Wm::after() {
    pointer_follows_display();
    StepOutput out = take_model_output();
    publish_for_readers();
    std::vector<sticky::WsToast> ws_toasts = workspace_toasts();
    show_toasts(std::move(out), std::move(ws_toasts));
    focus_border();
    keep_row_records();
    snapshot_layout();
}

void Wm::pointer_follows_display() {
    // The request is taken out even while paused, so it is dropped and not made up for after the
    // pause.
    auto key = std::exchange(model.follow_screen, std::nullopt);
    if (!key || PAUSED.load(std::memory_order_acquire)) return;
    const auto s =
        std::find_if(model.screens.begin(), model.screens.end(), [&](const Screen& d) { return d.key == *key; });
    if (s == model.screens.end()) return;
    // A pointer already on the display is left where it is. If its position cannot be read, it is
    // moved all the same.
    if (const std::optional<CGPoint> p = sys::pointer_location(); p && s->frame.contains(p->x, p->y)) return;
    CGPoint target{s->visible.centre().x, s->visible.centre().y};
    // The centre of the focused tile is preferred, but only if it lies on this display; otherwise
    // the centre of the visible area stands.
    if (model.focused)
        if (auto t = model.tile_of(*model.focused)) {
            if (const layout::Point c = t->centre(); s->frame.contains(c)) target = {c.x, c.y};
        }
    if (CGWarpMouseCursorPosition(target) != kCGErrorSuccess)
        log(fmt::format("mouse follow: could not move the pointer to {}", s->name));
}

// Emptying the model's lists as they are read keeps a line or toast from coming out again at the
// next step.
Wm::StepOutput Wm::take_model_output() {
    for (const std::string& line : std::exchange(model.log, {})) log(line);
    return {std::exchange(model.toasts, {}), std::exchange(model.moved, {})};
}

// Sent again only when it changed.
void Wm::publish_for_readers() {
    // Called on its own line, not inside the condition, since it also updates the mark.
    const bool ids_changed = after_marks.published_ids.changed(model.windows);
    if (ids_changed || after_marks.published_never != never) {
        std::set<WinId> managed;
        for (const auto& entry : model.windows) managed.insert(entry.first);
        std::set<WinId> engine = managed;
        engine.insert(never.begin(), never.end());
        publish(ENGINE_IDS, std::move(engine));
        publish(MANAGED_IDS, std::move(managed));
        after_marks.published_never = never;
    }
    CURRENT_WORKSPACE.store(model.current, std::memory_order_release);
    publish_changed(STATUS_TITLE, after_marks.title, status_title(model));
    publish_changed(STATUS_LINES, after_marks.lines, status_lines(model));
    // Without screens, as may happen while displays change, the last published frame and areas are
    // kept. A focused_screen that matches no screen falls back to the first.
    if (!model.screens.empty()) {
        const auto f = std::find_if(model.screens.begin(), model.screens.end(),
                                    [&](const Screen& d) { return d.key == model.focused_screen; });
        publish_changed(FOCUSED_SCREEN_FRAME, after_marks.focused_frame,
                        std::optional<Rect>((f != model.screens.end() ? *f : model.screens.front()).frame));
        // For the final restore, which may run on another thread: a file without
        // records names no display, yet a window it puts back goes to the one that holds it.
        publish_changed(DISPLAY_AREAS, after_marks.display_areas, std::optional(parked_file(model, {})));
    }
}

// A display that shows another workspace than at the last step gets a toast.
std::vector<sticky::WsToast> Wm::workspace_toasts() {
    // Both are taken before the test of started, so a request or label from the start-up does not
    // linger into a later step.
    const std::pair<bool, model::Ws> again = std::exchange(shown_elsewhere, {false, 0});
    const std::string step = std::exchange(label, std::nullopt).value_or("other event");
    std::vector<sticky::WsToast> ws_toasts;
    if (!started) return ws_toasts;
    const std::vector<model::ScreenRow> rows = model.per_screen();
    std::map<std::string, model::Ws> now_shown;
    for (const auto& r : rows) now_shown.emplace(r.screen.key, r.ws);
    std::vector<std::pair<std::string, model::Ws>> due;
    // Due is a display that was not there at the last step or showed another workspace then.
    for (const auto& [k, n] : now_shown)
        if (auto b = shown_before.find(k); b == shown_before.end() || b->second != n) due.emplace_back(k, n);
    // A request for a workspace that is already shown changes nothing above, so its display is
    // added here, unless it is due anyway. Sorting puts the late entry back into key order.
    if (again.first) {
        const model::Ws a = again.second;
        const auto hit = std::find_if(now_shown.begin(), now_shown.end(), [a](const auto& e) { return e.second == a; });
        if (hit != now_shown.end() &&
            std::none_of(due.begin(), due.end(), [&](const auto& d) { return d.first == hit->first; })) {
            due.emplace_back(hit->first, hit->second);
            std::sort(due.begin(), due.end());
        }
    }
    // Updated even when the toasts are switched off, so that switching them on does not announce
    // older changes.
    const std::map<std::string, model::Ws> before = std::exchange(shown_before, now_shown);
    if (!workspace_toast) return ws_toasts;
    for (const auto& d : due) {
        const auto row =
            std::find_if(rows.begin(), rows.end(), [&](const model::ScreenRow& r) { return r.screen.key == d.first; });
        if (row == rows.end()) continue;
        const auto b = before.find(d.first);
        const std::string why = b != before.end() && b->second == d.second ? step + ", already shown" : step;
        log(fmt::format("debug workspace toast: screen {} shows workspace {} ({})", row->screen.name, d.second, why));
        ws_toasts.push_back({d.first, row->screen.frame, fmt::format("Workspace {}", d.second)});
    }
    return ws_toasts;
}

void Wm::show_toasts(StepOutput out, std::vector<sticky::WsToast> ws_toasts) {
    sticky::StepIn in{std::move(out.toasts),  std::move(out.moved), std::move(ws_toasts), flow_toast,
                      std::exchange(alt_r_quick, std::nullopt), std::nullopt};
    // alt_r_quick is used up by one step, but alt_r_at is only read, so its age grows from step to
    // step while it is set.
    if (alt_r_at) in.alt_r_age = mac::clock::now() - *alt_r_at;
    sticky::StepOut step_out = sticky::toasts(sticky, model, std::move(in));
    for (const std::string& line : step_out.log) log(line);
    for (sticky::Push& p : step_out.pushes) switch (p.kind) {
            case sticky::Push::Kind::Sticky: ui_request(UiReq::Sticky{std::move(p.text), p.rect, p.tone}); break;
            case sticky::Push::Kind::StickyGone: ui_request(UiReq::StickyGone{}); break;
            case sticky::Push::Kind::ToastAt: ui_request(UiReq::ToastAt{std::move(p.text), p.rect}); break;
            case sticky::Push::Kind::Toast: ui_request(UiReq::Toast{std::move(p.text)}); break;
        }
}

// Only when something the file holds changed; the layout is made again only
// when the parts it is made of changed.
void Wm::snapshot_layout() {
    if (QUITTING.load(std::memory_order_acquire)) return;
    if (!started) return;
    std::optional<std::vector<state::SavedWs>> layout;
    bool changed = false;
    // Cheapest test first: if the parts are equal, the layout is not built at all. If they differ
    // but give the same layout, the new parts are remembered, so the next step can stop at this
    // test.
    if (!last_layout || !after_marks.layout_parts || !after_marks.layout_parts->same_as(model)) {
        layout = state::saved_layout(model);
        changed = !last_layout || last_layout->first != model.current || last_layout->second != *layout;
        if (!changed) after_marks.layout_parts = LayoutParts::of(model);
    }
    const model::SavedScreens screens = model.saved_screens();
    // The screens are not among the parts, so they are compared with the snapshot itself, under
    // its lock.
    if (!changed) {
        std::lock_guard lk(STATE_SNAPSHOT.m);
        changed = !STATE_SNAPSHOT.value || STATE_SNAPSHOT.value->screens != screens;
    }
    if (!changed) return;
    // Reached without a layout when the screens alone changed.
    if (!layout) layout = state::saved_layout(model);
    state::State st;
    st.session = session_key();
    st.cur = model.current;
    st.workspaces = *layout;
    // Every key comes here: the names are walked beside the windows, in the
    // order all three keep, not looked up a window at a time.
    st.windows.reserve(model.windows.size());
    auto b = bundle_keys.begin();
    auto t = titles.begin();
    // The iterator is passed by reference and moves only forward, so this needs ascending IDs on
    // both sides. With windows 3 and 7 and names for 3, 5 and 7, the call for 7 steps over 5. A
    // window without a name gets an empty string.
    const auto of = [](auto& it, const auto& names, WinId id) {
        while (it != names.end() && it->first < id) ++it;
        return it != names.end() && it->first == id ? it->second : std::string();
    };
    for (const auto& [id, win] : model.windows)
        st.windows.push_back({id, win.pid, of(b, bundle_keys, id), of(t, titles, id)});
    st.screens = screens;
    {
        std::lock_guard lk(STATE_SNAPSHOT.m);
        STATE_SNAPSHOT.value = std::move(st);
    }
    last_layout.emplace(model.current, std::move(*layout));
    after_marks.layout_parts = LayoutParts::of(model);
    // A deadline already set is not pushed back, so steady changes cannot put the write off: it is
    // due STATE_WRITE_DELAY after the first unsaved one, and saves the latest snapshot.
    if (!state_write_at) state_write_at = mac::clock::now() + STATE_WRITE_DELAY;
}

void Wm::save_state() {
    state_write_at.reset();
    // Without an answer from write_state the old state_names stay, so no name is dropped from
    // moved.json on the strength of that write.
    if (auto named = write_state()) state_names = std::move(*named);
    if (moved_names.empty()) return;
    // What state.json names now, or what no move of the program's can carry
    // anywhere any more, needs moved.json no longer.
    std::set<WinId> on_way;
    for (const auto& w : own_writes_on_way()) on_way.insert(w.first);
    const std::size_t before = moved_names.size();
    // A name stays while state.json lacks it and its window is either still in the model or has a
    // write of the program's on the way.
    std::erase_if(moved_names, [&](const auto& e) {
        return state_names.contains(e.first) || (!model.windows.get(e.first) && !on_way.contains(e.first));
    });
    // Nothing dropped means no write. If all were dropped, the empty list is still handed on, so
    // the old names do not stay behind.
    if (moved_names.size() == before) return;
    std::vector<state::SavedWin> wins;
    for (const auto& [id, w] : moved_names) wins.push_back(w);
    write_moved(wins);
}

// The start-up's pass moves windows batch by batch, and each is new: its first
// write names, beside them, every window the window server shows within reach
// that discovery may take, so that the pass writes the file once, not once
// per batch (and not state.json, which keeps the saved layout until the
// start-up has taken it up).
void Wm::name_moved(const std::set<WinId>& also) {
    // An ID already named keeps its first entry. The title is left empty.
    const auto add = [&](WinId id, std::int32_t pid) {
        const auto b = bundle_keys.find(id);
        moved_names.try_emplace(id, state::SavedWin{id, pid, b != bundle_keys.end() ? b->second : std::string(), {}});
    };
    for (WinId id : also)
        if (const model::Win* w = model.windows.get(id)) add(id, w->pid);
    // The flag is set before the walk, so the census is taken once at most, and not at all once
    // started is set.
    if (!started && !census_named) {
        census_named = true;
        const std::vector<Rect> displays = display_frames();
        // Left out are windows on other layers, the program's own, those below the minimum size,
        // those state.json already names and those out of reach of the displays.
        for (const lookup::CgWin& c : window_list)
            if (c.layer == 0 && c.pid != own_pid && c.w >= model::WINDOW_MIN && c.h >= model::WINDOW_MIN &&
                !state_names.contains(c.id) && park::reachable(Rect{c.x, c.y, c.w, c.h}, displays))
                add(c.id, c.pid);
    }
    std::vector<state::SavedWin> wins;
    wins.reserve(moved_names.size());
    for (const auto& [id, w] : moved_names) wins.push_back(w);
    // The whole list is passed each time, not just the names added now.
    write_moved(wins);
}

}  // namespace wm
