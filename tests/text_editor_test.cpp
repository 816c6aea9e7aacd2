// The caption editor: composition as the video draws it, the grab rule, overlapping captions,
// the selection frame, captions that cannot be drawn, the cursor and huge sizes.
#include "app/text_editor.h"
#include "engine/captions.h"
#include "platform/font_resolver.h"
#include "tests/test_util.h"

#include <QPainter>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The box the editor measures for caption t on a w x h photo.
QRect Box(const TText& t, int w = 640, int h = 480)
{
    // Measures on an image of the photo's own size after fontres::SetTextResolution(img), so the
    // width and height that the tests below derive expected positions from are taken for a w x h
    // photo.
    QImage img(w, h, QImage::Format_RGB32);
    fontres::SetTextResolution(img);
    QPainter p(&img);
    const QRectF r = CaptionBox(p, t, t.X, t.Y, t.FSize);
    // int() truncates toward zero rather than rounding: a box measured 100.7 x 30.9 at 40.2, 50.6
    // comes back as 100 x 30 at 40, 50.
    return QRect(int(r.x()), int(r.y()), int(r.width()), int(r.height()));
}

// Only the text and the top-left position are set; every other field keeps its TText default,
// which is what Box then measures with.
TText Caption(const char* text, int x, int y)
{
    TText t;
    t.Caption = text;
    t.X = x;
    t.Y = y;
    return t;
}

// Each test gets a fresh editor inside a parent widget; photo keeps the loaded quadrant picture so
// composed images can be compared with it and reloaded with LoadBitmapA.
class CaptionEditor : public ::testing::Test {
protected:
    void Load(const TAdjust& adj, int w = 640, int h = 480)
    {
        photo = fltest::quadrants(w, h);
        editor.LoadBitmapA(photo, adj);
    }
    QWidget box;
    // The editor is created as a child of box and deleted with it through the Qt parent link; the
    // member is only a reference, so box must be declared before it to exist when this initializer
    // runs.
    TTextEditor& editor = *new TTextEditor(&box);
    QImage photo;
};

TEST_F(CaptionEditor, ComposesLikeTheVideo)
{
    TAdjust adj;
    adj.Texts[0] = Caption("Sea and sky", 40, 50);
    adj.Texts[1] = Caption("Second", 200, 300);
    // A non-default FStyle and Trans on the second caption make the comparison cover more than two
    // plain captions.
    adj.Texts[1].FStyle = 6;
    adj.Texts[1].Trans = 120;
    Load(adj);
    // -9999, -9999 lies far off the picture, so no caption is under that point when the editor
    // composes.
    editor.ShowText(-9999, -9999, false);
    QImage video = photo.convertToFormat(QImage::Format_RGB32);
    // The video's drawing of the same captions on the same 640 x 480 photo; the editor's
    // composition must match it pixel for pixel.
    DrawTexts(video, 640, 480, adj, false);
    EXPECT_EQ(editor.Composed().convertToFormat(QImage::Format_RGB32), video);
    EXPECT_EQ(editor.size(), QSize(640, 480));
    // The holder is 4 pixels larger each way than the editor: 640 + 4 = 644 and 480 + 4 = 484.
    EXPECT_EQ(box.size(), QSize(644, 484));
}

