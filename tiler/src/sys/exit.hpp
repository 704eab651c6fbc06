#pragma once
// The process's one way out, shared by the engine and the shell, so that the
// exit handlers run once whichever thread ends the process first.

namespace sys {

// The first caller ends the process with `status` through std::quick_exit
// (handlers registered with std::at_quick_exit run, static destructors do
// not); later callers, on any thread, wait for it and never return.
[[noreturn]] void exit_process(int status);

}  // namespace sys
