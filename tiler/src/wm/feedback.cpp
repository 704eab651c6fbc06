/*
 * Takes in what comes back after windows were written: sizes an application refused, windows gone
 * full screen and the frames read back from finished jobs. A learned size goes first into the
 * shared store of minimum and maximum sizes, then to disk, and from there into the model; a new
 * layout pass is armed only if the model took the change. Read-backs are matched to their write by
 * the sequence number dispatch gave it, so a late answer is not taken for a newer write's. They
 * also end size probes, drop park records of windows that are back on screen and replay move
 * notices held meanwhile.
 */
#include <cmath>

#include <fmt/format.h>

#include "base/files.hpp"
#include "core/park.hpp"
#include "wm/files.hpp"
#include "wm/parked.hpp"
#include "wm/wm.hpp"

namespace wm {
namespace {

// A window that appeared less than this ago gets a learned minimum laid out at once; an older one
// keeps its place until the next layout change.
constexpr Duration FRESH_WINDOW = std::chrono::seconds(5);


// No decimals when finite; `unlimited` otherwise.
std::string side(double v, std::string_view unlimited) {
    return std::isfinite(v) ? fmt::format("{:.0f}", v) : std::string(unlimited);
}

}  // namespace

// An empty path means sizes are kept in memory only. A store marked broken is set aside before the
// first write; if that fails, the path is cleared so that this run does not overwrite the file.
void Wm::save_store() {
    if (store_path.empty()) return;
    if (store_broken) {
        const KeptAside aside = keep_aside(store_path, *store_broken);
        log(aside.line);
        store_broken.reset();
        if (!aside.kept) {
            store_path.clear();
            return;
        }
    }
    // Trims the sizes in memory too, before the write, so that both hold the same entries.
    if (const std::size_t dropped = minsize::fit_within(min_sizes, files::MAX_FILE); dropped > 0)
        log(fmt::format("WARNING: {} would outgrow what it reads back (1 MiB): the {} size(s) learned longest ago are "
                        "dropped",
                        store_path.filename().string(), dropped));
    if (auto line = save_min_sizes(store_path, min_sizes)) log(*line);
}

// Minimums are kept per display, so windows of the same application on another display are left
// out. bundle_keys may name windows the model does not hold, hence the check.
std::vector<WinId> Wm::ids_on_screen(const std::string& bundle, const std::string& key) const {
    std::vector<WinId> out;
    for (const auto& [w, b] : bundle_keys)
        if (b == bundle && model.windows.contains(w) && screen_key(w) == key) out.push_back(w);
    return out;
}

// The first request sets the time and later ones do not push it back: a burst of learned sizes
// shares one pass and cannot postpone it.
void Wm::arm_resolve() {
    if (!resolve_at) resolve_at = mac::clock::now() + LEARN_RESOLVE_DELAY;
}

// Logged once per window, and nothing is stored: the set remembers which windows were told of.
void Wm::stays_smaller_arm(const Cmd::StaysSmaller& c) {
    if (!model.windows.contains(c.win)) return;
    if (!stays_smaller.insert(c.win).second) return;
    log(fmt::format("window {} ({}): stays {:.0f}x{:.0f} in a {:.0f}x{:.0f} tile (smaller than its tile; not yet a "
                    "learned maximum)",
                    c.win, name(c.win), c.size.first, c.size.second, c.tile.first, c.tile.second));
}

void Wm::min_learned(const Cmd::MinLearned& c) {
    if (PAUSED.load(std::memory_order_acquire) || !model.windows.contains(c.win)) return;
    const auto b = bundle_keys.find(c.win);
    if (b == bundle_keys.end() || b->second.empty()) return;
    const std::string bundle = b->second;
    if (min_sizes.learn(bundle, c.screen_key, wm::today(), c.w, c.h)) save_store();
    // The store's values go to the model, not the command's, so the model follows what the store
    // actually holds.
    const auto [w, h] = min_sizes.get(bundle, c.screen_key);
    if (!model.set_min(ids_on_screen(bundle, c.screen_key), w, h)) return;
    const auto at = appeared_at.find(c.win);
    if (at != appeared_at.end() && mac::clock::now() - at->second < FRESH_WINDOW) {
        fresh_learned.push_back(c.win);
        log(fmt::format("learned minimum for {} on {}: {:.0f}x{:.0f} (window {} came back bigger than its tile, "
                        "confirmed twice)",
                        bundle, c.screen_key, w, h, c.win));
        arm_resolve();
    } else {
        log(fmt::format("learned minimum for {} on {}: {:.0f}x{:.0f} (window {} came back bigger than its tile, "
                        "confirmed twice; a runtime change: used at the next layout change, the window may overlap "
                        "its tile until then)",
                        bundle, c.screen_key, w, h, c.win));
    }
}

void Wm::max_learned(const Cmd::MaxLearned& c) {
    if (PAUSED.load(std::memory_order_acquire)) return;
    const model::Win* win = model.windows.get(c.win);
    if (!win || win->floating || win->fixed) return;
    const auto b = bundle_keys.find(c.win);
    if (b == bundle_keys.end() || b->second.empty()) return;
    const std::string bundle = b->second;
    // Asked before anything is stored: a refusal the model can explain must not become a lasting
    // maximum for the whole application.
    if (auto why = model.take_explained_refusal(c.win, c.size.first, c.size.second)) {
        log(fmt::format("not learning a maximum for {}: window {} stayed {:.0f}x{:.0f} in a {:.0f}x{:.0f} tile, "
                        "explained by {}",
                        bundle, c.win, c.size.first, c.size.second, c.tile.first, c.tile.second, *why));
        return;
    }
    const auto old = min_sizes.get_max(bundle);
    if (min_sizes.learn_max(bundle, c.size.first, c.size.second, c.width, c.height)) save_store();
    const auto now = min_sizes.get_max(bundle);
    std::vector<WinId> ids;
    // A maximum has no display key, so it reaches the application's windows on every display.
    for (const auto& [w, k] : bundle_keys)
        if (k == bundle && model.windows.contains(w)) ids.push_back(w);
    if (!model.set_max(ids, now.first, now.second)) return;
    const std::string_view axis = c.width && c.height ? "width and height" : c.height ? "height" : "width";
    log(fmt::format("cap learned: {} for {}: {}x{} -> {}x{} (window {} refused to grow on {} twice in a {:.0f}x{:.0f} "
                    "tile; floats when that maximum is smaller than its slot)",
                    axis, bundle, side(old.first, "none"), side(old.second, "none"), side(now.first, "none"),
                    side(now.second, "none"), c.win, axis, c.tile.first, c.tile.second));
    // Unlike a minimum, a maximum arms the pass however long the window has been open.
    fresh_learned.push_back(c.win);
    arm_resolve();
}

void Wm::full_screen(const Cmd::FullScreen& c) {
    const WinId w = c.win;
    // Out of the layout already: what it had was forgotten when it left.
    if (!model.windows.contains(w)) return;
    log(fmt::format("skip window {} ({}): full screen; dropped from the layout, its slot held until it comes back "
                    "(HC-19)",
                    w, name(w)));
    std::vector<Op> ops = model.remove(w);
    // Searched from the newest back, after the removal, so that an older entry for the same window
    // is not the one kept.
    for (auto it = model.tombs.rbegin(); it != model.tombs.rend(); ++it)
        if (it->window == w) {
            it->keep = true;
            break;
        }
    forget_window(w, Forget::FullScreen);
    resolve_passes = 0;
    run(std::move(ops));
}

void Wm::read_back(const Cmd::ReadBack& c) {
    const WinId w = c.win;
    settle_outline(w, c.seq);
    border_writes.read_back(w, c.seq);
    const bool tracked = model.windows.contains(w);
    // macOS moves the focus once a park has taken effect: on a busy machine
    // that is well after it was sent, and its own focus counts from then.
    // One read back within a user's reach took no effect.
    if (!c.not_park && !(c.read && park::reachable(c.frame, display_frames()))) {
        // Keeps the latest landing: with 10.0 s on record, an answer landed at 9.8 s changes
        // nothing.
        const auto [at, fresh] = park_landed.try_emplace(w, c.landed);
        if (!fresh) at->second = std::max(at->second, c.landed);
    }
    // A put-back still on its way tells nothing yet of where the row window
    // goes by itself.
    // One a newer write replaces tells nothing either.
    if (c.settled && c.read && tracked && !write_pending(w) && !border_writes.superseded(w, c.seq))
        row_frame_answered(w, c.frame);
    if (c.read && tracked) {
        // Not foreign: the frame comes from our own write, so park_job may again prefer the frame
        // of a newer own write over it.
        seen.insert_or_assign(w, border::Seen{c.frame, false});
        frame_changed_at.insert_or_assign(w, mac::clock::now());
    }
    if (c.tile) {
        const Rect tile = *c.tile;
        tile_frames.insert_or_assign(w, tile);
        if (auto s = seen.find(w); s != seen.end()) s->second.foreign = false;
        const auto probe = probing.find(w);
        // tile_job stamps the probe with the number of the write that carries it; only that
        // write's settled answer ends it here.
        if (c.settled && probe != probing.end() && probe->second.seq == c.seq) {
            const bool vertical = probe->second.vertical;
            probing.erase(probe);
            const auto b = bundle_keys.find(w);
            if (b != bundle_keys.end() && !b->second.empty()) {
                const std::string bundle = b->second;
                const std::string key = screen_key(w);
                const double measured = vertical ? tile.h : tile.w;
                if (measured > 0 && std::isfinite(measured) && !key.empty()) {
                    const double v = std::round(measured);
                    const auto [ow, oh] = min_sizes.get(bundle, key);
                    // Only the probed side changes. With 500x400 stored and a height probe read
                    // back as 350.4, the entry becomes 500x350. It replaces the old one outright,
                    // so a minimum can fall.
                    const minsize::ScreenMin fresh{vertical ? ow : v, vertical ? v : oh, wm::today()};
                    min_sizes.per_screen_mut(bundle).insert_or_assign(key, fresh);
                    save_store();
                    log(fmt::format("min re-measured: {} for {}: {:.0f} -> {:.0f} (window {} accepted {:.0f}x{:.0f})",
                                    vertical ? "height" : "width", bundle, vertical ? oh : ow, v, w, tile.w, tile.h));
                    take_learned_min(ids_on_screen(bundle, key), fresh.w, fresh.h);
                }
                // Reached even when the measurement was unusable, since the probe is over either
                // way.
                fresh_learned.push_back(w);
                arm_resolve();
            }
        }
        // After the probe, so that its line tells the minimum it tested; a
        // placed or parked frame is our choice, not the application's limit.
        maybe_lower_min(w, tile);
        note_observed_frame(w, tile);
    }
    // Settled: the check saw the write land; one on its way is seen landing
    // by a notice.
    if (c.settled && c.not_park) landed_on_screen(w, c.seq);
    // Read before the check looked, a notice held shows nothing the check
    // did not see.
    if (const auto h = notices_held.find(w); h != notices_held.end() && !write_pending(w)) {
        // Copied and erased first, so that handling the notice may hold a new one for this window
        // without losing it. With a check at 10.2 s, a notice from 10.1 s is dropped and one from
        // 10.3 s handled.
        Cmd::WindowMoved again = h->second;
        notices_held.erase(h);
        if (again.at > c.looked) window_moved(again);
    }
}

bool Wm::write_pending(WinId w) const { return border_writes.contains(w) || own_write_awaited(w); }

// No operations from the model means the row needs no correction, and false is returned.
bool Wm::row_frame_answered(WinId w, const Rect& frame) {
    std::vector<Op> ops = model.row_read_back(w, frame);
    if (ops.empty()) return false;
    perf_begin("overflow_peek", mac::clock::now());
    perf_model();
    run(std::move(ops));
    perf_commit();
    return true;
}

void Wm::landed_on_screen(WinId w, std::uint64_t seq) {
    const auto rec = parked.find(w);
    // A record read from an earlier run's file carries that run's numbers.
    const bool earlier_run = parked_from_file.erase(w) > 0;
    // A park record carries its park job's number, so only a later write proves the window is
    // back. With a park numbered 40, a landing of 41 drops the record, while a late answer from 39
    // leaves it for the restore.
    if (rec != parked.end() && (earlier_run || rec->second.seq < seq)) {
        parked.erase(rec);
        save_records();
    }
}

}  // namespace wm
