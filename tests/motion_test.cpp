#include "engine/motion.h"
#include "tests/test_util.h"
#include <QPainter>
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int FW = 640;
constexpr int FH = 480;
constexpr int Total = 120;
const TMotionSettings Ntsc{FW, FH, 50};

QImage noise(int w, int h, unsigned seed)
{
    QImage img(w, h, QImage::Format_RGB32);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = 0xFF000000u | (rng() & 0xFFFFFFu);
    }
    return img;
}

bool samePixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.format() != b.format())
        return false;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.width()) * 4) != 0)
            return false;
    return true;
}

struct RectCase {
    int kind;
    int j;
    TMotionRect rect;
    bool turns;
    float angle;
};

// r = 50, 640 x 480 (q = 0.75), total 120: j = 60 gives d = 25, j = 30 gives d = 12.5, j = 0 gives d = 0.
const RectCase RectCases[] = {
    // j = 60: the pans are back at the unmoved position, every zoom meets half way, turns are level.
    {0, 60, {0, 0, 640, 480}, false, 0},
    {1, 60, {0, 0, 640, 480}, false, 0},
    {2, 60, {0, 0, 640, 480}, false, 0},
    {3, 60, {0, 0, 640, 480}, false, 0},
    {4, 60, {0, 0, 640, 480}, false, 0},
    {5, 60, {-12.5f, -12.5f, 665, 498.75f}, false, 0},
    {6, 60, {-12.5f, -12.5f, 665, 498.75f}, false, 0},
    {7, 60, {0, 0, 640, 480}, true, 0},
    {8, 60, {0, 0, 640, 480}, true, 0},
    {9, 60, {-12.5f, -12.5f, 665, 498.75f}, false, 0},
    {10, 60, {-12.5f, -12.5f, 665, 498.75f}, false, 0},
    {11, 60, {-12.5f, -12.5f, 665, 498.75f}, false, 0},
    {12, 60, {-12.5f, -12.5f, 665, 498.75f}, false, 0},
    {13, 60, {-12.5f, -12.5f, 665, 498.75f}, false, 0},
    {14, 60, {-12.5f, -12.5f, 665, 498.75f}, false, 0},
    {15, 60, {-12.5f, -12.5f, 665, 498.75f}, false, 0},
    {16, 60, {-12.5f, -12.5f, 665, 498.75f}, false, 0},
    {17, 60, {-12.5f, -12.5f, 665, 498.75f}, true, 0},
    {18, 60, {-12.5f, -12.5f, 665, 498.75f}, true, 0},
    {19, 60, {-12.5f, -12.5f, 665, 498.75f}, true, 0},
    {20, 60, {-12.5f, -12.5f, 665, 498.75f}, true, 0},
    // j = 0
    {0, 0, {0, 0, 640, 480}, false, 0},
    {1, 0, {-25, 0, 640, 480}, false, 0},
    {2, 0, {25, 0, 640, 480}, false, 0},
    {3, 0, {0, 25, 640, 480}, false, 0},
    {4, 0, {0, -25, 640, 480}, false, 0},
    {5, 0, {0, 0, 640, 480}, false, 0},
    {6, 0, {-25, -25, 690, 517.5f}, false, 0},
    {7, 0, {0, 0, 640, 480}, true, 2.5f},
    {8, 0, {0, 0, 640, 480}, true, -2.5f},
    {9, 0, {-25, 0, 640, 480}, false, 0},
    {10, 0, {25, 0, 640, 480}, false, 0},
    {11, 0, {0, 25, 640, 480}, false, 0},
    {12, 0, {0, -25, 640, 480}, false, 0},
    {13, 0, {-50, -25, 690, 517.5f}, false, 0},
    {14, 0, {0, -25, 690, 517.5f}, false, 0},
    {15, 0, {-25, 0, 690, 517.5f}, false, 0},
    {16, 0, {-25, -50, 690, 517.5f}, false, 0},
    {17, 0, {0, 0, 640, 480}, true, 2.5f},
    {18, 0, {0, 0, 640, 480}, true, -2.5f},
    {19, 0, {-25, -25, 690, 517.5f}, true, 2.5f},
    {20, 0, {-25, -25, 690, 517.5f}, true, -2.5f},
    // j = 30: every kind differs from its neighbours here.
    {0, 30, {0, 0, 640, 480}, false, 0},
    {1, 30, {-12.5f, 0, 640, 480}, false, 0},
    {2, 30, {12.5f, 0, 640, 480}, false, 0},
    {3, 30, {0, 12.5f, 640, 480}, false, 0},
    {4, 30, {0, -12.5f, 640, 480}, false, 0},
    {5, 30, {-6.25f, -6.25f, 652.5f, 489.375f}, false, 0},
    {6, 30, {-18.75f, -18.75f, 677.5f, 508.125f}, false, 0},
    {7, 30, {0, 0, 640, 480}, true, 1.25f},
    {8, 30, {0, 0, 640, 480}, true, -1.25f},
    {9, 30, {-18.75f, -6.25f, 652.5f, 489.375f}, false, 0},
    {10, 30, {6.25f, -6.25f, 652.5f, 489.375f}, false, 0},
    {11, 30, {-6.25f, 6.25f, 652.5f, 489.375f}, false, 0},
    {12, 30, {-6.25f, -18.75f, 652.5f, 489.375f}, false, 0},
    {13, 30, {-31.25f, -18.75f, 677.5f, 508.125f}, false, 0},
    {14, 30, {-6.25f, -18.75f, 677.5f, 508.125f}, false, 0},
    {15, 30, {-18.75f, -6.25f, 677.5f, 508.125f}, false, 0},
    {16, 30, {-18.75f, -31.25f, 677.5f, 508.125f}, false, 0},
    {17, 30, {-6.25f, -6.25f, 652.5f, 489.375f}, true, 1.25f},
    {18, 30, {-6.25f, -6.25f, 652.5f, 489.375f}, true, -1.25f},
    {19, 30, {-18.75f, -18.75f, 677.5f, 508.125f}, true, 1.25f},
    {20, 30, {-18.75f, -18.75f, 677.5f, 508.125f}, true, -1.25f},
};

} // namespace

