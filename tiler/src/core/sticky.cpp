#include "core/sticky.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/text.hpp"

namespace sticky {

namespace {

using namespace std::chrono_literals;
using lost::Moved;
using lost::Why;

// Log lines keep to one line.
std::string one_line(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') {
            out += " / ";
        } else {
            out += c;
        }
    }
    return out;
}

const model::Screen* screen_of(const model::Model& m, std::string_view key) {
    for (const auto& s : m.screens)
        if (s.key == key) return &s;
    return nullptr;
}

// The named display's frame, else the focused one's, else the first one's.
std::optional<layout::Rect> frame_or_focused(const model::Model& m, std::string_view key) {
    if (const auto* s = screen_of(m, key)) return s->frame;
    if (const auto* s = screen_of(m, m.focused_screen)) return s->frame;
    if (!m.screens.empty()) return m.screens.front().frame;
    return std::nullopt;
}

std::string return_text(const std::vector<const Moved*>& back) {
    std::vector<std::pair<std::uint8_t, std::vector<std::string_view>>> groups;
    for (const Moved* r : back) {
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == r->ws; });
        if (it == groups.end()) {
            groups.emplace_back(r->ws, std::vector<std::string_view>{});
            it = groups.end() - 1;
        }
        it->second.push_back(r->label);
    }
    return text::join(groups, " · ", [](const auto& g) {
        return fmt::format("{} ← back from workspace {}", lost::names(g.second), g.first);
    });
}

// A line names where its window went; once the window stands elsewhere (taken
// back, moved on, or a saved layout taken up over it) the line is no longer true.
bool stands(const Line& l, const model::Model& m) {
    const model::Win* w = m.windows.get(l.wid);
    if (!w || w->ws != l.ws) return false;
    if (l.why != Why::Overflow) return true;
    const auto* row = m.rows.get(l.ws);
    return row && std::find(row->begin(), row->end(), l.wid) != row->end();
}

}  // namespace

void Sticky::step(const std::function<bool(const Line&)>& keep) {
    std::erase_if(lines, [&](const Line& l) { return !keep(l); });
}

std::string Sticky::text() const {
    std::vector<std::uint8_t> unplugged;
    for (const Line& l : lines)
        if (l.why == Why::Unplugged) unplugged.push_back(l.ws);
    const bool summarise = unplugged.size() >= 2;
    std::vector<std::string> out;
    for (const Line& l : lines) {
        switch (l.why) {
            case Why::Flowed:
                out.push_back(fmt::format("{} → workspace {} (doesn't fit)", l.label, l.ws));
                break;
            case Why::Overflow:
                out.push_back(
                    fmt::format("{} → overflow below (doesn't fit on screen) · ctrl-alt-down to show", l.label));
                break;
            case Why::Unplugged:
                if (!summarise) out.push_back(fmt::format("{} → workspace {} (display unplugged)", l.label, l.ws));
                break;
        }
    }
    if (summarise) out.push_back(lost::unplug_summary(unplugged));
    out.emplace_back("Esc to dismiss");
    return text::join(out, "\n");
}

