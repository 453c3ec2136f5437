#include "Model.h"
#include "platform/gui/Graphics.h"
#include "Step.h"
#include "support/DrawingArea.h"
#include "support/Placed.h"
#include "support/SameParticles.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

namespace {

bool Finite(const Particle& p)
{
    return std::isfinite(p.position.x) && std::isfinite(p.position.y) && std::isfinite(p.velocity.x) &&
           std::isfinite(p.velocity.y);
}

// The world's step (World::Step, as the program runs it) and the reference
// step must satisfy every physical case below. Below 4 particles the world's
// step takes the plain loop too; FastForces.FewParticlesAmongBystanders runs
// the same few-particle cases through the fast pass.
class StepKernels : public ::testing::TestWithParam<bool> {
protected:
    void StepOnce(World& world) { GetParam() ? world.Step() : world.StepReference(); }
};

INSTANTIATE_TEST_SUITE_P(Kernels, StepKernels, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WorldStep" : "Reference"; });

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

// At distance ten each velocity changes by exp(-1) per step: toward the
// other for opposite charges, away from it for equal ones. The positions move
// only from the second step on.
TEST_P(StepKernels, OppositeChargesAttractEqualChargesRepel)
{
    const double e1 = std::exp(-1.0);
    const struct {
        double secondCharge;
        double toward; // +1: the first particle is pulled toward the second
    } cases[] = {{-100, +1}, {100, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secondCharge);
        World world(10, 10);
        Place(world, {At(0, 0, 100), At(10, 0, c.secondCharge)});

        StepOnce(world);
        EXPECT_EQ(world.particles[0].position.x, 0.0);
        EXPECT_EQ(world.particles[1].position.x, 10.0);
        EXPECT_NEAR(world.particles[0].velocity.x, c.toward * e1, 1e-15);
        EXPECT_NEAR(world.particles[1].velocity.x, -c.toward * e1, 1e-15);
        EXPECT_EQ(world.particles[0].velocity.y, 0.0);

        StepOnce(world);
        EXPECT_NEAR(world.particles[0].position.x, c.toward * 0.001 * e1, 1e-15);
        EXPECT_NEAR(world.particles[1].position.x, 10 - c.toward * 0.001 * e1, 1e-12);
    }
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

TEST_P(StepKernels, ChangesNothingButLivePositionsAndVelocities)
{
    World world(AreaWidth, AreaHeight);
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
    EXPECT_TRUE(SameParticles(&world.particles[8], &before[8], 4));
}

// Pairs that feel no force from each other: far closer than their size, or
// on one point. After one step each particle has the given velocity and
// position; a hundred more keep everything finite.
TEST_P(StepKernels, PairsTooCloseFeelNoForce)
{
    const double e1 = std::exp(-1.0);
    struct Expected {
        Vector velocity;
        Vector position;
    };
    const struct {
        const char* name;
        std::vector<Particle> particles;
        std::vector<Expected> after;
        double velocityTolerance, positionTolerance; // 0: exact
    } cases[] = {
        // On the corners of a square of side 1e-110: exp(-10 / r) is 0 and
        // stays 0 when divided by r three times; r * r * r would underflow
        // to 0 and make every term 0 / 0.
        {"closer than their size",
         {At(0, 0, 100), At(1e-110, 0, -100), At(0, 1e-110, 100), At(1e-110, 1e-110, -100)},
         {{Vector(0, 0), Vector(0, 0)},
          {Vector(0, 0), Vector(1e-110, 0)},
          {Vector(0, 0), Vector(0, 1e-110)},
          {Vector(0, 0), Vector(1e-110, 1e-110)}},
         0, 0},
        // A pair just added, one step after: 0.002 apart.
        {"a fresh pair barely apart",
         {At(20, 20, 100, Vector(1, -1)), At(20, 20, -100, Vector(-1, 1))},
         {{Vector(1, -1), Vector(20.001, 19.999)}, {Vector(-1, 1), Vector(19.999, 20.001)}},
         0, 1e-12},
        // A pair added with velocity (0, 0), plus a third particle nearby:
        // only the third acts on the pair, exp(-1) away from it on the
        // positive member, toward it on the negative one; the pair's pulls on
        // the third cancel.
        {"coincident beside a third",
         {At(5, 5, 100), At(5, 5, -100), At(15, 5, 100)},
         {{Vector(-e1, 0), Vector(5, 5)}, {Vector(e1, 0), Vector(5, 5)}, {Vector(0, 0), Vector(15, 5)}},
         1e-15, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world(10, 10);
        Place(world, c.particles);
        StepOnce(world);
        for (std::size_t i = 0; i < c.after.size(); ++i) {
            const Particle& p = world.particles[i];
            const Expected& e = c.after[i];
            EXPECT_NEAR(p.velocity.x, e.velocity.x, c.velocityTolerance) << "particle " << i;
            EXPECT_NEAR(p.velocity.y, e.velocity.y, c.velocityTolerance) << "particle " << i;
            EXPECT_NEAR(p.position.x, e.position.x, c.positionTolerance) << "particle " << i;
            EXPECT_NEAR(p.position.y, e.position.y, c.positionTolerance) << "particle " << i;
        }
        for (int i = 0; i < 100; ++i)
            StepOnce(world);
        for (int i = 0; i < world.count; ++i)
            ASSERT_TRUE(Finite(world.particles[i])) << "particle " << i;
    }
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
    World fresh(AreaWidth, AreaHeight), reused(AreaWidth, AreaHeight);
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
    EXPECT_TRUE(SameParticles(reused.particles.data(), fresh.particles.data(), 20));
}

// Worlds of two and three particles are the plain pass's alone: the world's
// step gives its bits, over steps that bring pairs close and far.
TEST(WorldStep, TwoAndThreeParticlesStepAsThePlainPassBitForBit)
{
    const std::vector<std::vector<Particle>> worlds{
        {At(0, 0, PositiveCharge, Vector(3, 1)), At(10, 0, NegativeCharge, Vector(-2, 0.5))},
        {At(20, 20, PositiveCharge), At(20.002, 19.998, NegativeCharge)},
        {At(5, 5, PositiveCharge), At(5, 5, NegativeCharge), At(15, 5, PositiveCharge, Vector(0, 4))},
        {At(1, 2, PositiveCharge, Vector(), 3), At(40, -7, NegativeCharge, Vector(1, 1), 0.5),
         At(-3, 9, PositiveCharge, Vector(-1, 0), 25)},
    };
    for (const std::vector<Particle>& particles : worlds) {
        World world(AreaWidth, AreaHeight), plain(AreaWidth, AreaHeight);
        Place(world, std::span<const Particle>(particles));
        Place(plain, std::span<const Particle>(particles));
        for (int step = 0; step < 50; ++step) {
            world.Step();
            plain.StepReference();
        }
        EXPECT_TRUE(SameParticles(world.particles.data(), plain.particles.data(), plain.count))
            << particles.size() << " particles";
    }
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