TEST(Motion, PlacementTable)
{
    for (const RectCase& c : RectCases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + " j " + std::to_string(c.j));
        const TMotionPlacement p = MotionPlacement(c.kind, c.j, Total, 50, FW, FH);
        EXPECT_EQ(p.rect.x, c.rect.x);
        EXPECT_EQ(p.rect.y, c.rect.y);
        EXPECT_EQ(p.rect.w, c.rect.w);
        EXPECT_EQ(p.rect.h, c.rect.h);
        EXPECT_EQ(p.turns, c.turns);
        EXPECT_EQ(p.angle, c.angle);
    }
}

TEST(Motion, PlacementArithmeticEdges)
{
    // d is a float quotient, not an integer one: one frame moves 50/120 pixel.
    EXPECT_FLOAT_EQ(MotionPlacement(1, 1, Total, 50, FW, FH).rect.x, 50.0f / 120.0f - 25.0f);
    // A pan moves r * (total - 1) / total over the photo.
    EXPECT_FLOAT_EQ(MotionPlacement(1, Total - 1, Total, 50, FW, FH).rect.x - MotionPlacement(1, 0, Total, 50, FW, FH).rect.x,
                    50.0f * 119.0f / 120.0f);
    // A total below 1 counts as 1, never a division by zero.
    for (int total : {0, -3}) {
        const TMotionPlacement p = MotionPlacement(5, 1, total, 50, FW, FH);
        EXPECT_EQ(p.rect, (TMotionRect{-25, -25, 690, 517.5f}));
    }
    // Kinds outside 0..20 place like kind 0.
    for (int kind : {-1, 21, 1000})
        EXPECT_EQ(MotionPlacement(kind, 10, Total, 50, FW, FH).rect, (TMotionRect{0, 0, 640, 480}));
    // Amplitude 0: every kind is the unmoved, level slide.
    for (int kind = 0; kind < PhotoEffectCount; ++kind) {
        const TMotionPlacement p = MotionPlacement(kind, 77, Total, 0, FW, FH);
        EXPECT_EQ(p.rect, (TMotionRect{0, 0, 640, 480})) << kind;
        EXPECT_EQ(p.angle, 0.0f) << kind;
    }
}

