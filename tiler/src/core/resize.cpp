/*
 * Lists the dividers of a solved tree for a hand resize. walk takes the lengths and child areas of
 * a split from fit::split_geo_c, adds the windows that binding finds for each side, and goes on
 * into the children with the areas just obtained. reset_ratios::ids follows the same pre-order but
 * needs no geometry.
 */
#include "core/resize.hpp"

#include <cmath>
#include <compare>

namespace resize {

using dwindle::Split;
using dwindle::Tree;
using layout::Rect;

std::optional<Binding> binding(const Tree& t, const fit::SizeMap& sizes, bool stacked, bool is_max) {
    if (sizes.empty()) return std::nullopt;
    std::optional<Binding> best;
    for (dwindle::WinId win : t.wins()) {
        auto it = sizes.find(win);
        if (it == sizes.end()) continue;
        const double v = stacked ? it->second.second : it->second.first;
        // Written as !(v > 0), so a NaN minimum is skipped along with zero and negative ones.
        if (is_max ? !std::isfinite(v) : !(v > 0)) continue;
        if (best) {
            const std::strong_ordering c = std::strong_order(v, best->value);
            const bool better = is_max ? c < 0 : c > 0;
            // The order of wins() does not matter: if windows 7 and 4 both have the minimum 300, 4
            // is chosen either way.
            if (!better && !(c == 0 && win < best->win)) continue;
        }
        best = Binding{v, win, stacked, is_max};
    }
    return best;
}

void walk(const Tree& t, const fit::SizeMap& mins, const fit::SizeMap& maxs, const Rect& area,
          std::vector<Divider>& out, double gap) {
    const Split* s = t.as_split();
    if (!s) return;
    // Leaves have returned above, so the geometry is asked for a split and dereferenced on that
    // ground.
    const fit::SplitGeo g = *fit::split_geo_c(t, mins, maxs, area, gap);
    auto axis = [s](const fit::Size& z) { return s->stacked ? z.second : z.first; };

    Divider d;
    d.first_wins = s->first->wins();
    d.second_wins = s->second->wins();
    d.cap_first = axis(fit::cap(*s->first, mins, maxs, gap));
    d.cap_second = axis(fit::cap(*s->second, mins, maxs, gap));
    d.min_first = binding(*s->first, mins, s->stacked, false);
    d.min_second = binding(*s->second, mins, s->stacked, false);
    // A side that can grow without end has no window holding it back.
    if (std::isfinite(d.cap_first)) d.max_first = binding(*s->first, maxs, s->stacked, true);
    if (std::isfinite(d.cap_second)) d.max_second = binding(*s->second, maxs, s->stacked, true);
    d.split = s->id;
    d.stacked = s->stacked;
    d.ratio = s->ratio;
    d.rect = area;
    d.avail = g.avail;
    d.first_len = g.first_len;
    d.need_first = g.need_first;
    d.need_second = g.need_second;
    d.slack = g.slack;
    // Pushing before the recursion makes the pre-order; `d` is moved from and must not be read
    // afterwards.
    out.push_back(std::move(d));

    walk(*s->first, mins, maxs, g.first_rect, out, gap);
    walk(*s->second, mins, maxs, g.second_rect, out, gap);
}

void reset_ratios::ids(const Tree& t, std::vector<std::pair<dwindle::NodeId, double>>& out) {
    const Split* s = t.as_split();
    if (!s) return;
    out.emplace_back(s->id, s->ratio);
    ids(*s->first, out);
    ids(*s->second, out);
}

}  // namespace resize
