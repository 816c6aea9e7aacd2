/*
 * These tests check the imgproc pixel operations on small generated pictures: resampling, and
 * resampling into a region of a larger target, per-channel brightness, gamma, contrast,
 * quarter-turn rotation and in-place flips. The two local helpers build the inputs. `solid` makes
 * flat pictures, where any filter drift shows up. `ramp` makes gradients, where any shift or
 * reordering of pixels shows up. Each test states exact expected pixels, traced by hand from the
 * rule under test.
 */
#include "platform/image_process.h"
#include "tests/test_util.h"
#include <gtest/gtest.h>
#include <QPainter>

using namespace imgproc;

namespace {

QImage solid(int w, int h, QRgb c)
{
    // Format_RGB32 matches the format the resample test asserts on its output.
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

// Every pixel different: red = x, green = y.
QImage ramp(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb(x * 10, y * 10, 7));
    return img;
}

} // namespace

// A flat input has to come back exactly flat. Any weight normalisation or rounding error would
// show as an off-by-one channel somewhere. The cases cover shrinking, enlarging, an extreme ratio
// in one direction, identity and a single source pixel.
TEST(ImageProcess, LanczosKeepsConstantPicturesConstantAtExactSizes)
{
    struct Case {
        int sw, sh, dw, dh;
    } cases[] = {
        {100, 80, 37, 23},   // shrink
        {37, 23, 200, 150},  // enlarge
        {1000, 10, 3, 3},    // strong shrink in one direction
        {5, 5, 5, 5},        // same size
        {1, 1, 10, 7},       // single pixel
        {640, 480, 620, 465},
    };
    const QRgb c = qRgb(201, 13, 77);
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.sw << "x" << k.sh << " -> " << k.dw << "x" << k.dh);
        const QImage out = Resample(solid(k.sw, k.sh, c), k.dw, k.dh);
        ASSERT_EQ(out.size(), QSize(k.dw, k.dh));
        ASSERT_EQ(out.format(), QImage::Format_RGB32);
        // ASSERT rather than EXPECT stops at the first wrong pixel instead of flooding the log
        // with thousands of failures.
        for (int y = 0; y < k.dh; ++y)
            for (int x = 0; x < k.dw; ++x)
                ASSERT_EQ(out.pixel(x, y), c) << x << "," << y;
    }
}

TEST(ImageProcess, ResampleKeepsPlacesAndSameSizeIsExact)
{
    const QImage q = fltest::quadrants(400, 300);
    // 400x300 to 100x76 scales by about 4. Pixel (20,15) maps near source (80,60), well inside the
    // red quadrant and far from the borders at x 200 and y 150.
    const QImage small = Resample(q, 100, 76);
    // Far from the quadrant borders the colours are exact: no shift, no ringing there.
    EXPECT_EQ(small.pixel(20, 15), qRgb(255, 0, 0));
    EXPECT_EQ(small.pixel(80, 15), qRgb(0, 255, 0));
    EXPECT_EQ(small.pixel(20, 60), qRgb(0, 0, 255));
    EXPECT_EQ(small.pixel(80, 60), qRgb(255, 255, 255));
    const QImage big = Resample(q, 1000, 700);
    EXPECT_EQ(big.pixel(100, 100), qRgb(255, 0, 0));
    EXPECT_EQ(big.pixel(900, 600), qRgb(255, 255, 255));

    const QImage r = ramp(20, 20);
    // At equal size the result must equal the input bit for bit.
    EXPECT_EQ(Resample(r, 20, 20), r);
    // A zero target size and a null source both give a null image rather than throwing.
    EXPECT_TRUE(Resample(r, 0, 5).isNull());
    EXPECT_TRUE(Resample(QImage(), 5, 5).isNull());
}

TEST(ImageProcess, ResampleIntoComputesTheVisiblePartOfTheSameResult)
{
    const QImage src = ramp(25, 19);
    const QImage full = Resample(src, 60, 40);
    // The offsets cover one placement fully inside the target, one clipped at the top-left, and
    // one spilling past the right and bottom edges (20+60 > 64, 30+40 > 48).
    for (QPoint at : {QPoint(5, 7), QPoint(-13, -6), QPoint(20, 30)}) {
        SCOPED_TRACE(testing::Message() << at.x() << "," << at.y());
        QImage dst = solid(64, 48, qRgb(1, 2, 3));
        ResampleInto(src, 60, 40, dst, at.x(), at.y());
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                // Converts the target pixel back to full-result coordinates. Pixels outside the
                // 60x40 result must keep the fill colour.
                const int px = x - at.x(), py = y - at.y();
                const bool inside = px >= 0 && py >= 0 && px < 60 && py < 40;
                ASSERT_EQ(dst.pixel(x, y), inside ? full.pixel(px, py) : qRgb(1, 2, 3)) << x << "," << y;
            }
    }
}

TEST(ImageProcess, IntensityAddsPerChannelWithClamping)
{
    QImage img = solid(3, 2, qRgb(10, 200, 250));
    // Per channel: 10-20 clamps to 0, 200+100 clamps to 255, and 250+3 gives 253.
    IntensityRGBall(img, -20, 100, 3);
    EXPECT_EQ(img.pixel(2, 1), qRgb(0, 255, 253));
    QImage white = solid(2, 2, qRgb(255, 255, 255));
    IntensityRGBall(white, 100, 100, 100);
    EXPECT_EQ(white.pixel(0, 0), qRgb(255, 255, 255));
    QImage extreme = solid(1, 1, qRgb(100, 100, 100));
    // The extreme offsets must clamp without integer overflow wrapping them to the opposite sign.
    IntensityRGBall(extreme, INT32_MIN, INT32_MAX, 0);
    EXPECT_EQ(extreme.pixel(0, 0), qRgb(0, 255, 100));
}