TEST(Motion, EffectNamesAndTexts)
{
    EXPECT_STREQ(PhotoEffectName(0), "None");
    EXPECT_STREQ(PhotoEffectName(6), "Zoom Out");
    EXPECT_STREQ(PhotoEffectName(9), "Right, Zoom+");
    EXPECT_STREQ(PhotoEffectName(20), "Turn Right, Zoom-");
    EXPECT_STREQ(PhotoEffectName(21), "");
    EXPECT_STREQ(PhotoEffectName(-1), "");

    const struct {
        const char* text;
        int kind;
    } cases[] = {
        {"0", 0}, {"7", 7}, {"20", 20}, {" 13 ", 13},
        {"", 0}, {"abc", 0}, {"5x", 0}, {"0x5", 0}, {"3.0", 0}, {"21", 0}, {"-1", 0},
        {"99999999999", 0}, {"-2147483648", 0}, {"+4", 4}, {"-", 0}, {"1 2", 0}, {"\xd9\xa3", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PhotoEffectFromText(std::string(c.text)), c.kind) << '"' << c.text << '"';
        EXPECT_EQ(PhotoEffectFromText(QString::fromUtf8(c.text)), c.kind) << '"' << c.text << '"';
    }
}

TEST(Motion, UnmovedSlideIsCopiedBitForBit)
{
    const QImage slide = noise(FW, FH, 7);
    QImage frame;
    // Kind 0 on every frame, and kinds 7 and 8 at the frame where they are level.
    for (int j : {0, 1, 59, 119}) {
        DrawMotion(slide, frame, j, Total, 0, clRed, Ntsc);
        EXPECT_TRUE(samePixels(frame, slide)) << j;
    }
    for (int kind : {7, 8}) {
        DrawMotion(slide, frame, 60, Total, kind, clRed, Ntsc);
        EXPECT_TRUE(samePixels(frame, slide)) << kind;
    }
    // Amplitude 0: every kind on any frame.
    const TMotionSettings still{FW, FH, 0};
    for (int kind = 0; kind < PhotoEffectCount; ++kind) {
        DrawMotion(slide, frame, 45, Total, kind, clRed, still);
        EXPECT_TRUE(samePixels(frame, slide)) << kind;
    }
    // A slide of another pixel format gives the same frame.
    DrawMotion(slide.convertToFormat(QImage::Format_RGB888), frame, 0, Total, 0, clRed, Ntsc);
    EXPECT_TRUE(samePixels(frame, slide));
}

TEST(Motion, FrameTakesSettingsSizeAndKeepsItsBuffer)
{
    const QImage slide = noise(FW, FH, 3);
    QImage frame(10, 10, QImage::Format_ARGB32);
    DrawMotion(slide, frame, 5, Total, 13, clBlack, TMotionSettings{720, 540, 50});
    EXPECT_EQ(frame.size(), QSize(720, 540));
    EXPECT_EQ(frame.format(), QImage::Format_RGB32);

    const uchar* buffer = frame.constBits();
    for (int kind = 0; kind < PhotoEffectCount; ++kind)
        DrawMotion(slide, frame, 30, Total, kind, clBlack, TMotionSettings{720, 540, 50});
    EXPECT_EQ(frame.constBits(), buffer);

    DrawMotion(slide, frame, 0, Total, 0, clBlack, TMotionSettings{0, 480, 50});
    EXPECT_TRUE(frame.isNull());
}

