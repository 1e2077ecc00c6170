// Colour-space codes: of the input layout and of the JPEG image.
#pragma once

#include <cstdint>

namespace mjpeg {

using ColorSpace = int32_t;
constexpr ColorSpace ColorUnknown = 0;
constexpr ColorSpace ColorGrayscale = 1;
constexpr ColorSpace ColorRgb = 2;        // the front end's 24-bit B, G, R input
constexpr ColorSpace ColorYcbcr = 3;
constexpr ColorSpace ColorCmyk = 4;
constexpr ColorSpace ColorYcck = 5;
constexpr ColorSpace ColorYuyvRows = 6;   // packed Y0 U Y1 V, scanline path
constexpr ColorSpace ColorUyvy = 9;       // packed U Y0 V Y1
constexpr ColorSpace ColorYvuPlanar = 10; // planar Y, V, U
constexpr ColorSpace ColorBgrx = 11;      // 32-bit B, G, R, X
constexpr ColorSpace ColorYuyv = 12;      // packed Y0 U Y1 V
constexpr ColorSpace ColorYuvPlanar = 13; // planar Y, U, V

}  // namespace mjpeg
