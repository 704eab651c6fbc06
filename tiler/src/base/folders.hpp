#pragma once
// The program's well-known folders: the temporary folder, and the user's
// folders it keeps its settings in and reaches through HOME. HOME is read
// here and nowhere else, so that a test that points it elsewhere moves every
// one of them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace folders {

// HOME, or empty when it is unset, not an absolute path or not UTF-8: then
// there is no settings folder, and nothing is read from or written to one.
std::string home();

// "<home>/Library/Application Support/Vorlix Rirur"; none (empty) without a
// home, so that nothing lands in the folder the process started in.
std::filesystem::path settings(std::string_view home);
std::filesystem::path settings();
// `name` in `folder`; none (empty) when the folder is none.
std::filesystem::path in_folder(const std::filesystem::path& folder, std::string_view name);

// "<home>/Library/LaunchAgents" and "<home>/Library/Logs/Vorlix Rirur".
std::filesystem::path launch_agents(std::string_view home);
std::filesystem::path logs(std::string_view home);

// ---- the temporary folder ----

// "/tmp/vorlix-rirur" (VORLIX_RIRUR_TMP when set) unless a test pointed it elsewhere.
std::filesystem::path tmp_dir();
// Tests point the folder at a fresh one; an empty path restores the default.
// A refusal of the old folder is dropped with it.
void set_tmp_dir(std::filesystem::path dir);
// Makes the folder, this user's with mode 0700, and checks it: the WARNING line
// when it cannot be made or is refused (see `tmp_dir_usable`).
std::optional<std::string> make_tmp_dir();
// Whether the folder is a real folder of this user that the program can write
// into (a wider mode of ours is narrowed); false while it does not exist. A
// folder that is a symlink, a file, another user's or closed to writing is
// refused for the rest of the process: nothing is read from or written to
// it, the log goes to `log_fallback_dir`, and the refusal is told once, on
// stderr and in that log. One taken away while it is looked at is not
// refused: it does not exist.
bool tmp_dir_usable();
bool tmp_dir_refused();
// Makes the folder again when it went away while the program ran (a
// clean-up of old files in /tmp), with the checks of the start, and logs so:
// whether it is usable now.
bool tmp_dir_again();
// "{folder} is not a folder of this user", "{folder} cannot be written into
// (…)"; empty while the folder is not refused.
std::string tmp_dir_refusal();
// Where the log goes while the temporary folder is refused: the user's
// ~/Library/Logs/Vorlix Rirur, where Console finds it; none without HOME.
std::optional<std::filesystem::path> log_fallback_dir();
// The same, made when missing: for what goes there now.
std::optional<std::filesystem::path> made_log_fallback_dir();

}  // namespace folders