StepOut toasts(Sticky& st, const model::Model& m, StepIn in) {
    StepOut out;
    auto is_managed = [&](std::uint32_t w) { return m.windows.contains(w); };

    std::optional<std::string> plain;
    if (!in.toasts.empty()) {
        plain = std::move(in.toasts.back());
        in.toasts.pop_back();
    }
    for (const auto& t : in.toasts)
        out.log.push_back(fmt::format("debug toast: \"{}\" replaced by a later toast in the same step", t));

    if (!in.flow_toast && !in.moved.empty()) {
        std::vector<const Moved*> all;
        for (const auto& r : in.moved) all.push_back(&r);
        out.log.push_back(
            fmt::format("debug flow toast off (config flow_toast): {}", one_line(lost::flow_text(all).value_or(""))));
        in.moved.clear();
    }

    std::vector<const Moved*> leave, back;
    for (const auto& r : in.moved) (r.why ? leave : back).push_back(&r);

    // The sticky lines: gone windows and windows that came back drop out
    // before this step's leavers are added. Whether they changed is noted as
    // they change: a step of a large desktop copies none of them.
    const bool had_lines = !st.lines.empty();
    const std::string before_screen = st.screen;
    const std::size_t before_n = st.lines.size();
    const auto among = [&](const std::vector<const Moved*>& rs, std::uint32_t w) {
        return std::any_of(rs.begin(), rs.end(), [&](const Moved* r) { return r->wid == w; });
    };
    // A window that leaves again in this step keeps its line, updated below.
    st.step([&](const Line& l) {
        return is_managed(l.wid) && (among(leave, l.wid) || (stands(l, m) && !among(back, l.wid)));
    });
    bool edited = st.lines.size() != before_n;
    bool added = false;
    for (const Moved* r : leave) {
        if (!is_managed(r->wid)) continue;
        auto it = std::find_if(st.lines.begin(), st.lines.end(), [&](const Line& l) { return l.wid == r->wid; });
        if (it != st.lines.end()) {
            edited = edited || it->why != *r->why || it->ws != r->ws;
            it->why = *r->why;
            it->ws = r->ws;
        } else {
            st.lines.push_back({r->label, r->wid, *r->why, r->ws});
            st.screen = r->screen;
            added = true;
        }
    }
    if (st.lines.empty()) {
        if (had_lines) out.pushes.push_back({Push::Kind::StickyGone, {}, {}, false});
    } else if (added || edited || st.screen != before_screen) {
        const bool within = in.alt_r_quick ? *in.alt_r_quick : (in.alt_r_age && *in.alt_r_age < 1500ms);
        const bool tone = added && !within;
        if (added && within) out.log.emplace_back("debug sticky flow toast: no tone (within 1.5 s of an alt-r press)");
        if (auto rect = frame_or_focused(m, st.screen)) {
            std::string body = st.text();
            out.log.push_back(fmt::format("debug sticky flow toast: screen {}{}: {}", st.screen,
                                          tone ? " (tone)" : "", one_line(body)));
            out.pushes.push_back({Push::Kind::Sticky, std::move(body), *rect, tone});
        }
    }

    // One toast per display: workspace toasts first, then displays that
    // windows came back on, then the plain toast's display.
    std::vector<std::string> keys;
    auto list = [&](const std::string& k) {
        if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
    };
    for (const auto& e : in.ws_toasts) list(e.screen);
    for (const Moved* r : back) list(r->screen);
    if (plain) list(m.focused_screen);

    for (const std::string& k : keys) {
        auto e = std::find_if(in.ws_toasts.begin(), in.ws_toasts.end(), [&](const WsToast& t) { return t.screen == k; });
        const WsToast* ws = e == in.ws_toasts.end() ? nullptr : &*e;
        const std::string* p = plain && k == m.focused_screen ? &*plain : nullptr;
        std::vector<const Moved*> here;
        for (const Moved* r : back)
            if (r->screen == k) here.push_back(r);
        if (!ws && here.empty()) {
            if (p) out.pushes.push_back({Push::Kind::Toast, *p, {}, false});
            continue;
        }
        std::vector<std::string> parts;
        if (ws) {
            parts.push_back(ws->text);
        } else if (p) {
            parts.push_back(*p);
        }
        if (!here.empty()) parts.push_back(return_text(here));
        std::string body = text::join(parts, "\n");

        std::string name;
        std::optional<layout::Rect> rect;
        if (const auto* s = screen_of(m, k)) {
            name = s->name;
            rect = s->frame;
        } else {
            name = fmt::format("{} (gone; on the focused display)", k);
            rect = ws ? std::optional(ws->rect) : frame_or_focused(m, m.focused_screen);
        }
        if (!here.empty()) out.log.push_back(fmt::format("debug flow toast: screen {}: {}", name, one_line(body)));
        if (rect) out.pushes.push_back({Push::Kind::ToastAt, std::move(body), *rect, false});
    }
    return out;
}

}  // namespace sticky
