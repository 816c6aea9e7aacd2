/*
 * Tests a picture button drawn from four state images: which picture shows in each mouse and
 * enable state, when OnClick, OnMouseDown and OnMouseEnter fire, repetition while the button is
 * held, the caption sinking while pressed, and loading the four numbered bitmaps from one path.
 * Helpers send synthetic mouse, enter and leave events straight to the widget, run the event loop
 * for a set time so its timers can fire, and read the centre pixel of a grab to tell which picture
 * is drawn. Each test builds its own Fixture, so the signal counts start at zero. The last test
 * checks the skin bitmaps in the data folder against the window layout.
 */
#include "platform/ui/vorelt_button.h"
#include "tests/test_util.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMouseEvent>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

namespace {

// Four distinct colours, so one pixel tells which state picture is on screen.
const QColor kNormal(40, 90, 160), kEnter(60, 160, 90), kDown(150, 60, 60), kDisable(120, 120, 120);

// RGB32 has no alpha, so pixels read back compare exactly with the opaque constants above.
QImage solid(const QColor& c, int w = 40, int h = 20)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

// Only a press carries the button in the held set; a release reports no button held, as Qt does
// after a real release. The global position is mapped from the local one so both agree.
void sendMouse(QWidget& w, QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::LeftButton)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton;
    QMouseEvent e(type, QPointF(pos), QPointF(w.mapToGlobal(pos)), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &e);
}
void press(QWidget& w, QPoint pos = {5, 5}, Qt::MouseButton b = Qt::LeftButton) { sendMouse(w, QEvent::MouseButtonPress, pos, b); }
void release(QWidget& w, QPoint pos = {5, 5}, Qt::MouseButton b = Qt::LeftButton) { sendMouse(w, QEvent::MouseButtonRelease, pos, b); }
void enter(QWidget& w)
{
    // Local, window and global positions; the first two are the same point inside the widget.
    QEnterEvent e(QPointF(5, 5), QPointF(5, 5), QPointF(w.mapToGlobal(QPoint(5, 5))));
    QCoreApplication::sendEvent(&w, &e);
}
void leave(QWidget& w)
{
    QEvent e(QEvent::Leave);
    QCoreApplication::sendEvent(&w, &e);
}

// Runs the event loop for ms milliseconds (timers fire meanwhile).
void pump(int ms)
{
    // A local loop, so timers started by the button fire during the wait; PreciseTimer keeps the
    // wait close to ms.
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Each picture fills the whole button, so the centre pixel of the off-screen grab is enough to
// tell the states apart.
QColor shown(TVoreltButton& b) { return b.grab().toImage().pixelColor(b.width() / 2, b.height() / 2); }

// Records each signal's count and sender, and the time of every OnMouseDown measured from the
// clock started here, so repeat intervals can be checked.
struct Fixture {
    TVoreltButton button;
    int clicks = 0, downs = 0, enters = 0;
    std::vector<QObject*> clickSenders, downSenders;
    std::vector<qint64> downTimes;
    QElapsedTimer clock;

    Fixture()
    {
        button.setPictureNormal1(solid(kNormal));
        button.setPictureEnter1(solid(kEnter));
        button.setPictureDown1(solid(kDown));
        button.setPictureDisable1(solid(kDisable));
        button.setAutoSize(true);
        clock.start();
        QObject::connect(&button, &TVoreltButton::OnClick, [this](QObject* s) { ++clicks; clickSenders.push_back(s); });
        QObject::connect(&button, &TVoreltButton::OnMouseDown, [this](QObject* s) {
            ++downs;
            downSenders.push_back(s);
            downTimes.push_back(clock.elapsed());
        });
        QObject::connect(&button, &TVoreltButton::OnMouseEnter, [this](QObject*) { ++enters; });
        // Shown at once; one test later hides it to end a held press.
        button.show();
    }
};

} // namespace

