/*
 * Tests the photo renderer. FitPhoto works out the scaled size and place of a picture in a frame
 * for a margin and a rotation. RenderPhoto decodes a file, fits it, runs the adjustment chain and
 * paints it on a background. ApplyAdjustChain and ApplyAdjust apply the orientation and colour
 * steps, and TRenderContext::RenderFile draws a menu background. Several tests rebuild the
 * expected frame from imgproc calls and compare whole images, so any change in the order or
 * rounding of the engine's steps shows as a mismatch.
 */
#include "engine/render.h"
#include "platform/image_process.h"
#include "tests/test_util.h"
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

QImage solid(int w, int h, QRgb c)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

// Every pixel its own colour, so any shift or mirror shows.
QImage pattern(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb((x * 7) & 255, (y * 5) & 255, (x * y) & 255));
    return img;
}

// A failed save counts as a test failure, but the path is still returned. A quality of -1 leaves
// the writer's default.
std::string save(const fltest::TempDir& dir, const std::string& name, const QImage& img, const char* fmt,
                 int quality = -1)
{
    const std::string path = dir.file(name);
    EXPECT_TRUE(img.save(QString::fromStdString(path), fmt, quality));
    return path;
}

QImage crop(const QImage& img, int x, int y, int w, int h) { return img.copy(x, y, w, h); }

// Colour distance, for JPEG round trips.
int dist(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

const QRgb kRed = qRgb(255, 0, 0), kGreen = qRgb(0, 255, 0), kBlue = qRgb(0, 0, 255), kWhite = qRgb(255, 255, 255);

} // namespace

TEST(Render, FitTable)
{
    // The rows bear out this rule. The width is fitted to W - M; if the height that gives is over
    // H, the height is fitted to H - M instead. The result is centred, with division truncating
    // toward zero. For 1600x1200 in 640x480 with M 20, 620 wide gives 465 high, not over 480, so x
    // = 10 and y = 7. For 2500x2000, 620 gives 496, so the fit is 460 high, 575 wide, x = 32. With
    // M -100, 740 gives 555, so 580 high, 773 wide, x = -133 / 2 = -66.
    struct Case {
        int iw, ih, W, H, M, rotate;
        int tw, th, x, y;
    } cases[] = {
        {1600, 1200, 640, 480, 20, 0, 620, 465, 10, 7},
        {2500, 2000, 640, 480, 20, 0, 575, 460, 32, 10},
        {3000, 2000, 640, 480, 20, 0, 620, 413, 10, 33},
        {4000, 1000, 640, 480, 20, 0, 620, 155, 10, 162},
        {1200, 1600, 640, 480, 20, 0, 345, 460, 147, 10},
        {1600, 1200, 640, 480, 20, 1, 345, 460, 147, 10},
        {1600, 1200, 640, 480, 20, 3, 345, 460, 147, 10},
        {1200, 1600, 640, 480, 20, 3, 620, 465, 10, 7},
        {1600, 1200, 640, 480, 20, 2, 620, 465, 10, 7},
        {1000, 1000, 640, 480, 20, 0, 460, 460, 90, 10},
        {1600, 1200, 640, 480, 0, 0, 640, 480, 0, 0},
        {1600, 1200, 640, 480, -100, 0, 773, 580, -66, -50},
        {1600, 1200, 720, 540, 20, 0, 700, 525, 10, 7},
        {1600, 1200, 720, 540, -20, 0, 746, 560, -13, -10},
        {2500, 2000, 720, 540, 0, 1, 432, 540, 144, 0},
        // A fitted height between H - M and H is kept: 640 * 470 / 640 = 470 <= 480.
        {640, 470, 640, 480, 0, 0, 640, 470, 0, 5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.iw << "x" << k.ih << " in " << k.W << "x" << k.H << " M " << k.M
                                        << " rotate " << k.rotate);
        const TFit f = FitPhoto(k.iw, k.ih, k.W, k.H, k.M, k.rotate);
        EXPECT_EQ(f.tw, k.tw);
        EXPECT_EQ(f.th, k.th);
        EXPECT_EQ(f.x, k.x);
        EXPECT_EQ(f.y, k.y);
    }
}

