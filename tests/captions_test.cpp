#include "engine/captions.h"
#include "platform/font_resolver.h"
#include "tests/test_util.h"
#include <QPainter>
#include <gtest/gtest.h>
#include <thread>

namespace {

QImage solid(int w, int h, QRgb c)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

// Box of the pixels that differ from the background colour.
QRect drawnBox(const QImage& img, QRgb back)
{
    QRect box;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != back)
                box |= QRect(x, y, 1, 1);
    return box;
}

TText caption(const std::string& text, int x, int y, int size, TColor colour = clWhite)
{
    TText t;
    t.Caption = text;
    t.X = x;
    t.Y = y;
    t.FSize = size;
    t.FColor = colour;
    t.bColor = clBlack;
    t.FStyle = 1;
    return t;
}

int maxChannel(const QImage& img, int channel)
{
    int m = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            m = std::max(m, channel == 0 ? qRed(p) : channel == 1 ? qGreen(p) : qBlue(p));
        }
    return m;
}

const QRgb kBlack = qRgb(0, 0, 0);

} // namespace

TEST(Captions, NothingToDrawLeavesTheTargetBitForBit)
{
    const QImage before = fltest::quadrants(64, 48);
    QImage target = before;
    DrawTexts(target, 640, 480, TAdjust(), false);
    EXPECT_EQ(target, before);
    EXPECT_EQ(target.constBits(), before.constBits()) << "not even detached";

    // Slot 0 empty: the list ends there, the text in slot 1 is not drawn.
    TAdjust adj;
    adj.Texts[1] = caption("Hidden", 10, 10, 20);
    target = before;
    DrawTexts(target, 64, 48, adj, false);
    EXPECT_EQ(target, before);
}

TEST(Captions, FamiliesResolveToThemselvesOrTheirMetricStandIn)
{
    EXPECT_EQ(fontres::ResolveFamily("Arial").value_or(""), "Liberation Sans");
    EXPECT_EQ(fontres::ResolveFamily("Times New Roman").value_or(""), "Liberation Serif");
    EXPECT_EQ(fontres::ResolveFamily("Courier New").value_or(""), "Liberation Mono");
    EXPECT_EQ(fontres::ResolveFamily("liberation sans").value_or(""), "Liberation Sans");
    EXPECT_FALSE(fontres::ResolveFamily("No Such Family Frameloom").has_value());
    EXPECT_FALSE(fontres::ResolveFamily("").has_value());
    // Asked twice (the cache) gives the same answer.
    EXPECT_EQ(fontres::ResolveFamily("Arial"), fontres::ResolveFamily("Arial"));
}

TEST(Captions, TextBoxStartsAtThePositionAt96Dpi)
{
    QImage target = solid(640, 480, kBlack);
    TAdjust adj;
    adj.Texts[0] = caption("HH", 100, 50, 20);
    adj.Texts[0].bX = 0;
    adj.Texts[0].bY = 0;
    DrawTexts(target, 640, 480, adj, false);
    const QRect box = drawnBox(target, kBlack);
    ASSERT_FALSE(box.isEmpty());
    // 20 pt at 96 dpi are 26.67 px; the capital H of Liberation Sans is 0.73 em (19.4 px) high
    // and starts (ascent - cap height) = 0.18 em below the box top.
    EXPECT_NEAR(box.left(), 100, 3);
    EXPECT_NEAR(box.top(), 55, 3);
    EXPECT_NEAR(box.height(), 19.5, 2);
}