TEST(VoreltButton, PictureFollowsState)
{
    Fixture f;
    auto& b = f.button;
    // Sized from the 40 by 20 normal picture.
    EXPECT_EQ(b.size(), QSize(40, 20));
    EXPECT_FALSE(b.AutoSize());
    EXPECT_FALSE(b.Enabled()); // starts disabled
    EXPECT_TRUE(b.isEnabled()); // the widget itself still takes the mouse

    // The steps run in order and each starts from the state the last one left, so an entry cannot
    // be moved without changing what the ones after it expect.
    struct Step { const char* what; std::function<void()> act; QColor expect; };
    const Step steps[] = {
        {"at creation", [] {}, kDisable},
        {"enabled", [&] { b.setEnabled(true); }, kNormal},
        {"mouse enters", [&] { enter(b); }, kEnter},
        {"left pressed", [&] { press(b); }, kDown},
        {"released inside", [&] { release(b); }, kEnter},
        {"mouse leaves", [&] { leave(b); }, kNormal},
        {"right pressed", [&] { press(b, {5, 5}, Qt::RightButton); }, kNormal},
        {"right released", [&] { release(b, {5, 5}, Qt::RightButton); }, kNormal},
        {"pressed again", [&] { enter(b); press(b); }, kDown},
        {"released outside", [&] { release(b, {60, 5}); }, kNormal},
        {"pressed, released left of it", [&] { enter(b); press(b); release(b, {-3, 5}); }, kNormal},
        {"pressed, dragged off", [&] { enter(b); press(b); leave(b); }, kNormal},
        {"then released", [&] { release(b, {70, 30}); }, kNormal},
        {"shown as hovered", [&] { b.ShowMouseEnter(true); }, kEnter},
        {"hover shown off", [&] { b.ShowMouseEnter(false); }, kNormal},
        {"disabled", [&] { b.setEnabled(false); }, kDisable},
        {"disabled, mouse enters", [&] { enter(b); }, kDisable},
        {"disabled, pressed", [&] { press(b); }, kDisable},
        {"disabled, released", [&] { release(b); }, kDisable},
        // A page button: clicked (so hovered), disabled as the current page, the mouse leaves
        // unseen, enabled again by another page's click.
        {"enabled after a click", [&] { b.setEnabled(true); enter(b); press(b); release(b); }, kEnter},
        {"made the current page", [&] { b.setEnabled(false); leave(b); }, kDisable},
        {"enabled again", [&] { b.setEnabled(true); }, kNormal},
        {"enabled while pressed", [&] { enter(b); press(b); b.setEnabled(false); b.setEnabled(true); }, kNormal},
    };
    for (const auto& s : steps) {
        s.act();
        EXPECT_EQ(shown(b), s.expect) << s.what;
    }
    // Enter events sent while enabled: mouse enters, pressed again, released left, dragged off,
    // enabled after a click, enabled while pressed, six in all; the three after disabling are not
    // counted.
    EXPECT_EQ(f.enters, 6); // only while enabled
}

TEST(VoreltButton, ClickFiresOnceWhenReleasedOverIt)
{
    Fixture f;
    auto& b = f.button;
    b.setEnabled(true);

    press(b);
    release(b);
    EXPECT_EQ(f.clicks, 1);
    ASSERT_EQ(f.clickSenders.size(), 1u);
    EXPECT_EQ(f.clickSenders[0], &b);
    // OnMouseDown comes at the release, with no sender.
    ASSERT_EQ(f.downs, 1);
    // The sender is null here, unlike OnClick, which passes the button.
    EXPECT_EQ(f.downSenders[0], nullptr);

    // Released elsewhere: no click, but OnMouseDown still comes.
    press(b);
    // Width is 40, so x 41 lies just outside.
    release(b, {41, 5});
    EXPECT_EQ(f.clicks, 1);
    EXPECT_EQ(f.downs, 2);

    // A release without a press here is no click; the right button clicks nothing.
    release(b);
    // After the lone release above, a right-button press and release.
    press(b, {5, 5}, Qt::RightButton);
    release(b, {5, 5}, Qt::RightButton);
    EXPECT_EQ(f.clicks, 1);
}

TEST(VoreltButton, DisabledStillClicksButDoesNothingOfItsOwn)
{
    Fixture f;
    auto& b = f.button;
    // The button starts disabled; even with a repeat timer, 350 ms of holding brings no
    // OnMouseDown.
    b.setTimer(20);
    enter(b);
    press(b);
    pump(350);
    release(b);
    EXPECT_EQ(f.clicks, 1);
    // Disabled: no OnMouseDown, neither repeated nor at the release, and no OnMouseEnter, yet
    // OnClick still fires once.
    EXPECT_EQ(f.downs, 0);
    EXPECT_EQ(f.enters, 0);
    EXPECT_EQ(shown(b), kDisable);
}