// A fit is invalid when no pixel would be left. For 1 by 100000 the height is fitted to 460,
// giving a width of 460 / 100000, truncated to 0.
TEST(Render, FitRefusesPicturesWithoutPixels)
{
    EXPECT_FALSE(FitPhoto(1, 100000, 640, 480, 20, 0).valid()); // width truncates to 0
    EXPECT_FALSE(FitPhoto(1000, 1000, 640, 480, 480, 0).valid()); // margin as large as the frame
    EXPECT_FALSE(FitPhoto(1600, 1200, 640, 480, 640, 0).valid());
    EXPECT_FALSE(FitPhoto(0, 100, 640, 480, 20, 0).valid());
    // Sides beyond 32 bits are refused instead of wrapping around.
    EXPECT_FALSE(FitPhoto(100000000, 2, 640, 480, -2147483647, 0).valid());
}

// The path "0" asks for a plain frame. The target becomes a 640x480 RGB32 frame of the background
// colour, so its 10x10 red content and every field of the adjustment are ignored.
TEST(Render, PlainFrameIgnoresTheAdjustment)
{
    TAdjust adj;
    adj.Rotate = 1;
    adj.Brightness = 50;
    adj.Flip = 2;
    QImage target = solid(10, 10, kRed);
    ASSERT_TRUE(RenderPhoto("0", target, clBlue, 640, 480, 20, adj));
    ASSERT_EQ(target.size(), QSize(640, 480));
    EXPECT_EQ(target.format(), QImage::Format_RGB32);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            ASSERT_EQ(target.pixel(x, y), kBlue);
}

// A photo that cannot be rendered leaves the target as it was, and says why in the user's words.
TEST(Render, FilesThatCannotBeRenderedLeaveTheTarget)
{
    fltest::TempDir dir;
    dir.write("empty.jpg", "");
    dir.write("text.jpg", "this is not a picture\n");
    ASSERT_EQ(mkdir(dir.file("folder.jpg").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(dir.file("pipe.jpg").c_str(), 0600), 0);
    save(dir, "thin.png", solid(1, 2000, kRed), "PNG");
    save(dir, "square.png", solid(100, 100, kRed), "PNG");
    save(dir, "closed.png", solid(100, 100, kRed), "PNG");
    ASSERT_EQ(chmod(dir.file("closed.png").c_str(), 0), 0);
    // closed.png has mode 0, so opening it has to fail with permission denied. The folder is set
    // to 0755 so the other cases still reach their files while the AsOtherUser object below is
    // alive.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    // The size cases follow FitPhoto. thin.png, 1 by 2000, is fitted to 460 high and 0 wide. A
    // margin of -100000 gives 100640 wide, so the height is fitted to 100480 instead and the width
    // follows. That is 100480 by 100480, about ten billion pixels, which must be refused.
    struct Case {
        std::string name;
        int margin;
        const char* why;
    } cases[] = {
        {"missing.jpg", 20, "could not be found"},
        {"empty.jpg", 20, "no picture"},
        {"text.jpg", 20, "no picture"},
        {"folder.jpg", 20, "not a file"},
        {"pipe.jpg", 20, "not a file"},
        {"closed.png", 20, "permission denied"},
        {"thin.png", 20, "too thin"},             // fitted width 0
        {"square.png", 480, "too thin"},          // margin as large as the frame
        {"square.png", -100000, "too large"},     // a picture of billions of pixels is not allocated
    };
    // The target starts as an odd-sized pattern, so any repaint or resize by a failing call would
    // show in the comparison.
    const QImage before = pattern(33, 21);
    fltest::AsOtherUser other;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        QImage target = before;
        std::string why;
        EXPECT_FALSE(RenderPhoto(dir.file(k.name), target, clBlue, 640, 480, k.margin, TAdjust(), nullptr, nullptr, &why));
        EXPECT_NE(why.find(k.why), std::string::npos) << why;
        EXPECT_EQ(target, before);
        EXPECT_EQ(target.size(), QSize(33, 21));
    }
}

