// The menu control (composition, hit test, hover, drag, click), the "Edit Menu" page (preview,
// copy-back, Reset, background list) and the button text window.
#include "app/app_paths.h"
#include "app/dvd_menu.h"
#include "app/form1.h"
#include "app/settings_form.h"
#include "app/text_form.h"
#include "engine/program_paths.h"
#include "platform/ini_file.h"
#include "tests/form_fixture.h"
#include "tests/test_util.h"

#include <QApplication>
#include <algorithm>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QKeyEvent>
#include <QToolButton>
#include <filesystem>
#include <gtest/gtest.h>

// Lets gtest print a QString in a failure message as quoted text instead of as raw bytes.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace fs = std::filesystem;

namespace {

// Mouse and key events as the platform would deliver them.
void Mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    // The event carries both the widget-local and the global position, and sendEvent runs the
    // widget's handler before returning, so each test can check the result on the very next line.
    QMouseEvent e(type, QPointF(pos), w->mapToGlobal(QPointF(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
void Click(QWidget* w, QPoint pos)
{
    // The press reports the left button as held and the release reports no buttons left, which is
    // the state a real click leaves behind.
    Mouse(w, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton);
    Mouse(w, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
}
void DoubleClick(QWidget* w, QPoint pos)
{
    // Press, release, double-click, release is the order in which Qt delivers a double click. In
    // play mode each of the two releases counts as a click.
    Click(w, pos);
    Mouse(w, QEvent::MouseButtonDblClick, pos, Qt::LeftButton, Qt::LeftButton);
    Mouse(w, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
}
void Type(QWidget* w, const QString& text)
{
    for (QChar c : text) {
        // The key code is 0, so the receiving widget has to act on the event's text, one character
        // at a time, each with its own press and release.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

QImage Solid(int w, int h, QColor c)
{
    // RGB32 gives every pixel full alpha, so pixel() can be compared directly with qRgb values and
    // Qt colours.
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

// A control of 200 x 150 on grey with the main window's three button colours.
struct MenuControl : ::testing::Test {
    // A fresh control for each test, with all slots empty until Button fills them.
    TDVDMenu menu;
    void SetUp() override
    {
        // The background is exactly the control's size, so every pixel that no button or caption
        // covers stays grey.
        menu.resize(200, 150);
        menu.Background = Solid(200, 150, Qt::gray);
        menu.FrameColor = clBlack;
        menu.NormalColor = clWhite;
        menu.HighlightColor = clYellow;
    }
    // Puts a w x h picture for slot i with its top-left corner at (x, y); by default a blue 40 x
    // 30 picture.
    void Button(int i, int x, int y, int w = 40, int h = 30, QColor c = Qt::blue)
    {
        menu.Thumbs[size_t(i)] = Solid(w, h, c);
        menu.ButtonX[size_t(i)] = x;
        menu.ButtonY[size_t(i)] = y;
    }
    void Move(QPoint pos, Qt::MouseButtons buttons)
    {
        // A move reports NoButton as its own button and passes the held buttons separately.
        // Whether a drag happens depends on that held state.
        QMouseEvent e(QEvent::MouseMove, QPointF(pos), menu.mapToGlobal(QPointF(pos)), Qt::NoButton, buttons,
                      Qt::NoModifier);
        QApplication::sendEvent(&menu, &e);
    }
};

TEST_F(MenuControl, CountStopsAtTheFirstEmptyPictureWhileClicksReachEverySlot)
{
    // Nine slots at x = 5, 25 .. 165. Emptying slot 3 leaves the count at 3, counting slots 0 to 2
    // only.
    EXPECT_EQ(menu.GetCount(), 0);
    for (int i = 0; i < 9; ++i)
        Button(i, 5 + 20 * i, 5);
    EXPECT_EQ(menu.GetCount(), 9);
    menu.Thumbs[3] = QImage();
    EXPECT_EQ(menu.GetCount(), 3);
    menu.ClearData();
    EXPECT_EQ(menu.GetCount(), 0);

    // Slot 5 is not composed but still answers a click on its place.
    Button(0, 10, 10);
    // With slots 0 and 5 filled and 1 to 4 empty, the count is 1. Slot 5 (100..140 x 80..110) is
    // therefore not drawn, yet a click at (120, 95) inside it still reports 5.
    Button(5, 100, 80);
    // Clicks only fire on release in play mode; in edit mode a single click fires nothing.
    menu.PlayMode = true;
    int clicked = -1;
    menu.OnClickButton = [&](QObject* s, int i) {
        EXPECT_EQ(s, &menu);
        clicked = i;
    };
    menu.RefreshMenu();
    EXPECT_EQ(menu.Page.pixel(120, 95), QColor(Qt::gray).rgb()) << "slot 5 lies beyond the count";
    Click(&menu, QPoint(120, 95));
    EXPECT_EQ(clicked, 5);
}

TEST_F(MenuControl, HitTestIsStrictOnEveryEdge)
{
    // The button covers x 10..50 and y 20..50. A hit needs 10 < x < 50 and 20 < y < 50, so both
    // edges on each axis miss: x 10 and 50 miss while 11 and 49 hit, and y 20 and 50 miss while 21
    // hits.
    Button(0, 10, 20, 40, 30);
    struct Case {
        int x, y, slot;
    } cases[] = {{10, 35, -1}, {11, 35, 0}, {49, 35, 0}, {50, 35, -1}, {30, 20, -1}, {30, 21, 0}, {30, 50, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(menu.HitTest(c.x, c.y), c.slot) << c.x << "," << c.y;
}

TEST_F(MenuControl, RingsAreWhiteYellowUnderTheMouseWithABlackOuterPixel)
{
    Button(0, 10, 10, 40, 30, Qt::blue);
    menu.RefreshMenu();
    // The control must be shown so that grab() captures what it paints, rings included, and not
    // just the composed Page.
    menu.show();
    QImage shot = menu.grab().toImage();
    const QRgb black = qRgb(0, 0, 0), white = qRgb(255, 255, 255), yellow = qRgb(255, 255, 0);
    // (10, 10) and (49, 39) are the first and last pixels of the 40 x 30 rectangle, so the black
    // frame is its outermost pixel. White at (11, 11) and (12, 25) means the ring is at least two
    // pixels deep. The picture starts to show at (13, 13), and (9, 9) outside the rectangle stays
    // grey.
    EXPECT_EQ(shot.pixel(10, 10), black);
    EXPECT_EQ(shot.pixel(49, 39), black);
    EXPECT_EQ(shot.pixel(11, 11), white);
    EXPECT_EQ(shot.pixel(12, 25), white);
    EXPECT_EQ(shot.pixel(13, 13), QColor(Qt::blue).rgb());
    EXPECT_EQ(shot.pixel(9, 9), QColor(Qt::gray).rgb());

    // Hovering with no button held turns that button's ring yellow and shows the move cursor, but
    // it does not move the button.
    Move(QPoint(30, 25), Qt::NoButton);
    shot = menu.grab().toImage();
    EXPECT_EQ(shot.pixel(10, 10), black);
    EXPECT_EQ(shot.pixel(11, 11), yellow);
    EXPECT_EQ(shot.pixel(48, 38), yellow);
    EXPECT_EQ(shot.pixel(13, 13), QColor(Qt::blue).rgb());
    EXPECT_EQ(menu.cursor().shape(), Qt::SizeAllCursor);
    EXPECT_EQ(menu.ButtonX[0], 10) << "no button held: nothing moves";

    // Recomposing clears the hover: the stored Page holds the white ring again and the cursor goes
    // back to the arrow.
    menu.RefreshMenu();
    EXPECT_EQ(menu.Page.pixel(11, 11), white);
    EXPECT_EQ(menu.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(MenuControl, CaptionIsCentredFiveBelowTheButtonInItsColour)
{
    // The button spans x 60..100 and y 20..50, so its centre line is x = 80 and its bottom edge is
    // y = 50.
    Button(0, 60, 20, 40, 30, Qt::blue);
    menu.Captions[0] = QStringLiteral("MMMM");
    menu.Fonts[0] = QFont(QStringLiteral("Liberation Sans"), 12);
    menu.Fonts[0].Color = clRed;
    menu.RefreshMenu();
    int top = -1, left = 1000, right = -1;
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x) {
            const QColor c(menu.Page.pixel(x, y));
            // Any strongly red pixel counts as caption. The loose thresholds also catch
            // anti-aliased edges, while the grey, blue and white pixels are all excluded.
            if (c.red() > 150 && c.green() < 90 && c.blue() < 90) {
                if (top < 0)
                    top = y;
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    ASSERT_GE(top, 0) << "the caption is drawn in red";
    // The first red row must lie between 50 + 5 = 55 and 61. The gap above a glyph can vary a
    // little with the font.
    EXPECT_GE(top, 20 + 30 + 5);
    EXPECT_LE(top, 20 + 30 + 5 + 6);
    EXPECT_NEAR((left + right) / 2.0, 80, 3);
}

TEST_F(MenuControl, PlayModeFiresOnReleaseEditModeOnDoubleClick)
{
    Button(2, 10, 10);
    int clicks = 0, doubles = 0;
    // Both handlers count only events for slot 2, so an event reported for a wrong slot shows up
    // as a missing count.
    menu.OnClickButton = [&](QObject*, int i) { clicks += i == 2; };
    menu.OnDClickButton = [&](QObject*, int i) { doubles += i == 2; };
    Click(&menu, QPoint(20, 20));
    DoubleClick(&menu, QPoint(20, 20));
    // In edit mode (the default) a plain click fires nothing, and a double click fires the
    // double-click handler exactly once.
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(doubles, 1);

    menu.PlayMode = true;
    Click(&menu, QPoint(20, 20));
    EXPECT_EQ(clicks, 1);
    // In play mode the double click does not reach OnDClickButton. Its two releases raise clicks
    // from 1 to 3.
    DoubleClick(&menu, QPoint(20, 20));
    EXPECT_EQ(doubles, 1);
    EXPECT_EQ(clicks, 3) << "each release of a double click is a click";
    clicks = 0;
    // (150, 120) lies outside the only button, which covers 10..50 x 10..40.
    Click(&menu, QPoint(150, 120));
    EXPECT_EQ(clicks, 0) << "a click beside every button fires nothing";

    // Only the double-click event answers a double click.
    menu.PlayMode = false;
    // With no double-click handler in edit mode, a double click still fires no click, and the
    // empty handler is allowed.
    menu.OnDClickButton = nullptr;
    DoubleClick(&menu, QPoint(20, 20));
    EXPECT_EQ(clicks, 0);
}

TEST_F(MenuControl, DragCentresTheButtonOnTheMouseAndKeepsItOnThePage)
{
    Button(0, 10, 10, 40, 30);
    Button(1, 12, 12, 40, 30); // overlaps: only the first moves
    // (20, 20) lies inside both overlapping buttons, and the lower slot takes the drag. The button
    // is centred on the mouse: 20 - 40 / 2 = 0 across, 20 - 30 / 2 = 5 down.
    Move(QPoint(20, 20), Qt::LeftButton);
    EXPECT_EQ(menu.ButtonX[0], 0);  // 20 - 20
    EXPECT_EQ(menu.ButtonY[0], 5);  // 20 - 15
    EXPECT_EQ(menu.ButtonX[1], 12);
    // At (21, 19) the button is placed at 21 - 20 = 1 and 19 - 15 = 4. It goes by the mouse's
    // position alone, not by how far the mouse moved.
    Move(QPoint(21, 19), Qt::LeftButton);
    EXPECT_EQ(menu.ButtonX[0], 1);
    EXPECT_EQ(menu.ButtonY[0], 4);

    // Dragged towards the edge, the button stops at it.
    for (int k = 1; k <= 40; ++k)
        Move(QPoint(std::min(21 + 5 * k, 199), std::min(19 + 4 * k, 149)), Qt::LeftButton);
    EXPECT_EQ(menu.ButtonX[0], 200 - 40);
    EXPECT_EQ(menu.ButtonY[0], 150 - 30);

    menu.PlayMode = true;
    // (175, 130) lies inside the clamped button at 160..200 x 120..150. In play mode the pointing
    // hand shows there and a held button moves nothing.
    Move(QPoint(175, 130), Qt::LeftButton);
    EXPECT_EQ(menu.ButtonX[0], 160) << "no dragging in play mode";
    EXPECT_EQ(menu.cursor().shape(), Qt::PointingHandCursor);
}

// ------------------------------------------------------------------------------------------------
// The page

class MenuPage : public fltest::FormTest {
protected:
    void SetUp() override
    {
        // The base fixture creates dir and the message log (messages, Texts) that later tests
        // read.
        FormTest::SetUp();
        // Add Picture and Delete Picture write into the data folder: a folder of this test's own.
        data = dir.file("Data");
        fs::create_directories(data + "/MenuBack");
        // Every entry of the shared data folder except MenuBack is linked, not copied. MenuBack is
        // the one folder the page writes, so it gets three pictures of its own, and deleting them
        // leaves the shared data untouched.
        for (const auto& entry : fs::directory_iterator(fltest::dataDir()))
            if (entry.path().filename() != "MenuBack")
                fs::create_symlink(entry.path(), data + "/" + entry.path().filename().string());
        SolidPicture("Data/MenuBack/01.jpg", Qt::darkBlue);
        SolidPicture("Data/MenuBack/02.jpg", Qt::darkGreen);
        SolidPicture("Data/MenuBack/03.jpg", Qt::darkRed);
        // The data folder is set before the form is built, so that the form's start-up reads this
        // MenuBack.
        SetProgramDataFolder(data);
        form = std::make_unique<TForm1>();
    }
    void TearDown() override
    {
        // The form is destroyed while the test's data folder is still in effect; only then is the
        // shared folder restored for the next test.
        form.reset();
        SetProgramDataFolder(fltest::dataDir());
        FormTest::TearDown();
    }
    std::string SolidPicture(const std::string& name, QColor c)
    {
        // Writes a 160 x 120 single-colour JPEG under the test folder and returns its full path.
        const std::string path = dir.file(name);
        fs::create_directories(fs::path(path).parent_path());
        Solid(160, 120, c).save(QString::fromStdString(path), "JPEG");
        return path;
    }
    // n albums of one photo each.
    void Albums(int n)
    {
        for (int i = 0; i < n; ++i) {
            TSlideLists& a = *form->Builder->Albums[size_t(i)];
            a.Photos = {SolidPhoto("p" + std::to_string(i) + ".png", QColor::fromHsv(40 * i, 200, 200))};
            a.Effects = {"0"};
            a.Adjusts.Clear();
            a.Adjusts.Add(TAdjust());
        }
    }
    QString Back(const std::string& name) { return QString::fromStdString(data + "/MenuBack/" + name); }
    std::vector<QString> ListFiles()
    {
        std::vector<QString> out;
        // The list's file names in display order, so a test can compare order as well as content.
        for (int i = 0; i < form->ImageEnMView3->count(); ++i)
            out.push_back(form->MenuBackItemFile(i));
        return out;
    }

    std::string data;
    std::unique_ptr<TForm1> form;
};

TEST_F(MenuPage, StartUpListsTheBackgroundsAndPreviewsAtHalfSize)
{
    // The list comes up sorted by file name, and its first entry becomes the menu background.
    EXPECT_EQ(ListFiles(), (std::vector<QString>{Back("01.jpg"), Back("02.jpg"), Back("03.jpg")}));
    EXPECT_EQ(form->Builder->MenuBackground, data + "/MenuBack/01.jpg");
    // The preview is half of a 640 x 480 page, 320 x 240, and sits at (20, 15) on the page.
    EXPECT_EQ(form->DVDMenu1->geometry(), QRect(20, 15, 320, 240));
    EXPECT_EQ(form->DVDMenu1->Background.size(), QSize(320, 240));
    EXPECT_EQ(form->DVDMenu1->HighlightColor, clYellow);

    Albums(3);
    // After a change of video format the preview takes a different half size, 360 x 270, and moves
    // to the origin; the background is scaled to match.
    form->Builder->SetVideoFormat(1);
    form->BuildMenuPreview();
    EXPECT_EQ(form->DVDMenu1->geometry(), QRect(0, 0, 360, 270));
    EXPECT_EQ(form->DVDMenu1->Background.size(), QSize(360, 270));
    EXPECT_EQ(form->DVDMenu1->GetCount(), 3);
    const TSlideLists& a = *form->Builder->Albums[0];
    // Each thumbnail is shown at half the album's thumbnail size, using integer halves.
    EXPECT_EQ(form->DVDMenu1->Thumbs[0].size(), QSize(a.ThumbW / 2, a.ThumbH / 2));
}

TEST_F(MenuPage, AnAlbumWhosePhotoIsGoneKeepsAPlainButton)
{
    Albums(3);
    // Deleting the album's only photo file must not remove its button.
    fs::remove(form->Builder->Albums[0]->Photos[0]);
    form->BuildMenuPreview();
    EXPECT_EQ(form->DVDMenu1->GetCount(), 3);
    const TSlideLists& a = *form->Builder->Albums[0];
    EXPECT_EQ(form->DVDMenu1->Thumbs[0].size(), QSize(a.ThumbW / 2, a.ThumbH / 2));
    // In place of the missing photo, the thumbnail is a plain black picture of the same half size.
    EXPECT_EQ(form->DVDMenu1->Thumbs[0].pixel(10, 10), qRgb(0, 0, 0)) << "the background colour";
}

TEST_F(MenuPage, PositionsAreHalvedForThePreviewAndDoubledBack)
{
    Albums(2);
    TSlideLists& a = *form->Builder->Albums[0];
    a.ThumbX = 301;
    a.ThumbY = 99;
    a.ThumbText = "Summer";
    form->BuildMenuPreview();
    // Halving uses integer division: 301 / 2 = 150 and 99 / 2 = 49.
    EXPECT_EQ(form->DVDMenu1->ButtonX[0], 150);
    EXPECT_EQ(form->DVDMenu1->ButtonY[0], 49);
    EXPECT_EQ(form->DVDMenu1->Captions[0], QStringLiteral("Summer"));
    form->DVDMenu1->Captions[1] = QStringLiteral("Winter");
    form->DVDMenu1->Fonts[1].Color = clRed;
    // Copying back doubles the preview positions: 150 * 2 = 300 and 49 * 2 = 98. The lowest bit of
    // an odd position is lost in the round trip.
    form->CopyMenuEditorToAlbums();
    EXPECT_EQ(a.ThumbX, 300);
    EXPECT_EQ(a.ThumbY, 98);
    // Captions and font colours edited in the preview are copied to the matching album as well.
    EXPECT_EQ(form->Builder->Albums[1]->ThumbText, "Winter");
    EXPECT_EQ(form->Builder->Albums[1]->ThumbFont.Color, clRed);
}

TEST_F(MenuPage, SettingsOkKeepsTheEditorsUnsavedDrag)
{
    Albums(2);
    form->BuildMenuPreview();
    form->ShowPage(1);
    form->DVDMenu1->ButtonX[1] = 200;
    form->DVDMenu1->Captions[1] = QStringLiteral("Moved");
    TSettingForm settings(form.get());
    settings.FormShow(&settings);
    // Pressing OK in the settings window does not rebuild the preview from the albums. It first
    // copies the editor's state back, so the album receives 200 * 2 = 400 and the editor keeps its
    // drag and its caption.
    settings.Button1Click(&settings);
    EXPECT_EQ(form->DVDMenu1->ButtonX[1], 200);
    EXPECT_EQ(form->Builder->Albums[1]->ThumbX, 400);
    EXPECT_EQ(form->DVDMenu1->Captions[1], QStringLiteral("Moved"));
}

TEST_F(MenuPage, AnUneditedTitleKeepsItsBytes)
{
    // A title read from a file need not be UTF-8; copying the editor back must not rewrite it.
    Albums(2);
    // The trailing byte is not valid UTF-8. Turning it into a QString and back would change it.
    form->Builder->Albums[0]->ThumbText = "Sommer \xe4";
    form->BuildMenuPreview();
    // Only slot 1 is edited; slot 0 keeps the caption it was built with.
    form->DVDMenu1->Captions[1] = QStringLiteral("Winter");
    form->CopyMenuEditorToAlbums();
    EXPECT_EQ(form->Builder->Albums[0]->ThumbText, "Sommer \xe4");
    EXPECT_EQ(form->Builder->Albums[1]->ThumbText, "Winter");
}

TEST_F(MenuPage, ResetRestoresTheGridAndKeepsTitlesAndFonts)
{
    Albums(9);
    form->BuildMenuPreview();
    // Edits made on the page and not yet copied anywhere.
    for (int i = 0; i < 9; ++i) {
        // These edits exist only in the editor; no album has seen them yet.
        form->DVDMenu1->ButtonX[size_t(i)] = 3 + i;
        form->DVDMenu1->ButtonY[size_t(i)] = 7 + i;
    }
    form->DVDMenu1->Captions[0] = QStringLiteral("Sunset Walk");
    form->DVDMenu1->Fonts[0].Color = clYellow;
    form->DVDMenu1->Captions[4] = QStringLiteral("Five");
    form->DVDMenu1->Fonts[4].setItalic(true);
    form->DVDMenu1->Fonts[4].Color = clBlue;

    // SpeedButton27 is Reset. It replaces the positions only, leaving captions and fonts as
    // edited.
    form->SpeedButton27Click(form->SpeedButton27);
    // The 640 x 480 grid of 100 x 80 buttons, at half size in the preview.
    const int xs[3] = {56, 135, 213}, ys[3] = {32, 105, 177};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(form->DVDMenu1->ButtonX[size_t(i)], xs[i % 3]) << i;
        EXPECT_EQ(form->DVDMenu1->ButtonY[size_t(i)], ys[i / 3]) << i;
    }
    EXPECT_EQ(form->DVDMenu1->Captions[0], QStringLiteral("Sunset Walk"));
    EXPECT_EQ(form->DVDMenu1->Fonts[0].Color, clYellow);
    EXPECT_EQ(form->DVDMenu1->Captions[4], QStringLiteral("Five"));
    EXPECT_TRUE(form->DVDMenu1->Fonts[4].italic());
    EXPECT_EQ(form->DVDMenu1->Fonts[4].Color, clBlue);
    // Slot 1 was never edited and shows the caption "Album2".
    EXPECT_EQ(form->DVDMenu1->Captions[1], QStringLiteral("Album2"));

    // What reaches the disc: the grid and the edited titles and fonts.
    form->CopyMenuEditorToAlbums();
    // On the albums the positions are doubled back: 56 * 2 = 112 across for slot 0, and 177 * 2 =
    // 354 down for slot 8.
    EXPECT_EQ(form->Builder->Albums[0]->ThumbX, 112);
    EXPECT_EQ(form->Builder->Albums[8]->ThumbY, 354);
    EXPECT_EQ(form->Builder->Albums[0]->ThumbText, "Sunset Walk");
    EXPECT_EQ(form->Builder->Albums[0]->ThumbFont.Color, clYellow);
    EXPECT_TRUE(form->Builder->Albums[4]->ThumbFont.italic());
}

TEST_F(MenuPage, AddPictureTakesTheNextFreeNameAndCopiesTheBytes)
{
    const QString folder = QString::fromStdString(dir.file("names"));
    fs::create_directories(folder.toStdString());
    // Creates an empty file with the given name; only the name matters for the numbering.
    auto touch = [&](const char* n) { QFile f(folder + "/" + n); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); };
    // The name takes the lowest free number with "00" in front, so a gap (002) is filled before a
    // higher one. After 009 comes 0010, not 010.
    EXPECT_EQ(TForm1::NextMenuBackName(folder), folder + "/001.jpg");
    touch("001.jpg");
    touch("003.jpg");
    EXPECT_EQ(TForm1::NextMenuBackName(folder), folder + "/002.jpg");
    for (const char* n : {"002.jpg", "004.jpg", "005.jpg", "006.jpg", "007.jpg", "008.jpg", "009.jpg"})
        touch(n);
    EXPECT_EQ(TForm1::NextMenuBackName(folder), folder + "/0010.jpg");

    // A PNG keeps its bytes under the .jpg name; the background does not change.
    const std::string chosen = SolidPhoto("pick.png", Qt::magenta);
    // A sidecar left behind by a deleted 001.jpg must not reach the new picture.
    TAdjust old;
    old.Brightness = 80;
    // A sidecar written for the 001.jpg path before that picture exists. Adding a picture under
    // that name has to remove it.
    old.SaveIni((Back("001.jpg")).toStdString());
    // The hook stands in for the file dialog: it fills in the chosen files and returns true, as if
    // OK had been pressed.
    TForm1::OpenPicturesDialogHook = [&](QWidget*, QStringList& files) {
        files = {QString::fromStdString(chosen)};
        return true;
    };
    form->SnButton8Click(form->SnButton8);
    const std::string copy = data + "/MenuBack/001.jpg";
    // The new file holds the chosen PNG's exact bytes even though its name ends in .jpg.
    EXPECT_EQ(fltest::readFile(copy), fltest::readFile(chosen));
    EXPECT_FALSE(fs::exists(TAdjust::SidecarPath(copy)));
    ASSERT_EQ(form->ImageEnMView3->count(), 4);
    EXPECT_EQ(form->MenuBackItemFile(3), Back("001.jpg"));
    // The added picture is appended and selected, but the background stays 01.jpg until "<<" is
    // pressed.
    EXPECT_EQ(form->ImageEnMView3->currentRow(), 3);
    EXPECT_EQ(form->Builder->MenuBackground, data + "/MenuBack/01.jpg");

    // "<<" applies it.
    form->SpeedButton9Click(form->SpeedButton9);
    EXPECT_EQ(form->Builder->MenuBackground, copy);
    // The preview background now shows the new picture; its centre pixel at (160, 120) is magenta.
    EXPECT_EQ(QColor(form->DVDMenu1->Background.pixel(160, 120)).rgb(), QColor(Qt::magenta).rgb());

    // A copy that fails says so and adds nothing.
    TForm1::OpenPicturesDialogHook = [&](QWidget*, QStringList& files) {
        // A source that does not exist makes the copy fail.
        files = {QString::fromStdString(dir.file("gone.jpg"))};
        return true;
    };
    form->SnButton8Click(form->SnButton8);
    EXPECT_EQ(form->ImageEnMView3->count(), 4);
    EXPECT_EQ(Texts(), std::vector<QString>{QStringLiteral("Can't copy the picture.")});
}

TEST_F(MenuPage, AddPictureAsksForOnePictureAndLeavesTheAlbumsDialogAsItWas)
{
    // The real dialogs, answered as soon as they show: what selection does each offer?
    std::vector<QFileDialog::FileMode> modes;
    // The timer is queued before the click, and the click blocks in the dialog's own event loop.
    // The timer fires once that loop runs, then reads the file mode and cancels. That is why
    // answer() is called again before each click.
    auto answer = [&] {
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            modes.push_back(dialog->fileMode());
            dialog->reject();
        });
    };
    answer();
    form->SnButton8Click(form->SnButton8);
    answer();
    form->AddPictures1Click(form->AddPictures1);
    // Add Picture takes one existing file, while the album's Add Pictures takes several.
    EXPECT_EQ(modes, (std::vector<QFileDialog::FileMode>{QFileDialog::ExistingFile, QFileDialog::ExistingFiles}));
    EXPECT_EQ(form->ImageEnMView3->count(), 3) << "a cancelled dialog adds nothing";
}

TEST_F(MenuPage, DeletingTheBackgroundMovesItToANeighbourAndSavesThat)
{
    Albums(1);
    // Item 0 is the background: the next one takes over.
    form->ImageEnMView3->setCurrentRow(0);
    form->SnButton9Click(form->SnButton9);
    EXPECT_FALSE(fs::exists(data + "/MenuBack/01.jpg"));
    EXPECT_EQ(form->Builder->MenuBackground, data + "/MenuBack/02.jpg");
    // The last item as background: the one before it.
    form->ImageEnMView3->setCurrentRow(1);
    form->SpeedButton9Click(form->SpeedButton9);
    form->SnButton9Click(form->SnButton9);
    EXPECT_EQ(form->Builder->MenuBackground, data + "/MenuBack/02.jpg");
    EXPECT_EQ(ListFiles(), std::vector<QString>{Back("02.jpg")});

    const std::string project = dir.file("p.sdz");
    form->BuildMenuPreview();
    form->SaveProject(QString::fromStdString(project));
    // The saved project records the background path under section "Menu", key "Image".
    EXPECT_EQ(TIniFile(project).ReadString("Menu", "Image", ""), data + "/MenuBack/02.jpg");

    // Nothing selected: nothing happens.
    form->ImageEnMView3->clearSelection();
    form->SnButton9Click(form->SnButton9);
    EXPECT_EQ(form->ImageEnMView3->count(), 1);

    // The only picture: the menu is a plain page in the background colour and still builds.
    form->ImageEnMView3->setCurrentRow(0);
    form->SnButton9Click(form->SnButton9);
    EXPECT_EQ(form->ImageEnMView3->count(), 0);
    EXPECT_EQ(form->Builder->MenuBackground, "");
    EXPECT_EQ(form->DVDMenu1->Background.size(), QSize(320, 240));
    EXPECT_EQ(form->DVDMenu1->Background.pixel(5, 5), qRgb(0, 0, 0));
    const QImage page = form->Builder->MenuPage();
    EXPECT_EQ(page.size(), QSize(640, 480));
    EXPECT_TRUE(messages.empty());
}

TEST_F(MenuPage, PlayerOnDisablesTheEditorAndBlocksLeavingThePage)
{
    Albums(2);
    form->ShowPage(1);
    form->BuildMenuPreview();
    // SpeedButton13 toggles the player that previews the menu.
    form->SpeedButton13Click(form->SpeedButton13);
    EXPECT_TRUE(form->PlayerOn());
    // With the player on, every control that edits the menu or its backgrounds is disabled.
    for (QWidget* w : std::initializer_list<QWidget*>{form->SpeedButton4, form->SpeedButton3, form->SpeedButton2,
                                                      form->SpeedButton27, form->SpeedButton9, form->ImageEnMView3,
                                                      form->SnButton8, form->SnButton9})
        EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
    // With the player on, leaving the page is refused with a message, and the page stays at 1.
    form->VoreltButton1Click(form->VoreltButton1);
    EXPECT_EQ(form->CurrentPage(), 1);
    EXPECT_EQ(Texts(), std::vector<QString>{QStringLiteral("Please click \"Power OFF\" to stop preview")});
    // Turning the player off again re-enables the editor and lets the page be left.
    form->SpeedButton13Click(form->SpeedButton13);
    EXPECT_TRUE(form->SpeedButton27->isEnabled());
    form->VoreltButton1Click(form->VoreltButton1);
    EXPECT_EQ(form->CurrentPage(), 0);
}

// ------------------------------------------------------------------------------------------------
// The button text window

// The size list holds the font's size in its place among the sizes 8, 10 .. 48, so that the open
// list shows it as the one chosen; a size in the list is not added twice.
TEST_F(MenuPage, TextWindowSizeListHoldsTheSizeInUse)
{
    Albums(1);
    form->BuildMenuPreview();
    TDVDMenu& menu = *form->DVDMenu1;
    TTextForm& t = *form->TextForm;
    const struct {
        int size;
        int index, count;
    } cases[] = {{9, 1, 22}, {12, 2, 21}, {8, 0, 21}, {7, 0, 22}, {47, 20, 22}, {72, 21, 22}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        menu.Fonts[0] = QFont(QStringLiteral("Liberation Sans"), c.size);
        // A double click on button 0 opens the text window for that button and refills its lists.
        form->DVDMenu1DClickButton(&menu, 0);
        EXPECT_EQ(t.ComboBox2->count(), c.count);
        EXPECT_EQ(t.ComboBox2->currentIndex(), c.index);
        EXPECT_EQ(t.ComboBox2->currentText(), QString::number(c.size));
        QStringList sizes;
        for (int i = 0; i < t.ComboBox2->count(); ++i)
            sizes << t.ComboBox2->itemText(i);
        QStringList sorted = sizes;
        // Sizes compared as numbers, so "10" sorts after "9".
        std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
        EXPECT_EQ(sizes, sorted);
        EXPECT_EQ(menu.Fonts[0].pointSize(), c.size) << "opening applies nothing";
    }
    t.close();
}

TEST_F(MenuPage, TextWindowOpensOnTheButtonsFontAndAppliesEveryChange)
{
    Albums(2);
    form->BuildMenuPreview();
    TDVDMenu& menu = *form->DVDMenu1;
    TTextForm& t = *form->TextForm;
    menu.Fonts[1] = QFont(QStringLiteral("Liberation Serif"), 11);
    menu.Fonts[1].setBold(true);
    menu.Fonts[1].setItalic(true);
    // Charset 204 should open the window on the RUSSIAN_CHARSET entry.
    menu.Fonts[1].Charset = 204;
    menu.Captions[1] = QStringLiteral("Two");
    form->DVDMenu1DClickButton(&menu, 1);
    EXPECT_TRUE(t.isVisible());
    EXPECT_EQ(t.ButtonIndex, 1);
    EXPECT_EQ(t.Edit1->text(), QStringLiteral("Two"));
    EXPECT_EQ(t.ComboBox2->currentText(), QStringLiteral("11"));
    // 11 lies between 10 and 11's neighbour 12, so it is inserted at index 2 and the list has 22
    // entries.
    EXPECT_EQ(t.ComboBox2->currentIndex(), 2) << "the size in use stands in the list, in its place";
    EXPECT_EQ(t.ComboBox2->count(), 22);
    EXPECT_EQ(t.ComboBox3->currentText(), QStringLiteral("RUSSIAN_CHARSET"));
    // SpeedButton1 and SpeedButton2 show bold and italic; SpeedButton3 shows underline, which this
    // font lacks.
    EXPECT_TRUE(t.SpeedButton1->isChecked());
    EXPECT_TRUE(t.SpeedButton2->isChecked());
    EXPECT_FALSE(t.SpeedButton3->isChecked());

    // The 18 sets as one table, in list order.
    const std::pair<const char*, int> sets[] = {
        {"ANSI_CHARSET", 0},         {"DEFAULT_CHARSET", 1},  {"SYMBOL_CHARSET", 2},  {"MAC_CHARSET", 77},
        {"SHIFTJIS_CHARSET", 128},   {"HANGEUL_CHARSET", 129}, {"JOHAB_CHARSET", 130}, {"GB2312_CHARSET", 134},
        {"CHINESEBIG5_CHARSET", 136}, {"GREEK_CHARSET", 161},  {"TURKISH_CHARSET", 162}, {"HEBREW_CHARSET", 177},
        {"ARABIC_CHARSET", 178},     {"BALTIC_CHARSET", 186},  {"RUSSIAN_CHARSET", 204}, {"THAI_CHARSET", 222},
        {"EASTEUROPE_CHARSET", 238}, {"OEM_CHARSET", 255}};
    ASSERT_EQ(t.ComboBox3->count(), 18);
    for (int i = 0; i < 18; ++i) {
        EXPECT_EQ(t.ComboBox3->itemText(i), QString::fromLatin1(sets[i].first));
        // Selecting an entry sets the button's charset at once, with no OK step.
        t.ComboBox3->setCurrentIndex(i);
        EXPECT_EQ(menu.Fonts[1].Charset, sets[i].second) << sets[i].first;
    }
    // Setting the text selects the entry by its name.
    t.ComboBox3->setCurrentText(QStringLiteral("GB2312_CHARSET"));
    EXPECT_EQ(menu.Fonts[1].Charset, 134);
    // The charset changes above do not snap the size 11 to a neighbouring list entry.
    EXPECT_EQ(menu.Fonts[1].pointSize(), 11) << "a size outside the list stays";

    // Every keystroke redraws the title.
    const QImage before = menu.Page.copy();
    t.Edit1->clear();
    // Each typed character updates the caption and recomposes the page, so the page differs from
    // the snapshot.
    Type(t.Edit1, QStringLiteral("Zoo"));
    EXPECT_EQ(menu.Captions[1], QStringLiteral("Zoo"));
    EXPECT_NE(menu.Page, before);

    // Each click toggles one style: italic goes off and underline comes on.
    t.SpeedButton2->click();
    t.SpeedButton3->click();
    EXPECT_FALSE(menu.Fonts[1].italic());
    EXPECT_TRUE(menu.Fonts[1].underline());
    // The hook stands in for the colour dialog and answers red. It is static, so it is cleared
    // before the next test.
    TTextForm::ColorDialogHook = [](QColor& c) {
        c = Qt::red;
        return true;
    };
    t.Panel1Click(t.Panel1);
    TTextForm::ColorDialogHook = nullptr;
    EXPECT_EQ(menu.Fonts[1].Color, clRed);

    // A size that is no number: the message, and the rest of that change waits.
    t.ComboBox2->setEditText(QStringLiteral("x"));
    EXPECT_EQ(Texts(), std::vector<QString>{QStringLiteral("'x' is not a valid integer value")});
    // Once the text is a valid number again, the size is applied.
    t.ComboBox2->setEditText(QStringLiteral("14"));
    EXPECT_EQ(menu.Fonts[1].pointSize(), 14);

    // Filling the window for a strike-out font applies nothing and shows no style.
    menu.Fonts[0] = QFont(QStringLiteral("Liberation Sans"), 10);
    menu.Fonts[0].setBold(true);
    menu.Fonts[0].setStrikeOut(true);
    // Opening the window for this font changes nothing in it, so strike-out is still set, and bold
    // does not show as checked.
    form->DVDMenu1DClickButton(&menu, 0);
    EXPECT_TRUE(menu.Fonts[0].strikeOut());
    EXPECT_FALSE(t.SpeedButton1->isChecked());
    // The first change applies the window's whole state, and neither bold nor strike-out is part
    // of it, so both are cleared.
    t.Edit1->setText(QStringLiteral("One"));
    EXPECT_FALSE(menu.Fonts[0].strikeOut());
    EXPECT_FALSE(menu.Fonts[0].bold());
}

TEST_F(MenuPage, TextWindowEditsReachTheAlbumsWhenThePageIsLeft)
{
    Albums(2);
    form->ShowPage(1);
    form->BuildMenuPreview();
    form->DVDMenu1DClickButton(form->DVDMenu1, 0);
    form->TextForm->Edit1->setText(QStringLiteral("Holiday"));
    // Leaving the page copies the editor, window edits included, into the albums and hides the
    // text window.
    form->VoreltButton1Click(form->VoreltButton1);
    EXPECT_EQ(form->CurrentPage(), 0);
    EXPECT_FALSE(form->TextForm->isVisible()) << "the window goes with its page";
    EXPECT_EQ(form->Builder->Albums[0]->ThumbText, "Holiday");
    // Back on the page the preview shows it.
    form->VoreltButton2Click(form->VoreltButton2);
    EXPECT_EQ(form->DVDMenu1->Captions[0], QStringLiteral("Holiday"));

    // A size that is no number keeps the page and the window until it is mended.
    form->DVDMenu1DClickButton(form->DVDMenu1, 1);
    // The invalid size applies nothing, so the window still holds a change that cannot be applied.
    form->TextForm->ComboBox2->setEditText(QStringLiteral("1x"));
    // Clearing the log means only the message from this attempt to leave is checked.
    messages.clear();
    form->VoreltButton1Click(form->VoreltButton1);
    // Leaving is refused: the page and the window stay, and the message repeats.
    EXPECT_EQ(form->CurrentPage(), 1);
    EXPECT_TRUE(form->TextForm->isVisible());
    EXPECT_EQ(Texts(), std::vector<QString>{QStringLiteral("'1x' is not a valid integer value")});
    form->TextForm->ComboBox2->setEditText(QStringLiteral("18"));
    // With a valid size the page can be left, and the album receives size 18.
    form->VoreltButton1Click(form->VoreltButton1);
    EXPECT_EQ(form->CurrentPage(), 0);
    EXPECT_EQ(form->Builder->Albums[1]->ThumbFont.pointSize(), 18);
}

// ------------------------------------------------------------------------------------------------
// Where the backgrounds live: a data folder the program can write

TEST(DataFolder, AReadOnlyProgramFolderIsCopiedOnceToTheUsersDataFolder)
{
    fltest::TempDir dir;
    const std::string program = dir.file("prog/Data"), user = dir.file("home/frameloom/Data");
    fs::create_directories(program + "/MenuBack");
    fs::create_directories(program + "/Music");
    dir.write("prog/Data/MenuBack/01.jpg", "picture");
    dir.write("prog/Data/Music/m1.mp3", "music");

    // When the third argument is true, the program folder is used as it is and nothing is created
    // for the user.
    EXPECT_EQ(WritableDataFolder(program, user, true), program);
    EXPECT_FALSE(fs::exists(user));
    // Otherwise the whole tree, subfolders included, is copied into the user's folder, and that
    // copy is used from then on.
    EXPECT_EQ(WritableDataFolder(program, user, false), user);
    EXPECT_EQ(fltest::readFile(user + "/MenuBack/01.jpg"), "picture");
    EXPECT_EQ(fltest::readFile(user + "/Music/m1.mp3"), "music");
    // The user's changes stay: the copy is made once.
    fs::remove(user + "/MenuBack/01.jpg");
    // Once the user's folder exists it is used without copying again, so a deleted file stays
    // deleted.
    EXPECT_EQ(WritableDataFolder(program, user, false), user);
    EXPECT_FALSE(fs::exists(user + "/MenuBack/01.jpg"));

    // Nothing to copy: the program's own folder stays in use and no half copy is left.
    const std::string other = dir.file("home2/frameloom/Data");
    // When the program folder does not exist, its path is returned unchanged and no user folder is
    // created.
    EXPECT_EQ(WritableDataFolder(dir.file("gone/Data"), other, false), dir.file("gone/Data"));
    EXPECT_FALSE(fs::exists(other));
}

} // namespace
