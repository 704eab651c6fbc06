#pragma once
// The one rule for the files the stand-in writes for a run beside the
// program's own: the scenario player's expectations.txt and played.txt, its
// steps.txt and pictures, the parked.json of a `parked_file` step, and a
// desktop drawn by desktop-picture. Each is written only in a real folder of
// this user's, at a name that holds nothing or a regular file of this user's.
// Whatever else stands there (a link, a named pipe, a device, a folder,
// another user's file) is left as it is and named in the refusal: nothing is
// written through it, and nothing waits on it.

#include <filesystem>
#include <optional>
#include <string>

namespace mac::sim {

// Why the rule keeps `path` from being written ("…/steps.txt: a symbolic link,
// not followed"), or none. A missing folder is a refusal too.
std::optional<std::string> refused_to_write(const std::filesystem::path& path);

// `path` opened for writing by the rule, made when missing, emptied (or,
// with `append`, added to): its descriptor, or -1 with the reason in `why`.
int open_own_file(const std::filesystem::path& path, bool append, std::string& why);

// `text` written to `path` by the rule; false with the reason in `why`.
bool write_own_file(const std::filesystem::path& path, const std::string& text, bool append, std::string& why);

}  // namespace mac::sim
