#pragma once

// One case per SIMD target compiled into the program that this CPU can run,
// named after it (Suite.Case/AVX2), with dynamic dispatch held to that
// target while the case runs: not only the one this CPU gets. A suite
// derives from EveryCompiledTarget and is instantiated with
// HWY_TARGET_INSTANTIATE_TEST_SUITE_P(Suite).

#include <gtest/gtest.h>
#include <hwy/targets.h>
#include <hwy/tests/hwy_gtest.h>

#include <string>

class EveryCompiledTarget : public hwy::TestWithParamTarget {
protected:
    // The mask of supported targets replaced by this case's one, and
    // dispatch told so; afterwards the CPU's best again.
    void SetUp() override
    {
        hwy::TestWithParamTarget::SetUp();
        hwy::GetChosenTarget().Update(hwy::SupportedTargets());
    }
    void TearDown() override
    {
        hwy::TestWithParamTarget::TearDown();
        hwy::GetChosenTarget().Update(hwy::SupportedTargets());
    }

    // The target this case runs on, for failure messages.
    static std::string Target() { return hwy::TargetName(GetParam()); }
};
