// With the clock stopped the program uses no CPU: the force pass's workers,
// busy a moment before, sleep in the kernel, and so does every other thread
// of the process but the GUI thread, idle in its event loop.

#include "support/FormFixture.h"
#include "support/ThreadStates.h"

#include <QSlider>

#include <chrono>

namespace {

using IdleCpu = FormTest;

TEST_F(IdleCpu, AStoppedClockLeavesEveryOtherThreadAsleep)
{
    for (int i = 0; i < MaxParticles / 2; ++i)
        world().AddPair(Vector(i % 7 - 3, i % 5 - 2));
    form->TrackBar1->setValue(form->TrackBar1->maximum());
    Click(form->StartButton);
    // A few ticks, each with the workers sharing its steps.
    QTest::qWait(3 * TickerInterval);
    Click(form->stopButton);
    ASSERT_GT(world().StepThreads(), 1) << "the step has no worker to watch";
    const std::vector<pid_t> others = OtherThreads();
    ASSERT_GE(others.size(), std::size_t(world().StepThreads() - 1));
    // A worker that spins instead of sleeping is running or waiting for a
    // CPU ('R') whenever the system looks; one that sleeps is 'S'.
    EXPECT_EQ(ThreadsNotAsleep(others, std::chrono::seconds(20)), "");
}

} // namespace
