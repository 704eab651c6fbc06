/*
 * Manages the LaunchAgent file that opens the app at login, runs helper programs and shows modal
 * alerts. Turning the login item on takes the process's own path, cuts it down to the enclosing
 * bundle, escapes that into a property list and writes it under the home folder. A dialog runs
 * with a repeating timer beside it, which polls the hooks the shell installs and aborts the dialog
 * once a signal waits. The hooks and the uninstall answer are process-wide atomics; hooks
 * installed after a dialog opens still take effect at the next tick.
 */
#include "setup.hpp"

#include <atomic>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>
#include <unistd.h>

#include "base/files.hpp"
#include "base/folders.hpp"
#include "base/log.hpp"
#include "core/json.hpp"
#include "platform/appkit.hpp"
#include "platform/libsystem.hpp"
#include "platform/objc.hpp"
#include "sys/cf.hpp"
#include "core/text.hpp"

namespace setup {

namespace {

// Works in one pass, so the ampersand that an entity brings in is not escaped again. Quotes stay
// as they are because the result goes between tags, not into an attribute.
std::string xml_escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

// Two separate atomics, so a reader may find one hook installed and the other still null; each use
// checks its own pointer.
std::atomic<bool (*)()> signal_waiting{nullptr};
std::atomic<void (*)()> take_signal{nullptr};

// The signal handler only records the signal; this ends the dialog it finds.
void abort_on_signal(CFRunLoopTimerRef, void*) {
    const auto waiting = signal_waiting.load(std::memory_order_acquire);
    if (waiting && waiting()) NSApplication::sharedApplication()->abortModal();
}

NSModalResponse run_modal(NSAlert& alert) {
    // First fires after 0.1 seconds and then every 0.1 seconds, which bounds how long a signal
    // goes unnoticed while the main loop is free.
    const sys::Ref<CFRunLoopTimerRef> watch(
        CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + 0.1, 0.1, 0, 0, abort_on_signal, nullptr));
    // The run loop is in this mode while the alert is up; a timer added only to the default mode
    // would not fire until the alert had closed.
    if (watch) CFRunLoopAddTimer(CFRunLoopGetMain(), watch.get(), kCFRunLoopModalPanelMode);
    const NSModalResponse response = alert.runModal();
    // The run loop holds its own reference, so dropping ours would leave the timer firing in later
    // modal dialogs.
    if (watch) CFRunLoopTimerInvalidate(watch.get());
    return response;
}

void log_outcome(bool on, bool ok) { logfile::log(fmt::format("login item {}: {}", on ? "on" : "off", ok ? "done" : "FAILED")); }

}  // namespace

UninstallCell UNINSTALL;

bool UninstallCell::set(bool delete_config) {
    int unset = 0;
    // Swaps only from 0: after set(true) has stored 2, a later set(false) finds 2, changes nothing
    // and returns false.
    return state_.compare_exchange_strong(unset, delete_config ? 2 : 1, std::memory_order_acq_rel);
}

std::optional<bool> UninstallCell::get() const {
    const int s = state_.load(std::memory_order_acquire);
    if (s == 0) return std::nullopt;
    return s == 2;
}

std::filesystem::path login_item_path(std::string_view home) {
    return folders::launch_agents(home) / fmt::format("{}.login.plist", kBundleId);
}

// The label repeats the file name that login_item_path builds, without its extension; change both
// together.
std::string login_item_text(std::string_view bundle_path) {
    return fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n"
        "\t<key>Label</key>\n"
        "\t<string>{}.login</string>\n"
        "\t<key>ProgramArguments</key>\n"
        "\t<array>\n"
        "\t\t<string>/usr/bin/open</string>\n"
        "\t\t<string>{}</string>\n"
        "\t</array>\n"
        "\t<key>RunAtLoad</key>\n"
        "\t<true/>\n"
        "</dict>\n"
        "</plist>\n",
        kBundleId, xml_escape(bundle_path));
}

bool login_item_on() {
    const std::string home = folders::home();
    std::error_code ec;
    // With the error code overload a failed lookup counts as off instead of throwing.
    return !home.empty() && std::filesystem::exists(login_item_path(home), ec);
}

