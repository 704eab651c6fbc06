// Temporary: replaced when engine2's, input's and menu's work lands.

#include "app/app.hpp"
#include "app/pending_start.hpp"
#include "sys/tap.hpp"
#include "wm/wm.hpp"

namespace wm {

void start(chan::Receiver<Cmd>, std::string, std::string, std::string, std::vector<Screen>, Instant,
           config::Placement) {}

}  // namespace wm

namespace sys {

once::Slot<KeyHandler> KEY_HANDLER;
once::Slot<ScrollHandler> SCROLL_HANDLER;
once::Slot<MouseHandler> MOUSE_HANDLER;
once::Slot<FlagsHandler> FLAGS_HANDLER;
std::atomic<CFMachPortRef> EVENT_TAP{nullptr};

CGEventRef tap_cb(CGEventTapProxy, CGEventType, CGEventRef event, void*) { return event; }

}  // namespace sys

namespace app {

bool on_key(std::uint16_t, std::uint64_t, bool) { return false; }
void on_flags(std::uint64_t) {}
void on_mouse(double, double, std::uint64_t, bool, bool) {}
bool on_scroll(double, std::uint64_t) { return false; }

Forever<std::optional<Ui>> UI;

// The least of a status item that the tick can keep current.
void status_item() {
    Ui ui;
    ui.status_item = NSStatusBar::systemStatusBar()->statusItemWithLength(-1.0);
    ui.status_item->setTitle("V1 · 0");
    ui.menu = NSMenu::create();
    ui.pause_item = NSMenuItem::initWithTitle("Pause tiling", nullptr, "");
    ui.perf_item = NSMenuItem::initWithTitle("Performance mode: off", nullptr, "");
    ui.menu->addItem(ui.pause_item.get());
    ui.menu->addItem(ui.perf_item.get());
    ui.status_item->setMenu(ui.menu.get());
    UI->emplace(std::move(ui));
}

}  // namespace app
