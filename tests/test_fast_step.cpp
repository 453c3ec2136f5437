#include "ForceLaw.h"
#include "engine/ForceKernel.h"
#include "Model.h"
#include "support/DrawingArea.h"
#include "support/Forces.h"
#include "support/Placed.h"
#include "support/SameParticles.h"
#include "support/SeededWorld.h"
#include "support/SimdTargets.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr double Agreement = 1e-13;
constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// |charge_b| times the sum over p of the magnitudes of the terms acting on b,
// computed independently of both passes; the fast force may differ from the
// reference by Agreement times this.
double Scale(const std::vector<Particle>& particles, int b)
{
    const Particle& target = particles[b];
    double sum = 0.0;
    for (int p = 0; p < int(particles.size()); ++p) {
        const double r = (target.position - particles[p].position).Length();
        if (p != b && HasTerm(r))
            sum += std::fabs(PairCoefficient(particles[p], r)) * r;
    }
    return sum * std::fabs(target.charge);
}

// The pass of the tests that need no particular thread count.
ForcePass& SharedPass()
{
    static ForcePass pass;
    return pass;
}

std::vector<Vector> Fast(const std::vector<Particle>& particles) { return Fast(SharedPass(), particles); }

// The larger of the two components' differences; infinite where either
// component of `a` is NaN and `b`'s is not, so that a NaN force cannot hide
// behind the other component (std::max(x, NaN) is x).
double Deviation(const Vector& a, const Vector& b)
{
    const double dx = std::fabs(a.x - b.x), dy = std::fabs(a.y - b.y);
    if (std::isnan(dx) || std::isnan(dy))
        return std::isnan(a.x) == std::isnan(b.x) && std::isnan(a.y) == std::isnan(b.y) ? 0.0 : Inf;
    return std::max(dx, dy);
}

// The SIMD target that dispatch runs now (the one a case holds, else the
// CPU's best).
std::string DispatchedTarget()
{
    const std::vector<std::int64_t> targets = hwy::SupportedAndGeneratedTargets();
    return targets.empty() ? "none" : hwy::TargetName(targets.front());
}

// Holds the fast forces of one or more worlds to the reference within the
// agreement and reports once: how many particles of how many worlds fail,
// and the worst particle with its target, its deviation against the bound
// and its inputs. The worst deviation, relative to Scale, includes the
// failures. A force expected to be finite must be finite; a zero scale
// demands an exact match.
class AgreementCheck {
public:
    void Add(const std::string& world, const std::vector<Particle>& particles, const std::vector<Vector>& fast,
             const std::vector<Vector>& expected)
    {
        ++worlds;
        bool failed = false;
        for (int b = 0; b < int(particles.size()); ++b) {
            const bool finite = std::isfinite(expected[b].x) && std::isfinite(expected[b].y);
            const double scale = Scale(particles, b);
            const double deviation = Deviation(fast[b], expected[b]);
            const double relative =
                !finite ? Inf : scale > 0.0 ? deviation / scale : (deviation == 0.0 ? 0.0 : Inf);
            if (!finite || !(deviation <= Agreement * scale)) {
                ++failures;
                failed = true;
            }
            if (relative > worst.relative || worst.world.empty())
                worst = {relative, world, b, particles[b], fast[b], expected[b], scale, deviation,
                         int(particles.size()), finite ? "" : "the reference force is not finite"};
        }
        failedWorlds += failed;
    }

    ::testing::AssertionResult Result() const
    {
        if (failures == 0)
            return ::testing::AssertionSuccess();
        auto failure = ::testing::AssertionFailure();
        failure << failures << " forces outside " << Agreement << " of the term magnitudes' sum in " << failedWorlds
                << " of " << worlds << " worlds; worst: " << DispatchedTarget() << ", " << worst.world
                << ", particle " << worst.b << " of " << worst.n << " at (" << worst.particle.position.x << ", "
                << worst.particle.position.y << "), charge " << worst.particle.charge << ", size "
                << worst.particle.size << ": fast (" << worst.fast.x << ", " << worst.fast.y << "), expected ("
                << worst.expected.x << ", " << worst.expected.y << ")";
        if (!worst.note.empty())
            return failure << ": " << worst.note;
        return failure << ", deviation " << worst.deviation << " = " << worst.relative << " of the sum "
                       << worst.scale << " (bound " << Agreement << ")";
    }

