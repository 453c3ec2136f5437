#pragma once

#include <optional>

// The view window's pan and zoom steps, apart from the window that applies them.

// Each pan or zoom moves the view's edges by this share of its extent.
inline constexpr double ViewStep = 0.1;

// The edges of the view window, in world units (y grows downwards).
struct ViewEdges {
    double left, right, top, bottom;
    bool operator==(const ViewEdges&) const = default;
};

// How many steps each edge moves: a button's move.
struct ViewMove {
    int left, right, top, bottom;
};

// The moves of the six view buttons.
inline constexpr ViewMove PanUp{0, 0, -1, -1};
inline constexpr ViewMove PanDown{0, 0, +1, +1};
inline constexpr ViewMove PanLeft{-1, -1, 0, 0};
inline constexpr ViewMove PanRight{+1, +1, 0, 0};
inline constexpr ViewMove ZoomIn{+1, -1, +1, -1};
inline constexpr ViewMove ZoomOut{-1, +1, -1, +1};

// The view after the move: each edge moved by its number of steps, a step
// being ViewStep of its axis's extent before the move; an edge that does not
// move is kept exactly. Nothing (the move is refused) when an axis would be
// left empty, inverted or not finite, or when a move that narrows an axis
// would leave a step too small to move its edges.
std::optional<ViewEdges> MovedView(const ViewEdges& view, const ViewMove& move);