// Only the part of a caption that can reach a frame is laid out: a line of hundreds of thousands
// of characters (a damaged project) covers no more than its first few thousand, and draws as they do.
TEST(Captions, TextPastAnyFrameIsNotLaidOut)
{
    QImage probe(720, 540, QImage::Format_ARGB32_Premultiplied);
    fontres::SetTextResolution(probe);
    QPainter p(&probe);
    const std::string longLine(300000, 'W');
    const QRectF box = CaptionBox(p, caption(longLine, 0, 0, 1), 0, 0, 1);
    ASSERT_FALSE(box.isEmpty());
    EXPECT_LT(box.width(), 100000);
    // Many lines: as many as the cut keeps, not all of them.
    std::string lines;
    for (int i = 0; i < 20000; ++i)
        lines += "x\n";
    const QRectF tall = CaptionBox(p, caption(lines, 0, 0, 1), 0, 0, 1);
    EXPECT_LT(tall.height(), 20000);
    p.end();

    QImage whole = solid(640, 480, kBlack), prefix = solid(640, 480, kBlack);
    TAdjust a, b;
    a.Texts[0] = caption(std::string(200000, 'A'), 10, 10, 20);
    b.Texts[0] = caption(std::string(4096, 'A'), 10, 10, 20);
    DrawTexts(whole, 640, 480, a, false);
    DrawTexts(prefix, 640, 480, b, false);
    EXPECT_EQ(whole, prefix);
}

TEST(Captions, HalfSizeHalvesPositionOffsetsAndSize)
{
    QImage full = solid(640, 480, kBlack);
    QImage half = solid(320, 240, kBlack);
    TAdjust adj;
    adj.Texts[0] = caption("HH", 101, 51, 21);
    adj.Texts[0].bX = 0;
    adj.Texts[0].bY = 0;
    DrawTexts(half, 320, 240, adj, true);
    TAdjust ref;
    ref.Texts[0] = caption("HH", 50, 25, 10);
    ref.Texts[0].bX = 0;
    ref.Texts[0].bY = 0;
    QImage expected = solid(320, 240, kBlack);
    DrawTexts(expected, 320, 240, ref, false);
    EXPECT_EQ(half, expected) << "X 101, Y 51, FSize 21 halve to 50, 25 and 10 pt";
    const QRect box = drawnBox(half, kBlack);
    EXPECT_NEAR(box.left(), 50, 2);
    EXPECT_NEAR(box.top(), 27, 2);
    EXPECT_NEAR(box.height(), 9.7, 1.5);

    // Negative values truncate toward zero; a size that halves to 0 is not drawn.
    TAdjust tiny;
    tiny.Texts[0] = caption("HH", 10, 10, 1);
    QImage t = solid(50, 50, kBlack);
    DrawTexts(t, 50, 50, tiny, true);
    EXPECT_EQ(t, solid(50, 50, kBlack));
}

TEST(Captions, FullFrameLayerIsScaledOntoSmallTargets)
{
    QImage thumb = solid(50, 40, kBlack);
    TAdjust adj;
    adj.Texts[0] = caption("HHH", 320, 240, 60);
    DrawTexts(thumb, 640, 480, adj, false);
    const QRect box = drawnBox(thumb, kBlack);
    ASSERT_FALSE(box.isEmpty());
    // (320, 240) of the frame is (25, 20) here; the text is scaled down by 12.8.
    EXPECT_NEAR(box.left(), 25, 2);
    EXPECT_NEAR(box.top(), 21, 2);
    EXPECT_LE(box.height(), 6);
    EXPECT_GE(box.height(), 2);
}

TEST(Captions, ShadowUnderTextAndLaterCaptionsOnTop)
{
    QImage target = solid(300, 200, kBlack);
    TAdjust adj;
    adj.Texts[0] = caption("I", 20, 20, 60, clWhite);
    adj.Texts[0].bColor = clRed;
    adj.Texts[0].bX = 6;
    adj.Texts[0].bY = 6;
    DrawTexts(target, 300, 200, adj, false);
    const QRect box = drawnBox(target, kBlack);
    // The top rows belong to the white text, the bottom rows to the red shadow below it.
    EXPECT_EQ(target.pixel(box.left() + 3, box.top() + 2), qRgb(255, 255, 255));
    EXPECT_EQ(target.pixel(box.right() - 2, box.bottom() - 2), qRgb(255, 0, 0));

    QImage two = solid(300, 200, kBlack);
    TAdjust both;
    both.Texts[0] = caption("I", 20, 20, 60, clRed);
    both.Texts[1] = caption("I", 20, 20, 60, MakeTColor(0, 255, 0));
    DrawTexts(two, 300, 200, both, false);
    const QRect b2 = drawnBox(two, kBlack);
    EXPECT_EQ(two.pixel(b2.left() + 3, b2.top() + 10), qRgb(0, 255, 0));
}

