#include "base/readfile.hpp"

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/text.hpp"

namespace readfile {

namespace {

using files::Fd;

Read refused(std::string why) {
    Read r;
    r.refused = true;
    r.error = std::move(why);
    return r;
}

Read failed(int err) {
    Read r;
    if (err == ENOENT)
        r.missing = true;
    else
        r.error = text::os_error(err);
    return r;
}

}  // namespace

Read read(const std::filesystem::path& path, Links links, Owner owner) {
    // Looked at before it is opened: a device is never opened at all, and a
    // named pipe never waits for a writer.
    struct stat named {};
    if ((links == Links::Follow ? ::stat(path.c_str(), &named) : ::lstat(path.c_str(), &named)) != 0) {
        const int err = errno;
        Read r = failed(err);
        // Missing all the same, but the user meant something to be there.
        if (struct stat link {}; err == ENOENT && links == Links::Follow && ::lstat(path.c_str(), &link) == 0 &&
                                  S_ISLNK(link.st_mode)) {
            std::error_code ec;
            const auto target = std::filesystem::read_symlink(path, ec);
            r.error = ec ? std::string("a symbolic link to nothing")
                         : fmt::format("a symbolic link to {}, which does not exist", target.string());
        }
        return r;
    }
    if (auto why = files::refused(named)) return refused(std::move(*why));
    // Whose the name is: a link the user made is followed wherever it leads.
    bool through_link = false;
    if (owner == Owner::User) {
        struct stat entry = named;
        if (links == Links::Follow && ::lstat(path.c_str(), &entry) != 0) return failed(errno);
        if (auto whose = files::foreign(entry)) return refused(std::move(*whose));
        through_link = S_ISLNK(entry.st_mode);
    }

    const int nofollow = links == Links::Refuse ? O_NOFOLLOW : 0;
    const Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | nofollow));
    if (fd.get() < 0) {
        if (errno == ELOOP && nofollow) return refused("a symbolic link, not followed");
        return failed(errno);
    }
    // Something else may have been put at the name since it was looked at.
    struct stat held {};
    if (::fstat(fd.get(), &held) != 0) return failed(errno);
    if (auto why = files::refused(held)) return refused(std::move(*why));
    if (owner == Owner::User && !through_link)
        if (auto whose = files::foreign(held)) return refused(std::move(*whose));

    // One byte past the cap tells a file that grew while it was read.
    std::string bytes;
    char buf[1 << 14];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed(errno);
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
        if (bytes.size() > files::MAX_FILE) return refused("larger than 1 MiB");
    }
    Read r;
    r.bytes = std::move(bytes);
    return r;
}

std::optional<std::string> refusal(const std::filesystem::path& path, const Read& r, std::string_view then) {
    if (!r.refused) return std::nullopt;
    return fmt::format("WARNING: could not read {} ({}); {}", path.string(), r.error, then);
}

}  // namespace readfile
