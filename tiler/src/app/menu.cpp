/*
 * Connects the app's menu items to the rest of the program through an Objective-C class built at
 * run time, whose methods are plain functions. Pausing and resetting splits are sent to the engine
 * as commands, the shortcuts panel and the login item are handled on the spot, and Quit goes
 * through request_quit. Uninstall removes nothing here: it asks, stores the answer and then
 * requests the same quit.
 */
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/ui.hpp"
#include "firstrun.hpp"
#include "core/hotkeys/hotkeys.hpp"
#include "platform/appkit.hpp"
#include "platform/clock.hpp"
#include "platform/libsystem.hpp"
#include "setup.hpp"
#include "wm/after.hpp"
#include "wm/wm.hpp"

namespace app {
namespace {

constexpr const char* kClassName = "VorlixRirurMenuTarget";

constexpr const char* kUninstallText =
    "Vorlix puts every window back on screen, quits, and then removes:\n"
    "• the app (moved to the Bin)\n"
    "• its login item, if you set one\n"
    "• its own entries in Privacy & Security (only Vorlix's)\n"
    "• its own files: learned window sizes, border mode and its saved layout\n"
    "\n"
    "macOS settings you changed yourself, such as “Displays have separate Spaces”, stay as they are. The log "
    "stays in /tmp/vorlix-rirur until the Mac restarts, in case Kelbo asks for it.";

// An empty path, a failed status call and a missing file all count as no settings file. The
// error_code overload keeps a file system error from throwing out of a menu action.
bool config_exists() {
    const auto path = config::config_path();
    if (path.empty()) return false;
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(st);
}

}  // namespace

// Class names are global to the process, so a second call with the same name gets nil and throws.
// The type string "v@:@" means a void return with self, selector and one object argument; every
// function passed in must have that shape.
Class action_class(const char* name, std::initializer_list<std::pair<const char*, ActionMethod>> methods) {
    Class c = objc_allocateClassPair(objc_getClass("NSObject"), name, 0);
    if (!c) throw std::runtime_error(fmt::format("class {} already exists", name));
    for (const auto& [sel, f] : methods) class_addMethod(c, sel_registerName(sel), reinterpret_cast<IMP>(f), "v@:@");
    objc_registerClassPair(c);
    return c;
}

// Built on the first call and kept in a static, because action_class would throw if the name were
// registered twice.
Class MenuTarget::cls() {
    static const Class cls = action_class(kClassName, {{"togglePause:", toggle_pause},
                                                       {"quitRestoring:", quit_restoring},
                                                       {"resetSplits:", reset_splits},
                                                       {"showShortcuts:", show_shortcuts},
                                                       {"toggleLogin:", toggle_login},
                                                       {"uninstall:", uninstall}});
    return cls;
}

void MenuTarget::toggle_pause(id, SEL, id) { wm::send(wm::Cmd::TogglePause{}); }

void MenuTarget::quit_restoring(id, SEL, id) { request_quit("menu Quit"); }

void MenuTarget::reset_splits(id, SEL, id) {
    // The same command form that on_key sends for a shortcut, stamped with the time of the menu
    // choice.
    wm::send(wm::Cmd::Key{hotkeys::Action::plain(hotkeys::Kind::ResetSplits), mac::clock::now()});
}

void MenuTarget::show_shortcuts(id, SEL, id) {
    if (pthread_main_np() == 1) help::show(surround());
}

void MenuTarget::toggle_login(id, SEL, id sender) {
    // The new setting is the opposite of what login_item_on reports now, not of the tick in the
    // menu, which may be out of date.
    setup::set_login_item(!setup::login_item_on());
    // Read again: after a failed change the mark still shows what is on disk.
    if (sender)
        objc_msgSend(sender, sel_registerName("setState:"),
                     static_cast<NSInteger>(setup::login_item_on() ? NSControlStateValueOn : NSControlStateValueOff));
}

void MenuTarget::uninstall(id, SEL, id) {
    if (pthread_main_np() != 1) return;
    firstrun::Alert alert;
    alert.title = "Uninstall Vorlix Rirur?";
    alert.text = kUninstallText;
    alert.buttons = {"Cancel", "Uninstall"};
    alert.destructive = 1;
    if (config_exists()) {
        alert.checkbox = "Also delete my settings file (config.json)";
        alert.checkbox_initial = false;
    }
    const setup::Answer answer = setup::show(alert);
    // Button 1 is "Uninstall" in the zero-based list above, the same index as destructive.
    // Reordering the buttons means changing both.
    if (answer.button != 1u) return;
    // Stored before the quit is requested, so the answer is in place once quitting begins.
    setup::UNINSTALL.set(answer.checkbox);  // a second confirmation keeps the first answer
    request_quit("menu Uninstall");
}

}  // namespace app