TEST(Captions, ColourAndOpacity)
{
    EXPECT_EQ(TColorToArgb(0x0000FF, 255), 0xFFFF0000u);
    struct Case {
        int trans;
        int lo, hi;
    } cases[] = {{255, 255, 255}, {128, 127, 129}, {0, 0, 0}, {256 + 128, 127, 129}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.trans);
        QImage target = solid(200, 150, kBlack);
        TAdjust adj;
        adj.Texts[0] = caption("I", 20, 10, 80, clRed);
        adj.Texts[0].Trans = k.trans;
        adj.Texts[0].bY = 300; // shadow off the picture
        DrawTexts(target, 200, 150, adj, false);
        const int red = maxChannel(target, 0);
        EXPECT_GE(red, k.lo);
        EXPECT_LE(red, k.hi);
        EXPECT_EQ(maxChannel(target, 1), 0);
        EXPECT_EQ(maxChannel(target, 2), 0);
    }
}

TEST(Captions, UninstalledFamilySkipsOnlyThatCaption)
{
    QImage target = solid(300, 100, kBlack);
    TAdjust adj;
    adj.Texts[0] = caption("Missing", 10, 10, 20);
    adj.Texts[0].FName = "No Such Family Frameloom";
    DrawTexts(target, 300, 100, adj, false);
    EXPECT_EQ(target, solid(300, 100, kBlack));
    adj.Texts[1] = caption("Drawn", 10, 50, 20);
    adj.Texts[1].FName = "Times New Roman";
    DrawTexts(target, 300, 100, adj, false);
    const QRect box = drawnBox(target, kBlack);
    EXPECT_GE(box.top(), 50);
}

TEST(Captions, DirectDrawingMatchesTheLayer)
{
    TAdjust adj;
    adj.Texts[0] = caption("Sea & sky", 30, 40, 28, clYellow);
    adj.Texts[0].Trans = 150;
    adj.Texts[0].bColor = clBlue;
    adj.Texts[0].bX = 3;
    adj.Texts[0].bY = 2;
    adj.Texts[0].FStyle = 1 | 2 | 4;
    adj.Texts[1] = caption("Second", 60, 50, 22, clRed);
    adj.Texts[1].Trans = 90;
    const QImage back = fltest::quadrants(320, 240);
    QImage direct = back, layered = back;
    DrawTexts(direct, 320, 240, adj, false);
    captions_detail::DrawTextsViaLayer(layered, 320, 240, adj, false);
    ASSERT_NE(direct, back);
    int worst = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const QRgb a = direct.pixel(x, y), b = layered.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b))});
        }
    EXPECT_LE(worst, 3);
}

TEST(Captions, DrawsFromSeveralThreadsAtOnce)
{
    TAdjust adj;
    adj.Texts[0] = caption("Thread", 10, 10, 24);
    adj.Texts[0].FName = "Courier New";
    QImage expected = solid(160, 60, kBlack);
    DrawTexts(expected, 160, 60, adj, false);
    std::vector<QImage> out(4, solid(160, 60, kBlack));
    std::vector<std::thread> threads;
    for (auto& img : out)
        threads.emplace_back([&img, &adj] { DrawTexts(img, 320, 120, adj, true); });
    for (auto& t : threads)
        t.join();
    for (const auto& img : out)
        EXPECT_NE(img, solid(160, 60, kBlack));
    EXPECT_EQ(out[0], out[3]);
}
