#pragma once

// Runs a test with each SIMD target compiled into the program in turn, not
// only the one that this CPU gets from dynamic dispatch.

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstdint>

class EveryCompiledTarget : public ::testing::Test {
protected:
    // Makes dynamic dispatch choose `target` (0: the CPU's best again).
    static void Choose(std::int64_t target)
    {
        hwy::SetSupportedTargetsForTest(target);
        hwy::GetChosenTarget().Update(hwy::SupportedTargets());
    }
    void TearDown() override { Choose(0); }
};
