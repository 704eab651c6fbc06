#pragma once
// The one way the program reads a file that the user or another program can
// put in its way: the settings files, the saved layout, the parked records and
// the performance-mode backup. Whatever stands at the name, the read returns
// at once and holds at most files::MAX_FILE bytes: a named pipe, a device, a folder or a
// huge file is refused unread, and a refused file is left as it is. So is a
// file of another user: what it says is not this user's to act on.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/files.hpp"

namespace readfile {

using Links = files::Links;

// Whose file is taken: the user's (one the user made, or a link the user made
// to a file kept elsewhere), or anyone's, for files that come with the build.
enum class Owner : std::uint8_t { User, Anyone };

struct Read {
    std::optional<std::string> bytes;  // the whole file
    bool missing = false;              // nothing at the name, or a link to nothing (`error` says which)
    // What stands at the name must not be read (not a regular file, a link
    // where none is followed, more than files::MAX_FILE bytes, another
    // user's); the writer leaves it as it is too, but in a folder of the
    // program's own, where its records replace whatever stands.
    bool refused = false;
    // Why there are no bytes: the system's text ("Permission denied (os error
    // 13)", "Is a directory (os error 21)") or what stands there ("not a regular
    // file (a named pipe)", "larger than 1 MiB").
    std::string error;

    std::optional<std::string_view> view() const {
        return bytes ? std::optional<std::string_view>(*bytes) : std::nullopt;
    }
};

Read read(const std::filesystem::path& path, Links links = Links::Follow, Owner owner = Owner::User);

// The line for a refused file, "WARNING: could not read {path} ({error}); {then}",
// with what the program does instead; none when the file was not refused.
std::optional<std::string> refusal(const std::filesystem::path& path, const Read& r, std::string_view then);

}  // namespace readfile