TEST(Motion, OddInputsStillGiveAFrame)
{
    const QRgb back = TColorToQRgb(clYellow);
    QImage frame;
    // No slide: the plain background.
    DrawMotion(QImage(), frame, 3, Total, 5, clYellow, Ntsc);
    ASSERT_EQ(frame.size(), QSize(FW, FH));
    EXPECT_EQ(frame.pixel(0, 0), back);
    EXPECT_EQ(frame.pixel(FW - 1, FH - 1), back);

    // Absurd amplitudes draw what fits (or nothing) without overflowing.
    const QImage slide = noise(FW, FH, 5);
    for (float r : {1e9f, -1e9f, -700.0f, std::nanf("")}) {
        for (int kind : {1, 6, 13, 20}) {
            DrawMotion(slide, frame, 60, Total, kind, clYellow, TMotionSettings{FW, FH, r});
            EXPECT_EQ(frame.size(), QSize(FW, FH)) << r << " " << kind;
        }
    }

    // The slide may be drawn over itself.
    QImage same = slide;
    DrawMotion(same, same, 0, Total, 1, clYellow, Ntsc);
    EXPECT_EQ(same.pixel(0, 10), slide.pixel(25, 10));
    EXPECT_EQ(same.pixel(FW - 1, 10), back);
}

TEST(Motion, BackgroundFillsUncoveredStrip)
{
    const QImage slide = noise(FW, FH, 11);
    const QRgb back = TColorToQRgb(MakeTColor(10, 200, 30));
    QImage frame;
    // At j = 0 a pan stands r/2 = 25 pixels off: the strip on the far side is background,
    // and the slide beside it is moved by exactly 25 pixels.
    const struct {
        int kind;
        QRect strip;
        QPoint shift;
    } cases[] = {
        {1, QRect(615, 0, 25, 480), QPoint(-25, 0)},
        {2, QRect(0, 0, 25, 480), QPoint(25, 0)},
        {3, QRect(0, 0, 640, 25), QPoint(0, 25)},
        {4, QRect(0, 455, 640, 25), QPoint(0, -25)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        DrawMotion(slide, frame, 0, Total, c.kind, MakeTColor(10, 200, 30), Ntsc);
        int wrongBack = 0, wrongSlide = 0;
        for (int y = 0; y < FH; ++y)
            for (int x = 0; x < FW; ++x) {
                if (c.strip.contains(x, y))
                    wrongBack += frame.pixel(x, y) != back;
                else
                    wrongSlide += frame.pixel(x, y) != slide.pixel(x - c.shift.x(), y - c.shift.y());
            }
        EXPECT_EQ(wrongBack, 0);
        EXPECT_EQ(wrongSlide, 0);
    }
    // A turned slide leaves the four frame corners uncovered.
    for (int kind : {7, 8}) {
        DrawMotion(slide, frame, 0, Total, kind, MakeTColor(10, 200, 30), Ntsc);
        for (QPoint p : {QPoint(0, 0), QPoint(639, 0), QPoint(0, 479), QPoint(639, 479)})
            EXPECT_EQ(frame.pixel(p), back) << kind << " " << p.x() << "," << p.y();
    }
}

namespace {

// Centre of the red marker in a frame (weight: how much redder than the rest).
QPointF redCentre(const QImage& img)
{
    double sx = 0, sy = 0, sw = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            const double w = qRed(p) - (qGreen(p) + qBlue(p)) / 2.0;
            if (w > 0) {
                sx += w * (x + 0.5);
                sy += w * (y + 0.5);
                sw += w;
            }
        }
    return sw > 0 ? QPointF(sx / sw, sy / sw) : QPointF(-1, -1);
}

// Where a slide point lands: scaled into the rectangle, then turned about (w/2, h/2).
QPointF expectedPoint(const TMotionPlacement& p, QPointF s)
{
    const double x = p.rect.x + s.x() * p.rect.w / FW;
    const double y = p.rect.y + s.y() * p.rect.h / FH;
    const double cx = p.rect.w / 2.0, cy = p.rect.h / 2.0;
    const double a = p.angle * std::numbers::pi / 180.0; // positive: clockwise on screen (y down)
    return {cx + (x - cx) * std::cos(a) - (y - cy) * std::sin(a), cy + (x - cx) * std::sin(a) + (y - cy) * std::cos(a)};
}

} // namespace

