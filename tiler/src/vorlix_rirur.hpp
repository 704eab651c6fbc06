#pragma once
// The process's start: everything that must happen on the main thread before
// the menu-bar application exists, up to handing the thread to its run loop.
// The tick then waits for the Accessibility permission and starts the shell.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix_rirur {

// The command line (the program's name first): the exit status, when the run
// loop ever returns. Every other way out ends the process from inside.
int main(const std::vector<std::string>& command_line);

// The arguments after the program's name, without the "-psn_…" that Finder adds.
std::vector<std::string> arguments(const std::vector<std::string>& command_line);

// What the command line asks for. Only "--unpark", exactly and anywhere,
// means anything: macOS hands applications arguments of its own
// ("-NSDocumentRevisionsDebugMode YES", "-AppleLanguages (…)"), which must
// never keep the program from starting.
struct Command {
    bool unpark = false;
};
Command command(const std::vector<std::string>& command_line);

// From here on an uncaught exception or std::terminate on any thread, or a
// crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT), logs "PANIC: …", puts
// every window back and ends the process with status 101.
void install_panic_hook();
// `file` and `line` name the caller (std::source_location is missing from clang 14).
[[noreturn]] void panic(std::string_view message, const char* file = __builtin_FILE(), int line = __builtin_LINE());

// "--unpark": puts back the windows of parked.json and the stranded ones when
// trusted, restores the performance settings, and ends the process: 0 when
// trusted and no window is left out of reach, else 1.
[[noreturn]] void unpark();

// "AeroSpace" or "yabai" when one of them runs (the first found), else empty.
std::string other_tiler();

// The location check: ends the process with 0 when the bundle runs from
// outside the Applications folders.
void check_location(const std::optional<std::string>& bundle, std::string_view home);

// Arms the 10 Hz tick on the main run loop, in the common modes.
void arm_tick();

}  // namespace vorlix_rirur
