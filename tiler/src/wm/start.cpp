// The engine thread's start-up: every file and setting it needs, read in a
// fixed order with one log line per decision, then the engine built around
// the model and the loop entered. Nothing here stops the thread: a missing or
// bad input gives its default and says so.

#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "base/folders.hpp"
#include "base/perf.hpp"
#include "border_modes.hpp"
#include "config.hpp"
#include "smooth.hpp"
#include "core/text.hpp"
#include "wm/after.hpp"
#include "wm/borders.hpp"
#include "wm/files.hpp"
#include "wm/perf_mode.hpp"
#include "wm/restore.hpp"
#include "wm/wm.hpp"

namespace wm {
namespace {

// A coordinate to the nearest whole point: "1440", "25".
std::string rounded(double v) {
    if (!std::isfinite(v)) return fmt::format("{:.0f}", v);
    return fmt::format("{}", static_cast<long long>(std::llround(v)));
}

std::string display_line(const Screen& s, bool main) {
    return fmt::format("display: {} [{}] {}x{} at {},{} (visible {}x{}){}{}", s.name, s.key, rounded(s.frame.w),
                       rounded(s.frame.h), rounded(s.frame.x), rounded(s.frame.y), rounded(s.visible.w),
                       rounded(s.visible.h), s.builtin ? ", built-in" : "", main ? ", main" : "");
}

void log_all(const std::vector<std::string>& lines) {
    for (const std::string& l : lines) log(l);
}

// One setting of config.json as this start read it, its lines logged, its value.
template <class Read>
auto setting(const config::Doc& cfg, Read read) {
    auto r = read(cfg);
    log_all(r.lines);
    return std::move(r.value);
}

std::vector<border_modes::Mode> to_modes(const std::vector<config::BorderMode>& modes) {
    std::vector<border_modes::Mode> out;
    for (const config::BorderMode& m : modes) {
        border_modes::Kind kind{border_modes::Off{}};
        if (const auto* color = std::get_if<std::string>(&m.look))
            kind.v = border_modes::Static{*color};
        else if (std::holds_alternative<config::BorderMode::Rainbow>(m.look))
            kind.v = border_modes::Rainbow{};
        out.push_back(border_modes::Mode{m.name, std::move(kind)});
    }
    return out;
}

// Fills the process-wide modes in force; the radius settings are the engine's.
BorderSettings read_borders(const std::filesystem::path& folder, const config::Doc& cfg, const std::string& home) {
    // Lines of the border-mode save thread go to our log; a hook set earlier stays.
    void (*none)(std::string_view) = nullptr;
    border_modes::LOG.compare_exchange_strong(none, &log, std::memory_order_acq_rel);

    std::vector<border_modes::Mode> modes = border_modes::default_modes();
    std::vector<std::string> names;
    for (const border_modes::Mode& m : modes) names.push_back(m.name);
    const auto color_ok = [](std::string_view c) { return border_modes::parse_color(c).has_value(); };
    const auto toast = [](std::string text) { ui_request(UiReq::Toast{std::move(text)}); };
    BorderSettings s = read_border_settings(folder, cfg, names, color_ok, toast);
    if (s.modes) modes = to_modes(*s.modes);
    border_modes::CURRENT.store(s.current, std::memory_order_release);
    border_modes::fill(border_modes::Rt{std::move(modes), home});
    return s;
}

// What the final restore does once the windows are back: the enhanced-interface
// attribute on again where a batch left it off, and the write totals.
void after_windows(std::string_view reason, std::size_t) {
    eui_reenable_all(reason);
    log(smooth::totals_line());
}

void install_final_hooks() {
    set_final_hooks(FinalHooks{
        .batches_in_flight = [] { return static_cast<long>(BUSY_BATCHES.load(std::memory_order_acquire)); },
        .own_batches = [] { return static_cast<long>(own_batches()); },
        .after_windows = after_windows,
        .flush = [] { perf_flush(); },
    });
}

void engine_main(chan::Receiver<Cmd> rx, Handover h) {
    Wm wm = start_up(std::move(h));
    ChannelSource src(std::move(rx));
    wm.run_loop(src);
}

}  // namespace

Screen fallback_screen() {
    return Screen{"main", "main display", Rect{0, 0, 1440, 900}, Rect{0, 25, 1440, 875}, true};
}

Wm start_up(Handover h) {
    // A quit while the start-up still reads files or waits for the
    // performance settings ends with the same steps as any other.
    install_final_hooks();
    set_qos("wm", true);
    log(h.layout_line);
    log(h.direction_keys_line);

    const std::filesystem::path folder = folders::settings(h.home);
    // Read once for every setting of this start: the application's read when it handed one over.
    const config::Doc cfg = h.config ? *h.config : config::Doc::read(folders::in_folder(folder, "config.json"));

    const std::filesystem::path store_path = min_sizes_path(folder);
    auto [store, store_lines, store_refused, store_broken] = load_min_sizes(store_path);
    log_all(store_lines);

    std::map<WinId, ParkedRec> parked;
    // The start-up read the file first and told what was wrong with it.
    for (const ParkedRec& r : read_parked_checked().file.windows) parked.insert_or_assign(r.id, r);
    if (!parked.empty())
        log(fmt::format("{} parked window(s) from a previous run still on record; kept for restore", parked.size()));

    for (std::size_t i = 0; i < h.screens.size(); ++i) log(display_line(h.screens[i], i == 0));

    const auto settle = config::ms_load(cfg, "display_settle_ms", 2000);
    const auto step_run = config::ms_load(cfg, "step_run_timeout_ms", 3000);
    const auto grace = config::ms_load(cfg, "wake_grace_ms", 3000);
    log(settle.second);
    log(step_run.second);
    log(grace.second);

    const auto park_wait = setting(cfg, config::park_wait_from_bytes);

    BorderSettings borders = read_borders(folder, cfg, h.home);

    std::vector<Screen> screens = h.screens.empty() ? std::vector<Screen>{fallback_screen()} : std::move(h.screens);
    Wm wm(model::Model::with_screens(std::move(screens)));
    wm.min_sizes = std::move(store);
    // A refused file is left as it is: what is learned stays in memory.
    if (!store_refused) wm.store_path = store_path;
    wm.store_broken = std::move(store_broken);
    for (const auto& entry : parked) wm.parked_from_file.insert(entry.first);
    wm.parked = std::move(parked);
    wm.float_apps = config::FloatApps::defaults();
    wm.display_settle = std::chrono::milliseconds(settle.first);
    wm.step_run_timeout = std::chrono::milliseconds(step_run.first);
    wm.wake_grace = std::chrono::milliseconds(grace.first);
    wm.park_wait_for_focus = park_wait;
    wm.ring_width = 3;
    wm.radius_settings = std::move(borders.radius);
    wm.os_major = borders.os_major;
    wm.radius_lines = borders.radius_lines;
    model::Model& m = wm.model;

    {
        const auto gaps = setting(cfg, config::gaps_from_bytes);
        m.gaps_in = gaps.in;
        m.gaps_out = gaps.out;
        const auto ring = config::ring_width(gaps);
        log_all(ring.lines);
        wm.ring_width = ring.value;
    }
    wm.workspace_toast = setting(cfg, config::workspace_toast_from_bytes);
    {
        const auto keys = setting(cfg, config::bool_keys_from_bytes);
        wm.flow_toast = keys[0];
        m.alt_r_return = keys[1];
        m.alt_r_skip_unfit = keys[2];
    }
    m.ignore_pointer = setting(cfg, config::force_split_from_bytes) == 2;
    wm.outline_cue = setting(cfg, config::outline_cue_from_bytes);
    log(fmt::format("displays: {}", text::join(m.per_screen(), ", ", [](const model::ScreenRow& row) {
                        return fmt::format("{} shows workspace {}", row.screen.name, row.ws);
                    })));
    m.default_layout = h.layout;
    m.bring_here = setting(cfg, config::on_focus_parked_from_bytes) == 1;
    wm.drag_float_mod = setting(cfg, config::drag_float_modifier_from_bytes);
    wm.float_apps = setting(cfg, config::float_apps_from_bytes);
    {
        const auto tile = setting(cfg, config::min_tile_from_bytes);
        m.min_tile_config = {tile.w, tile.h};
        m.min_tile = m.min_tile_in_force();
        log(m.min_tile_line());
    }
    m.screen_workspaces = setting(cfg, config::screen_workspaces_from_bytes);
    m.bind_screens();
    log_all(std::exchange(m.log, {}));
    const bool restore_layout = setting(cfg, config::restore_layout_from_bytes);
    {
        const std::string key = session_key();
        if (const auto warning = state::boot_time_warning(key)) log(*warning);
        wm.loaded = state::load_at_start(restore_layout, key);
        // Discovery floats no window before it has these: a small tile of the
        // last run is this program's own, tiled again at its saved place.
        publish_saved_tiles(wm.loaded ? state::tiled_windows(*wm.loaded) : std::vector<state::SavedWin>{});
        // A pass that came first waited for them: the next one starts up.
        poke();
    }
    {
        const auto perf = setting(cfg, config::perf_from_bytes);
        perf_start_up(cfg, perf);
    }

    wm.perf_begin("startup_full_tile", h.start);
    wm.startup_action = wm.action;
    wm.action.reset();
    wm.startup_wait = mac::clock::now() + STARTUP_WAIT;
    return wm;
}

mac::clock::Thread start(chan::Receiver<Cmd> commands, std::string layout_line, std::string direction_keys_line,
                         std::string home, std::vector<Screen> screens, Instant start_instant,
                         config::Placement layout, std::optional<config::Doc> config_json) {
    Handover h{std::move(layout_line), std::move(direction_keys_line), std::move(home), std::move(screens),
               start_instant, layout, std::move(config_json)};
    // A thread's function must be copyable; a channel's receiving end is not.
    auto rx = std::make_shared<chan::Receiver<Cmd>>(std::move(commands));
    auto handover = std::make_shared<Handover>(std::move(h));
    return mac::clock::Thread([rx, handover] { engine_main(std::move(*rx), std::move(*handover)); });
}

}  // namespace wm