TEST(Motion, SlideLandsWherePlacementSays)
{
    // A white slide with a red block centred at (500, 120); the block follows every kind,
    // and a turning kind moves that corner down (clockwise) or up (counter-clockwise).
    QImage slide(FW, FH, QImage::Format_RGB32);
    slide.fill(Qt::white);
    QPainter(&slide).fillRect(QRect(490, 110, 20, 20), Qt::red);
    const QPointF marker(500, 120);
    QImage frame;
    for (int j : {0, 30, 90}) {
        for (int kind = 0; kind < PhotoEffectCount; ++kind) {
            SCOPED_TRACE("kind " + std::to_string(kind) + " j " + std::to_string(j));
            DrawMotion(slide, frame, j, Total, kind, clBlack, Ntsc);
            const QPointF got = redCentre(frame);
            const QPointF want = expectedPoint(MotionPlacement(kind, j, Total, 50, FW, FH), marker);
            EXPECT_NEAR(got.x(), want.x(), 0.6);
            EXPECT_NEAR(got.y(), want.y(), 0.6);
        }
    }
    // Direction of the turn at j = 0: "Turn Left" starts clockwise, "Turn Right" counter-clockwise.
    DrawMotion(slide, frame, 0, Total, 7, clBlack, Ntsc);
    EXPECT_GT(redCentre(frame).y(), marker.y() + 5);
    DrawMotion(slide, frame, 0, Total, 8, clBlack, Ntsc);
    EXPECT_LT(redCentre(frame).y(), marker.y() - 5);
}

TEST(Motion, CrossFadeTable)
{
    const struct {
        int alpha;
        int a;
        int b;
        int want;
    } cases[] = {
        {0, 200, 17, 17},     // b alone
        {255, 200, 17, 200},  // a alone
        {128, 255, 0, 128},
        {100, 1, 2, 1},       // 410 div 255
        {256, 200, 17, 17},   // only the low byte counts
        {-1, 200, 17, 200},   // low byte 255
        {1, 0, 255, 254},     // 254 * 255 div 255
        {254, 255, 0, 254},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alpha);
        // 37 pixels: whole vector blocks and a tail.
        QImage a(37, 3, QImage::Format_RGB32), b(37, 3, QImage::Format_RGB32), t;
        a.fill(qRgb(c.a, c.a, c.a));
        b.fill(qRgb(c.b, c.b, c.b));
        CrossFade(a, b, t, c.alpha);
        ASSERT_EQ(t.size(), a.size());
        EXPECT_EQ(t.pixel(0, 0), qRgb(c.want, c.want, c.want));
        EXPECT_EQ(t.pixel(36, 2), qRgb(c.want, c.want, c.want));
    }
}

