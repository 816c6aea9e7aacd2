#pragma once
// TColor: a 32-bit colour 0x00BBGGRR (red in the low byte), as stored in settings and project files.
#include <QColor>
#include <QRgb>
#include <cstdint>

using TColor = std::int32_t;

constexpr int TColorRed(TColor c) { return c & 0xFF; }
constexpr int TColorGreen(TColor c) { return (c >> 8) & 0xFF; }
constexpr int TColorBlue(TColor c) { return (c >> 16) & 0xFF; }
constexpr TColor MakeTColor(int r, int g, int b)
{
    return TColor((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clBlue = 0xFF0000;

// Opaque QRgb (0xAARRGGBB) of a TColor.
constexpr QRgb TColorToQRgb(TColor c) { return qRgb(TColorRed(c), TColorGreen(c), TColorBlue(c)); }
// 0xAARRGGBB with the given alpha (its low byte).
constexpr QRgb TColorToArgb(TColor c, int alpha)
{
    return (QRgb(alpha & 0xFF) << 24) | (QRgb(TColorRed(c)) << 16) | (QRgb(TColorGreen(c)) << 8) | QRgb(TColorBlue(c));
}
inline QColor TColorToQColor(TColor c) { return QColor(TColorRed(c), TColorGreen(c), TColorBlue(c)); }
constexpr TColor QRgbToTColor(QRgb rgb) { return MakeTColor(qRed(rgb), qGreen(rgb), qBlue(rgb)); }
