#pragma once

// What the benchmarks share: their worlds, the program's frame tick, and the
// main function of the ones that open the window.

#include "Model.h"
#include "platform/gui/Graphics.h"
#include "support/DrawingArea.h"
#include "support/SeededWorld.h"

// The slider's fastest setting: steps per tick of the program's clock.
inline constexpr int StepsPerTick = 100;

// The seeded world of n particles, spread apart by a few reference steps so
// that no pair still coincides.
inline void FillSpreadWorld(World& world, int n) { FillSeededWorld(world, n, 5); }

// The particles of the full spread world (MaxParticles), made once.
inline const World::ParticleStore& FullWorldParticles()
{
    static const World::ParticleStore particles = [] {
        World world(AreaWidth, AreaHeight);
        FillSpreadWorld(world, MaxParticles);
        return world.particles;
    }();
    return particles;
}

// A bitmap of the drawing area's size, for the frame to be copied onto as the
// window's drawing area does.
struct DrawingTarget : TBitmap {
    DrawingTarget()
    {
        SetWidth(AreaWidth);
        SetHeight(AreaHeight);
    }
};

// One tick of the program's clock at the fastest setting: StepsPerTick
// steps, then the frame drawn and copied onto the target.
inline void Tick(World& world, TBitmap& target)
{
    for (int i = 0; i < StepsPerTick; ++i)
        world.Step();
    world.Draw(target.Canvas);
}
