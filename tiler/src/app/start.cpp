// The shell's start: once the Accessibility permission is there, the waiting
// menu-bar process becomes the running tiler.

#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/ui.hpp"
#include "base/folders.hpp"
#include "intent.hpp"
#include "platform/clock.hpp"
#include "platform/eventtap.hpp"
#include "setup.hpp"
#include "sys/ax.hpp"
#include "sys/cf.hpp"
#include "sys/exit.hpp"
#include "sys/proc.hpp"
#include "sys/tap.hpp"
#include "wm/after.hpp"
#include "wm/discovery.hpp"
#include "wm/files.hpp"
#include "wm/observers.hpp"
#include "wm/restore.hpp"
#include "wm/wm.hpp"

namespace app {

std::atomic<bool> APP_STARTED{false};

namespace {

// Told when the start is done.
struct Started {
    std::mutex m;
    mac::clock::CondVar cv;
    bool done = false;
};
Started& started() {
    static Started s;
    return s;
}

}  // namespace
once::Slot<config::StartLayout> CONFIG_LAYOUT;
once::Slot<config::DirectionKeys> DIRECTION_KEYS;

namespace {

// Left and right presses, left release, key down, flags, scroll and other presses.
constexpr CGEventMask TAP_MASK = 0x0240140E;
// macOS may refuse the scroll wheel alone; keys and clicks are what matter most.
constexpr CGEventMask TAP_MASK_NO_SCROLL = 0x0200140E;

void perform_ui(void* /*info*/) { ui_perform(surround()); }

// A thread's function must be copyable; a channel's receiving end is not.
template <class T>
void run_detached(void (*body)(wm::chan::Receiver<T>), wm::chan::Receiver<T> rx) {
    auto shared = std::make_shared<wm::chan::Receiver<T>>(std::move(rx));
    mac::clock::Thread([body, shared] { body(std::move(*shared)); }).detach();
}

void register_display_callback() {
    if (CGDisplayRegisterReconfigurationCallback(on_display_reconfig, nullptr) != kCGErrorSuccess)
        wm::log("WARNING: display reconfiguration callback not registered; display changes are seen by the 1 s poll "
                "only");
}

void add_ui_wake_source() {
    CFRunLoopSourceContext ctx{};
    ctx.version = 0;
    ctx.perform = perform_ui;
    const sys::Ref<CFRunLoopSourceRef> source(CFRunLoopSourceCreate(nullptr, 0, &ctx));
    if (!source) {
        wm::log("WARNING: main-thread wake source not created; UI requests wait for the 10 Hz tick");
        return;
    }
    CFRunLoopAddSource(CFRunLoopGetMain(), source.get(), kCFRunLoopCommonModes);
    wm::set_ui_wake_source(source.get());  // keeps its own reference
}

// False when no tap could be put on the run loop.
bool install_tap() {
    sys::Ref<CFMachPortRef> tap(CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, kCGEventTapOptionDefault,
                                                 TAP_MASK, sys::tap_cb, nullptr));
    if (!tap) {
        tap = sys::Ref<CFMachPortRef>(CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap,
                                                       kCGEventTapOptionDefault, TAP_MASK_NO_SCROLL, sys::tap_cb,
                                                       nullptr));
        if (tap)
            wm::log("event tap: scroll not available (macOS refused the scroll-wheel mask); keys and clicks work, "
                    "ctrl-alt-scroll does not");
    }
    if (!tap) return false;
    const sys::Ref<CFRunLoopSourceRef> source(CFMachPortCreateRunLoopSource(nullptr, tap.get(), 0));
    if (!source) return false;
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source.get(), kCFRunLoopCommonModes);
    CGEventTapEnable(tap.get(), true);
    // Never released: the tap lives as long as the process.
    sys::EVENT_TAP.store(tap.release(), std::memory_order_release);
    return true;
}

}  // namespace

Settings read_settings(const std::filesystem::path& config) {
    Settings s;
    // Once for the whole start: the engine's settings come from this read too.
    s.config = config::Doc::read(config);
    auto layout = config::layout_from_file(s.config);
    s.started = mac::clock::now();
    s.layout = layout.value;
    s.layout_line = std::move(layout.lines.front());
    auto keys = config::direction_keys_from_bytes(s.config);
    s.keys = keys.value;
    s.keys_line = std::move(keys.lines.front());
    return s;
}

Surround surround() {
    Surround s;
    s.focused = focused_rect();
    const config::StartLayout* layout = CONFIG_LAYOUT.get();
    s.layout = model::keyword(layout ? layout->placement : config::Placement::Dwindle);
    s.layout_from_file = layout && layout->from_file;
    s.workspace = wm::CURRENT_WORKSPACE.load(std::memory_order_acquire);
    const config::DirectionKeys* keys = DIRECTION_KEYS.get();
    s.hjkl = keys && *keys == config::DirectionKeys::Hjkl;
    return s;
}

void start() {
    APP_STARTED.store(true, std::memory_order_release);

    // Before any thread exists, so that nothing else moves these windows meanwhile.
    // Bounded as the final restore is: what does not answer in time keeps its record.
    const wm::Back back = wm::restore_leftovers("start-up leftovers", "start-up");
    if (!back.back.empty())
        wm::log(fmt::format("start-up: {} leftover parked window(s) restored{}", back.back.size(),
                            wm::left_where_they_stood(back)));

    std::vector<model::Screen> list = screens();
    if (list.empty()) {
        wm::log("no screen from NSScreen; quitting");
        sys::exit_process(1);
    }
    intent::set_screen(list.front().frame, list.front().visible);

    auto commands = wm::chan::channel<wm::Cmd>();
    auto wake = wm::chan::channel<wm::Wake>();
    auto watch = wm::chan::channel<wm::Pid>();
    wm::install_commands(std::move(commands.first));
    wm::install_wake(std::move(wake.first));
    wm::install_watch(std::move(watch.first));

    Settings settings = read_settings(config::config_path());
    CONFIG_LAYOUT.set(settings.layout);
    DIRECTION_KEYS.set(settings.keys);

    wm::start(std::move(commands.second), std::move(settings.layout_line), std::move(settings.keys_line),
              folders::home(), std::move(list), settings.started, settings.layout.placement, std::move(settings.config))
        .detach();
    run_detached(wm::discovery, std::move(wake.second));
    // The windows open at start are looked at now, not after a first wait.
    wm::poke();
    run_detached(wm::observers, std::move(watch.second));

    register_display_callback();
    add_ui_wake_source();

    help::precreate();
    outline::precreate();
    focus_border::precreate();

    sys::KEY_HANDLER.set(on_key);
    sys::SCROLL_HANDLER.set(on_scroll);
    sys::MOUSE_HANDLER.set(on_mouse);
    sys::FLAGS_HANDLER.set(on_flags);

    if (!install_tap()) {
        wm::log("event tap refused (Accessibility?): quitting");
        request_quit("event tap refused");
        return;
    }

    status_item();
    wm::log("started: tiling the current desktop on every display");
    {
        std::lock_guard lk(started().m);
        started().done = true;
    }
    started().cv.notify_all();
}

wm::Settled settle(const std::set<wm::Pid>& excused, mac::clock::Instant deadline, bool engine_only) {
    if (!wm::QUITTING.load(std::memory_order_acquire) && sys::ax_trusted(false)) {
        std::unique_lock lk(started().m);
        if (!started().cv.wait_until(lk, deadline, [] { return started().done; }))
            return wm::Settled{false, false, "the program has the permission and has not started"};
    }
    return wm::settle(excused, deadline, engine_only);
}

}  // namespace app
