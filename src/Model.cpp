/*
 * Builds the world's bitmap and force pass, appends particles in opposite pairs, and sets the view
 * that later pairs are placed in.
 */
#include "Model.h"

#include "engine/ForcePass.h"
#include "platform/gui/Graphics.h"

#include <ctime>

World::World(int width, int height)
{
    RandomSeed(static_cast<std::uint32_t>(std::time(nullptr)));
    bitmap = std::make_unique<TBitmap>();
    bitmap->SetWidth(width);
    bitmap->SetHeight(height);
    forcePass = std::make_unique<ForcePass>();
}

// Defaulted here because deleting through the unique_ptr members needs TBitmap and ForcePass
// complete; the header only declares them.
World::~World() = default;

void World::AddPair(const Vector& velocity)
{
    // With one slot left nothing is added, so a pair is never split.
    if (count + 2 > MaxParticles)
        return;
    const double x = UniformRandom() * ViewWidth() + viewLeft;
    const double y = UniformRandom() * ViewHeight() + viewTop;
    const Vector point(x, y);
    particles[count++] = Particle(point, velocity, PositiveCharge, ParticleSize);
    particles[count++] = Particle(point, -velocity, NegativeCharge, ParticleSize);
}

void World::Reset()
{
    count = 0;
    SetView(DefaultView);
}

void World::SetView(const ViewEdges& view)
{
    viewLeft = view.left;
    viewRight = view.right;
    viewTop = view.top;
    viewBottom = view.bottom;
}
