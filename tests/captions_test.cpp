#include "engine/captions.h"
#include "platform/font_resolver.h"
#include "tests/test_util.h"
#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPainter>
#include <fontconfig/fontconfig.h>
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

// Names against the fonts scripts/deps.sh installs: Liberation, DejaVu (with fonts-dejavu-extra's
// condensed faces, whose second family name is "DejaVu Sans Condensed") and WenQuanYi Zen Hei
// (also named "文泉驛正黑" and "文泉驿正黑").
TEST(FontNames, AnyNameOfAnInstalledFontResolvesOthersAreRefused)
{
    const struct {
        const char* name;
        const char* drawnAs; // nullptr: refused, the caption is not drawn
    } cases[] = {
        {"Liberation Sans", "Liberation Sans"},
        {"liberation sans", "Liberation Sans"},
        {" Liberation Sans ", "Liberation Sans"},
        {"Arial", "Liberation Sans"},
        {"Times New Roman", "Liberation Serif"},
        {"COURIER NEW", "Liberation Mono"},
        {"WenQuanYi Zen Hei", "WenQuanYi Zen Hei"},
        {"wenquanyi zen hei", "WenQuanYi Zen Hei"},
        {"文泉驿正黑", "WenQuanYi Zen Hei"},
        {"文泉驛正黑", "WenQuanYi Zen Hei"},
        {"文泉驿等宽正黑", "WenQuanYi Zen Hei Mono"},
        {"DejaVu Sans Condensed", "DejaVu Sans Condensed"},
        {"dejavu serif condensed", "DejaVu Serif Condensed"},
        {"Sans Serif", nullptr},
        {"Serif", nullptr},
        {"Monospace", nullptr},
        {"sans-serif", nullptr},
        {"No Such Family Frameloom", nullptr},
        {"", nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const auto got = fontres::ResolveFamily(QString::fromUtf8(k.name));
        if (k.drawnAs)
            EXPECT_EQ(got.value_or("(refused)").toStdString(), k.drawnAs);
        else
            EXPECT_FALSE(got.has_value()) << got->toStdString();
    }
}

// The list holds installed families by their neutral name, each once; every one of them resolves
// to itself and is the font Qt draws.
TEST(FontNames, EveryListedFamilyResolvesAndIsDrawn)
{
    const QStringList families = fontres::FontFamilies();
    for (const char* name : {"Liberation Sans", "DejaVu Sans", "WenQuanYi Zen Hei", "WenQuanYi Zen Hei Mono"})
        EXPECT_EQ(families.count(QString::fromUtf8(name)), 1) << name;
    for (const char* name : {"文泉驿正黑", "文泉驛正黑", "Sans Serif", "Serif", "Monospace", "Arial"})
        EXPECT_FALSE(families.contains(QString::fromUtf8(name), Qt::CaseInsensitive)) << name;
    for (const QString& family : families) {
        SCOPED_TRACE(family.toStdString());
        ASSERT_EQ(fontres::ResolveFamily(family).value_or("(refused)").toStdString(), family.toStdString());
        // Qt names the font it draws by one of that font's names (with its foundry when several
        // install it), not by a fallback's.
        const QString drawn = fontres::UniqueFamilies({QFontInfo(fontres::CaptionFont(family, 20, 0)).family()}).value(0);
        EXPECT_EQ(fontres::ResolveFamily(drawn).value_or("(refused)").toStdString(), family.toStdString()) << drawn.toStdString();
    }
}

TEST(FontNames, EveryNameOfAFontDrawsTheSamePixels)
{
    auto draw = [](const char* family) {
        QImage target = solid(360, 60, kBlack);
        TAdjust adj;
        adj.Texts[0] = caption("正黑 Zen Hei", 10, 10, 24);
        adj.Texts[0].FName = family;
        DrawTexts(target, 360, 60, adj, false);
        return target;
    };
    const QImage neutral = draw("WenQuanYi Zen Hei");
    ASSERT_NE(neutral, solid(360, 60, kBlack));
    EXPECT_NE(neutral, draw("DejaVu Sans")) << "another font draws other pixels";
    for (const char* name : {"文泉驿正黑", "文泉驛正黑", "WENQUANYI ZEN HEI"})
        EXPECT_EQ(draw(name), neutral) << name;
    // A second family name draws its own face: the condensed one is narrower.
    EXPECT_LT(drawnBox(draw("DejaVu Sans Condensed"), kBlack).width(),
              drawnBox(draw("DejaVu Sans"), kBlack).width());
}

// Fontconfig orders a font's names by the locale, and Qt lists the localized one: under
// zh_CN "文泉驿正黑" comes first. This program runs itself in that locale; the child writes what
// it sees to the file named in FL_FONT_LOCALE_OUT.
TEST(FontNames, ListAndNamesAreTheSameInAChineseLocale)
{
    const QImage zenHei = [] {
        QImage target = solid(360, 60, kBlack);
        TAdjust adj;
        adj.Texts[0] = caption("正黑 Zen Hei", 10, 10, 24);
        adj.Texts[0].FName = "WenQuanYi Zen Hei";
        DrawTexts(target, 360, 60, adj, false);
        return target;
    }();
    if (const QString out = qEnvironmentVariable("FL_FONT_LOCALE_OUT"); !out.isEmpty()) {
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        FcStrSet* defaultLangs = FcGetDefaultLangs();
        FcStrList* langs = FcStrListCreate(defaultLangs);
        const FcChar8* first = FcStrListNext(langs);
        QStringList lines{QString::fromUtf8(first ? reinterpret_cast<const char*>(first) : ""),
                          QFontDatabase::families().contains(QString::fromUtf8("文泉驿正黑")) ? "qt lists the localized name"
                                                                                           : "qt lists the neutral name",
                          fontres::ResolveFamily("WenQuanYi Zen Hei").value_or("(refused)"),
                          fontres::ResolveFamily(QString::fromUtf8("文泉驿正黑")).value_or("(refused)")};
        FcStrListDone(langs);
        FcStrSetDestroy(defaultLangs);
        lines << fontres::FontFamilies();
        f.write(lines.join('\n').toUtf8());
        zenHei.save(out + ".png");
        return;
    }
    fltest::TempDir dir;
    const std::string out = dir.file("child.txt");
    ASSERT_TRUE(fltest::spawn({"env", "-u", "FC_LANG", "-u", "LANGUAGE", "LANG=zh_CN.UTF-8", "LC_ALL=zh_CN.UTF-8",
                               "FL_FONT_LOCALE_OUT=" + out, QCoreApplication::applicationFilePath().toStdString(),
                               "--gtest_filter=FontNames.ListAndNamesAreTheSameInAChineseLocale"}));
    const QStringList lines = QString::fromUtf8(fltest::readFile(out)).split('\n');
    ASSERT_GE(lines.size(), 4);
    // The locale reached fontconfig and Qt: the names really come in the other order there.
    EXPECT_EQ(lines[0].toLower().toStdString(), "zh-cn");
    EXPECT_EQ(lines[1].toStdString(), "qt lists the localized name");
    EXPECT_EQ(lines[2].toStdString(), "WenQuanYi Zen Hei");
    EXPECT_EQ(lines[3].toStdString(), "WenQuanYi Zen Hei");
    EXPECT_EQ(lines.mid(4).join(", ").toStdString(), fontres::FontFamilies().join(", ").toStdString());
    EXPECT_EQ(QImage(QString::fromStdString(out) + ".png").convertToFormat(zenHei.format()), zenHei);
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