    // The largest deviation relative to Scale, failures included.
    double Worst() const { return worst.relative; }

private:
    struct WorstForce {
        double relative = 0.0;
        std::string world;
        int b = 0;
        Particle particle;
        Vector fast, expected;
        double scale = 0.0, deviation = 0.0;
        int n = 0;
        std::string note;
    };
    WorstForce worst;
    int worlds = 0, failedWorlds = 0, failures = 0;
};

// The largest deviation seen relative to Scale: printed, and in the test's
// XML report.
void RecordWorst(double worst)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", worst);
    ::testing::Test::RecordProperty("max_relative_error", text);
    std::printf("worst deviation from the reference, relative to the sum of the term magnitudes: %s\n", text);
}

// The seeded world of n particles after `steps` reference steps (0: every
// pair still on one point). Kept once made.
const std::vector<Particle>& PairWorld(int n, int steps)
{
    static std::map<std::pair<int, int>, std::vector<Particle>> made;
    std::vector<Particle>& particles = made[{n, steps}];
    if (particles.empty()) {
        World world(AreaWidth, AreaHeight);
        FillSeededWorld(world, n, steps);
        particles.assign(world.particles.begin(), world.particles.begin() + n);
    }
    return particles;
}

std::vector<Particle> MixedWorld(int n, const std::vector<double>& sizes, const std::vector<double>& charges)
{
    return ScatteredParticles(n, 11, sizes, charges);
}

struct NamedWorld {
    std::string name;
    std::vector<Particle> particles;
};

std::vector<NamedWorld> PairWorlds()
{
    std::vector<NamedWorld> worlds;
    for (int n : {1, 2, 3, 9, 64, 500, 1000}) {
        worlds.push_back({std::to_string(n) + " particles, pairs coinciding", PairWorld(n, 0)});
        worlds.push_back({std::to_string(n) + " particles, spread", PairWorld(n, 5)});
    }
    return worlds;
}

std::vector<NamedWorld> HandMadeWorlds()
{
    const std::vector<double> sizes{0.5, 10.0, 3.0, 25.0, 1.0, 10.0, 7.5};
    const std::vector<double> charges{100.0, -250.0, 0.0, 40.0, -100.0, 300.0};
    std::vector<NamedWorld> worlds;
    worlds.push_back({"unequal sizes and charges", MixedWorld(37, sizes, charges)});
    worlds.push_back({"unequal sizes and charges, many", MixedWorld(400, sizes, charges)});

    // Groups of particles on one point, with equal and with unequal sizes.
    std::vector<Particle> coincident = MixedWorld(24, {ParticleSize}, charges);
    for (int i = 1; i < 24; i += 3)
        coincident[i].position = coincident[i + 1].position = coincident[i - 1].position;
    worlds.push_back({"coincident particles", coincident});
    for (int i = 0; i < 24; ++i)
        coincident[i].size = sizes[i % sizes.size()];
    worlds.push_back({"coincident particles, unequal sizes", coincident});

    // A particle flown off: to infinity, to NaN, or finite but so far that
    // its distance overflows; among particles of unequal and of equal sizes.
    // Far in y alone, beyond and within the bound up to which squared
    // distances cannot overflow, too.
    const std::array<Vector, 6> far{Vector(Inf, 5.0),     Vector(NaN, NaN),         Vector(1e200, -3.0),
                                    Vector(5.0, 1e200),   Vector(-1e200, 1e200),    Vector(5.0, -1e150)};
    const std::array<std::string, 6> farNames{"at +infinity", "at NaN", "at (1e200, -3)",
                                              "at (5, 1e200)", "at (-1e200, 1e200)", "at (5, -1e150)"};
    for (const bool equal : {false, true}) {
        // Enough particles that the far one is met past a row's first block
        // (at most MaxLanes columns), in the strips after it, on every
        // vector length: where a bounded world's far pairs take a shortcut.
        const std::vector<Particle> base = MixedWorld(300, equal ? std::vector<double>{ParticleSize} : sizes, charges);
        const std::string kind = equal ? ", equal sizes" : "";
        std::vector<Particle> all = base;
        for (int k = 0; k < int(far.size()); ++k) {
            std::vector<Particle> particles = base;
            particles.insert(particles.begin() + 270, Particle(far[k], Vector(), PositiveCharge, ParticleSize));
            worlds.push_back({"one particle " + farNames[k] + kind, particles});
            all.emplace_back(far[k], Vector(), NegativeCharge, ParticleSize);
        }
        worlds.push_back({"every kind of far particle" + kind, all});
    }

    // Sizes all 0: every term is 0, even for pairs with subnormal or zero
    // squared distances.
    std::vector<Particle> sizeless = MixedWorld(20, {0.0}, charges);
    sizeless[3].position = sizeless[2].position;
    sizeless[5].position = Vector(sizeless[4].position.x + 1e-160, sizeless[4].position.y);
    worlds.push_back({"sizes 0", sizeless});

    // All on one horizontal line: every dy is exactly 0.
    std::vector<Particle> line = MixedWorld(15, sizes, charges);
    for (Particle& p : line)
        p.position.y = 20.0;
    worlds.push_back({"on one line", line});
    return worlds;
}