TEST(ImageProcess, GammaFollowsThePowerLawRounded)
{
    struct Case {
        int v;
        double gamma;
        int expected;
    } cases[] = {
        {64, 2.0, 128},   // 255 * (64/255)^0.5 = 127.75
        {128, 0.5, 64},   // 255 * (128/255)^2 = 64.25
        {200, 1.0, 200},
        {0, 3.0, 0},
        {255, 0.1, 255},
        {100, 10.0, 232}, // 255 * (100/255)^0.1 = 232.2
        {100, 0.0, 100},  // cannot be applied: unchanged
        {100, -1.5, 100},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.v << " gamma " << k.gamma);
        QImage img = solid(2, 2, qRgb(k.v, k.v, k.v));
        GammaCorrect(img, k.gamma);
        EXPECT_EQ(img.pixel(1, 1), qRgb(k.expected, k.expected, k.expected));
    }
}

TEST(ImageProcess, ContrastRaisesAndLowersAroundMiddleGrey)
{
    struct Case {
        // Contrast pivots on 127.5. With value 50 (k = 2), 150 becomes 127.5 + 22.5*2 = 172.5,
        // which rounds to 173. Value 100 becomes a hard threshold, and -100 flattens everything to
        // 128.
        int value, v, expected;
    } cases[] = {
        {0, 37, 37},
        {50, 150, 173},   // k = 2
        {50, 200, 255},
        {50, 100, 73},    // 72.5 rounds up
        {-50, 200, 164},  // k = 0.5: 127.5 + 36.25
        {-50, 50, 89},
        {-100, 0, 128},   // flat
        {-100, 255, 128},
        {100, 127, 0},    // threshold
        {100, 128, 255},
        {-1000, 10, 128}, // clamped to -100
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "contrast " << k.value << " on " << k.v);
        QImage img = solid(1, 1, qRgb(k.v, k.v, k.v));
        Contrast(img, k.value);
        EXPECT_EQ(img.pixel(0, 0), qRgb(k.expected, k.expected, k.expected));
    }
}

TEST(ImageProcess, QuarterTurnsAreCounterClockwise)
{
    // 3 x 2 picture: top-left red, top-right green, bottom-left blue, the rest grey.
    QImage img = solid(3, 2, qRgb(9, 9, 9));
    img.setPixel(0, 0, qRgb(255, 0, 0));
    img.setPixel(2, 0, qRgb(0, 255, 0));
    img.setPixel(0, 1, qRgb(0, 0, 255));
    struct Case {
        int degrees;
        QSize size;
        QPoint red, green, blue;
    } cases[] = {
        // Counter-clockwise by 90: the top-right corner comes to the top-left.
        {90, {2, 3}, {0, 2}, {0, 0}, {1, 2}},
        {180, {3, 2}, {2, 1}, {0, 1}, {2, 0}},
        {270, {2, 3}, {1, 0}, {1, 2}, {0, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.degrees);
        const QImage r = Rotate(img, k.degrees);
        ASSERT_EQ(r.size(), k.size);
        EXPECT_EQ(r.pixel(k.red), qRgb(255, 0, 0));
        EXPECT_EQ(r.pixel(k.green), qRgb(0, 255, 0));
        EXPECT_EQ(r.pixel(k.blue), qRgb(0, 0, 255));
    }
    // An angle that is not a quarter turn returns the picture unchanged.
    EXPECT_EQ(Rotate(img, 45), img);
    // Four quarter turns give the picture back, also on sizes larger than one tile.
    const QImage big = ramp(21, 37).scaled(70, 45);
    EXPECT_EQ(Rotate(Rotate(Rotate(Rotate(big, 90), 90), 90), 90), big);
    // A 90-degree turn followed by a 270-degree turn must also be the identity.
    EXPECT_EQ(Rotate(Rotate(big, 90), 270), big);
}

TEST(ImageProcess, FlipsMirrorInPlaceAlsoInsideALargerBuffer)
{
    QImage img = solid(3, 2, qRgb(9, 9, 9));
    img.setPixel(0, 0, qRgb(255, 0, 0));
    // `h` shares pixel data with `img`, so the flip must detach before writing.
    QImage h = img;
    FlipHorizontal(h);
    EXPECT_EQ(h.pixel(2, 0), qRgb(255, 0, 0));
    EXPECT_EQ(img.pixel(0, 0), qRgb(255, 0, 0)) << "a shared copy must not change";
    QImage v = img;
    FlipVertical(v);
    EXPECT_EQ(v.pixel(0, 1), qRgb(255, 0, 0));

    // A part of a larger picture: only that part is mirrored.
    QImage frame = solid(10, 10, qRgb(1, 1, 1));
    frame.setPixel(2, 3, qRgb(255, 0, 0));
    // The view wraps the frame's own memory from pixel (2,3), 4 wide and 3 high, using the frame's
    // stride. The offset `2 * 4` is two pixels of 4 bytes each. After both flips, the red at view
    // (0,0) lands at view (3,2), which is frame (5,5).
    QImage view(frame.bits() + frame.bytesPerLine() * 3 + 2 * 4, 4, 3, frame.bytesPerLine(), QImage::Format_RGB32);
    FlipHorizontal(view);
    FlipVertical(view);
    EXPECT_EQ(frame.pixel(5, 5), qRgb(255, 0, 0));
    EXPECT_EQ(frame.pixel(2, 3), qRgb(1, 1, 1));
    // (6,5) lies just right of the view, so it must stay untouched.
    EXPECT_EQ(frame.pixel(6, 5), qRgb(1, 1, 1));
}
