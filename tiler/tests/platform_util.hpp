#pragma once
// The fixture the stand-in's tests share: a fresh desktop, and every test
// leaves as many CF objects alive as it found.

#include <gtest/gtest.h>

#include "platform/sim.hpp"

namespace platform_test {

class BalancedDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        mac::sim::reset();
        live_ = mac::sim::cf_counts().live;
    }
    void TearDown() override { EXPECT_EQ(mac::sim::cf_counts().live, live_) << "objects leaked or freed twice"; }

private:
    long live_ = 0;
};

}  // namespace platform_test