// Each world through the shared pass against the reference, reported once.
void ExpectAgreement(const std::vector<NamedWorld>& worlds)
{
    AgreementCheck check;
    for (const NamedWorld& world : worlds)
        check.Add(world.name, world.particles, Fast(world.particles), Reference(world.particles));
    EXPECT_TRUE(check.Result());
    RecordWorst(check.Worst());
}

TEST(FastForces, AgreesWithTheReferenceOnPairWorlds) { ExpectAgreement(PairWorlds()); }

TEST(FastForces, AgreesWithTheReferenceOnHandMadeWorlds) { ExpectAgreement(HandMadeWorlds()); }

// Two charged particles, from far apart to so close that their exponential
// is 1e-304, with two uncharged ones: each force is then one term, so any
// error in the exponential's argument (amplified by |argument|, up to 699
// here) shows in full. Closer still, the reference's own products become
// subnormal and lose more than 1e-13.
class SinglePair : public EveryCompiledTarget {};
HWY_TARGET_INSTANTIATE_TEST_SUITE_P(SinglePair);

TEST_P(SinglePair, AgreesAtEveryDistance)
{
    const Particle first(Vector(13.25, 7.5), Vector(), PositiveCharge, ParticleSize);
    const double exponent = LawOf(first).exponent;
    AgreementCheck check;
    // The exponential's argument exponent / r, which sets the distance.
    for (const double argument : {-0.01, -0.5, -1.0, -3.0, -30.0, -40.0, -120.0, -300.0, -550.0, -699.0}) {
        for (const double angle : {0.0, 0.3, 1.9, 4.0}) {
            const double r = exponent / argument;
            const Vector at(first.position.x + r * std::cos(angle), first.position.y + r * std::sin(angle));
            const std::vector<Particle> particles{first, Particle(Vector(30.0, 30.0), Vector(), 0.0, ParticleSize),
                                                  Particle(at, Vector(), NegativeCharge, ParticleSize),
                                                  Particle(Vector(-20.0, 10.0), Vector(), 0.0, ParticleSize)};
            std::ostringstream where;
            where << "exponent / r = " << argument << " (r = " << r << "), angle " << angle;
            // A pair whose term is 0 in the law would test nothing.
            for (const int b : {0, 2}) {
                const Particle& source = particles[2 - b];
                const double distance = (particles[b].position - source.position).Length();
                ASSERT_NE(PairCoefficient(source, distance) * LawOf(particles[b]).response, 0.0)
                    << Target() << ", " << where.str() << ": the law gives particle " << b << " no force";
            }
            check.Add(where.str(), particles, Fast(particles), Reference(particles));
        }
    }
    EXPECT_TRUE(check.Result());
    RecordWorst(check.Worst());
}