// The hit and grab rule in numbers: a caption whose box is 100 x 30 pressed at 300, 200 goes to
// 250, 185; the box's edges themselves are outside.
TEST(CaptionGrabRule, WorkedCase)
{
    // The grab point is the mouse minus half the box with integer halving: 300 - 100 / 2 = 250 and
    // 200 - 30 / 2 = 185; 101 and 31 also halve to 50 and 15, so the odd size lands on the same
    // point.
    EXPECT_EQ(GrabPosition(QSize(100, 30), QPoint(300, 200)), QPoint(250, 185));
    EXPECT_EQ(GrabPosition(QSize(101, 31), QPoint(300, 200)), QPoint(250, 185));
    const QRect box(260, 190, 100, 30); // 260..360 x 190..220
    const struct {
        QPoint mouse;
        bool hit;
    } cases[] = {{{300, 200}, true}, {{261, 191}, true}, {{359, 219}, true}, {{260, 200}, false},
                 {{360, 200}, false}, {{300, 190}, false}, {{300, 220}, false}, {{0, 0}, false}};
    // Every edge is excluded: x 260 or 360 and y 190 or 220 miss, while 261..359 by 191..219 hit.
    for (const auto& c : cases)
        EXPECT_EQ(CaptionHit(box, c.mouse), c.hit) << c.mouse.x() << "," << c.mouse.y();
    // A zero-width box is never hit, even at a point on its left edge.
    EXPECT_FALSE(CaptionHit(QRect(260, 190, 0, 30), QPoint(260, 200)));
}

TEST_F(CaptionEditor, PressOnACaptionCentresItOnTheMouse)
{
    TAdjust adj;
    adj.Texts[0] = Caption("Grab me", 100, 100);
    Load(adj);
    // The asserts keep the box wide and tall enough that the +1 and +2 inner points used below
    // differ from its edges.
    const QRect b = Box(adj.Texts[0]);
    ASSERT_GT(b.width(), 4);
    ASSERT_GT(b.height(), 4);
    struct Case {
        int mx, my;
        bool grabbed;
    } cases[] = {
        {b.x() + b.width() / 2, b.y() + b.height() / 2, true},
        {b.x() + 1, b.y() + 1, true},
        {b.x() + b.width() - 1, b.y() + b.height() - 1, true},
        {b.x(), b.y() + 2, false},                // on the left edge: outside
        {b.x() + 2, b.y() + b.height(), false},   // on the bottom edge
        {b.x() + b.width(), b.y() + 2, false},
        {b.x() - 20, b.y() - 20, false},
    };
    for (const Case& c : cases) {
        // Each case reloads the photo and clears the selection, so a grab in one case cannot leave
        // the caption moved or selected for the next.
        editor.LoadBitmapA(photo, adj);
        editor.Selected = -1;
        editor.MouseDown1(c.mx, c.my, true);
        const TText& t = editor.Texts->Texts[0];
        if (c.grabbed) {
            // A grabbed caption's top-left becomes the mouse minus half its box, as in the worked
            // grab rule; a miss leaves it at 100, 100 with nothing selected.
            EXPECT_EQ(t.X, c.mx - b.width() / 2) << c.mx << "," << c.my;
            EXPECT_EQ(t.Y, c.my - b.height() / 2) << c.mx << "," << c.my;
            EXPECT_EQ(editor.Selected, 0);
        } else {
            EXPECT_EQ(QPoint(t.X, t.Y), QPoint(100, 100)) << c.mx << "," << c.my;
            EXPECT_EQ(editor.Selected, -1);
        }
    }
    // Without the button down the mouse only passes over.
    editor.LoadBitmapA(photo, adj);
    // With the button flag false, even a move over the box centre leaves the caption in place.
    editor.MouseMove(b.center().x(), b.center().y(), false);
    EXPECT_EQ(QPoint(editor.Texts->Texts[0].X, editor.Texts->Texts[0].Y), QPoint(100, 100));
}

TEST_F(CaptionEditor, DragFollowsTheMouseAndAFastMoveLetsGo)
{
    TAdjust adj;
    adj.Texts[0] = Caption("Drag", 100, 100);
    Load(adj);
    const QRect b = Box(adj.Texts[0]);
    QPoint m = b.center();
    editor.MouseDown1(m.x(), m.y(), true);
    // Steps of 3, 2 pixels keep the mouse on the caption, and after each one X must equal the
    // mouse x minus half the box width.
    for (int step = 0; step < 5; ++step) {
        m += QPoint(3, 2);
        editor.MouseMove(m.x(), m.y(), true);
        EXPECT_EQ(editor.Texts->Texts[0].X, m.x() - b.width() / 2);
    }
    const TText before = editor.Texts->Texts[0];
    // A jump of 500, 300 in one move must leave the whole caption record exactly as it was after
    // the last small step.
    editor.MouseMove(m.x() + 500, m.y() + 300, true);
    EXPECT_EQ(editor.Texts->Texts[0], before);
}

