#include "scenario_gen_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>

namespace scenario_gen::detail {

// ---- what a kill leaves: the scenario's last steps, the kill right after

// An expectation always met: the player stamps the steps it plays
// (played.txt) only for a scenario that expects something, and the kill
// waits for the last one to be played.
void Gen::stamp_steps() { step(at_, {{"expect", {{"home", "note"}}}, {"label", label("stamped")}}); }

// Windows of an application that carries its writes out 2-6 s late open on
// an external display (plugged back first where it is out), and the display
// is unplugged while the program's writes to them are on their way; the
// kill comes before or after they land. False where there is no display to
// unplug.
bool Gen::unplugged_with_writes_on_way() {
    land_due(1e9);
    const auto names = running(true);
    if (screens_.size() < 2 || names.empty()) return false;
    stamp_steps();
    const auto d = static_cast<std::size_t>(w_.pick(1, static_cast<int>(screens_.size()) - 1));
    if (!plugged_[d]) {
        plugged_[d] = true;
        displays_at_ = at_;
        step(at_, {{"displays", displays_now()}});
        at_ += kDisplaysSettle + 0.5;
    }
    const std::string app = w_.one(names);
    const int late = w_.pick(2000, 6000);
    for (int i = w_.pick(1, 3); i > 0; --i) {
        const int high = w_.pick(200, 600), wide = w_.pick(300, 900);
        const Box f = inside(w_, screens_[d].visible, wide, high);
        open_recipe_window(app, app + " " + std::to_string(++made_), {{"lag_ms", late}}, f);
        at_ += w_.real(0.05, 0.3);
    }
    at_ += w_.real(0.3, 1.5);
    plugged_[d] = false;
    displays_at_ = at_;
    step(at_, {{"displays", displays_now()}});
    in_view_.clear();
    kill_after_ = w_.real(0.2, late / 1000.0 + 1.0);
    recipes_.push_back("a display unplugged with a slow application's writes on their way, then SIGKILL");
    return true;
}

namespace {

// Whether a title bar there shows on no display from its top to its bottom
// with 40 pt of it (the reach of a hand that grabs it whole).
bool out_of_reach(const Box& f, const std::vector<Screen>& screens, const std::vector<bool>& plugged) {
    for (std::size_t i = 0; i < screens.size(); ++i) {
        if (!plugged[i]) continue;
        const Box& d = screens[i].frame;
        const double shown = std::min(f.x + f.w, d.x + d.w) - std::max(f.x, d.x);
        if (f.y >= d.y && f.y + 22 <= d.y + d.h && shown >= 40) return false;
    }
    return true;
}

}  // namespace

// The user puts one to three windows where only 5-40 pt of them shows past
// a display's left, right or bottom edge, or with the title bar across the
// line between two displays; the kill comes a moment later.
void Gen::put_within_grasp() {
    land_due(1e9);
    std::vector<Win> answering, shown;
    for (const auto& w : open_) {
        if (!app(w.app).running || app(w.app).hung) continue;
        answering.push_back(w);
        if (std::find(in_view_.begin(), in_view_.end(), w.title) != in_view_.end()) shown.push_back(w);
    }
    if (answering.empty()) return;
    stamp_steps();
    // Pairs of displays that share a line: (lower or left, upper or right, across a horizontal line).
    std::vector<std::tuple<std::size_t, std::size_t, bool>> pairs;
    for (std::size_t a = 0; a < screens_.size(); ++a)
        for (std::size_t b = 0; b < screens_.size(); ++b) {
            if (a == b || !plugged_[a] || !plugged_[b]) continue;
            const Box& p = screens_[a].frame;
            const Box& q = screens_[b].frame;
            const double wide = std::min(p.x + p.w, q.x + q.w) - std::max(p.x, q.x);
            const double high = std::min(p.y + p.h, q.y + q.h) - std::max(p.y, q.y);
            if (q.y + q.h == p.y && wide >= 400) pairs.emplace_back(a, b, true);
            if (p.x + p.w == q.x && high >= 200) pairs.emplace_back(a, b, false);
        }
    std::vector<std::size_t> on;
    for (std::size_t i = 0; i < screens_.size(); ++i)
        if (plugged_[i]) on.push_back(i);
    bool edge = false, across = false;
    for (int n = w_.pick(1, 3); n > 0; --n) {
        const Win w = w_.one(shown.empty() ? answering : shown);
        const bool over_line = !pairs.empty() && w_.chance(0.5);
        Box f{0, 0, static_cast<double>(w_.pick(300, 800)), static_cast<double>(w_.pick(200, 500))};
        // A few tries for a place out of a hand's full reach; the last one stands.
        for (int tries = 4; tries > 0; --tries) {
            if (over_line) {
                const auto [a, b, flat] = w_.one(pairs);
                const Box& p = screens_[a].frame;
                const Box& q = screens_[b].frame;
                if (flat) {
                    // Some of the title bar on the upper display, the rest on the lower.
                    const double x0 = std::max(p.x, q.x), x1 = std::min(p.x + p.w, q.x + q.w);
                    f.w = std::min(f.w, x1 - x0);
                    f.x = x0 + w_.pick(0, static_cast<int>(x1 - x0 - f.w));
                    f.y = p.y - w_.pick(5, 17);
                } else {
                    // A few points of it on the left display, near the bottom of the shorter one.
                    f.x = p.x + p.w - w_.pick(5, 40);
                    f.y = std::min(p.y + p.h, q.y + q.h) - w_.pick(5, 40);
                }
            } else {
                const Box& d = screens_[w_.one(on)].frame;
                const int shows = w_.pick(5, 40);
                switch (w_.pick(0, 2)) {
                    case 0:
                        f.x = d.x - f.w + shows;
                        f.y = d.y + 25 + w_.pick(0, static_cast<int>(d.h) - 125);
                        break;
                    case 1:
                        f.x = d.x + d.w - shows;
                        f.y = d.y + 25 + w_.pick(0, static_cast<int>(d.h) - 125);
                        break;
                    default:
                        f.w = std::min(f.w, d.w - 20);
                        f.x = d.x + w_.pick(0, static_cast<int>(d.w - f.w));
                        f.y = d.y + d.h - shows;
                        break;
                }
            }
            if (out_of_reach(f, screens_, plugged_)) break;
        }
        step(at_, {{"move", {{"title", w.title}, {"frame", array(f)}}}});
        (over_line ? across : edge) = true;
        hand_moved_ = true;
        at_ += w_.real(0.1, 0.4);
    }
    in_view_.clear();
    if (edge) recipes_.push_back("windows put 5-40 pt within an edge, then SIGKILL");
    if (across) recipes_.push_back("a window put across two displays, then SIGKILL");
    kill_after_ = w_.real(0.3, 1.5);
}

}  // namespace scenario_gen::detail
