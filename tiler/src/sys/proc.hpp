#pragma once
// What the system tells of a process: its executable and its bundle.

#include <optional>
#include <string>

#include <sys/types.h>

namespace sys {

// None when the process no longer exists; invalid UTF-8 replaced.
std::optional<std::string> exe_path(pid_t pid);
// The last component of the executable path.
std::optional<std::string> exe_name(pid_t pid);
// The key per-application records are filed under: the bundle identifier of
// an application bundle, else the executable's file name.
std::optional<std::string> bundle_key(pid_t pid);

}  // namespace sys
