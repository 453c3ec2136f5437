// With the clock stopped the program uses no CPU: the force pass's workers,
// busy a moment before, sleep.

#include "support/FormFixture.h"

#include <QSlider>

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// User and system CPU time of the whole process so far, in seconds.
double ProcessCpuSeconds()
{
    std::ifstream file("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The fields after the command name, which is in parentheses and may
    // hold spaces: state is field 3, utime and stime are fields 14 and 15.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 14; ++i)
        fields >> field;
    long user = 0, system = 0;
    fields >> user >> system;
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

// Idle time of all CPUs together so far, in seconds: the first line of
// /proc/stat, "cpu user nice system idle ...".
double IdleCpuSeconds()
{
    std::ifstream file("/proc/stat");
    std::string cpu;
    long long user = 0, nice = 0, system = 0, idle = 0;
    file >> cpu >> user >> nice >> system >> idle;
    return double(idle) / double(sysconf(_SC_CLK_TCK));
}

using IdleCpu = FormTest;

TEST_F(IdleCpu, AStoppedClockUsesNoCpu)
{
    for (int i = 0; i < MaxParticles / 2; ++i)
        world().AddPair(Vector(i % 7 - 3, i % 5 - 2));
    form->TrackBar1->setValue(form->TrackBar1->maximum());
    const double beforeTicks = ProcessCpuSeconds();
    Click(form->StartButton);
    QTest::qWait(600);
    Click(form->stopButton);
    const double stopped = ProcessCpuSeconds();
    // The ticks ran, and took CPU: the clock of this measurement sees it.
    ASSERT_GT(stopped - beforeTicks, 0.05);

    const double idleBefore = IdleCpuSeconds();
    QTest::qWait(1000);
    const double used = ProcessCpuSeconds() - stopped;
    const double idle = IdleCpuSeconds() - idleBefore;
    // The workers run at idle priority: a worker that spins instead of
    // sleeping gets only what other processes leave, and on a machine kept
    // busy by them it would get nothing and pass. Whatever was idle or ours
    // in the window is time such a worker would have taken.
    if (idle + used < 0.3)
        GTEST_SKIP() << "no CPU was idle while measuring (" << idle << " s idle, " << used
                     << " s used in 1 s): a spinning worker could not have shown";
    // Nothing but the idle event loop: well under one clock tick of the
    // kernel's accounting (10 ms) in practice; a spinning thread would show
    // about a second.
    EXPECT_LE(used, 0.03) << idle << " s of the CPUs were idle";
}

} // namespace
