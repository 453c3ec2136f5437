#include "Model.h"

#include "platform/gui/Graphics.h"

#include <climits>
#include <cmath>

namespace {

// A pixel coordinate computed in double precision and already truncated
// toward zero. Values that are not finite or do not fit an int (a particle
// flown off to infinity, an extreme zoom, an empty view extent) cannot be
// drawn and are skipped.
bool FitsInt(double v) { return std::isfinite(v) && v >= double(INT_MIN) && v <= double(INT_MAX); }

} // namespace

void World::Draw(TCanvas& canvas)
{
    const double w = ViewWidth();
    const double h = ViewHeight();
    const double W = bitmap->Width();
    const double H = bitmap->Height();

    TCanvas& frame = bitmap->Canvas;
    frame.Brush.Color = clBlack;
    frame.FillRect(frame.ClipRect());

    for (int i = 0; i < count; ++i) {
        const Particle& particle = particles[i];
        const double px = std::trunc((W / w) * (particle.position.x - viewLeft));
        const double py = std::trunc((H / h) * (particle.position.y - viewTop));
        const double ry = std::trunc((H / h) * particle.size * 0.5);
        const double rx = std::trunc((W / w) * particle.size * 0.5);

        frame.Brush.Color = particle.charge > 0 ? clRed : clBlue;
        if (FitsInt(px - 2) && FitsInt(px + 2) && FitsInt(py - 2) && FitsInt(py + 2))
            frame.FillRect(TRect{int(px - 2), int(py - 2), int(px + 2), int(py + 2)});

        frame.Pen.Color = clGreen;
        const double left = px - rx, top = py - ry, right = px + rx, bottom = py + ry;
        if (FitsInt(left) && FitsInt(top) && FitsInt(right) && FitsInt(bottom))
            frame.Arc(int(left), int(top), int(right), int(bottom), 0, 0, 0, 0);
    }

    const TRect all = frame.ClipRect();
    canvas.CopyRect(all, frame, all);
}
