#include "View.h"
#include "support/PrintView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace {

constexpr ViewEdges Default{0, 40, 0, 40};
constexpr ViewMove Buttons[] = {PanUp, PanDown, PanLeft, PanRight, ZoomIn, ZoomOut};
const char* const ButtonNames[] = {"PanUp", "PanDown", "PanLeft", "PanRight", "ZoomIn", "ZoomOut"};

// Whether the view is one that the window can show: finite and ordered.
::testing::AssertionResult Usable(const ViewEdges& v)
{
    if (std::isfinite(v.left) && std::isfinite(v.right) && std::isfinite(v.right - v.left) && v.left < v.right &&
        std::isfinite(v.top) && std::isfinite(v.bottom) && std::isfinite(v.bottom - v.top) && v.top < v.bottom)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ::testing::PrintToString(v) << " is not a usable view";
}

// Presses `move` `times` times from `view`; a refused press leaves it. Every
// view on the way must be usable.
ViewEdges Press(ViewEdges view, const ViewMove& move, int times)
{
    for (int i = 0; i < times; ++i) {
        if (const std::optional<ViewEdges> moved = MovedView(view, move))
            view = *moved;
        EXPECT_TRUE(Usable(view)) << "press " << i;
    }
    return view;
}

struct Presses {
    ViewMove move;
    int times;
};

