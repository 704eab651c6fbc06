#pragma once
// The fixture of the tests of the shell's side of the stand-in: a fresh
// desktop, and every test leaves as many CF and Objective-C objects alive as
// it found (the process-wide shared objects are made before counting).

#include <gtest/gtest.h>

#include "platform/appkit.hpp"
#include "platform/foundation.hpp"
#include "platform/sim_ui.hpp"
#include "platform_util.hpp"

namespace platform_test {

class UiDesktop : public BalancedDesktop {
protected:
    void SetUp() override {
        NSApplication::sharedApplication();
        NSStatusBar::systemStatusBar();
        NSWorkspace::sharedWorkspace()->notificationCenter();
        NSDistributedNotificationCenter::defaultCenter();
        NSFileManager::defaultManager();
        BalancedDesktop::SetUp();
        objc_live_ = mac::sim::objc_live();
    }
    void TearDown() override {
        mac::sim::reset_ui();
        EXPECT_EQ(mac::sim::objc_live(), objc_live_) << "Objective-C objects leaked or freed twice";
        BalancedDesktop::TearDown();
    }

private:
    long objc_live_ = 0;
};

inline SEL sel(const char* name) { return sel_registerName(name); }

}  // namespace platform_test
