#pragma once
// The process-wide flags of the engine and the shell, as a test found them,
// put back when it ends, however it ends: a fixture holds one as its first
// member, so that it is made before SetUp and goes after TearDown.

#include <atomic>
#include <cstdint>

#include "app/app.hpp"
#include "app/ui.hpp"
#include "wm/after.hpp"
#include "wm/perf_mode.hpp"
#include "wm/restore.hpp"
#include "wm/wm.hpp"

namespace testflags {

class Kept {
public:
    Kept() = default;
    ~Kept() {
        for (auto& [flag, value] : bools_) flag->store(value);
        wm::FRONT_PID.store(front_);
        wm::CURRENT_WORKSPACE.store(workspace_);
        app::SIGNAL.store(signal_);
    }
    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;

private:
    struct Saved {
        std::atomic<bool>* flag;
        bool value;
    };
    static Saved save(std::atomic<bool>& f) { return Saved{&f, f.load()}; }

    Saved bools_[11] = {save(wm::QUITTING),       save(wm::PAUSED),          save(wm::WAKE_ON_INPUT),
                        save(wm::HAS_OVERFLOW),   save(wm::AWAY_FROM_SPACE), save(wm::RESTORE_STARTED),
                        save(wm::RESTORE_DONE),   save(wm::PERF_MODE_ON),    save(app::APP_STARTED),
                        save(app::HELP_SHOWN),    save(app::STICKY_SHOWN)};
    wm::Pid front_ = wm::FRONT_PID.load();
    std::uint8_t workspace_ = wm::CURRENT_WORKSPACE.load();
    std::uint32_t signal_ = app::SIGNAL.load();
};

}  // namespace testflags
