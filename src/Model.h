#pragma once

#include "Particle.h"
#include "Random.h"
#include "View.h"

#include <array>
#include <cmath>
#include <memory>

// The default view window: the square from 0 to 40 on both axes.
inline constexpr double DefaultViewLeft = 0.0;
inline constexpr double DefaultViewRight = 40.0;
inline constexpr double DefaultViewTop = 0.0;
inline constexpr double DefaultViewBottom = 40.0;
inline constexpr ViewEdges DefaultView{DefaultViewLeft, DefaultViewRight, DefaultViewTop, DefaultViewBottom};

class ForcePass;
class TBitmap;
class TCanvas;

// The simulated world: a fixed store of particles (the first `count` are
// live), the off-screen bitmap it is drawn into, and the view window, the
// rectangle of the plane that the bitmap shows. World y grows downwards.
class World {
public:
    // Seeds the process's generator with the current time in whole seconds.
    // Throws EOutOfResources when the bitmap cannot be created.
    World(int width, int height);
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // Puts a positive particle with the velocity and a negative one with its
    // opposite on one random point of the view window. A full store adds
    // nothing and draws no random number.
    void AddPair(const Vector& velocity);

    // Empties the world and restores the default view. The slots keep their
    // contents and the generator is not seeded again.
    void Reset();

    // Advances the live particles by one TimeStep: move, forces, accelerate.
    // Uses the world's fast force pass, so one thread at a time steps a world.
    void Step();
    // The same step with the plain force loop that the fast pass is checked against.
    void StepReference();

    // The threads of the fast force pass, the stepping one included; for
    // tests and benchmarks. 0: as many as the process may use, as at start.
    void SetStepThreads(int threads);
    int StepThreads() const;

    // Composes the frame in `bitmap` and copies it onto the canvas. Changes no field.
    void Draw(TCanvas& canvas);

    // The view window as one value, the form in which the view's moves
    // (MovedView) take and return it; the four fields below are its parts.
    ViewEdges View() const { return {viewLeft, viewRight, viewTop, viewBottom}; }
    void SetView(const ViewEdges& view);

    // The extents of the view window, in world units.
    double ViewWidth() const { return std::fabs(viewLeft - viewRight); }
    double ViewHeight() const { return std::fabs(viewTop - viewBottom); }

    using ParticleStore = std::array<Particle, MaxParticles>;
    ParticleStore particles;
    int count = 0;
    std::unique_ptr<TBitmap> bitmap;
    double viewLeft = DefaultViewLeft;
    double viewRight = DefaultViewRight;
    double viewTop = DefaultViewTop;
    double viewBottom = DefaultViewBottom;

private:
    void Move();
    void Accelerate();

    // Scratch space of the step: entry i holds the force on live particle i.
    std::array<Vector, MaxParticles> forces;
    // The fast force pass's own scratch and threads, made with the world.
    std::unique_ptr<ForcePass> forcePass;
};
