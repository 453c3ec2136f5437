/*
 * Checks the World model: its construction, its view window, Reset, and AddPair, which stores
 * particles two at a time. AddPair takes its positions from the random generator behind RandomSeed
 * and RandomDraw, which is shared by the whole program rather than owned by a World. Constructing
 * a World reseeds that generator with the time, so a test that expects known draws must call
 * RandomSeed after the constructor. Expected positions are then worked out from the draws and the
 * view's edges and compared exactly, without a tolerance.
 */
#include "Model.h"
#include "support/PrintView.h"
#include "platform/gui/Graphics.h"
#include "platform/gui/Exceptions.h"
#include "support/DrawingArea.h"
#include "support/SameParticles.h"

#include <gtest/gtest.h>
#include <bit>
#include <cstdint>
#include <ctime>

namespace {

// Compares with ==, so a component of -0.0 also counts as zero; Bits is the helper for tests where
// the sign matters.
bool AllZero(const Particle& p)
{
    return p.velocity.x == 0 && p.velocity.y == 0 && p.position.x == 0 && p.position.y == 0 && p.charge == 0 &&
           p.size == 0;
}

// Tells -0.0 from 0.0, which compare equal.
std::uint64_t Bits(double d) { return std::bit_cast<std::uint64_t>(d); }

void ExpectDefaultView(const World& world)
{
    EXPECT_EQ(world.viewLeft, 0.0);
    EXPECT_EQ(world.viewRight, 40.0);
    EXPECT_EQ(world.viewTop, 0.0);
    EXPECT_EQ(world.viewBottom, 40.0);
}

// The view window as one value (what the view's moves take and return) and
// its four public fields are one and the same.
TEST(World, TheViewAsOneValueIsItsFourEdges)
{
    World world(AreaWidth, AreaHeight);
    const ViewEdges view{-7, 3, 2.5, 4};
    world.SetView(view);
    EXPECT_EQ(world.viewLeft, -7.0);
    EXPECT_EQ(world.viewRight, 3.0);
    EXPECT_EQ(world.viewTop, 2.5);
    EXPECT_EQ(world.viewBottom, 4.0);
    EXPECT_EQ(world.View(), view);
    world.viewBottom = 9;
    // The extra parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ(world.View(), (ViewEdges{-7, 3, 2.5, 9})) << "a field written directly";
}

TEST(World, NewWorldIsEmptyWithTheDefaultViewAndABitmapOfTheGivenSize)
{
    World world(AreaWidth, AreaHeight);
    EXPECT_EQ(world.count, 0);
    ExpectDefaultView(world);
    EXPECT_EQ(world.bitmap->Width(), AreaWidth);
    EXPECT_EQ(world.bitmap->Height(), AreaHeight);
    EXPECT_EQ(world.bitmap->Image().size(), QSize(AreaWidth, AreaHeight));
    // Walks the whole store and not just the first count slots, since count is 0 here and would
    // leave nothing to check.
    for (const Particle& p : world.particles)
        ASSERT_TRUE(AllZero(p));
}

TEST(World, ConstructionSeedsTheGeneratorWithTheTimeInSeconds)
{
    RandomSeed(0); // left so, the next draw would be 0
    const std::time_t before = std::time(nullptr);
    const World world(10, 10);
    const std::time_t after = std::time(nullptr);
    const std::uint32_t draw = RandomDraw();

    bool seededWithATimeInBetween = false;
    // The clock may tick over during construction, so each second from before to after is tried as
    // a seed. If before is 100 and after is 101, a match with either seed passes.
    for (std::time_t t = before; t <= after; ++t) {
        RandomSeed(static_cast<std::uint32_t>(t));
        seededWithATimeInBetween = seededWithATimeInBetween || RandomDraw() == draw;
    }
    EXPECT_TRUE(seededWithATimeInBetween) << "first draw " << draw << " after construction between " << before
                                          << " and " << after;
}

TEST(World, ABitmapThatCannotBeMadeIsReported)
{
    EXPECT_THROW(World(-1, 10), EOutOfResources);
    // Each side fits in an int, but together they ask for 2^60 pixels, so this covers a size that
    // is too large where the line above covers a negative one.
    EXPECT_THROW(World(1 << 30, 1 << 30), EOutOfResources);
}

// The constructor's arguments are not in the order of the fields.
TEST(World, ParticleConstructorTakesPositionFirst)
{
    const Particle p(Vector(1, 2), Vector(3, 4), -100, 10);
    EXPECT_EQ(p.position.x, 1.0);
    EXPECT_EQ(p.velocity.x, 3.0);
}

TEST(World, ResetEmptiesTheWorldRestoresTheViewAndKeepsSlotsBitmapAndGenerator)
{
    World world(AreaWidth, AreaHeight);
    RandomSeed(5);
    world.AddPair(Vector(1, 2));
    world.AddPair(Vector(3, 4));
    world.viewLeft = -7;
    world.viewRight = 3;
    world.viewTop = 2.5;
    world.viewBottom = 4;
    // Slot 2 holds the first particle of the second pair. Copies of it and of the picture are
    // taken before Reset so that there is something unchanged to compare with.
    const Particle slot2 = world.particles[2];
    const QImage picture = world.bitmap->Image().copy();

    world.Reset();
    // This draw must be taken before the generator is seeded again below. The two pairs used two
    // draws each, so after seed 5 it should be the fifth, which is why the loop discards four.
    const std::uint32_t nextDraw = RandomDraw();
    RandomSeed(5);
    for (int i = 0; i < 4; ++i)
        RandomDraw();
    EXPECT_EQ(nextDraw, RandomDraw()) << "Reset must not reseed the generator";

    EXPECT_EQ(world.count, 0);
    ExpectDefaultView(world);
    EXPECT_TRUE(SameParticles(&world.particles[2], &slot2, 1));
    EXPECT_EQ(world.bitmap->Image(), picture);
    EXPECT_EQ(world.bitmap->Width(), AreaWidth);
}

TEST(World, ResetOfAnEmptyDefaultWorldChangesNothing)
{
    World world(10, 10);
    world.Reset();
    EXPECT_EQ(world.count, 0);
    ExpectDefaultView(world);
}

TEST(AddPair, PutsBothMembersOnOneRandomPointWithOppositeVelocities)
{
    World world(AreaWidth, AreaHeight);
    RandomSeed(1);
    world.AddPair(Vector(2, -1));
    // Draws after seed 1: 346, then 13854878.
    const double x = 346.0 / 1879048192.0 * 40.0;
    // A draw is divided by 1879048192 to give a fraction, then scaled by the view's height of 40,
    // so y is about 0.295. The first draw goes to x and the second to y, and both particles share
    // that point.
    const double y = 13854878.0 / 1879048192.0 * 40.0;
    ASSERT_EQ(world.count, 2);
    const Particle& plus = world.particles[0];
    const Particle& minus = world.particles[1];
    EXPECT_EQ(plus.position.x, x);
    EXPECT_EQ(plus.position.y, y);
    EXPECT_EQ(minus.position.x, x);
    EXPECT_EQ(minus.position.y, y);
    EXPECT_EQ(plus.velocity.x, 2.0);
    EXPECT_EQ(plus.velocity.y, -1.0);
    EXPECT_EQ(minus.velocity.x, -2.0);
    EXPECT_EQ(minus.velocity.y, 1.0);
    EXPECT_EQ(plus.charge, 100.0);
    EXPECT_EQ(minus.charge, -100.0);
    EXPECT_EQ(plus.size, 10.0);
    EXPECT_EQ(minus.size, 10.0);
}

TEST(AddPair, ZeroComponentsOfTheVelocityAreNegatedToo)
{
    struct Case {
        Vector velocity;
        Vector opposite;
    };
    // The first case tells true negation from subtraction: 0.0 - 0.0 gives 0.0, while negating 0.0
    // gives -0.0. As == can't see that difference, the checks below compare bit patterns.
    const Case cases[] = {
        {Vector(0.0, -3), Vector(-0.0, 3)},
        {Vector(2, -0.0), Vector(-2, 0.0)},
    };
    for (const Case& c : cases) {
        World world(10, 10);
        world.AddPair(c.velocity);
        const Vector plus = world.particles[0].velocity, minus = world.particles[1].velocity;
        EXPECT_EQ(Bits(plus.x), Bits(c.velocity.x)) << plus.x;
        EXPECT_EQ(Bits(plus.y), Bits(c.velocity.y)) << plus.y;
        EXPECT_EQ(Bits(minus.x), Bits(c.opposite.x)) << minus.x << ", expected " << c.opposite.x;
        EXPECT_EQ(Bits(minus.y), Bits(c.opposite.y)) << minus.y << ", expected " << c.opposite.y;
    }
}

TEST(AddPair, PointsLieInTheCurrentViewWindow)
{
    World world(AreaWidth, AreaHeight);
    RandomSeed(99);
    for (int i = 0; i < 100; ++i)
        world.AddPair(Vector());
    // Moving the window after 100 pairs shows that AddPair reads the edges at the time of each
    // call, and the negative top and bottom cover a window away from the origin.
    world.viewLeft = 100;
    world.viewRight = 110;
    world.viewTop = -50;
    world.viewBottom = -45;
    for (int i = 0; i < 100; ++i)
        world.AddPair(Vector());
    for (int i = 0; i < world.count; ++i) {
        const Vector p = world.particles[i].position;
        // The first 100 pairs fill slots 0 to 199 and belong to the default view; later slots
        // belong to the moved one. The lower edge is included in the range and the upper edge is
        // not.
        if (i < 200) {
            ASSERT_GE(p.x, 0.0);
            ASSERT_LT(p.x, 40.0);
            ASSERT_GE(p.y, 0.0);
            ASSERT_LT(p.y, 40.0);
        } else {
            ASSERT_GE(p.x, 100.0);
            ASSERT_LT(p.x, 110.0);
            ASSERT_GE(p.y, -50.0);
            ASSERT_LT(p.y, -45.0);
        }
    }
}

TEST(AddPair, AFullStoreAddsNothingAndDrawsNothing)
{
    World world(AreaWidth, AreaHeight);
    RandomSeed(3);
    // 499 pairs leave exactly two free slots, so the next call must still succeed and fill slots
    // 998 and 999.
    for (int i = 0; i < 499; ++i)
        world.AddPair(Vector(1, 1));
    ASSERT_EQ(world.count, 998);
    world.AddPair(Vector(1, 1));
    EXPECT_EQ(world.count, 1000);

    // Seeding just before the refused call makes a stray draw visible: had that call used two
    // draws, the pair added after Reset would start from the third.
    RandomSeed(42);
    const Particle last = world.particles[999];
    world.AddPair(Vector(5, 5));
    EXPECT_EQ(world.count, 1000);
    EXPECT_TRUE(SameParticles(&world.particles[999], &last, 1));

    // After Reset the next pair takes the first two draws after seed 42,
    // 14532 and 581890693, into slots 0 and 1.
    world.Reset();
    world.AddPair(Vector(5, 5));
    EXPECT_EQ(world.count, 2);
    EXPECT_EQ(world.particles[0].position.x, 14532.0 / 1879048192.0 * 40.0);
    EXPECT_EQ(world.particles[0].position.y, 581890693.0 / 1879048192.0 * 40.0);
    EXPECT_EQ(world.particles[1].velocity.x, -5.0);
}

} // namespace
