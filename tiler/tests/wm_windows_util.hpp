#pragma once
// The engine with one application's windows appearing on one display: the
// bench of the window and focus tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wm_util.hpp"

namespace testwm {

struct WmWindows : Bench {
    wm::Wm wm{testmodel::one_screen()};
    pid_t pid = 0;

    void SetUp() override {
        Bench::SetUp();
        wm::reset_own_writes();
        pid = mac::sim::add_app("Notes");
        wm.started = true;
        wm.handle(Cmd::Refresh{});
    }

    Cmd::WindowAppeared appear(model::WinId w, model::Rect frame = {100, 100, 300, 200}) {
        Cmd::WindowAppeared c;
        c.win = w;
        c.pid = pid;
        c.frame = frame;
        c.title = "Doc " + std::to_string(w);
        c.standard = true;
        return c;
    }
    std::vector<model::Op> pending_ops() const {
        std::vector<model::Op> out;
        for (const auto& p : wm.pending) out.push_back(p.first);
        return out;
    }
};

}  // namespace testwm
