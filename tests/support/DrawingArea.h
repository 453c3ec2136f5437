#pragma once

// The main window's drawing area, in logical pixels: the size its form gives
// it, and the size of the worlds that the tests and benchmarks draw.
inline constexpr int AreaWidth = 457;
inline constexpr int AreaHeight = 361;