TEST(VoreltButton, RepeatsWhileHeld)
{
    Fixture f;
    auto& b = f.button;
    b.setEnabled(true);
    b.setTimer(50);

    // Taken before the press, so the first repeat's delay is measured from it.
    const qint64 t0 = f.clock.elapsed();
    press(b);
    pump(700);
    const int whileHeld = f.downs;
    const qint64 held = f.clock.elapsed() - t0;
    release(b);

    // First repeat after about 250 ms, then every 50 ms; a busy machine may only make it later.
    ASSERT_GE(whileHeld, 3);
    // The first repeat waits about 250 ms; 10 ms of slack for timer jitter.
    EXPECT_GE(f.downTimes[0] - t0, 240);
    // Worked bound: held 700 ms gives 1 + 450 / 50 + 1 = 11, the repeats at 250, 300 and on to 700
    // ms plus one for rounding.
    EXPECT_LE(whileHeld, 1 + (held - 250) / 50 + 1);
    for (int i = 1; i < whileHeld; ++i)
        EXPECT_GE(f.downTimes[i] - f.downTimes[i - 1], 40) << i;
    // The release adds exactly one OnMouseDown.
    EXPECT_EQ(f.downs, whileHeld + 1); // and once at the release

    // Nothing more after the release: the repeat timer is off.
    pump(200);
    EXPECT_EQ(f.downs, whileHeld + 1); // stops with the release
    EXPECT_EQ(f.clicks, 1);
}

TEST(VoreltButton, NoRepeatWithoutTimer)
{
    Fixture f;
    auto& b = f.button;
    b.setEnabled(true);
    press(b);
    // Without setTimer, holding gives no OnMouseDown at all; the only one comes at the release.
    pump(400);
    EXPECT_EQ(f.downs, 0);
    release(b);
    EXPECT_EQ(f.downs, 1);
}

TEST(VoreltButton, RepeatEndsWhenHiddenWhileHeld)
{
    Fixture f;
    auto& b = f.button;
    b.setEnabled(true);
    b.setTimer(30);
    press(b);
    pump(300);
    b.hide(); // no release will ever reach it
    // Counted after hiding; any further OnMouseDown in the next 200 ms would show the repeat still
    // running.
    const int before = f.downs;
    EXPECT_GE(before, 1);
    pump(200);
    EXPECT_EQ(f.downs, before);
}

TEST(VoreltButton, CaptionSinksOnePixelWhilePressed)
{
    Fixture f;
    auto& b = f.button;
    // Every picture is this grey, so any other pixel belongs to the caption.
    const QColor grey(100, 100, 100);
    b.setPictureNormal1(solid(grey, 60, 40));
    b.setPictureDown1(solid(grey, 60, 40));
    b.setPictureEnter1(solid(grey, 60, 40));
    b.setAutoSize(true);
    b.setEnabled(true);
    QFont font("Liberation Sans");
    font.setPixelSize(20);
    font.setBold(true);
    // Bold red 20-pixel text gives many pixels clearly unlike the grey.
    b.setFont(font);
    b.setFontColor(QColor(255, 0, 0));
    b.setCaption("H");
    b.setCaptionX(10);
    b.setCaptionY(8);

    // Unites a one-pixel rect per non-grey pixel, giving the caption's bounding box, antialiased
    // edges included.
    auto captionBox = [&] {
        const QImage img = b.grab().toImage();
        QRect box;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixelColor(x, y) != grey)
                    box |= QRect(x, y, 1, 1);
        return box;
    };
    const QRect normal = captionBox();
    ASSERT_FALSE(normal.isEmpty());
    EXPECT_GE(normal.left(), 10);
    EXPECT_GE(normal.top(), 8);
    press(b);
    // Pressed: the whole caption moves one pixel right and one down, and returns on release.
    EXPECT_EQ(captionBox(), normal.translated(1, 1));
    release(b);
    EXPECT_EQ(captionBox(), normal);
    b.setCaption("");
    // An empty caption draws nothing at all.
    EXPECT_TRUE(captionBox().isEmpty());
}