// The same pair among uncharged bystanders far off, the second particle in
// the first one's own block of columns and past it (beyond MaxLanes
// columns), so that the pair takes whichever path its distance calls for
// in either place. Each force is one term: the
// close pairs' argument is rounded as the plain pass rounds it, exp is
// within 2 ulps and 1 / r within 1, so their term is within a few ulps of the
// plain pass's; a far pair's argument, a product, may be a few ulps off,
// which exp magnifies by |argument| <= -NearArgument.
TEST_P(SinglePair, TermsAreWithinAFewUlpsOfThePlainPass)
{
    constexpr int Bystanders = 48;
    static_assert(Bystanders - 8 > force_kernel::MaxLanes);
    const Particle first(Vector(13.25, 7.5), Vector(), PositiveCharge, ParticleSize);
    const double exponent = LawOf(first).exponent;
    const struct {
        const char* name;
        std::vector<double> arguments;
        double ulps;
    } groups[] = {
        {"far pairs", {-0.01, -0.5, -3.0, -12.0, -25.0, -31.0, -31.9}, 4.0 * -NearArgument + 8.0},
        {"close pairs up to twice NearArgument", {-32.5, -36.0, -40.0, -47.0, -55.0, -63.0}, 8.0},
        {"close pairs at the lowest arguments", {-120.0, -300.0, -550.0, -690.0, -699.0, -705.0}, 8.0},
    };
    for (const auto& group : groups) {
        double worst = 0.0;
        std::string worstAt;
        for (const double argument : group.arguments) {
            for (const auto& [angle, second] : {std::pair{0.0, 1}, {0.3, 40}, {1.1, 1}, {1.9, 40}, {2.6, 1}, {4.0, 40},
                                                {5.5, 1}, {5.5, 40}}) {
                const double r = exponent / argument;
                std::vector<Particle> particles;
                for (int k = 0; k < Bystanders; ++k) {
                    const double around = 2.0 * M_PI * k / Bystanders;
                    particles.emplace_back(Vector(2000.0 * std::cos(around), 2000.0 * std::sin(around)), Vector(),
                                           0.0, ParticleSize);
                }
                particles[0] = first;
                particles[second] = Particle(
                    Vector(first.position.x + r * std::cos(angle), first.position.y + r * std::sin(angle)), Vector(),
                    NegativeCharge, ParticleSize);
                const std::vector<Vector> fast = Fast(particles), reference = Reference(particles);
                for (const int b : {0, second}) {
                    const double ulps = Deviation(fast[b], reference[b]) / Scale(particles, b) / DBL_EPSILON;
                    if (!(ulps <= worst)) {
                        worst = ulps;
                        std::ostringstream where;
                        where.precision(17);
                        where << "exponent / r = " << argument << ", angle " << angle << ", particle " << b
                              << ": fast (" << fast[b].x << ", " << fast[b].y << "), plain (" << reference[b].x
                              << ", " << reference[b].y << ")";
                        worstAt = where.str();
                    }
                }
            }
        }
        std::printf("%s, %s: worst %.3g ulps of the term\n", Target().c_str(), group.name, worst);
        EXPECT_LE(worst, group.ulps) << Target() << ", " << group.name << ": " << worst << " ulps of the term at "
                                     << worstAt;
    }
}

