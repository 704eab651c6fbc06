#pragma once
// libSystem, as far as the system uses it beyond the C++ standard library:
// process ids and executable paths, kernel settings, thread classes, and
// running the programs under /usr/bin. Process ids, paths and settings are
// the simulated desktop's; getpid() is the real one, and the desktop knows
// this process under it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

typedef int pid_t;

// The executable path of a process: its length in bytes (not NUL-terminated
// when it fills the buffer), or 0 when the process is gone or its path cannot
// be read.
constexpr std::uint32_t PROC_PIDPATHINFO_MAXSIZE = 4096;
int proc_pidpath(int pid, void* buffer, std::uint32_t size);

// A kernel setting by name. With `old` NULL, *oldlen receives the value's
// size; otherwise the value is copied and *oldlen set to its size. Answers 0,
// or -1 with errno ENOENT (unknown name), ENOMEM (buffer too small) or EPERM
// (a write, which the desktop refuses).
int sysctlbyname(const char* name, void* old, std::size_t* oldlen, void* new_value, std::size_t newlen);

// Quality-of-service classes of threads: 0 on success, EPERM when refused.
typedef std::uint32_t qos_class_t;
enum : qos_class_t {
    QOS_CLASS_USER_INTERACTIVE = 0x21,
    QOS_CLASS_USER_INITIATED = 0x19,
    QOS_CLASS_DEFAULT = 0x15,
    QOS_CLASS_UTILITY = 0x11,
    QOS_CLASS_BACKGROUND = 0x09,
    QOS_CLASS_UNSPECIFIED = 0x00,
};
// 1 on the main thread (the one whose loop CFRunLoopGetMain answers), else 0.
int pthread_main_np();
int pthread_set_qos_class_self_np(qos_class_t qos, int relative_priority);
qos_class_t qos_class_self();

namespace mac {

// Running a program by its absolute path and waiting for it. The desktop
// answers the programs the system runs (/usr/bin/defaults, killall, pgrep,
// xattr, tccutil, open); nothing on this machine is ever run.
struct ExitStatus {
    int code = 0;    // when it exited
    int signal = 0;  // non-zero when a signal ended it

    bool success() const { return signal == 0 && code == 0; }
    // "exit status: 1", "signal: 9 (SIGKILL)"
    std::string describe() const;
};

enum class Output {
    Capture,  // collected into `out` and `err`
    Inherit,  // goes where this process's own output goes
};

struct Ran {
    // Set when the program could not be started: the system's description.
    std::optional<std::string> start_error{};
    ExitStatus status{};
    std::string out{};
    std::string err{};
};

Ran run_program(const std::string& path, const std::vector<std::string>& args, Output output);

// Files, read as the system reads executables: the simulated disk answers for
// the paths it has (the applications' executables), this machine's disk for
// every other path. Same contract as the POSIX calls: -1 with errno on failure.
int open(const char* path, int flags);
long read(int fd, void* buffer, std::size_t size);
long lseek(int fd, long offset, int whence);
int close(int fd);

}  // namespace mac
