// A menu edited through the page, saved, opened again and built into a DVD: the menu video shows
// the edited page, spumux places the button where it was dragged, and the disc plays.
#include "app/audio_form.h"
#include "app/dvd_menu.h"
#include "app/form1.h"
#include "app/text_form.h"
#include "dvd/dvd_tools.h"
#include "engine/program_paths.h"
#include "tests/dvd_player.h"
#include "tests/form_fixture.h"
#include "tests/test_util.h"
#include <QTreeWidget>

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>

// Gives gtest a readable form for QString values, so a failing comparison prints the text in
// quotes instead of raw bytes.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace fs = std::filesystem;

namespace {

// Sends the event synchronously, so the widget has handled it before this returns; button is the
// one that changed in this event, buttons are those held after it, and the global position is
// mapped from the widget-local point.
void Mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(pos), w->mapToGlobal(QPointF(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// The red ink of a picture: its bounding box (empty when there is none).
QRect RedInk(const QImage& img, QRect within)
{
    // A default QRect is empty; uniting each matching 1x1 rectangle grows it into the bounding
    // box, and it stays empty when no pixel matches.
    QRect box;
    // QRect's bottom and right are inclusive, so the loops use <= to visit every pixel of within.
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x) {
            const QColor c(img.pixel(x, y));
            // Loose thresholds rather than an exact colour, so that antialiased edges and the
            // colour loss of the encoded menu frame still count as red ink.
            if (c.red() > 170 && c.green() < 80 && c.blue() < 80)
                box |= QRect(x, y, 1, 1);
        }
    return box;
}

class MenuDvd : public fltest::FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        // A private data folder: everything but MenuBack is linked in, and only two backgrounds
        // are copied, so the background list has exactly two rows and row 1 is 02.jpg.
        data = dir.file("Data");
        fs::create_directories(data + "/MenuBack");
        for (const auto& entry : fs::directory_iterator(fltest::dataDir()))
            if (entry.path().filename() != "MenuBack")
                fs::create_symlink(entry.path(), data + "/" + entry.path().filename().string());
        for (const char* name : {"01.jpg", "02.jpg"})
            fs::copy_file(fltest::dataDir() + "/MenuBack/" + name, data + "/MenuBack/" + name);
        SetProgramDataFolder(data);
    }
    void TearDown() override
    {
        // The hooks are static, so they are cleared here; otherwise later tests would get these
        // canned dialog answers.
        TAudioForm::OpenDialogHook = nullptr;
        TTextForm::ColorDialogHook = nullptr;
        SetProgramDataFolder(fltest::dataDir());
        FormTest::TearDown();
    }
    std::string data;
};

