#pragma once
// The settled point: a request the program answers only once it has done
// everything asked of it before the request. Discovery looks at the desktop
// once more and has no window left to decide on; the engine has handled every
// command sent before the request, has no batch in flight (so no write awaits
// its read-back), nothing to flush and no learn re-solve, frame judgement,
// state write, start-up wait or display reconcile pending; the main thread has
// performed every request the engine sent it before. Applications the asker
// excuses (a hung one, whose batch stays in flight) are not waited for.
//
// A scenario's driver asks it through the hook main.cpp installs; the
// engine's tests ask the engine alone through its channel.

#include <memory>
#include <set>
#include <string>

#include "platform/clock.hpp"
#include "wm/wm.hpp"

namespace wm {

struct Settling {
    std::set<Pid> excused;
    // Through the main thread's queue once the engine is quiet; else the
    // engine answers itself.
    bool through_ui = true;
    // The engine alone: discovery is not walked, and a start-up still waiting
    // for discovery's first pass (with the ops it holds) does not hold the point.
    bool engine_only = false;

    // Once; `quitting`: the program quits or its engine ended.
    void answer(bool quitting = false);
    // What still had work when last looked at.
    void note(std::string what);

    std::mutex m;
    mac::clock::CondVar cv;
    bool done = false;
    bool quitting = false;
    std::string busy = "discovery has not looked at the desktop yet";
};

struct Settled {
    bool reached = false;
    bool quitting = false;
    std::string busy;  // when not reached: what still had work
};

// The whole program. While it quits, reached once the engine has begun its
// quit (5 s at most); before it has started, reached at once (nothing of it
// runs that could have work).
// `engine_only`: without discovery's look (see Settling::engine_only).
Settled settle(const std::set<Pid>& excused, Instant deadline, bool engine_only = false);
// The engine alone, through `commands` (its channel).
Settled settle_engine(const chan::Sender<Cmd>& commands, const std::set<Pid>& excused, Instant deadline);

// Requests the engine holds; its writers wake it when they finish a batch meanwhile.
extern std::atomic<std::size_t> SETTLE_WAITING;

}  // namespace wm
