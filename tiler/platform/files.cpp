// Reading files: the simulated disk's executables, or this machine's files.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/desktop.hpp"
#include "platform/libsystem.hpp"

namespace mac::sim::detail {

std::optional<std::string> file(const std::string& path, bool& known) {
    Txn t(Txn::Access::Read);
    auto it = t.d.files.find(path);
    known = it != t.d.files.end();
    if (!known) {
        errno = ENOENT;
        return std::nullopt;
    }
    if (!it->second.readable) {
        errno = EACCES;
        return std::nullopt;
    }
    return it->second.bytes;
}

}  // namespace mac::sim::detail

namespace mac {

namespace {

// An open simulated file: a copy of its bytes, as a file opened before a
// change keeps what it had. Its number is a real descriptor of /dev/null held
// meanwhile, so it never collides with this machine's own.
struct OpenFile {
    std::string bytes;
    long offset = 0;
};

std::mutex open_m;
std::map<int, OpenFile> open_files;

}  // namespace

int open(const char* path, int flags) {
    if (!path) {
        errno = EFAULT;
        return -1;
    }
    bool known = false;
    auto bytes = sim::detail::file(path, known);
    if (!known) return ::open(path, flags | O_CLOEXEC);
    if (!bytes) return -1;
    if ((flags & O_ACCMODE) != O_RDONLY) {
        errno = EACCES;
        return -1;
    }
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    std::lock_guard g(open_m);
    open_files[fd] = OpenFile{std::move(*bytes), 0};
    return fd;
}

long read(int fd, void* buffer, std::size_t size) {
    {
        std::lock_guard g(open_m);
        auto it = open_files.find(fd);
        if (it != open_files.end()) {
            auto& f = it->second;
            const auto at = static_cast<std::size_t>(f.offset);
            const std::size_t n = at >= f.bytes.size() ? 0 : std::min(size, f.bytes.size() - at);
            if (n) std::memcpy(buffer, f.bytes.data() + at, n);
            f.offset += static_cast<long>(n);
            return static_cast<long>(n);
        }
    }
    return ::read(fd, buffer, size);
}

long lseek(int fd, long offset, int whence) {
    {
        std::lock_guard g(open_m);
        auto it = open_files.find(fd);
        if (it != open_files.end()) {
            auto& f = it->second;
            long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f.offset : static_cast<long>(f.bytes.size());
            if ((whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) || base + offset < 0) {
                errno = EINVAL;
                return -1;
            }
            f.offset = base + offset;
            return f.offset;
        }
    }
    return ::lseek(fd, offset, whence);
}

int close(int fd) {
    {
        std::lock_guard g(open_m);
        open_files.erase(fd);
    }
    return ::close(fd);
}

}  // namespace mac