void set_login_item(bool on) {
    // Without a home folder the path would be relative to wherever the
    // process was started, where no login reads it.
    const std::string home = folders::home();
    const auto path = login_item_path(home);
    if (on) {
        const auto bundle_path = bundle();
        if (!bundle_path) {
            logfile::log("login item: not in an app bundle; not set");
            return;
        }
        log_outcome(true, !home.empty() && !files::write_file(path, login_item_text(*bundle_path)));
        return;
    }
    std::error_code ec;
    // Nothing to delete already is the wanted state, so it is logged as done.
    if (home.empty() || !std::filesystem::exists(path, ec)) {
        log_outcome(false, true);
        return;
    }
    log_outcome(false, std::filesystem::remove(path, ec) && !ec);
}

std::optional<std::string> run(const std::string& program, const std::vector<std::string>& args) {
    const mac::Ran r = mac::run_program(program, args, mac::Output::Capture);
    if (r.start_error || !r.status.success()) return std::nullopt;
    return text::from_utf8_lossy(r.out);
}

Answer show(const firstrun::Alert& a) {
    if (!objc_getClass("NSAlert")) {
        logfile::log("NSAlert unavailable");
        return {};
    }
    logfile::log(fmt::format("alert: {}", a.title));
    const auto alert = NSAlert::create();
    if (!alert) {
        logfile::log("NSAlert unavailable");
        return {};
    }
    alert->setMessageText(a.title);
    alert->setInformativeText(a.text);
    // The order of adding fixes the response codes, from which the answer's button index is worked
    // out below.
    for (std::size_t i = 0; i < a.buttons.size(); ++i) {
        NSButton* b = alert->addButtonWithTitle(a.buttons[i]);
        if (b && a.destructive == i) b->setHasDestructiveAction(YES);
    }
    NSButton* box = nullptr;
    // The alert's built-in suppression button serves as the checkbox. Without an initial state,
    // box stays null and the answer reports it as not ticked.
    if (a.checkbox_initial) {
        alert->setShowsSuppressionButton(YES);
        box = alert->suppressionButton();
        if (box) {
            box->setTitle(a.checkbox);
            box->setState(*a.checkbox_initial ? NSControlStateValueOn : NSControlStateValueOff);
        }
    }
    NSApplication::sharedApplication()->activateIgnoringOtherApps(YES);
    const NSModalResponse response = run_modal(*alert);
    Answer answer;
    answer.checkbox = box && box->state() == NSControlStateValueOn;
    // A dialog stopped or aborted chose no button: taking it for the first
    // would run what the user never agreed to.
    if (response >= NSAlertFirstButtonReturn) answer.button = static_cast<std::size_t>(response - NSAlertFirstButtonReturn);
    std::string title = "none";
    if (answer.button) title = *answer.button < a.buttons.size() ? a.buttons[*answer.button] : "?";
    logfile::log(fmt::format("alert answer: {} (checkbox {})", title, answer.checkbox ? "ticked" : "not ticked"));
    // A quit or a logout does not wait on the user.
    if (response == NSModalResponseAbort)
        if (const auto take = take_signal.load(std::memory_order_acquire)) take();
    return answer;
}

void set_signal_hooks(SignalHooks hooks) {
    signal_waiting.store(hooks.waiting, std::memory_order_release);
    take_signal.store(hooks.take, std::memory_order_release);
}

std::optional<std::string> bundle_of(std::string_view exe) {
    constexpr std::string_view kInside = ".app/Contents/MacOS/";
    // The last match picks the innermost bundle when one lies inside another. For
    // "/Applications/X.app/Contents/MacOS/x" the match is at 15, and the 4 added keeps ".app",
    // giving "/Applications/X.app".
    const auto at = exe.rfind(kInside);
    if (at == std::string_view::npos) return std::nullopt;
    return std::string(exe.substr(0, at + 4));
}

std::optional<std::string> bundle() {
    std::string buf(PROC_PIDPATHINFO_MAXSIZE, '\0');
    const int n = proc_pidpath(::getpid(), buf.data(), static_cast<std::uint32_t>(buf.size()));
    if (n <= 0) return std::nullopt;
    // Cuts off the unused zero bytes, which would otherwise count as part of the path.
    buf.resize(static_cast<std::size_t>(n));
    // The path ends up in a property list declared as UTF-8, so one in other bytes counts as no
    // bundle.
    if (!text::is_utf8(buf)) return std::nullopt;
    return bundle_of(buf);
}

}  // namespace setup
