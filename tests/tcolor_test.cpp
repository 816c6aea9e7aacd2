/*
 * Checks that TColor keeps red in the low byte and blue in the high byte, and that components,
 * ARGB and QRgb conversions agree both ways: 0x123456 gives red 0x56 and blue 0x12.
 */
#include "platform/tcolor.h"
#include <gtest/gtest.h>

TEST(TColor, ByteOrderIsRedLow)
{
    struct Case { TColor c; int r, g, b; QRgb argb255; };
    const Case cases[] = {
        {0x0000FF, 255, 0, 0, 0xFFFF0000u},
        {0x00FF00, 0, 255, 0, 0xFF00FF00u},
        {0xFF0000, 0, 0, 255, 0xFF0000FFu},
        {0x00FFFF, 255, 255, 0, 0xFFFFFF00u}, // yellow, 65535
        {0x123456, 0x56, 0x34, 0x12, 0xFF563412u},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(TColorRed(k.c), k.r);
        EXPECT_EQ(TColorGreen(k.c), k.g);
        EXPECT_EQ(TColorBlue(k.c), k.b);
        EXPECT_EQ(MakeTColor(k.r, k.g, k.b), k.c);
        EXPECT_EQ(TColorToArgb(k.c, 255), k.argb255);
        EXPECT_EQ(QRgbToTColor(TColorToQRgb(k.c)), k.c);
    }
    EXPECT_EQ(TColorToArgb(0x0000FF, 128), 0x80FF0000u);
    EXPECT_EQ(clYellow, 65535);
}