// Sequences of presses from a start view, and the view they end at.
TEST(MovedView, StepsOfATenthOfTheExtentBeforeTheMove)
{
    const double zoomed = 2.147483648; // half of 40 * 0.8^10
    const struct {
        const char* name;
        ViewEdges start;
        std::vector<Presses> presses;
        ViewEdges expected;
        double tolerance;
    } cases[] = {
        {"up", Default, {{PanUp, 1}}, {0, 40, -4, 36}, 0},
        {"down", Default, {{PanDown, 1}}, {0, 40, 4, 44}, 0},
        {"left", Default, {{PanLeft, 1}}, {-4, 36, 0, 40}, 0},
        {"right", Default, {{PanRight, 1}}, {4, 44, 0, 40}, 0},
        {"in", Default, {{ZoomIn, 1}}, {4, 36, 4, 36}, 0},
        {"out", Default, {{ZoomOut, 1}}, {-4, 44, -4, 44}, 0},
        // Each axis its own step, from its own extent.
        {"in, unequal axes", {10, 30, -5, 95}, {{ZoomIn, 1}}, {12, 28, 5, 85}, 0},
        {"up, unequal axes", {10, 30, -5, 95}, {{PanUp, 1}}, {10, 30, -15, 85}, 0},
        {"right, unequal axes", {10, 30, -5, 95}, {{PanRight, 1}}, {12, 32, -5, 95}, 0},
        // Steps are taken before the move, so out does not undo in.
        {"in then out", Default, {{ZoomIn, 1}, {ZoomOut, 1}}, {0.8, 39.2, 0.8, 39.2}, 1e-12},
        {"ten times in", Default, {{ZoomIn, 10}}, {20 - zoomed, 20 + zoomed, 20 - zoomed, 20 + zoomed}, 1e-12},
        {"ten times up", Default, {{PanUp, 10}}, {0, 40, -40, 0}, 1e-12},
        // Refused: the view stays as it is.
        {"in, too narrow", {1, 1 + 1e-15, 0, 40}, {{ZoomIn, 1}}, {1, 1 + 1e-15, 0, 40}, 0},
        {"out, extent overflows", {-8e307, 8e307, 0, 40}, {{ZoomOut, 1}}, {-8e307, 8e307, 0, 40}, 0},
        {"right, edge overflows", {1.7e308, 1.79e308, 0, 40}, {{PanRight, 1}}, {1.7e308, 1.79e308, 0, 40}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ViewEdges view = c.start;
        for (const Presses& p : c.presses)
            view = Press(view, p.move, p.times);
        if (c.tolerance == 0) {
            EXPECT_EQ(view, c.expected);
        } else {
            EXPECT_NEAR(view.left, c.expected.left, c.tolerance);
            EXPECT_NEAR(view.right, c.expected.right, c.tolerance);
            EXPECT_NEAR(view.top, c.expected.top, c.tolerance);
            EXPECT_NEAR(view.bottom, c.expected.bottom, c.tolerance);
        }
    }
}

TEST(MovedView, ARefusedMoveSaysSo)
{
    const ViewEdges unusable[] = {{5, 5, 0, 40}, {6, 5, 0, 40}, {0, 40, 3, -3}, {NAN, 40, 0, 40}, {0, 40, 0, INFINITY}};
    for (const ViewEdges& v : unusable)
        for (const ViewMove& move : Buttons)
            EXPECT_EQ(MovedView(v, move), std::nullopt) << ::testing::PrintToString(v);
    EXPECT_EQ(MovedView({-8e307, 8e307, 0, 40}, ZoomOut), std::nullopt);
    EXPECT_EQ(MovedView({1, 1 + 1e-15, 0, 40}, ZoomIn), std::nullopt);
}

// Zooming out stops before an extent overflows, and zooming in works from there.
TEST(MovedView, ZoomingOutStopsBeforeAnExtentOverflows)
{
    const ViewEdges far = Press(Default, ZoomOut, 4000);
    EXPECT_GT(far.right - far.left, 1e307) << "it did zoom out";
    EXPECT_EQ(MovedView(far, ZoomOut), std::nullopt) << "and stopped";
    const std::optional<ViewEdges> back = MovedView(far, ZoomIn);
    ASSERT_TRUE(back);
    EXPECT_LT(back->right - back->left, far.right - far.left) << "and can zoom in again";
}

// Deep in, the view keeps a step that can still move its edges: it can be
// panned and zoomed out again.
TEST(MovedView, ADeepZoomCanBeUndone)
{
    const ViewEdges deep = Press(Default, ZoomIn, 300);
    EXPECT_LT(deep.right - deep.left, 1e-12) << "zoomed in far below the default";
    EXPECT_EQ(MovedView(deep, ZoomIn), std::nullopt) << "and stopped";
    for (std::size_t b = 0; b < std::size(Buttons); ++b) {
        if (&Buttons[b] == &Buttons[4])
            continue; // zoom in
        const std::optional<ViewEdges> moved = MovedView(deep, Buttons[b]);
        ASSERT_TRUE(moved) << ButtonNames[b];
        const bool across = Buttons[b].left != 0, down = Buttons[b].top != 0;
        EXPECT_EQ(moved->left != deep.left && moved->right != deep.right, across) << ButtonNames[b];
        EXPECT_EQ(moved->top != deep.top && moved->bottom != deep.bottom, down) << ButtonNames[b];
    }
    ViewEdges view = deep;
    for (int i = 0; i < 50; ++i) {
        const std::optional<ViewEdges> wider = MovedView(view, ZoomOut);
        ASSERT_TRUE(wider) << "press " << i;
        ASSERT_GT(wider->right - wider->left, view.right - view.left) << "press " << i;
        view = *wider;
    }
}

// Zoomed in as far as it goes on a power of two, the edges of an axis lie in
// binades of different widths: the one above the power has units in the last
// place twice as large. A step must still be large against those larger
// units, or a pan moves that edge by visibly more or less than the step and
// the view's extent drifts. Four units, as "+" keeps them, bound the rounding
// of an edge to an eighth of a step.
TEST(MovedView, AtTheDeepestZoomAcrossAPowerOfTwoEveryMoveTakesBothEdgesAStep)
{
    const struct {
        const char* name;
        ViewEdges start;
    } cases[] = {
        {"across 32 and 2", {30, 34, 1, 3}},
        {"across 32 and 1", {24, 40, 0.75, 1.5}},
        {"across 1 and 32", {-1, 3, 0, 64}},
    };
    const auto moved = [](double before, double after, int steps, double step) {
        return std::fabs(after - before - steps * step) <= step / 8;
    };
    for (const auto& c : cases) {
        const ViewEdges deep = Press(c.start, ZoomIn, 400);
        ASSERT_EQ(MovedView(deep, ZoomIn), std::nullopt) << c.name << ": zoomed in to the end";
        const double across = ViewStep * (deep.right - deep.left), down = ViewStep * (deep.bottom - deep.top);
        for (std::size_t b = 0; b < std::size(Buttons); ++b) {
            if (&Buttons[b] == &Buttons[4])
                continue; // zoom in
            const ViewMove& m = Buttons[b];
            const std::optional<ViewEdges> after = MovedView(deep, m);
            ASSERT_TRUE(after) << c.name << ", " << ButtonNames[b] << " from " << ::testing::PrintToString(deep);
            EXPECT_TRUE(moved(deep.left, after->left, m.left, across) && moved(deep.right, after->right, m.right, across) &&
                        moved(deep.top, after->top, m.top, down) && moved(deep.bottom, after->bottom, m.bottom, down))
                << c.name << ", " << ButtonNames[b] << ": " << ::testing::PrintToString(deep) << " became "
                << ::testing::PrintToString(*after) << ", steps " << across << " across, " << down << " down";
        }
    }
}

// A "+" whose new edge lands exactly on a power of two: the unit in the
// last place there is the one above it, twice the one below, and the step
// that remains must be 4 of those larger units. Starting views (in units
// u = 2^-48, the spacing just below 32) whose upper or, mirrored, lower edge
// lands on 32 or -32 after the press, leaving a step of 2.05, 3.95 or 4
// units of 2^-47, the spacing just above.
TEST(MovedView, AZoomInThatLandsAnEdgeOnAPowerOfTwoCountsTheUnitAboveIt)
{
    const double u = std::ldexp(1.0, -48);
    const struct {
        double low, high; // of the axis before the press
        bool accepted;
    } axes[] = {
        {32 - 46 * u, 32 + 6 * u, false},  // 2.05 units above, 4.1 below
        {32 - 89 * u, 32 + 10 * u, false}, // 3.95 units above, 7.9 below
        {32 - 90 * u, 32 + 10 * u, true},  // 4 units above
    };
    for (const auto& a : axes) {
        // The press takes a tenth of the extent off each side.
        const double step = ViewStep * (a.high - a.low);
        ASSERT_EQ(a.high - step, 32.0) << "the upper edge lands on 32";
        for (const bool vertical : {true, false}) {
            // Across: the axis mirrored, its lower edge landing on -32.
            const ViewEdges start = vertical ? ViewEdges{0, 40, a.low, a.high} : ViewEdges{-a.high, -a.low, 0, 40};
            const std::optional<ViewEdges> moved = MovedView(start, ZoomIn);
            EXPECT_EQ(moved.has_value(), a.accepted) << ::testing::PrintToString(start);
            if (moved) {
                EXPECT_EQ(vertical ? moved->bottom : moved->left, vertical ? 32.0 : -32.0);
            }
        }
    }
}

// However long a button is pressed, the view stays ordered and finite.
TEST(MovedView, EndlessPressingKeepsTheViewUsable)
{
    for (std::size_t b = 0; b < std::size(Buttons); ++b) {
        SCOPED_TRACE(ButtonNames[b]);
        Press(Default, Buttons[b], 5000);
    }
    ViewEdges view = Default;
    for (int i = 0; i < 2500; ++i)
        view = Press(Press(view, PanUp, 1), ZoomOut, 1);
}

} // namespace