TEST(Render, PhotoIsCentredOnTheBackgroundInItsOrientation)
{
    fltest::TempDir dir;
    // The first row gives the quadrants picture: red top left, green top right, blue bottom left,
    // white bottom right. The boxes are FitPhoto's: 620x465 at 10,7, or 345x460 at 147,10 for a
    // quarter turn.
    const std::string png = save(dir, "q.png", fltest::quadrants(1600, 1200), "PNG");
    const std::string jpg = save(dir, "q.jpg", fltest::quadrants(1600, 1200), "JPG", 95);
    // The last row shows that the turn comes before the mirror. Turning counter-clockwise gives
    // green and white over red and blue; mirroring left to right then gives white and green over
    // blue and red.
    struct Case {
        std::string path;
        int rotate, flip;
        QRect box;
        QRgb topLeft, topRight, bottomLeft, bottomRight;
    } cases[] = {
        {png, 0, 0, {10, 7, 620, 465}, kRed, kGreen, kBlue, kWhite},
        {jpg, 0, 0, {10, 7, 620, 465}, kRed, kGreen, kBlue, kWhite},
        // Turned counter-clockwise: the top-right (green) quadrant comes to the top-left.
        {jpg, 1, 0, {147, 10, 345, 460}, kGreen, kWhite, kRed, kBlue},
        {png, 3, 0, {147, 10, 345, 460}, kBlue, kRed, kWhite, kGreen},
        {png, 2, 0, {10, 7, 620, 465}, kWhite, kBlue, kGreen, kRed},
        {png, 0, 1, {10, 7, 620, 465}, kGreen, kRed, kWhite, kBlue},
        {png, 0, 2, {10, 7, 620, 465}, kBlue, kWhite, kRed, kGreen},
        {png, 1, 1, {147, 10, 345, 460}, kWhite, kGreen, kBlue, kRed},
    };
    const QRgb back = qRgb(0x11, 0x22, 0x33);
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.path << " rotate " << k.rotate << " flip " << k.flip);
        TAdjust adj;
        adj.Rotate = k.rotate;
        adj.Flip = k.flip;
        QImage target;
        ASSERT_TRUE(RenderPhoto(k.path, target, MakeTColor(0x11, 0x22, 0x33), 640, 480, 20, adj));
        ASSERT_EQ(target.size(), QSize(640, 480));
        const QRect b = k.box;
        // Background just outside the picture on every side, picture just inside.
        EXPECT_EQ(target.pixel(b.left() - 1, b.center().y()), back);
        EXPECT_EQ(target.pixel(b.right() + 1, b.center().y()), back);
        EXPECT_EQ(target.pixel(b.center().x(), b.top() - 1), back);
        EXPECT_EQ(target.pixel(b.center().x(), b.bottom() + 1), back);
        EXPECT_NE(target.pixel(b.left(), b.top() + 5), back);
        EXPECT_NE(target.pixel(b.right(), b.bottom() - 5), back);
        const int qx = b.width() / 4, qy = b.height() / 4;
        EXPECT_LE(dist(target.pixel(b.left() + qx, b.top() + qy), k.topLeft), 8);
        EXPECT_LE(dist(target.pixel(b.right() - qx, b.top() + qy), k.topRight), 8);
        EXPECT_LE(dist(target.pixel(b.left() + qx, b.bottom() - qy), k.bottomLeft), 8);
        EXPECT_LE(dist(target.pixel(b.right() - qx, b.bottom() - qy), k.bottomRight), 8);
    }
}

