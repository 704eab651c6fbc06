#include "sys/proc.hpp"

#include "platform/cf.hpp"
#include "platform/libsystem.hpp"

namespace sys {
namespace {

struct Owned {
    CFTypeRef r = nullptr;
    explicit Owned(CFTypeRef v) : r(v) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() {
        if (r) CFRelease(r);
    }
};

// Each byte that starts no valid UTF-8 sequence becomes U+FFFD.
std::string lossy(const std::string& in) {
    std::string out;
    for (std::size_t i = 0; i < in.size();) {
        const auto c = static_cast<unsigned char>(in[i]);
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = n > 0 && i + n <= in.size();
        for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(in[i + k]) >> 6) == 2;
        if (ok) {
            out.append(in, i, n);
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

std::optional<std::string> bundle_id(const std::string& app_path) {
    const Owned url(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(app_path.data()), static_cast<CFIndex>(app_path.size()), true));
    if (!url.r) return std::nullopt;
    CFBundleRef b = CFBundleCreate(nullptr, static_cast<CFURLRef>(url.r));
    const Owned bundle(b);
    if (!b) return std::nullopt;
    CFDictionaryRef info = CFBundleGetInfoDictionary(b);
    if (!info) return std::nullopt;
    const Owned key(CFStringCreateWithCString(nullptr, "CFBundleIdentifier", kCFStringEncodingUTF8));
    const void* v = CFDictionaryGetValue(info, key.r);
    if (!v || CFGetTypeID(v) != CFStringGetTypeID()) return std::nullopt;
    char buf[1024];
    if (!CFStringGetCString(static_cast<CFStringRef>(v), buf, sizeof buf, kCFStringEncodingUTF8)) return std::nullopt;
    std::string id(buf);
    if (id.empty()) return std::nullopt;
    return id;
}

}  // namespace

std::optional<std::string> exe_path(pid_t pid) {
    std::string buf(PROC_PIDPATHINFO_MAXSIZE, '\0');
    const int n = proc_pidpath(pid, buf.data(), PROC_PIDPATHINFO_MAXSIZE);
    if (n <= 0) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return lossy(buf);
}

std::optional<std::string> exe_name(pid_t pid) {
    const auto path = exe_path(pid);
    if (!path) return std::nullopt;
    const auto slash = path->rfind('/');
    return slash == std::string::npos ? *path : path->substr(slash + 1);
}

std::optional<std::string> bundle_key(pid_t pid) {
    const auto path = exe_path(pid);
    if (!path) return std::nullopt;
    constexpr std::string_view mark = ".app/Contents/";
    if (const auto at = path->rfind(mark); at != std::string::npos)
        if (auto id = bundle_id(path->substr(0, at + 4))) return id;
    const auto slash = path->rfind('/');
    return slash == std::string::npos ? *path : path->substr(slash + 1);
}

}  // namespace sys
