#include "sys/exit.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace sys {

namespace {

std::atomic<bool> EXITING{false};
std::atomic<std::thread::id> EXIT_THREAD{};

}  // namespace

void exit_process(int status) {
    if (!EXITING.exchange(true, std::memory_order_acq_rel)) {
        EXIT_THREAD.store(std::this_thread::get_id(), std::memory_order_release);
        // No static destructors: the engine, discovery, observers and workers
        // still run and would use the mutexes and tables being torn down.
        std::fflush(nullptr);
        std::quick_exit(status);
    }
    // An exit handler that fails on the exiting thread (a panic in the
    // uninstall) would otherwise wait for itself.
    if (EXIT_THREAD.load(std::memory_order_acquire) == std::this_thread::get_id()) std::_Exit(status);
    // Another thread is running the exit handlers: never return into work
    // that the exit is tearing down.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace sys