TEST(FastForces, ReadsAndWritesOnlyTheFirstNParticles)
{
    const std::vector<Particle> world = PairWorld(1000, 5);
    Fast(world); // leaves the scratch space of 1000 particles behind
    AgreementCheck check;
    for (int n : {0, 1, 8, 37}) {
        std::vector<Particle> particles = world;
        for (int i = n; i < int(particles.size()); ++i)
            particles[i].position = Vector(particles[0].position.x + 0.5, particles[0].position.y);
        std::vector<Vector> forces(world.size(), Vector(-7.0, 7.0));
        ForcesFast(SharedPass(), particles.data(), n, forces.data());
        const std::vector<Particle> first(particles.begin(), particles.begin() + n);
        const std::vector<Vector> fast(forces.begin(), forces.begin() + n);
        check.Add(std::to_string(n) + " particles", first, fast, Reference(first));
        for (int i = n; i < int(forces.size()); ++i)
            ASSERT_TRUE(forces[i].x == -7.0 && forces[i].y == 7.0) << n << " particles, slot " << i;
    }
    EXPECT_TRUE(check.Result());
}

// More particles than the pass's scratch holds (no World makes them): the
// pass hands them to the reference whole, so the forces are its bits.
TEST(FastForces, MoreParticlesThanTheCapacityGetTheReferenceForces)
{
    for (const int n : {MaxParticles + 1, MaxParticles + 9, 2 * MaxParticles + 3}) {
        std::vector<Particle> particles = PairWorld(MaxParticles, 5);
        for (int i = MaxParticles; i < n; ++i) {
            const Particle& twin = particles[i - MaxParticles];
            particles.emplace_back(Vector(twin.position.x + 0.25, twin.position.y - 0.5), Vector(), twin.charge,
                                   twin.size);
        }
        const std::vector<Vector> reference = Reference(particles);
        EXPECT_TRUE(SameBits(Fast(particles), reference)) << n << " particles";
    }
}

class FastTargets : public EveryCompiledTarget {};
HWY_TARGET_INSTANTIATE_TEST_SUITE_P(FastTargets);

TEST_P(FastTargets, AgreesWithTheReference)
{
    std::vector<NamedWorld> worlds = HandMadeWorlds();
    worlds.push_back({"64 particles", PairWorld(64, 5)});
    worlds.push_back({"500 particles", PairWorld(500, 5)});
    std::vector<Particle> close{Particle(Vector(3.0, 4.0), Vector(), PositiveCharge, ParticleSize),
                                Particle(Vector(3.01, 4.015), Vector(), NegativeCharge, ParticleSize),
                                Particle(Vector(30.0, 4.0), Vector(), 0.0, ParticleSize),
                                Particle(Vector(8.0, 40.0), Vector(), 0.0, ParticleSize)};
    worlds.push_back({"one close pair", close});
    ExpectAgreement(worlds);
}

// The kernel's own view of a world: its columns, and the sums and path
// counts of every row in one call.
struct KernelRun {
    std::vector<double> x, y;
    force_kernel::PathCounts counts;
};
KernelRun RunKernel(const std::vector<Particle>& particles, bool counted)
{
    struct Aligned {
        force_kernel::Columns columns;
        alignas(64) double x[force_kernel::Capacity] = {};
        alignas(64) double y[force_kernel::Capacity] = {};
    };
    const auto scratch = std::make_unique<Aligned>();
    force_kernel::FillColumns(scratch->columns, particles.data(), int(particles.size()));
    KernelRun run;
    if (counted)
        run.counts = force_kernel::AddPairForcesCounted(scratch->columns, 0, 1, scratch->x, scratch->y);
    else
        force_kernel::AddPairForces(scratch->columns, 0, 1, scratch->x, scratch->y);
    run.x.assign(scratch->x, scratch->x + particles.size());
    run.y.assign(scratch->y, scratch->y + particles.size());
    return run;
}

// A spread world's pairs are nearly all far: nearly every block must take
// the far pairs' shortcut (the exact path alone would give the same forces,
// slower), and where no pair is close, every block. Pairs too close for it,
// or unequal exponents, must take the exact path. The counting kernel gives
// the same bits as the program's.
class KernelPaths : public EveryCompiledTarget {};
HWY_TARGET_INSTANTIATE_TEST_SUITE_P(KernelPaths);

