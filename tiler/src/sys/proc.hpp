#pragma once
// What the system asks about processes and the running Mac. Each answer is
// made afresh from one platform call; every failure is no value (or false),
// never a log line, so callers decide what a missing answer means.

#include <optional>
#include <string>

#include "platform/libsystem.hpp"

namespace sys {

// Whether this process holds the Accessibility permission; with `prompt` the
// system shows its request when it does not.
bool ax_trusted(bool prompt);

// The executable's full path, invalid UTF-8 replaced by U+FFFD.
std::optional<std::string> exe_path(pid_t pid);
// The path's last part ("Example" of ".../MacOS/Example"). Like the bundle
// key, at most text::NAME_MOST bytes: the records that name a process keep no
// more, and compare it as kept.
std::optional<std::string> exe_name(pid_t pid);
// The application's bundle identifier, else the executable's file name; none
// only when the path cannot be read.
std::optional<std::string> bundle_key(pid_t pid);
// A kernel setting's text value ("kern.osproductversion"); none when unknown,
// empty or over 1024 bytes.
std::optional<std::string> sysctl_string(const char* name);

// The part after the last "/" (the whole text without one).
std::string last_part(const std::string& path);

}  // namespace sys