TEST(Motion, CrossFadeMatchesFormulaOnEveryByteAndAlpha)
{
    // Blue runs over every a byte against every b byte; green and red mix them up.
    QImage a(256, 256, QImage::Format_RGB32), b(256, 256, QImage::Format_RGB32);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            a.setPixel(x, y, qRgb((x * 7 + y) & 255, (x + y) & 255, x));
            b.setPixel(x, y, qRgb((y * 13 + x) & 255, (x ^ y) & 255, y));
        }
    QImage t;
    int wrong = 0;
    for (int alpha = 0; alpha < 256; ++alpha) {
        CrossFade(a, b, t, alpha);
        for (int y = 0; y < 256; ++y) {
            const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
            const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
            const auto* pt = reinterpret_cast<const QRgb*>(t.constScanLine(y));
            for (int x = 0; x < 256; ++x) {
                auto mix = [&](int ca, int cb) { return (alpha * ca + (255 - alpha) * cb) / 255; };
                const QRgb want = qRgb(mix(qRed(pa[x]), qRed(pb[x])), mix(qGreen(pa[x]), qGreen(pb[x])),
                                       mix(qBlue(pa[x]), qBlue(pb[x])));
                wrong += pt[x] != want;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(Motion, CrossFadeInPlaceAndOddInputs)
{
    const QImage slideA = noise(FW, FH, 21);
    const QImage slideB = noise(FW, FH, 22);
    QImage expected;
    CrossFade(slideA, slideB, expected, 90);

    // Into a itself, while a shares its pixels with the slide: the slide stays untouched.
    QImage a = slideA;
    CrossFade(a, slideB, a, 90);
    EXPECT_TRUE(samePixels(a, expected));
    EXPECT_EQ(slideA.pixel(5, 5), noise(FW, FH, 21).pixel(5, 5));

    // Into b itself.
    QImage b = slideB;
    CrossFade(slideA, b, b, 90);
    EXPECT_TRUE(samePixels(b, expected));

    // The X byte of the result is 0xFF even when the inputs carry something else there.
    QImage ax(8, 2, QImage::Format_RGB32), bx(8, 2, QImage::Format_RGB32);
    for (int i = 0; i < 16; ++i) {
        reinterpret_cast<QRgb*>(ax.bits())[i] = 0x00102030u;
        reinterpret_cast<QRgb*>(bx.bits())[i] = 0x12102030u;
    }
    QImage tx;
    CrossFade(ax, bx, tx, 77);
    EXPECT_EQ(reinterpret_cast<const QRgb*>(tx.constBits())[0], 0xFF102030u);
    EXPECT_EQ(reinterpret_cast<const QRgb*>(tx.constBits())[15], 0xFF102030u);

    // b smaller than a: the missing part of b counts as black, nothing is read past it.
    QImage big(40, 30, QImage::Format_RGB32), small(20, 10, QImage::Format_RGB32), out;
    big.fill(qRgb(200, 200, 200));
    small.fill(qRgb(100, 100, 100));
    CrossFade(big, small, out, 128);
    ASSERT_EQ(out.size(), big.size());
    EXPECT_EQ(out.pixel(5, 5), qRgb(150, 150, 150));   // (128*200 + 127*100) div 255
    EXPECT_EQ(out.pixel(35, 25), qRgb(100, 100, 100)); // 128*200 div 255
}

TEST(Motion, TwoRenderersAtOnce)
{
    // A preview and an encode draw at the same time, each with its own settings;
    // each gets the frames it would get alone.
    const QImage slide = noise(FW, FH, 31); // shared by both, read only
    auto render = [&](const TMotionSettings& s, std::vector<QImage>& out) {
        QImage frame, prev;
        for (int kind = 0; kind < PhotoEffectCount; ++kind) {
            DrawMotion(slide, frame, 40, Total, kind, clBlue, s);
            DrawMotion(slide, prev, 100, Total, (kind + 5) % PhotoEffectCount, clBlue, s);
            CrossFade(frame, prev, frame, kind * 12);
            out.push_back(frame.copy());
        }
    };
    const TMotionSettings pal{720, 540, 80};
    std::vector<QImage> aloneNtsc, alonePal, ntsc, palFrames;
    render(Ntsc, aloneNtsc);
    render(pal, alonePal);
    std::thread t1([&] { render(Ntsc, ntsc); });
    std::thread t2([&] { render(pal, palFrames); });
    t1.join();
    t2.join();
    ASSERT_EQ(ntsc.size(), aloneNtsc.size());
    ASSERT_EQ(palFrames.size(), alonePal.size());
    for (size_t i = 0; i < ntsc.size(); ++i) {
        EXPECT_TRUE(samePixels(ntsc[i], aloneNtsc[i])) << i;
        EXPECT_TRUE(samePixels(palFrames[i], alonePal[i])) << i;
    }
}
