#include "Model.h"
#include "support/DrawingArea.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cstdlib>
#include <new>

// Every operator new of this executable goes through here and is counted.
namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size)
{
    ++allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    ++allocations;
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// The replacements pair malloc with free; GCC sees only that free is called
// on what an operator new returned, where it inlines the two.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

class StepAllocations : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Kernels, StepAllocations, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Fast" : "Reference"; });

TEST_P(StepAllocations, SteppingAFullWorldAllocatesNothing)
{
    World world(AreaWidth, AreaHeight);
    RandomSeed(2);
    for (int i = 0; i < MaxParticles / 2; ++i)
        world.AddPair(Vector(i % 7 - 3, i % 5 - 2));
    ASSERT_EQ(world.count, MaxParticles);

    const long before = allocations.load();
    for (int i = 0; i < 5; ++i)
        GetParam() ? world.Step() : world.StepReference();
    EXPECT_EQ(allocations.load() - before, 0);
}

TEST(Allocations, TheCounterSeesAllocations)
{
    const long before = allocations.load();
    // A direct call: unlike a new-expression, the compiler may not elide it.
    void* p = ::operator new(16);
    ::operator delete(p);
    EXPECT_EQ(allocations.load() - before, 1);
}

TEST(Allocations, AddingPairsAndResettingAllocateNothing)
{
    World world(10, 10);
    const long before = allocations.load();
    for (int i = 0; i < MaxParticles; ++i)
        world.AddPair(Vector(1, 1));
    world.Reset();
    EXPECT_EQ(allocations.load() - before, 0);
}

} // namespace
