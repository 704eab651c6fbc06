/*
 * Answers libSystem calls from the simulated desktop and reports failure as each real call does: 0
 * or -1 with errno, or the error number itself for the thread class. The thread class alone also
 * changes the real thread, through its timer slack.
 */
#include "platform/libsystem.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/prctl.h>

#include "platform/desktop.hpp"
#include "platform/objects.hpp"

namespace detail = mac::sim::detail;

// Cuts a long path and ends a short one with NUL. A 10-byte path gives 10 and a NUL in a 16-byte
// buffer, 10 without NUL in a 10-byte one, and 4 in a 4-byte one.
int proc_pidpath(int pid, void* buffer, std::uint32_t size) {
    if (!buffer || size == 0) {
        errno = EINVAL;
        return 0;
    }
    auto path = detail::exe_path(pid);
    if (!path || path->empty()) {
        errno = ESRCH;
        return 0;
    }
    std::size_t n = std::min<std::size_t>(path->size(), size);
    std::memcpy(buffer, path->data(), n);
    if (n < size) static_cast<char*>(buffer)[n] = '\0';
    return static_cast<int>(n);
}

int sysctlbyname(const char* name, void* old, std::size_t* oldlen, void* new_value, std::size_t) {
    if (!name) {
        errno = EINVAL;
        return -1;
    }
    // Writes are refused before the name is looked up, so an unknown name also gives EPERM.
    if (new_value) {
        errno = EPERM;
        return -1;
    }
    auto value = detail::sysctl(name);
    if (!value) {
        errno = ENOENT;
        return -1;
    }
    if (!oldlen) {
        errno = EINVAL;
        return -1;
    }
    if (!old) {
        *oldlen = value->size();
        return 0;
    }
    // Copies what fits, then fails: a 4-byte value with *oldlen 2 copies 2 bytes and leaves
    // *oldlen at 2.
    if (*oldlen < value->size()) {
        std::memcpy(old, value->data(), *oldlen);
        errno = ENOMEM;
        return -1;
    }
    std::memcpy(old, value->data(), value->size());
    *oldlen = value->size();
    return 0;
}

namespace {
thread_local qos_class_t thread_qos = QOS_CLASS_DEFAULT;
}

int pthread_main_np() { return mac::cf::on_main_thread() ? 1 : 0; }

// Returns the error instead of setting errno. The priority must lie in -15..0 and is only checked.
int pthread_set_qos_class_self_np(qos_class_t qos, int relative_priority) {
    if (relative_priority > 0 || relative_priority < -15) return EINVAL;
    switch (qos) {
        case QOS_CLASS_USER_INTERACTIVE:
        case QOS_CLASS_USER_INITIATED:
        case QOS_CLASS_DEFAULT:
        case QOS_CLASS_UTILITY:
        case QOS_CLASS_BACKGROUND: break;
        default: return EINVAL;
    }
    if (!detail::grant_qos(qos)) return EPERM;
    // Recorded after the grant, so a refused thread keeps its former class. Below, a slack of 0
    // restores the thread's default.
    thread_qos = qos;
    // The class's timer leeway: a user-interactive thread wakes when its
    // wait ends, not up to the default 50 us later; every answer of an
    // application to a writer is such a wait here.
    ::prctl(PR_SET_TIMERSLACK, qos == QOS_CLASS_USER_INTERACTIVE ? 1UL : 0UL, 0UL, 0UL, 0UL);
    return 0;
}

qos_class_t qos_class_self() { return thread_qos; }

namespace mac {

std::string ExitStatus::describe() const {
    if (signal == 0) return fmt::format("exit status: {}", code);
    // Null for a number without an abbreviation.
    const char* name = sigabbrev_np(signal);
    return name ? fmt::format("signal: {} (SIG{})", signal, name) : fmt::format("signal: {}", signal);
}

Ran run_program(const std::string& path, const std::vector<std::string>& args, Output output) {
    return detail::run_program(path, args, output);
}

}  // namespace mac
