/*
 * Looks twice at what stands at a name before writing there. The first look, at the folder and the
 * name, comes before the open; the second, on the opened descriptor, covers a name that changed
 * hands in between. The file is emptied only after the second look. A reason for refusal travels
 * up through `why` as text that starts with the path.
 */
#include "platform/own_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mac::sim {

namespace fs = std::filesystem;

namespace {

// What stands at a name, when it is not what the rule writes in (a folder) or to.
std::optional<std::string> stranger(const struct stat& st, bool folder) {
    // Matters after lstat; fstat describes the opened file itself, which is not a link.
    if (S_ISLNK(st.st_mode)) return "a symbolic link, not followed";
    if (folder && !S_ISDIR(st.st_mode)) return "not a folder";
    if (!folder && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) return "a folder";
        if (S_ISFIFO(st.st_mode)) return "not a regular file (a named pipe)";
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "not a regular file (a device)";
        if (S_ISSOCK(st.st_mode)) return "not a regular file (a socket)";
        return "not a regular file";
    }
    if (st.st_uid != ::geteuid()) return "owned by uid " + std::to_string(st.st_uid) + ", not by this user";
    return std::nullopt;
}

std::string said(const fs::path& at, const std::string& what) { return at.string() + ": " + what; }

}  // namespace

std::optional<std::string> refused_to_write(const fs::path& path) {
    // A bare name such as steps.txt has no parent, so its folder is the current one.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return said(folder, std::strerror(errno));
    if (auto what = stranger(st, true)) return said(folder, *what);
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return said(path, std::strerror(errno));
    }
    if (auto what = stranger(st, false)) return said(path, *what);
    return std::nullopt;
}

int open_own_file(const fs::path& path, bool append, std::string& why) {
    if (auto no = refused_to_write(path)) {
        why = *no;
        return -1;
    }
    // Whatever takes the name's place meanwhile is neither followed nor waited on.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : 0), 0644);
    if (fd < 0) {
        why = said(path, std::strerror(errno));
        return -1;
    }
    struct stat st {};
    std::optional<std::string> what =
        ::fstat(fd, &st) != 0 ? std::optional<std::string>(std::strerror(errno)) : stranger(st, false);
    // The open leaves out O_TRUNC, so a file that fails the check above keeps its contents.
    if (!what && !append && ::ftruncate(fd, 0) != 0) what = std::strerror(errno);
    if (what) {
        ::close(fd);
        why = said(path, *what);
        return -1;
    }
    return fd;
}

bool write_own_file(const fs::path& path, const std::string& text, bool append, std::string& why) {
    const int fd = open_own_file(path, append, why);
    if (fd < 0) return false;
    // write may take fewer bytes than asked, so `at` moves on by what was taken. Empty text makes
    // no call and leaves the file as opened.
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so EIO serves as the reason.
            why = said(path, std::strerror(n < 0 ? errno : EIO));
            ::close(fd);
            return false;
        }
        at += static_cast<std::size_t>(n);
    }
    // A file system may report a failed write as late as close, so success waits for it.
    if (::close(fd) != 0) {
        why = said(path, std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace mac::sim
