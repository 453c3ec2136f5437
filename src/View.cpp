#include "View.h"

#include <algorithm>
#include <cmath>

namespace {

// A zoom-in stops where a step would come within this many units in the last
// place of the edges: "-" and the pans must still be able to move them.
constexpr double StepMarginUlps = 4;

double Ulp(double x)
{
    const double magnitude = std::fabs(x);
    return std::nextafter(magnitude, HUGE_VAL) - magnitude;
}

// Whether the edges low < high of one axis form a usable view: both edges and
// the extent finite, and (when the move narrows the axis) a tenth of the
// extent still large enough to move both edges.
bool UsableAxis(double low, double high, bool narrowed)
{
    if (!(std::isfinite(low) && std::isfinite(high) && low < high && std::isfinite(high - low)))
        return false;
    if (!narrowed)
        return true;
    const double step = ViewStep * (high - low);
    return step >= StepMarginUlps * std::max(Ulp(low), Ulp(high));
}

} // namespace

std::optional<ViewEdges> MovedView(const ViewEdges& view, const ViewMove& move)
{
    // Each step is computed once per axis, from the extents before the move.
    const double across = ViewStep * std::fabs(view.left - view.right);
    const double down = ViewStep * std::fabs(view.top - view.bottom);
    const auto moved = [](double edge, int steps, double step) { return steps ? edge + steps * step : edge; };
    const ViewEdges result{moved(view.left, move.left, across), moved(view.right, move.right, across),
                           moved(view.top, move.top, down), moved(view.bottom, move.bottom, down)};
    if (!UsableAxis(result.left, result.right, move.left > move.right) ||
        !UsableAxis(result.top, result.bottom, move.top > move.bottom))
        return std::nullopt;
    return result;
}