TEST_P(KernelPaths, SpreadPairsTakeTheFarPathAndCloseOnesTheExactOne)
{
    // Every particle within 0.2 of the others: every argument below -10 / 0.3.
    std::vector<Particle> packed = ScatteredParticles(300, 5);
    for (Particle& p : packed)
        p.position = Vector(p.position.x * 0.2 / DefaultViewRight, p.position.y * 0.2 / DefaultViewBottom);
    // No two closer than 1: every block far, the rows' own ones too.
    std::vector<Particle> lattice;
    for (int k = 0; k < 300; ++k)
        lattice.push_back(At(k % 17, k / 17, k % 2 ? PositiveCharge : NegativeCharge));
    const struct {
        const char* name;
        std::vector<Particle> particles;
        double leastFarShare, mostFarShare;
    } cases[] = {
        {"a spread world of 1000", PairWorld(1000, 5), 0.9, 1.0},
        {"a lattice of spacing 1", lattice, 1.0, 1.0},
        {"a world packed within 0.2", packed, 0.0, 0.0},
        {"unequal sizes", MixedWorld(400, {0.5, 10.0, 3.0}, {100.0, -250.0, 40.0}), 0.0, 0.0},
    };
    for (const auto& c : cases) {
        const KernelRun counted = RunKernel(c.particles, true), plain = RunKernel(c.particles, false);
        const force_kernel::PathCounts& counts = counted.counts;
        const double share = double(counts.far) / double(counts.far + counts.exact);
        EXPECT_TRUE(share >= c.leastFarShare && share <= c.mostFarShare)
            << Target() << ", " << c.name << ": " << counts.far << " far blocks, " << counts.exact << " exact";
        EXPECT_TRUE(std::memcmp(counted.x.data(), plain.x.data(), plain.x.size() * sizeof(double)) == 0 &&
                    std::memcmp(counted.y.data(), plain.y.data(), plain.y.size() * sizeof(double)) == 0)
            << Target() << ", " << c.name << ": the counting kernel's sums differ";
    }
}

// x86-64 always has SSE2-level targets below the best, so the cases above
// cover more than one; a NEON-only arm64 CPU has NEON alone.
TEST(FastTargets, MoreThanOneTargetWhereTheCpuHasThem)
{
    EXPECT_GE(hwy::SupportedAndGeneratedTargets().size(), HWY_ARCH_X86 ? 2u : 1u);
}

// The step's cases of one to three particles (the step takes the plain
// loop below 4), with uncharged bystanders that make 8, so that the fast
// pass runs them: the law gives a bystander no force and it adds none, so
// each force is the reference's for the particles alone.
TEST(FastForces, FewParticlesAmongBystandersGetTheirOwnForces)
{
    const struct {
        const char* name;
        std::vector<Particle> particles;
    } cases[] = {
        {"a lone particle", {At(1, 2, PositiveCharge, Vector(3, -4))}},
        {"opposite charges", {At(0, 0, PositiveCharge), At(10, 0, NegativeCharge)}},
        {"equal charges", {At(0, 0, PositiveCharge), At(10, 0, PositiveCharge)}},
        {"a fresh pair barely apart", {At(20, 20, PositiveCharge), At(20.002, 19.998, NegativeCharge)}},
        {"a pair on one point", {At(5, 5, PositiveCharge), At(5, 5, NegativeCharge)}},
        {"coincident beside a third", {At(5, 5, PositiveCharge), At(5, 5, NegativeCharge), At(15, 5, PositiveCharge)}},
    };
    constexpr int Padded = 8;
    AgreementCheck check;
    for (const auto& c : cases) {
        std::vector<Particle> padded = c.particles;
        for (int k = int(padded.size()); k < Padded; ++k)
            padded.push_back(At(40.0 + 7.0 * k, -30.0 + 3.0 * k, 0.0));
        const std::vector<Vector> fast = Fast(padded);
        const int n = int(c.particles.size());
        check.Add(c.name, c.particles, std::vector<Vector>(fast.begin(), fast.begin() + n), Reference(c.particles));
        for (int b = n; b < Padded; ++b)
            EXPECT_TRUE(fast[b].x == 0.0 && fast[b].y == 0.0)
                << c.name << ": bystander " << b << " got (" << fast[b].x << ", " << fast[b].y << ")";
    }
    EXPECT_TRUE(check.Result());
}

