#include "Model.h"
#include "platform/gui/Graphics.h"
#include "Step.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// A world with the given particles and nothing else.
void Place(World& world, std::initializer_list<Particle> particles)
{
    world.count = 0;
    for (const Particle& p : particles)
        world.particles[world.count++] = p;
}

Particle At(double x, double y, double charge, Vector velocity = Vector())
{
    return Particle(Vector(x, y), velocity, charge, 10.0);
}

bool Finite(const Particle& p)
{
    return std::isfinite(p.position.x) && std::isfinite(p.position.y) && std::isfinite(p.velocity.x) &&
           std::isfinite(p.velocity.y);
}

// Both step kernels must satisfy every physical case below.
class StepKernels : public ::testing::TestWithParam<bool> {
protected:
    void StepOnce(World& world) { GetParam() ? world.Step() : world.StepReference(); }
};

INSTANTIATE_TEST_SUITE_P(Kernels, StepKernels, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Fast" : "Reference"; });

TEST_P(StepKernels, AnEmptyWorldStaysEmpty)
{
    World world(10, 10);
    StepOnce(world);
    EXPECT_EQ(world.count, 0);
}

TEST_P(StepKernels, ALoneParticleMovesByItsVelocityTimesTheStep)
{
    World world(10, 10);
    Place(world, {At(1, 2, 100, Vector(3, -4))});
    StepOnce(world);
    StepOnce(world);
    EXPECT_EQ(world.particles[0].position.x, 1 + 3 * 0.001 + 3 * 0.001);
    EXPECT_EQ(world.particles[0].position.y, 2 - 4 * 0.001 - 4 * 0.001);
    EXPECT_EQ(world.particles[0].velocity.x, 3.0);
    EXPECT_EQ(world.particles[0].velocity.y, -4.0);
}

TEST_P(StepKernels, OppositeChargesAtDistanceTenAttract)
{
    World world(10, 10);
    Place(world, {At(0, 0, 100), At(10, 0, -100)});
    const double e1 = std::exp(-1.0);

    StepOnce(world);
    EXPECT_EQ(world.particles[0].position.x, 0.0);
    EXPECT_EQ(world.particles[1].position.x, 10.0);
    EXPECT_NEAR(world.particles[0].velocity.x, e1, 1e-15);
    EXPECT_NEAR(world.particles[1].velocity.x, -e1, 1e-15);
    EXPECT_EQ(world.particles[0].velocity.y, 0.0);

    StepOnce(world);
    EXPECT_NEAR(world.particles[0].position.x, 0.001 * e1, 1e-15);
    EXPECT_NEAR(world.particles[1].position.x, 10 - 0.001 * e1, 1e-12);
    EXPECT_NEAR(world.particles[0].position.x, 0.000367879, 1e-9);
    EXPECT_NEAR(world.particles[1].position.x, 9.999632, 1e-6);
}

TEST_P(StepKernels, ForcesActAtThePositionsAfterTheMove)
{
    World world(10, 10);
    Place(world, {At(0, 0, 100, Vector(1000, 0)), At(10, 0, -100)});
    StepOnce(world);
    // The first particle has moved to (1, 0) before the forces are taken: at
    // distance 9 each velocity changes by 100 * exp(-10 / 9) / 81 toward the
    // other (exp(-1) ~ 0.3679 had the forces been taken at distance 10).
    EXPECT_EQ(world.particles[0].position.x, 1.0);
    EXPECT_EQ(world.particles[1].position.x, 10.0);
    EXPECT_NEAR(world.particles[0].velocity.x, 1000.4064110960591427, 1e-12);
    EXPECT_NEAR(world.particles[1].velocity.x, -0.40641109605914270, 1e-15);
    EXPECT_EQ(world.particles[0].velocity.y, 0.0);
    EXPECT_EQ(world.particles[1].velocity.y, 0.0);
}

TEST_P(StepKernels, PairsFarCloserThanTheirSizeFeelNoForce)
{
    // On the corners of a square of side 1e-110: exp(-10 / r) is 0 and stays
    // 0 when divided by r three times; r * r * r would underflow to 0 and make
    // every term 0 / 0.
    World world(10, 10);
    Place(world, {At(0, 0, 100), At(1e-110, 0, -100), At(0, 1e-110, 100), At(1e-110, 1e-110, -100)});
    StepOnce(world);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(world.particles[i].velocity.x, 0.0) << "particle " << i;
        EXPECT_EQ(world.particles[i].velocity.y, 0.0) << "particle " << i;
    }
}

TEST_P(StepKernels, EqualChargesRepel)
{
    World world(10, 10);
    Place(world, {At(0, 0, 100), At(10, 0, 100)});
    StepOnce(world);
    EXPECT_NEAR(world.particles[0].velocity.x, -std::exp(-1.0), 1e-15);
    EXPECT_NEAR(world.particles[1].velocity.x, std::exp(-1.0), 1e-15);
}

TEST_P(StepKernels, AFreshPairBarelyApartFeelsNoForce)
{
    World world(10, 10);
    Place(world, {At(20, 20, 100, Vector(1, -1)), At(20, 20, -100, Vector(-1, 1))});
    StepOnce(world);
    EXPECT_NEAR(world.particles[0].position.x, 20.001, 1e-12);
    EXPECT_NEAR(world.particles[0].position.y, 19.999, 1e-12);
    EXPECT_NEAR(world.particles[1].position.x, 19.999, 1e-12);
    EXPECT_NEAR(world.particles[1].position.y, 20.001, 1e-12);
    EXPECT_EQ(world.particles[0].velocity.x, 1.0);
    EXPECT_EQ(world.particles[0].velocity.y, -1.0);
    EXPECT_EQ(world.particles[1].velocity.x, -1.0);
}

