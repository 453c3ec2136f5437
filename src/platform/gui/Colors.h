#pragma once

#include <QColor>
#include <cstdint>

// Colour values laid out as 0x00BBGGRR: red in the low byte, blue in the high
// byte of three. A value with the top byte set names a colour of the desktop
// theme instead.
using TColor = std::uint32_t;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clWhite = 0xFFFFFF;
// The face colour of dialogs and buttons: the theme's window background.
inline constexpr TColor clBtnFace = 0xFF000001;

QColor ToQColor(TColor color);