TEST_F(CaptionEditor, OverlapGrabsTheLowestIndex)
{
    TAdjust adj;
    adj.Texts[0] = Caption("First one", 100, 100);
    adj.Texts[1] = Caption("Second one", 104, 102);
    Load(adj);
    const QRect b0 = Box(adj.Texts[0]), b1 = Box(adj.Texts[1]);
    // The second caption is offset by only 4, 2, so the two boxes overlap; a press at the centre
    // of the overlap must select index 0.
    const QRect both = b0.intersected(b1);
    ASSERT_FALSE(both.isEmpty());
    editor.MouseDown1(both.center().x(), both.center().y(), true);
    EXPECT_EQ(editor.Selected, 0);
    // Caption 0 is recentred using its own box width, while caption 1 keeps 104, 102.
    EXPECT_EQ(editor.Texts->Texts[0].X, both.center().x() - b0.width() / 2);
    EXPECT_EQ(QPoint(editor.Texts->Texts[1].X, editor.Texts->Texts[1].Y), QPoint(104, 102));
}

TEST_F(CaptionEditor, SelectionFrameInvertsOnlyTheDots)
{
    TAdjust adj;
    adj.Texts[0] = Caption("Framed", 150, 120);
    Load(adj);
    editor.ShowText(-9999, -9999, false);
    const QImage plain = editor.Composed().convertToFormat(QImage::Format_RGB32);
    editor.Selected = 0;
    editor.ShowText(-9999, -9999, false);
    const QImage framed = editor.Composed().convertToFormat(QImage::Format_RGB32);
    const QRect b = Box(adj.Texts[0]);
    // The frame is the caption's box placed at its X, Y; its edge is the one-pixel ring between
    // this rectangle and the one shrunk by a pixel on each side.
    const QRect frame(150, 120, b.width(), b.height());
    int inverted = 0;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x) {
            // Alpha is masked off, so only the RGB values are compared.
            const QRgb p = plain.pixel(x, y) & 0xFFFFFF, f = framed.pixel(x, y) & 0xFFFFFF;
            const bool edge = frame.contains(x, y) && !frame.adjusted(1, 1, -1, -1).contains(x, y);
            if (!edge) {
                // Off the ring both images must be identical; on it a pixel is either unchanged or
                // exactly inverted by XOR 0xFFFFFF, which allows a dotted frame but no other
                // colour.
                ASSERT_EQ(f, p) << x << "," << y;
            } else if (f != p) {
                ASSERT_EQ(f, p ^ 0xFFFFFF) << x << "," << y;
                ++inverted;
            }
        }
    // The ring has about 2 * (w + h) pixels; requiring more than (w + h) / 2 inverted ones, for
    // example over 40 for a 60 x 20 box, asks for a real outline without fixing the dot pattern.
    EXPECT_GT(inverted, (b.width() + b.height()) / 2);

    // A selected caption whose text has become empty gets no frame.
    editor.Texts->Texts[0].Caption.clear();
    // Composing again after the text is cleared must give back the bare photo.
    editor.ShowText(-9999, -9999, false);
    EXPECT_EQ(editor.Composed().convertToFormat(QImage::Format_RGB32), photo.convertToFormat(QImage::Format_RGB32));
}