TEST(Render, BigJpegIsFittedByItsStoredSize)
{
    // Large enough for the decoder to scale down while decoding; the fit must not change.
    fltest::TempDir dir;
    const std::string jpg = save(dir, "big.jpg", fltest::quadrants(2600, 1950), "JPG", 90);
    QImage target;
    // At margin 20, the 2600x1950 picture fits 620 wide and 620 * 1950 / 2600 = 465 high. It
    // covers x 10 to 629 and y 7 to 471, and the pixel checks pin each edge exactly.
    ASSERT_TRUE(RenderPhoto(jpg, target, clBlack, 640, 480, 20, TAdjust()));
    const QRgb black = qRgb(0, 0, 0);
    EXPECT_EQ(target.pixel(9, 240), black);
    EXPECT_NE(target.pixel(10, 240), black);
    EXPECT_NE(target.pixel(629, 240), black);
    EXPECT_EQ(target.pixel(630, 240), black);
    EXPECT_EQ(target.pixel(320, 6), black);
    EXPECT_NE(target.pixel(320, 7), black);
    EXPECT_NE(target.pixel(320, 471), black);
    EXPECT_EQ(target.pixel(320, 472), black);
    TAdjust turned;
    turned.Rotate = 3;
    ASSERT_TRUE(RenderPhoto(jpg, target, clBlack, 320, 240, 0, turned));
    // 240 high: 240 * 1950 / 2600 = 180 wide, at x = 70.
    EXPECT_EQ(target.pixel(69, 120), black);
    EXPECT_NE(target.pixel(70, 120), black);
    EXPECT_NE(target.pixel(249, 120), black);
    EXPECT_EQ(target.pixel(250, 120), black);
}

TEST(Render, RenderedPictureIsTheResampledPictureWithTheChain)
{
    // Every way the picture reaches the frame must give what resampling plus the chain gives.
    fltest::TempDir dir;
    const QImage src = pattern(160, 120);
    const std::string png = save(dir, "p.png", src, "PNG");
    struct Case {
        const char* name;
        int margin, rotate, flip, brightness, contrast, gamma, red;
    } cases[] = {
        {"default: only resampled", 20, 0, 0, 0, 0, 10, 0},
        {"colours", 20, 0, 0, 20, 30, 15, -40},
        {"half turn and mirror", 20, 2, 1, 0, 0, 7, 0},
        {"quarter turn", 20, 1, 2, -10, -20, 10, 5},
        {"three quarters", 0, 3, 0, 0, 0, 10, 0},
        {"larger than the frame", -100, 0, 1, 10, 0, 10, 0},
        {"larger and turned", -60, 1, 0, 0, 0, 20, 0},
    };
    const int W = 320, H = 240;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TAdjust adj;
        adj.Rotate = k.rotate;
        adj.Flip = k.flip;
        adj.Brightness = k.brightness;
        adj.Contrast = k.contrast;
        adj.Gamma = k.gamma;
        adj.Red = k.red;
        // The expected picture is resampled to its sides before the turn, then ApplyAdjustChain
        // turns it to tw by th. For rotate 1 at margin 20, the turned 120x160 fits 220 high and
        // 165 wide. So it is resampled to 220x165, then turned to 165x220.
        const TFit f = FitPhoto(160, 120, W, H, k.margin, k.rotate);
        const bool quarter = k.rotate == 1 || k.rotate == 3;
        QImage expected = imgproc::Resample(src, quarter ? f.th : f.tw, quarter ? f.tw : f.th);
        ApplyAdjustChain(expected, adj);
        ASSERT_EQ(expected.size(), QSize(f.tw, f.th));
        QImage target;
        ASSERT_TRUE(RenderPhoto(png, target, clBlack, W, H, k.margin, adj));
        // With a negative margin the picture overhangs the frame, so only the part inside is
        // compared. For margin -100, 420 wide gives 315 high, over 240, so the fit is 340 high and
        // 453 wide at -66,-50. The expected picture is then cropped from 66,50.
        const QRect visible = QRect(f.x, f.y, f.tw, f.th) & QRect(0, 0, W, H);
        EXPECT_EQ(crop(target, visible.x(), visible.y(), visible.width(), visible.height()),
                  crop(expected, visible.x() - f.x, visible.y() - f.y, visible.width(), visible.height()));
    }
}

