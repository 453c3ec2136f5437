#include "Model.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

std::vector<std::uint32_t> FirstDraws(std::uint32_t seed, int n)
{
    RandomSeed(seed);
    std::vector<std::uint32_t> draws;
    for (int i = 0; i < n; ++i)
        draws.push_back(RandomDraw());
    return draws;
}

TEST(Random, KnownSequences)
{
    EXPECT_EQ(FirstDraws(0, 4), (std::vector<std::uint32_t>{0, 346, 13854878, 1621890440}));
    EXPECT_EQ(FirstDraws(1, 4), (std::vector<std::uint32_t>{346, 13854878, 1621890440, 816282396}));
    // The seed is zero-extended: a seed with its top bit set sign-extended
    // into the high word would give 2147483301 here.
    EXPECT_EQ(FirstDraws(0xFFFFFFFFu, 1), (std::vector<std::uint32_t>{19674}));
}

TEST(Random, UniformRandomAtTheModulusBoundaries)
{
    struct Case {
        std::uint32_t seed;
        std::uint32_t firstDraw;
        double expected;
    };
    // Seeds found by search so that the first draw hits each boundary.
    const Case cases[] = {
        {0u, 0u, 0.0},
        {1463981788u, 1879048192u, 0.0},                        // wraps round to 0
        {675743581u, 1879048191u, 1879048191.0 / 1879048192.0}, // the largest result
        {1u, 346u, 346.0 / 1879048192.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FirstDraws(c.seed, 1).front(), c.firstDraw);
        RandomSeed(c.seed);
        EXPECT_EQ(UniformRandom(), c.expected) << "seed " << c.seed;
    }
}

TEST(Random, UniformRandomStaysInTheUnitInterval)
{
    RandomSeed(7);
    for (int i = 0; i < 100000; ++i) {
        const double u = UniformRandom();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
}

} // namespace