namespace {
// ASSERT in a void helper leaves only this helper; the calling test goes on.
void writeBmp(const std::string& path, const QColor& c, int w, int h)
{
    ASSERT_TRUE(solid(c, w, h).save(QString::fromStdString(path), "BMP"));
}
} // namespace

// Files 1 to 4 hold the disable, down, enter and normal pictures. Any of them, or even nav3.png,
// which names no existing file, loads the same four .bmp files.
TEST(VoreltButton, LoadAllPictureFindsTheFourNumberedBitmaps)
{
    fltest::TempDir dir;
    writeBmp(dir.file("nav1.bmp"), kDisable, 10, 10);
    writeBmp(dir.file("nav2.bmp"), kDown, 11, 10);
    writeBmp(dir.file("nav3.bmp"), kEnter, 12, 10);
    writeBmp(dir.file("nav4.bmp"), kNormal, 30, 16);

    for (const char* name : {"nav4.bmp", "nav1.bmp", "nav3.png"}) {
        TVoreltButton b;
        b.setLoadAllPicture(QString::fromStdString(dir.file(name)));
        EXPECT_EQ(b.PictureDisable1().pixelColor(0, 0), kDisable) << name;
        EXPECT_EQ(b.PictureDown1().pixelColor(0, 0), kDown) << name;
        EXPECT_EQ(b.PictureEnter1().pixelColor(0, 0), kEnter) << name;
        EXPECT_EQ(b.PictureNormal1().pixelColor(0, 0), kNormal) << name;
        // Sized to the normal picture, 30 by 16, not to the first or the others.
        EXPECT_EQ(b.size(), QSize(30, 16)) << name; // sized to the normal picture
        EXPECT_TRUE(b.LoadAllPicture().isEmpty());
    }
    // A trailing separator on the folder part does not double it.
    TVoreltButton b;
    // The folder part ends in "//"; loading still finds the files and sizes the button.
    b.setLoadAllPicture(QString::fromStdString(dir.path() + "//nav2.bmp"));
    EXPECT_EQ(b.size(), QSize(30, 16));
}

TEST(VoreltButton, LoadAllPictureStopsAtTheFirstUnreadableFile)
{
    fltest::TempDir dir;
    writeBmp(dir.file("nav1.bmp"), kDisable, 10, 10);
    dir.write("nav2.bmp", "not a picture");
    writeBmp(dir.file("nav3.bmp"), kEnter, 10, 10);
    writeBmp(dir.file("nav4.bmp"), kNormal, 10, 10);
    writeBmp(dir.file("gap1.bmp"), kDisable, 10, 10); // gap2.bmp missing
    // A FIFO with no writer, named like the first picture; opening it for reading could wait
    // forever.
    ASSERT_EQ(mkfifo(dir.file("fifo1.bmp").c_str(), 0600), 0);

    // failing is text the error message must contain; firstLoaded says whether picture 1 was read
    // before the failure.
    struct Case { std::string path; std::string failing; bool firstLoaded; };
    const Case cases[] = {
        {dir.file("nav4.bmp"), "nav2.bmp", true},
        {dir.file("gap3.bmp"), "gap2.bmp", true},
        {dir.file("fifo4.bmp"), "fifo1.bmp", false}, // a FIFO must not block
        {"bare4.bmp", "\"/bare1.bmp\"", false},     // a bare name looks in the root folder
    };
    // Each case throws EPictureLoadError and leaves pictures 2 to 4 and even the normal picture
    // set beforehand null, and the 5 by 5 size unchanged. For nav4.bmp: nav1 loads, nav2 fails and
    // the message names nav2.bmp.
    for (const auto& c : cases) {
        TVoreltButton b;
        b.setPictureNormal1(solid(kNormal));
        b.resize(5, 5);
        try {
            b.setLoadAllPicture(QString::fromStdString(c.path));
            ADD_FAILURE() << c.path << " loaded";
        } catch (const EPictureLoadError& e) {
            EXPECT_NE(std::string(e.what()).find(c.failing), std::string::npos) << e.what();
        }
        EXPECT_EQ(!b.PictureDisable1().isNull(), c.firstLoaded) << c.path;
        EXPECT_TRUE(b.PictureDown1().isNull()) << c.path;
        EXPECT_TRUE(b.PictureEnter1().isNull()) << c.path;
        EXPECT_TRUE(b.PictureNormal1().isNull()) << c.path;
        EXPECT_EQ(b.size(), QSize(5, 5)) << c.path;
    }
}