TEST(Render, ChainStepsRunInOrderWithClampingAfterEach)
{
    QImage grad(256, 3, QImage::Format_RGB32);
    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 3; ++y)
            grad.setPixel(x, y, qRgb(x, 255 - x, (x * 3) & 255));
    TAdjust adj;
    // The stepwise copy spells out the chain: Brightness on all three channels, then Contrast,
    // then gamma at Gamma / 10 (17 gives 1.7), then Red, Green and Blue. Values such as 60 and -90
    // push channels past 255 and 0, so equality ties the chain to each step's own clamping.
    adj.Brightness = 60;
    adj.Contrast = 25;
    adj.Gamma = 17;
    adj.Red = -90;
    adj.Green = 40;
    adj.Blue = 3;
    QImage chained = grad;
    ApplyAdjustChain(chained, adj);
    QImage stepwise = grad;
    imgproc::IntensityRGBall(stepwise, 60, 60, 60);
    imgproc::Contrast(stepwise, 25);
    imgproc::GammaCorrect(stepwise, 1.7);
    imgproc::IntensityRGBall(stepwise, -90, 40, 3);
    EXPECT_EQ(chained, stepwise);

    // A missing gamma (0) changes nothing.
    TAdjust noGamma;
    noGamma.Gamma = 0;
    QImage same = grad;
    ApplyAdjustChain(same, noGamma);
    EXPECT_EQ(same, grad);
}

TEST(Render, BrightnessOnWhiteStaysWhite)
{
    fltest::TempDir dir;
    // A 160x120 picture at margin 0 fills a 640x480 frame exactly, so every pixel is the picture.
    // With brightness 100, white must clamp at 255 and stay white.
    const std::string png = save(dir, "white.png", solid(160, 120, kWhite), "PNG");
    TAdjust adj;
    adj.Brightness = 100;
    QImage target;
    ASSERT_TRUE(RenderPhoto(png, target, clBlack, 640, 480, 0, adj));
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            ASSERT_EQ(target.pixel(x, y), kWhite) << x << "," << y;
}