TEST_F(MenuDvd, AnEditedMenuIsSavedReopenedAndBuiltAsEdited)
{
    const std::string project = dir.file("menu.sdz");
    const std::string m1 = fltest::toneWav(dir, "m1.wav", 1), m2 = fltest::toneWav(dir, "m2.wav", 1);
    const QString title = QStringLiteral("Beach Days");
    int buttonX = 0, buttonY = 0;
    {
        auto form = FormWithDurations(1, 1);
        // Album 0 gets a single green photo, which is what the button's thumbnail centre is
        // checked against on the rendered page.
        for (int i = 0; i < 2; ++i) {
            TSlideLists& a = *form->Builder->Albums[size_t(i)];
            a.Photos = {SolidPhoto("p" + std::to_string(i) + ".png", i == 0 ? Qt::green : Qt::blue)};
            a.Effects = {"0"};
            a.Adjusts.Clear();
            a.Adjusts.Add(TAdjust());
            a.Audios = {};
        }
        form->RebuildAlbumViews();
        // This click must land on page 1, which the next line asserts before the menu is edited.
        form->VoreltButton2Click(form->VoreltButton2);
        ASSERT_EQ(form->CurrentPage(), 1);
        TDVDMenu& menu = *form->DVDMenu1;

        // Another background.
        form->ImageEnMView3->setCurrentRow(1);
        // Picking row 1 alone does not change the background; the button applies the selected row.
        form->SpeedButton9Click(form->SpeedButton9);
        ASSERT_EQ(form->Builder->MenuBackground, data + "/MenuBack/02.jpg");

        // Button 1 dragged to the middle of the page.
        const int w = menu.Thumbs[0].width(), h = menu.Thumbs[0].height();
        // The drag starts at the thumbnail's centre and moves at most 4 pixels per axis per event
        // until it reaches (160, 100). For example, from (40, 30) it goes to (44, 34), then (48,
        // 38). The button's corner then ends at that point minus half its size.
        QPoint mouse(menu.ButtonX[0] + w / 2, menu.ButtonY[0] + h / 2);
        Mouse(&menu, QEvent::MouseButtonPress, mouse, Qt::LeftButton, Qt::LeftButton);
        while (mouse != QPoint(160, 100)) {
            mouse += QPoint(std::clamp(160 - mouse.x(), -4, 4), std::clamp(100 - mouse.y(), -4, 4));
            Mouse(&menu, QEvent::MouseMove, mouse, Qt::NoButton, Qt::LeftButton);
        }
        Mouse(&menu, QEvent::MouseButtonRelease, mouse, Qt::LeftButton, Qt::NoButton);
        buttonX = menu.ButtonX[0];
        buttonY = menu.ButtonY[0];
        EXPECT_EQ(buttonX, 160 - w / 2);
        EXPECT_EQ(buttonY, 100 - h / 2);

        // Its title, font and colour through the button text window.
        Mouse(&menu, QEvent::MouseButtonDblClick, QPoint(160, 100), Qt::LeftButton, Qt::LeftButton);
        TTextForm& t = *form->TextForm;
        ASSERT_TRUE(t.isVisible());
        t.Edit1->setText(title);
        t.ComboBox1->setEditText(QStringLiteral("Liberation Serif"));
        t.ComboBox2->setEditText(QStringLiteral("16"));
        // Bold is switched off, so the reloaded font can be checked as not bold.
        if (t.SpeedButton1->isChecked())
            t.SpeedButton1->click();
        // The colour dialog is answered with red without being shown; Panel1Click is what asks for
        // it.
        TTextForm::ColorDialogHook = [](QColor& c) {
            c = QColor(255, 0, 0);
            return true;
        };
        t.Panel1Click(t.Panel1);

        // Two menu music files.
        TAudioForm::OpenDialogHook = [&](QWidget*, QStringList& files) {
            files = {QString::fromStdString(m2), QString::fromStdString(m1)};
            return true;
        };
        // The timer fires from the event loop that runs while the audio form is open, so it has to
        // be queued before SpeedButton2Click is called.
        QTimer::singleShot(0, [&] {
            TAudioForm& music = *form->AudioForm;
            // The default menu music goes.
            music.ListView1->setCurrentItem(music.ListView1->topLevelItem(0));
            music.SpeedButton2Click(&music);
            music.SpeedButton1Click(&music);
            music.Button1->click();
        });
        form->SpeedButton2Click(form->SpeedButton2);

        form->VoreltButton1Click(form->VoreltButton1);
        form->SaveDialog1FileName = QString::fromStdString(project);
        ASSERT_TRUE(form->SaveProjectMenuClick(form->SnButton16));
    }

    // A fresh form, so everything checked below comes from the saved project.
    auto form = FormWithDurations(1, 1);
    ASSERT_TRUE(form->LoadProject(QString::fromStdString(project)));
    TSlidedisc& d = *form->Builder;
    const TSlideLists& a = *d.Albums[0];
    // The project stores the button at twice the editor's coordinates.
    EXPECT_EQ(a.ThumbX, buttonX * 2);
    EXPECT_EQ(a.ThumbY, buttonY * 2);
    EXPECT_EQ(QString::fromStdString(a.ThumbText), title);
    EXPECT_EQ(a.ThumbFont.family(), QStringLiteral("Liberation Serif"));
    EXPECT_EQ(a.ThumbFont.pointSize(), 16);
    EXPECT_FALSE(a.ThumbFont.bold());
    EXPECT_EQ(a.ThumbFont.Color, clRed);
    EXPECT_EQ(d.MenuAudio, (std::vector<std::string>{m2, m1}));
    EXPECT_EQ(d.MenuBackground, data + "/MenuBack/02.jpg");
    // Opened again, the editor shows it unchanged.
    form->VoreltButton2Click(form->VoreltButton2);
    EXPECT_EQ(form->DVDMenu1->ButtonX[0], buttonX);
    EXPECT_EQ(form->DVDMenu1->Captions[0], title);
    EXPECT_EQ(form->DVDMenu1->Fonts[0].Color, clRed);

    // The page as the DVD shows it: the title in red under the moved button, in the chosen font.
    const QImage page = d.MenuPage();
    const QRect button(a.ThumbX, a.ThumbY, a.ThumbW, a.ThumbH);
    EXPECT_EQ(QColor(page.pixel(button.center())).rgb(), QColor(Qt::green).rgb());
    const QRect ink = RedInk(page, QRect(0, button.bottom(), page.width(), 80));
    ASSERT_FALSE(ink.isEmpty()) << "the title is drawn in its colour";
    EXPECT_GE(ink.top(), button.bottom() + 10);
    EXPECT_NEAR(ink.center().x(), button.center().x(), 4);
    // The page is drawn at twice the editor's scale, so the title is measured at 32 points on a
    // probe of 3780 dots per metre, about 96 dpi, with a tolerance of one twelfth of the width.
    QFont doubled = a.ThumbFont;
    doubled.setPointSize(32);
    QImage probe(10, 10, QImage::Format_RGB32);
    probe.setDotsPerMeterX(3780);
    probe.setDotsPerMeterY(3780);
    const int width = QFontMetrics(doubled, &probe).horizontalAdvance(title);
    EXPECT_NEAR(ink.width(), width, width / 12) << "drawn in the chosen font at twice its size";
    // This guards the previous check: if the serif and sans widths differed by less than a
    // twentieth, a width match could not show which font was used.
    QFont sans = doubled;
    sans.setFamily(QStringLiteral("Liberation Sans"));
    EXPECT_GT(std::abs(QFontMetrics(sans, &probe).horizontalAdvance(title) - width), width / 20)
        << "the two fonts are told apart by width";

    // Build it, keeping the intermediate files.
    d.WorkFolder = dir.path();
    d.MenuVideoFile = dir.file("menu.mpg");
    d.DvdFolder = dir.file("DVD1");
    d.IsoFile = dir.file("DVD1.iso");
    fs::create_directory(d.DvdFolder);
    d.SaveIso = false;
    d.Mode = 0;
    // Keeping temporary files leaves the .dvdbuild- folder, which holds the menu.xml and
    // dvdmenutemp.mpg read below.
    d.KeepTempFiles = 1;
    d.OnDone = nullptr;
    for (int i = 0; i < 2; ++i)
        d.Albums[size_t(i)]->VideoFile = VideoFileFor(dir.path(), i);
    ASSERT_TRUE(d.Start());
    d.WaitIdle();
    const TJobResult r = d.LastResult();
    ASSERT_TRUE(r.Ok) << r.FailedStep << ": " << r.Error;

    std::string build;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind(".dvdbuild-", 0) == 0)
            build = e.path().string();
    ASSERT_FALSE(build.empty());

    // spumux's box of button 1 is the moved place, doubled and scaled to the DVD picture.
    const TSpuButton want = SpumuxButton(TButtonRect{a.ThumbX, a.ThumbY, a.ThumbW, a.ThumbH}, d.CanvasWidth,
                                         d.CanvasHeight, d.VideoFormat);
    const std::string xml = fltest::readFile(build + "/menu.xml");
    std::smatch m;
    // The regex takes the first button element in the file, which is button 1.
    ASSERT_TRUE(std::regex_search(xml, m, std::regex("<button x0=\"(\\d+)\" y0=\"(\\d+)\" x1=\"(\\d+)\" y1=\"(\\d+)\"")));
    EXPECT_EQ(std::stoi(m[1]), want.X0);
    EXPECT_EQ(std::stoi(m[2]), want.Y0);
    EXPECT_EQ(std::stoi(m[3]), want.X1);
    EXPECT_EQ(std::stoi(m[4]), want.Y1);

    // The menu video's frame is that page.
    const std::string png = dir.file("frame.png");
    // The first frame is scaled to the canvas size so it can be compared pixel for pixel with the
    // page.
    ASSERT_TRUE(fltest::spawn({"ffmpeg", "-nostdin", "-v", "error", "-i", build + "/dvdmenutemp.mpg", "-frames:v", "1",
                               "-s", std::to_string(d.CanvasWidth) + "x" + std::to_string(d.CanvasHeight), "-y", png}));
    const QImage frame = QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(frame.size(), page.size());
    double diff = 0;
    // Every second pixel in each direction is sampled. The sum is divided by three channels times
    // the sample count, for example 3 × 320 × 240 on a 640×480 canvas, giving a mean difference
    // per channel.
    for (int y = 0; y < frame.height(); y += 2)
        for (int x = 0; x < frame.width(); x += 2) {
            const QRgb p = page.pixel(x, y), f = frame.pixel(x, y);
            diff += std::abs(qRed(p) - qRed(f)) + std::abs(qGreen(p) - qGreen(f)) + std::abs(qBlue(p) - qBlue(f));
        }
    diff /= 3.0 * (frame.width() / 2) * (frame.height() / 2);
    EXPECT_LT(diff, 8.0) << "mean difference per channel";
    EXPECT_FALSE(RedInk(frame, QRect(0, button.bottom(), frame.width(), 80)).isEmpty());

    // And the disc plays: two buttons, the moved one plays album 1.
    fltest::DvdPlayer p;
    ASSERT_TRUE(p.OpenFolder(d.DvdFolder));
    // Both albums give a button, and button 1, the moved one, must start title 1 and play it to
    // the end.
    ASSERT_EQ(p.RunUntilMenu(), 2) << p.Log();
    EXPECT_EQ(p.ActivateButton(1), 1) << p.Log();
    EXPECT_TRUE(p.RunTitleToEnd()) << p.Log();
}

} // namespace
