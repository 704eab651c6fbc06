/*
 * Builds the menu-bar item with its menu and keeps both in step with the state published in wm.
 * status_item makes the objects, then hands them to the UI slot; mirror_status, run from the tick,
 * copies the shared title, pause flag, lines and performance flag and touches AppKit only where
 * they differ from what was last shown. The slot is reached through a borrow, on the main thread
 * and one at a time.
 */
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/app.hpp"
#include "platform/appkit.hpp"
#include "platform/libsystem.hpp"
#include "setup.hpp"
#include "wm/after.hpp"
#include "wm/perf_mode.hpp"
#include "wm/wm.hpp"

namespace app {

using mac::objc::Strong;

UiSlot UI;

UiSlot::UiSlot() { ::new (static_cast<void*>(&ui_)) std::optional<Ui>(); }

// The source gives up its slot, so a moved borrow ends once, with the last holder's destructor.
UiSlot::Borrow::Borrow(Borrow&& o) noexcept : slot_(std::exchange(o.slot_, nullptr)), ui_(o.ui_) {}

UiSlot::Borrow::~Borrow() {
    if (slot_) slot_->borrowed_ = false;
}

// Throws off the main thread or while another borrow lives. The Borrow carries a null Ui when
// nothing is installed, so callers test it before use.
UiSlot::Borrow UiSlot::borrow() {
    if (pthread_main_np() != 1) throw std::logic_error("app::UI borrowed off the main thread");
    if (borrowed_) throw std::logic_error("app::UI already borrowed");
    borrowed_ = true;
    return Borrow(this, ui_ ? &*ui_ : nullptr);
}

// Holds a borrow throughout, so installing while someone still uses the old Ui throws instead of
// destroying it under them.
void UiSlot::install(Ui ui) {
    auto b = borrow();
    ui_.reset();
    ui_.emplace(std::move(ui));
}

void UiSlot::reset() {
    auto b = borrow();
    ui_.reset();
}

namespace {

// Turns a nil into an exception naming the object, so the code after it can dereference without a
// test.
template <class T>
Strong<T> required(Strong<T> obj, const char* what) {
    if (!obj) throw std::runtime_error(fmt::format("status item: {} came back nil", what));
    return obj;
}

}  // namespace

void status_item() {
    NSStatusBar* bar = NSStatusBar::systemStatusBar();
    if (!bar) throw std::runtime_error("status item: NSStatusBar came back nil");
    auto item = required(bar->statusItemWithLength(NSVariableStatusItemLength), "NSStatusItem");
    item->setTitle("V1 · 0");

    // Menu items don't retain their target; the reference moved into the Ui below keeps it alive.
    auto target = required(Strong<objc_object>(objc_alloc_init(MenuTarget::cls())), "the menu target");
    auto menu = required(NSMenu::create(), "NSMenu");

    const auto command = [&target](const std::string& title, const char* action) {
        auto it = required(NSMenuItem::initWithTitle(title, sel_registerName(action), ""), "a menu item");
        it->setTarget(target.get());
        return it;
    };
    auto pause = command("Pause tiling", "togglePause:");
    auto reset = command("Reset splits to 50 % (alt-shift-0)", "resetSplits:");
    auto shortcuts = command("Keyboard shortcuts (alt-/)", "showShortcuts:");
    auto quit = command("Quit Vorlix Rirur (restores windows)", "quitRestoring:");
    auto login = command("Open at Login", "toggleLogin:");
    login->setState(setup::login_item_on() ? NSControlStateValueOn : NSControlStateValueOff);
    auto uninstall = command("Uninstall Vorlix…", "uninstall:");
    // No action: the menu shows it disabled, a status line rather than a command.
    auto perf = required(NSMenuItem::initWithTitle("Performance mode: off", nullptr, ""), "a menu item");

    menu->addItem(pause.get());
    menu->addItem(reset.get());
    menu->addItem(shortcuts.get());
    menu->addItem(perf.get());
    menu->addItem(required(NSMenuItem::separatorItem(), "a separator").get());
    menu->addItem(login.get());
    menu->addItem(uninstall.get());
    menu->addItem(required(NSMenuItem::separatorItem(), "a separator").get());
    menu->addItem(quit.get());
    item->setMenu(menu.get());

    auto watcher = required(Strong<objc_object>(objc_alloc_init(WorkspaceWatcher::cls())), "the workspace watcher");
    WorkspaceWatcher::subscribe(watcher.get());

    // Installed last: a throw above leaves the slot as it was, and mirror_status finds either no
    // Ui or a complete one.
    Ui ui;
    ui.status_item = std::move(item);
    ui.menu = std::move(menu);
    ui.pause_item = std::move(pause);
    ui.perf_item = std::move(perf);
    ui.target = std::move(target);
    ui.watcher = std::move(watcher);
    UI.install(std::move(ui));
}

void mirror_status() {
    auto ui = UI.borrow();
    if (!ui) return;

    std::string title;
    {
        std::lock_guard lk(wm::STATUS_TITLE.m);
        title = wm::STATUS_TITLE.value;
    }
    // An empty title falls back to the workspace: 3 gives "V3", shown as "V3 paused" while paused.
    if (title.empty()) title = fmt::format("V{}", wm::CURRENT_WORKSPACE.load(std::memory_order_acquire));
    const bool paused = wm::PAUSED.load(std::memory_order_acquire);
    std::vector<std::string> lines;
    {
        std::lock_guard lk(wm::STATUS_LINES.m);
        lines = wm::STATUS_LINES.value;
    }

    if (title != ui->shown_title || paused != ui->shown_paused || lines != ui->shown_lines) {
        ui->status_item->setTitle(paused ? title + " paused" : title);
        ui->pause_item->setTitle(paused ? "Resume tiling" : "Pause tiling");
        // The lines are replaced as a whole. Two lines go in at 0 and 1 and the separator at 2,
        // which pushes the pause item to 3; without lines there is no separator either.
        if (lines != ui->shown_lines) {
            for (const auto& extra : ui->extra_items) ui->menu->removeItem(extra.get());
            ui->extra_items.clear();
            if (!lines.empty()) {
                for (const auto& line : lines)
                    ui->extra_items.push_back(required(NSMenuItem::initWithTitle(line, nullptr, ""), "a menu item"));
                ui->extra_items.push_back(required(NSMenuItem::separatorItem(), "a separator"));
            }
            for (std::size_t i = 0; i < ui->extra_items.size(); ++i)
                ui->menu->insertItem(ui->extra_items[i].get(), static_cast<NSInteger>(i));
        }
        // Kept without " paused", since the comparison above uses the bare title.
        ui->shown_title = std::move(title);
        ui->shown_paused = paused;
        ui->shown_lines = std::move(lines);
    }

    const bool on = wm::PERF_MODE_ON.load(std::memory_order_acquire);
    // While shown_perf is still empty this holds for on and off alike, so the first pass sets the
    // title.
    if (ui->shown_perf != on) {
        ui->perf_item->setTitle(on ? "Performance mode: on" : "Performance mode: off");
        ui->shown_perf = on;
    }
}

}  // namespace app
