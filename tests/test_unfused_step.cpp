// Linked with a copy of the step compiled for a CPU with fused multiply-add
// (see CMakeLists.txt): the reference step must still round every product
// and every sum on its own. This file is compiled without contraction too,
// so the arithmetic below is rounded exactly as written.
#include "ForceLaw.h"
#include "Model.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

bool CpuHasFma()
{
#if defined(__x86_64__)
    return __builtin_cpu_supports("fma");
#else
    return true;
#endif
}

// Where a compiler could fuse a product into a sum in the step.
enum class Fused { Nothing, SquaresXFirst, SquaresYFirst, Move, ForceSum, Accelerate };

double SumOfSquares(double x, double y, Fused fused)
{
    if (fused == Fused::SquaresXFirst)
        return std::fma(x, x, y * y);
    if (fused == Fused::SquaresYFirst)
        return std::fma(y, y, x * x);
    return x * x + y * y;
}

// a + b * c, fused where `where` is `fused`.
double AddProduct(double a, double b, double c, Fused fused, Fused where)
{
    return fused == where ? std::fma(b, c, a) : a + b * c;
}

// One step by the formula, each sum and product where the step has it:
// move, forces at the new positions (ForceLaw.h's terms), accelerate.
std::vector<Particle> Stepped(std::vector<Particle> ps, Fused fused)
{
    for (Particle& p : ps) {
        p.position.x = AddProduct(p.position.x, p.velocity.x, TimeStep, fused, Fused::Move);
        p.position.y = AddProduct(p.position.y, p.velocity.y, TimeStep, fused, Fused::Move);
    }
    std::vector<Vector> forces(ps.size());
    for (std::size_t b = 0; b < ps.size(); ++b) {
        double fx = 0.0, fy = 0.0;
        for (std::size_t p = 0; p < ps.size(); ++p) {
            if (p == b)
                continue;
            const double dx = ps[b].position.x - ps[p].position.x;
            const double dy = ps[b].position.y - ps[p].position.y;
            const double r = std::sqrt(SumOfSquares(dx, dy, fused));
            const double f = PairCoefficient(ps[p], r);
            fx = AddProduct(fx, dx, f, fused, Fused::ForceSum);
            fy = AddProduct(fy, dy, f, fused, Fused::ForceSum);
        }
        const double response = LawOf(ps[b]).response;
        forces[b] = Vector(fx * response, fy * response);
    }
    for (std::size_t i = 0; i < ps.size(); ++i) {
        ps[i].velocity.x = AddProduct(ps[i].velocity.x, forces[i].x, TimeStep, fused, Fused::Accelerate);
        ps[i].velocity.y = AddProduct(ps[i].velocity.y, forces[i].y, TimeStep, fused, Fused::Accelerate);
    }
    return ps;
}

std::vector<double> PositionsAndVelocities(const Particle* ps, std::size_t n)
{
    std::vector<double> values;
    for (std::size_t i = 0; i < n; ++i)
        for (double v : {ps[i].position.x, ps[i].position.y, ps[i].velocity.x, ps[i].velocity.y})
            values.push_back(v);
    return values;
}

std::vector<double> PositionsAndVelocities(const std::vector<Particle>& ps)
{
    return PositionsAndVelocities(ps.data(), ps.size());
}

// Names every value whose bits differ (printed to 17 digits).
::testing::AssertionResult SameBits(const std::vector<double>& actual, const std::vector<double>& expected)
{
    static const char* const fields[] = {"position.x", "position.y", "velocity.x", "velocity.y"};
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    for (std::size_t i = 0; i < actual.size(); ++i)
        if (std::memcmp(&actual[i], &expected[i], sizeof(double)) != 0) {
            if (result)
                result = ::testing::AssertionFailure();
            result << "\nparticle " << i / 4 << " " << fields[i % 4] << ": " << actual[i]
                   << ", expected " << expected[i];
        }
    return result;
}

TEST(UnfusedStep, TheReferenceStepRoundsEveryProductAndSumOnItsOwn)
{
    // The step under test is compiled for a CPU with fused multiply-add: on
    // one without, it cannot run, and the suite says so rather than pass.
    ASSERT_TRUE(CpuHasFma()) << "this CPU has no fused multiply-add: the unfused-step test needs one";

    // Fast particles, whose move is as large as their position, and slow
    // ones, whose change of velocity is as large as the velocity: in both a
    // fused multiply-add rounds differently from a product and a sum.
    const std::vector<Particle> start = {
        Particle(Vector(1.3, 2.9), Vector(1234.5, -987.6), 100, 10),
        Particle(Vector(4.1, 0.6), Vector(-2345.6, 876.5), -100, 10),
        Particle(Vector(-2.7, 3.3), Vector(1.9, 2.1), 100, 10),
        Particle(Vector(0.2, -3.8), Vector(-0.4, 1.7), -100, 10),
        Particle(Vector(5.9, 5.1), Vector(3.1, -0.3), 100, 7.5),
        Particle(Vector(-4.4, -1.6), Vector(-3456.7, -765.4), -100, 12.5),
    };
    const std::vector<double> unfused = PositionsAndVelocities(Stepped(start, Fused::Nothing));
    for (Fused fused : {Fused::SquaresXFirst, Fused::SquaresYFirst, Fused::Move, Fused::ForceSum, Fused::Accelerate})
        ASSERT_NE(PositionsAndVelocities(Stepped(start, fused)), unfused)
            << "the case must tell fused rounding " << int(fused) << " from unfused";

    World world(10, 10);
    for (const Particle& p : start)
        world.particles[world.count++] = p;
    world.StepReference();
    EXPECT_TRUE(SameBits(PositionsAndVelocities(world.particles.data(), start.size()), unfused));
}

} // namespace
