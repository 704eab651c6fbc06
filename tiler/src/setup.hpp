#pragma once
// Small services the first run, the menu and the exit handler share: the
// login item, running a program under /usr/bin, and where the bundle is.
//
// The login item is nothing but a LaunchAgent file that opens the bundle at
// login; it is never loaded or unloaded here, macOS reads it at the next login.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "firstrun.hpp"

namespace setup {

inline constexpr std::string_view kBundleId = "local.vorlix-rirur";

// Set once, by the confirmed uninstall, before its quit request: whether
// config.json goes too. The exit handler of that process carries it out.
class UninstallCell {
public:
    // False when it was set already; the first answer stands.
    bool set(bool delete_config);
    std::optional<bool> get() const;

private:
    std::atomic<int> state_{0};  // 0 unset, 1 keep config.json, 2 delete it
};
extern UninstallCell UNINSTALL;

// "<home>/Library/LaunchAgents/local.vorlix-rirur.login.plist"
std::filesystem::path login_item_path(std::string_view home);

// The LaunchAgent property list for a bundle path ("&", "<", ">" escaped).
std::string login_item_text(std::string_view bundle_path);

bool login_item_on();
// Writes (through "<file>.tmp") or deletes the login item and logs the outcome.
void set_login_item(bool on);

// Runs a program by its absolute path, without a shell, with empty input:
// its output (UTF-8, invalid bytes replaced) when it exits with status 0, else
// none. Its error output is dropped.
std::optional<std::string> run(const std::string& program, const std::vector<std::string>& args);

// What the user answered a dialog. No button when the dialog could not be
// shown or was closed without one: the caller then acts on nothing.
struct Answer {
    std::optional<std::size_t> button;
    bool checkbox = false;
};
// Shows the dialog modally on the main thread; logs it and its answer.
Answer show(const firstrun::Alert& alert);

// What a dialog does about a quit signal, handed over by the shell: whether
// one waits (the dialog then ends with no answer), and taking it once the
// dialog has ended. Without them a dialog ends only by its buttons.
struct SignalHooks {
    bool (*waiting)() = nullptr;
    void (*take)() = nullptr;
};
void set_signal_hooks(SignalHooks hooks);

// The bundle an executable path lies in: up to the ".app" of the last
// ".app/Contents/MacOS/" in it.
std::optional<std::string> bundle_of(std::string_view exe);
// The bundle this process runs from.
std::optional<std::string> bundle();

}  // namespace setup
