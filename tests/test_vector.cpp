#include "Mvector.h"

#include <gtest/gtest.h>
#include <cmath>
#include <functional>

namespace {

struct VectorCase {
    const char* name;
    std::function<Vector()> compute;
    double x;
    double y;
};

class VectorOps : public ::testing::TestWithParam<VectorCase> {};

TEST_P(VectorOps, GivesTheExpectedComponents)
{
    const Vector v = GetParam().compute();
    EXPECT_EQ(v.x, GetParam().x);
    EXPECT_EQ(v.y, GetParam().y);
    // -0.0 == 0.0: the sign of a zero is only seen in its sign bit.
    EXPECT_EQ(std::signbit(v.x), std::signbit(GetParam().x));
    EXPECT_EQ(std::signbit(v.y), std::signbit(GetParam().y));
}

// Only the zeros' signs: the rest of each operator is its one line.
INSTANTIATE_TEST_SUITE_P(
    SignedZeros, VectorOps,
    ::testing::Values(VectorCase{"UnaryMinusOfZero", [] { return -Vector(0, -0.0); }, -0.0, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Vector, LengthIsTheSquareRootOfTheSumOfSquares)
{
    EXPECT_EQ(Vector().Length(), 0.0);
    EXPECT_EQ(Vector(3, 4).Length(), 5.0);
    EXPECT_EQ(Vector(-3, 4).Length(), 5.0);
    // No rescaling: the squares overflow for huge components.
    EXPECT_EQ(Vector(1e200, 0).Length(), INFINITY);
}

TEST(Vector, InPlaceAdditionReturnsACopy)
{
    Vector v(2, 3);
    Vector result = (v += Vector(1, 1));
    EXPECT_EQ(result.x, 3.0);
    EXPECT_EQ(result.y, 4.0);
    result.x = 100;
    EXPECT_EQ(v.x, 3.0);
    static_assert(std::is_same_v<decltype(v += Vector()), Vector>, "+= must return by value");
}

} // namespace