// The threads share the work out as they come free, yet the result depends
// on the particles alone: every thread count gives the same bits.
TEST(FastThreads, AnyThreadCountGivesTheSameBits)
{
    for (const std::vector<Particle>& particles :
         {PairWorld(1000, 5), MixedWorld(400, {0.5, 10.0, 3.0}, {100.0, -250.0, 0.0, 40.0})}) {
        ForcePass one(1);
        ASSERT_EQ(one.Threads(), 1);
        const std::vector<Vector> single = Fast(one, particles);
        AgreementCheck check;
        check.Add("one thread", particles, single, Reference(particles));
        EXPECT_TRUE(check.Result());
        for (int threads : {2, 3, 8, 13}) {
            ForcePass several(threads);
            EXPECT_TRUE(SameBits(Fast(several, particles), single)) << threads << " threads";
        }
    }
}

TEST(FastRepeatability, TheSameInputGivesTheSameBits)
{
    for (const std::vector<Particle>& particles :
         {PairWorld(1000, 5), MixedWorld(400, {0.5, 10.0, 3.0}, {100.0, -250.0, 0.0, 40.0})}) {
        const std::vector<Vector> first = Fast(particles);
        Fast(PairWorld(37, 2)); // something else in between
        EXPECT_TRUE(SameBits(Fast(particles), first));
    }
}

TEST(FastRepeatability, TwoRunsOfTheWorldFromOneStartAreIdentical)
{
    World first(AreaWidth, AreaHeight), second(AreaWidth, AreaHeight);
    FillSeededWorld(first, 600, 20, &World::Step);
    FillSeededWorld(second, 600, 20, &World::Step);
    EXPECT_TRUE(SameParticles(first.particles.data(), second.particles.data(), first.count));
}

// A single term lost or wrong would move a velocity by about TimeStep times
// the term, 1e-3 or more, far beyond these bounds.
TEST(FastStep, TwentyStepsStayCloseToTheReferenceSteps)
{
    World fast(AreaWidth, AreaHeight), reference(AreaWidth, AreaHeight);
    FillSeededWorld(fast, 600, 20, &World::Step);
    FillSeededWorld(reference, 600, 20, &World::StepReference);
    double speed = 0.0, extent = 0.0;
    for (int i = 0; i < reference.count; ++i) {
        speed = std::max(speed, reference.particles[i].velocity.Length());
        extent = std::max(extent, reference.particles[i].position.Length());
    }
    // Each particle's larger deviation relative to its bound; reported once,
    // with the worst particle.
    int outside = 0, worst = 0;
    double worstRelative = -1.0;
    for (int i = 0; i < reference.count; ++i) {
        const Particle& f = fast.particles[i];
        const Particle& r = reference.particles[i];
        const double relative = std::max(Deviation(f.velocity, r.velocity) / (1e-12 * speed),
                                         Deviation(f.position, r.position) / (1e-12 * extent));
        outside += !(relative <= 1.0);
        if (!(relative <= worstRelative)) // NaN counts as the worst
            worst = i, worstRelative = relative;
    }
    const Particle& f = fast.particles[worst];
    const Particle& r = reference.particles[worst];
    EXPECT_EQ(outside, 0) << "particles outside 1e-12 of the fastest speed (" << speed << ") or farthest position ("
                          << extent << ") on " << DispatchedTarget() << "; worst: particle " << worst
                          << ", fast velocity (" << f.velocity.x << ", " << f.velocity.y << "), reference ("
                          << r.velocity.x << ", " << r.velocity.y << "); fast position (" << f.position.x << ", "
                          << f.position.y << "), reference (" << r.position.x << ", " << r.position.y << "), "
                          << worstRelative << " times the bound";
}

} // namespace