TEST_F(CaptionEditor, CaptionInAFontThatIsNotInstalledIsNeitherDrawnNorGrabbed)
{
    TAdjust adj;
    adj.Texts[0] = Caption("Ghost", 100, 100);
    // A family that no installed font provides.
    adj.Texts[0].FName = QStringLiteral("No Such Family Anywhere");
    adj.Texts[1] = Caption("Real", 300, 300);
    Load(adj);
    // 110, 110 lies where the caption at 100, 100 would be drawn; the press must select nothing
    // and leave it unmoved.
    editor.MouseDown1(110, 110, true);
    EXPECT_EQ(editor.Selected, -1);
    EXPECT_EQ(QPoint(editor.Texts->Texts[0].X, editor.Texts->Texts[0].Y), QPoint(100, 100));
    // Drawn as the renderer and the thumbnails draw it: only the second caption.
    TAdjust second;
    second.Texts[0] = adj.Texts[1];
    QImage expected = photo.convertToFormat(QImage::Format_RGB32);
    // The expected image draws only the second caption, moved into slot 0.
    DrawTexts(expected, 640, 480, second, false);
    EXPECT_EQ(editor.Composed().convertToFormat(QImage::Format_RGB32), expected);
    QImage video = photo.convertToFormat(QImage::Format_RGB32);
    // Drawing all of adj must give the same image, so DrawTexts itself also leaves out the caption
    // in the missing font.
    DrawTexts(video, 640, 480, adj, false);
    EXPECT_EQ(video, expected);
}

TEST_F(CaptionEditor, CursorOverAndOffACaptionAndRepaintsKeepIt)
{
    TAdjust adj;
    adj.Texts[0] = Caption("Point", 100, 100);
    Load(adj);
    const QRect b = Box(adj.Texts[0]);
    editor.MouseMove(b.center().x(), b.center().y(), false);
    EXPECT_EQ(editor.cursor().shape(), Qt::SizeAllCursor);
    // Updata and a forced repaint redraw the editor; the cursor set by the hover must survive
    // both.
    editor.Updata();
    editor.repaint();
    EXPECT_EQ(editor.cursor().shape(), Qt::SizeAllCursor) << "a repaint keeps the move cursor";
    editor.MouseMove(5, 5, false);
    EXPECT_EQ(editor.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(CaptionEditor, PressOutsideKeepsTheSelectionAndReportsIt)
{
    TAdjust adj;
    adj.Texts[0] = Caption("One", 100, 100);
    adj.Texts[1] = Caption("Two", 300, 300);
    Load(adj);
    std::vector<std::string> clicked;
    // Records the caption text of every click the editor reports.
    editor.OnClickButton = [&](TTextEditor*, TText& t) { clicked.push_back(t.Caption); };
    // A press outside every caption with nothing selected reports nothing; with caption 1 selected
    // the same press reports "Two" and keeps it selected.
    editor.MouseDown1(5, 5, true);
    EXPECT_TRUE(clicked.empty());
    editor.Selected = 1;
    editor.MouseDown1(5, 5, true);
    EXPECT_EQ(clicked, std::vector<std::string>{"Two"});
    EXPECT_EQ(editor.Selected, 1);
}

TEST_F(CaptionEditor, HugeSizeFromAProjectIsClampedForDrawing)
{
    TAdjust huge;
    huge.Texts[0] = Caption("Big", 10, 10);
    // A size of 100000000, as a project file could hold it.
    huge.Texts[0].FSize = 100000000;
    Load(huge);
    editor.ShowText(-9999, -9999, false);
    const QImage drawn = editor.Composed();
    EXPECT_EQ(editor.Texts->Texts[0].FSize, 100000000); // the record itself is not changed
    TAdjust clamped = huge;
    // Drawing with the huge size must be pixel-equal to drawing with kMaxCaptionPoints, so the
    // limit applies only when drawing while the stored FSize stays as loaded.
    clamped.Texts[0].FSize = kMaxCaptionPoints;
    editor.LoadBitmapA(photo, clamped);
    editor.ShowText(-9999, -9999, false);
    EXPECT_EQ(drawn, editor.Composed());
}

} // namespace