TEST_P(StepKernels, ChangesNothingButLivePositionsAndVelocities)
{
    World world(457, 361);
    RandomSeed(11);
    for (int i = 0; i < 6; ++i)
        world.AddPair(Vector(i, 1));
    world.count = 8;
    const auto before = world.particles;
    const QImage picture = world.bitmap->Image().copy();
    StepOnce(world);
    EXPECT_EQ(world.count, 8);
    EXPECT_EQ(world.viewLeft, 0.0);
    EXPECT_EQ(world.viewBottom, 40.0);
    EXPECT_EQ(world.bitmap->Image(), picture);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(world.particles[i].charge, before[i].charge);
        EXPECT_EQ(world.particles[i].size, before[i].size);
    }
    EXPECT_EQ(std::memcmp(&world.particles[8], &before[8], 4 * sizeof(Particle)), 0);
}

TEST_P(StepKernels, CoincidentParticlesExertNoForceAndStayFinite)
{
    World world(10, 10);
    // A pair added with velocity (0, 0), plus a third particle nearby.
    Place(world, {At(5, 5, 100), At(5, 5, -100), At(15, 5, 100)});
    StepOnce(world);
    // Only the third particle acts on the pair: exp(-1) away from it on the
    // positive member, toward it on the negative one.
    EXPECT_NEAR(world.particles[0].velocity.x, -std::exp(-1.0), 1e-15);
    EXPECT_NEAR(world.particles[1].velocity.x, std::exp(-1.0), 1e-15);
    EXPECT_EQ(world.particles[0].velocity.y, 0.0);
    for (int i = 0; i < 100; ++i)
        StepOnce(world);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Finite(world.particles[i]));
}

TEST_P(StepKernels, ARunawayParticleLeavesTheOthersFinite)
{
    World world(10, 10);
    Place(world, {At(0, 0, 100, Vector(1e300, -1e300)), At(10, 0, -100), At(0, 10, 100),
                  At(std::numeric_limits<double>::infinity(), 0, -100)});
    for (int i = 0; i < 20; ++i) {
        StepOnce(world);
        for (int k = 0; k < 4; ++k) {
            ASSERT_FALSE(std::isnan(world.particles[k].position.x)) << "step " << i << " particle " << k;
            ASSERT_FALSE(std::isnan(world.particles[k].velocity.x)) << "step " << i << " particle " << k;
            ASSERT_FALSE(std::isnan(world.particles[k].velocity.y)) << "step " << i << " particle " << k;
        }
        ASSERT_TRUE(Finite(world.particles[1]));
        ASSERT_TRUE(Finite(world.particles[2]));
    }
    // The two ordinary particles still feel each other: the negative one is
    // pulled toward the positive one at (0, 10).
    EXPECT_LT(world.particles[1].velocity.x, 0.0);
    EXPECT_GT(world.particles[1].velocity.y, 0.0);
}

TEST_P(StepKernels, AWorldRefilledAfterResetStepsLikeAFreshOne)
{
    World fresh(457, 361), reused(457, 361);
    RandomSeed(8);
    for (int i = 0; i < 30; ++i)
        reused.AddPair(Vector(i % 5, 2));
    for (int i = 0; i < 10; ++i)
        StepOnce(reused);
    reused.Reset();
    RandomSeed(21);
    for (int i = 0; i < 10; ++i)
        reused.AddPair(Vector(1, i));
    RandomSeed(21);
    for (int i = 0; i < 10; ++i)
        fresh.AddPair(Vector(1, i));
    StepOnce(fresh);
    StepOnce(reused);
    EXPECT_EQ(std::memcmp(fresh.particles.data(), reused.particles.data(), 20 * sizeof(Particle)), 0);
}

TEST(StepReference, FollowsTheFormulaTermByTerm)
{
    // Unequal sizes and charges: the source's size enters the exponential and
    // the product, the receiver's charge multiplies the finished sum. Expected
    // forces worked out to 20 digits; the step is within a few ulps of them.
    const Particle ps[] = {Particle(Vector(0, 0), Vector(), 2, 3), Particle(Vector(3, 4), Vector(), -5, 7),
                           Particle(Vector(0, -2), Vector(), 4, 1), Particle(Vector(1, 1), Vector(), 0, 5)};
    const Vector expected[] = {Vector(0.41428289942189888126, 1.7654385186544653556),
                               Vector(-0.56637903996734298923, -0.86932849460955329079),
                               Vector(0.49005511584927310962, -0.35867072919203275436),
                               Vector(0.0, 0.0)}; // a zero charge feels nothing, and exerts nothing
    Vector forces[4];
    ForcesReference(ps, 4, forces);
    for (int b = 0; b < 4; ++b) {
        EXPECT_NEAR(forces[b].x, expected[b].x, 5e-16) << "particle " << b;
        EXPECT_NEAR(forces[b].y, expected[b].y, 5e-16) << "particle " << b;
    }
}

} // namespace