TEST(Render, ReusedTargetIsRepaintedAndSharedCopiesStayIntact)
{
    fltest::TempDir dir;
    const std::string png = save(dir, "q.png", fltest::quadrants(100, 100), "PNG");
    QImage target = solid(640, 480, kRed);
    const QImage shown = target; // e.g. a copy a window still paints from
    ASSERT_TRUE(RenderPhoto(png, target, clBlue, 640, 480, 20, TAdjust()));
    EXPECT_EQ(target.pixel(0, 0), kBlue);
    // The repaint does not write into the data the copy shares, so the copy keeps its red.
    EXPECT_EQ(shown.pixel(0, 0), kRed);
    EXPECT_EQ(shown.pixel(320, 240), kRed);
    std::mutex lock;
    // With a mutex passed and a smaller frame, the target is resized to 320x240. The mutex is free
    // again after the call, as try_lock shows.
    ASSERT_TRUE(RenderPhoto(png, target, clBlue, 320, 240, 0, TAdjust(), &lock));
    EXPECT_EQ(target.size(), QSize(320, 240));
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

TEST(Render, ThumbnailHelperAndMenuBackground)
{
    // Thumbnail: the chain (a quarter turn swaps the sides) and captions from a full frame.
    TAdjust adj;
    adj.Rotate = 1;
    QImage thumb = fltest::quadrants(64, 48);
    // The 640x480 passed is the full frame's size. A caption placed at 100,100 in it still has to
    // mark the 48x64 thumbnail, whose size it leaves alone.
    ApplyAdjust(thumb, adj, 640, 480);
    ASSERT_EQ(thumb.size(), QSize(48, 64));
    EXPECT_EQ(thumb.pixel(5, 5), kGreen);
    const QImage noCaption = thumb;
    adj.Rotate = 0;
    adj.Texts[0].Caption = "HHHH";
    adj.Texts[0].X = 100;
    adj.Texts[0].Y = 100;
    adj.Texts[0].FSize = 60;
    ApplyAdjust(thumb, adj, 640, 480);
    EXPECT_EQ(thumb.size(), QSize(48, 64));
    EXPECT_NE(thumb, noCaption);

    // Menu background: whole frame, margin 0, no captions drawn.
    fltest::TempDir dir;
    const std::string png = save(dir, "back.png", solid(160, 120, qRgb(40, 40, 40)), "PNG");
    TRenderContext ctx;
    ctx.FrameWidth = 720;
    ctx.FrameHeight = 540;
    ctx.BackColor = clBlue;
    TAdjust menu;
    menu.Brightness = 10;
    menu.Texts[0].Caption = "Menu";
    menu.Texts[0].X = 10;
    menu.Texts[0].Y = 10;
    QImage target;
    // 160x120 at margin 0 fills 720x540 exactly (720 * 120 / 160 = 540), and brightness 10 lifts
    // 40 to 50. A uniform 50 on the sampled grid therefore shows both the fill and that the
    // caption was not drawn.
    ctx.RenderFile(target, png, menu);
    ASSERT_EQ(target.size(), QSize(720, 540));
    for (int y = 0; y < 540; y += 7)
        for (int x = 0; x < 720; x += 7)
            ASSERT_EQ(target.pixel(x, y), qRgb(50, 50, 50)) << x << "," << y;
    QImage kept = solid(5, 5, kRed);
    ctx.RenderFile(kept, dir.file("missing.png"), menu);
    EXPECT_EQ(kept, solid(5, 5, kRed));
}

// A renderer going through many photos decodes each into one buffer it keeps: photo after photo
// of other sizes and shapes (the buffer grows, then holds more than the next one needs), the
// frames are those rendered without it, and a file that fails leaves the target alone.
TEST(Render, SharedDecodeBufferGivesTheSameFrames)
{
    fltest::TempDir dir;
    TAdjust turned;
    turned.Rotate = 1;
    TAdjust bright;
    bright.Brightness = 30;
    struct Step {
        std::string path;
        int margin;
        TAdjust adj;
    };
    const std::vector<Step> steps = {
        {save(dir, "small.jpg", pattern(300, 200), "JPG", 90), 20, {}},
        {save(dir, "large.jpg", pattern(1600, 1000), "JPG", 90), 20, bright},
        {save(dir, "portrait.jpg", pattern(500, 900), "JPG", 90), 20, turned},
        {dir.file("missing.jpg"), 20, {}},
        {save(dir, "cut.jpg", pattern(640, 480), "JPG", 90), -60, {}},
        {save(dir, "plain.png", pattern(333, 222), "PNG"), 0, {}},
        {save(dir, "tiny.jpg", pattern(40, 30), "JPG", 90), 20, {}},
    };
    std::vector<std::uint8_t> buffer;
    // shared is rendered into with the buffer, step after step. own is a deep copy rendered
    // without the buffer, so the two calls share no pixel data and own gives the reference frame.
    QImage shared = solid(8, 8, qRgb(1, 2, 3));
    for (const Step& s : steps) {
        QImage own = shared.copy();
        const bool ok = RenderPhoto(s.path, own, MakeTColor(0, 0, 128), 320, 240, s.margin, s.adj);
        // Copied before the call, so a failing step can be checked to leave shared untouched.
        const QImage before = shared.copy();
        EXPECT_EQ(RenderPhoto(s.path, shared, MakeTColor(0, 0, 128), 320, 240, s.margin, s.adj, nullptr, &buffer), ok) << s.path;
        EXPECT_EQ(shared, ok ? own : before) << s.path;
    }
    EXPECT_EQ(buffer.size(), std::size_t(640 * 480 * 4)); // the largest decode (cut.jpg whole), kept
}