// The skin pictures the build draws: the window outline, the frame pieces and the buttons.
TEST(VoreltButton, SkinPicturesFitTheWindowLayout)
{
    const QString skinDir = QString::fromStdString(fltest::dataDir()) + "/Skin/";
    const QImage skin(skinDir + "skin.bmp");
    // The window outline, 800 by 600; white marks what lies outside the window.
    ASSERT_EQ(skin.size(), QSize(800, 600));
    const QRgb white = qRgb(255, 255, 255);
    // Compares the low 24 bits only, so alpha in the loaded image does not matter.
    auto isWhite = [&](int x, int y) { return (skin.pixel(x, y) & 0xFFFFFF) == (white & 0xFFFFFF); };
    // Rounded corners lie outside; inside, every row is one run without pure white (a white
    // pixel inside would cut a hole into the window).
    for (const QPoint corner : {QPoint(0, 0), QPoint(799, 0), QPoint(0, 599), QPoint(799, 599)})
        EXPECT_TRUE(isWhite(corner.x(), corner.y())) << corner.x() << "," << corner.y();
    // Each row must have inside pixels that begin within 12 pixels of the left edge, end at x 787
    // or later, and contain no white in between.
    for (int y = 0; y < 600; ++y) {
        int left = 0, right = 799;
        while (left < 800 && isWhite(left, y))
            ++left;
        while (right >= 0 && isWhite(right, y))
            --right;
        ASSERT_LT(left, 800) << "row " << y << " is all outside";
        EXPECT_LE(left, 12) << y;
        EXPECT_GE(right, 787) << y;
        for (int x = left; x <= right; ++x)
            ASSERT_FALSE(isWhite(x, y)) << "hole at " << x << "," << y;
    }

    struct Piece { const char* name; QRect place; };
    // The pieces tile the border: the top is 279 + 434 + 87 = 800 wide, the bottom 21 + 756 + 23 =
    // 800, and the left side runs 64 + 495 = 559 down to where the bottom-left piece starts.
    const Piece pieces[] = {
        {"frame_top_left.bmp", {0, 0, 279, 64}},    {"frame_top.bmp", {279, 0, 434, 58}},
        {"frame_top_right.bmp", {713, 0, 87, 63}},  {"frame_left.bmp", {0, 64, 17, 495}},
        {"frame_right.bmp", {783, 63, 17, 496}},    {"frame_bottom_left.bmp", {0, 559, 21, 41}},
        {"frame_bottom.bmp", {21, 563, 756, 37}},   {"frame_bottom_right.bmp", {777, 559, 23, 41}},
    };
    for (const auto& p : pieces) {
        const QImage img(skinDir + p.name);
        ASSERT_EQ(img.size(), p.place.size()) << p.name;
        // Both are converted to one format, so only the pixels are compared.
        EXPECT_EQ(img.convertToFormat(QImage::Format_RGB32), skin.copy(p.place).convertToFormat(QImage::Format_RGB32)) << p.name;
    }

    struct Button { const char* base; QSize size; };
    const Button buttons[] = {
        {"nav_photos", {126, 42}}, {"nav_menu", {126, 42}}, {"nav_burn", {125, 42}},
        {"btn_help", {23, 23}},    {"btn_min", {23, 23}},   {"btn_close", {23, 23}},
    };
    // Each button's four state pictures share its size and differ pairwise; j below i checks each
    // of the six pairs once.
    for (const auto& b : buttons) {
        TVoreltButton button;
        button.setLoadAllPicture(skinDir + b.base + "4.bmp");
        EXPECT_EQ(button.size(), b.size) << b.base;
        const QImage states[] = {button.PictureDisable1(), button.PictureDown1(), button.PictureEnter1(), button.PictureNormal1()};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(states[i].size(), b.size) << b.base << i + 1;
            for (int j = 0; j < i; ++j)
                EXPECT_NE(states[i], states[j]) << b.base << ": states " << j + 1 << " and " << i + 1 << " look the same";
        }
    }

    // The application icon must be 256 by 256 and carry an alpha channel.
    const QImage icon(skinDir + "icon.png");
    EXPECT_EQ(icon.size(), QSize(256, 256));
    EXPECT_TRUE(icon.hasAlphaChannel());
}
