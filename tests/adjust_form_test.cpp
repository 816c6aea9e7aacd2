// The adjust window: controls from the record, the preview made by the video's own operations,
// OK for several selected photos, Reset and "Reset All Photos", the preview size, pictures that
// cannot be shown, and the menu background's adjustment.
#include "app/adjust_form.h"
#include "tests/editing_fixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

// Fixture for the adjust window: Open clicks SnButton23 through WhileModal and runs inside while
// the window is up. Each inside ends with Button1, which keeps the edits, or Button2, which leaves
// the record as it was, as ResetThenCancelLeavesThePhoto shows.
class AdjustWindow : public fltest::EditingTest {
protected:
    // Opens the adjust window for the selected photo and runs inside while it is up.
    void Open(const std::function<void()>& inside)
    {
        WhileModal([&] { form->SnButton23Click(form->SnButton23); }, inside);
    }
};

// The window reads the photo's record when it opens, and its preview already carries the record's
// adjustments.
TEST_F(AdjustWindow, ShowsTheRecordAndAPreviewAlreadyAdjusted)
{
    AddAlbum(1);
    TAdjust& a = Album().Adjusts.Get(0);
    a.Brightness = 20;
    // Rotate is stored as an index: 2 is shown as "Rotate by 180°", as the check below expects.
    a.Rotate = 2;
    SelectPhotos({0});
    QString rotate, bright, gamma;
    QImage preview;
    Open([&] {
        rotate = AdjustForm->ComboBox1->currentText();
        bright = AdjustForm->Edit4->text();
        gamma = AdjustForm->Edit6->text();
        preview = AdjustForm->ImageEnView1->Picture();
        AdjustForm->Button2->click();
    });
    EXPECT_EQ(rotate, QStringLiteral("Rotate by 180°"));
    EXPECT_EQ(bright, QStringLiteral("20"));
    // Gamma is left untouched here and shows 1.00, the same text that a stored 10 gives in
    // GammaShownAsATenth.
    EXPECT_EQ(gamma, QStringLiteral("1.00"));
    // Worked case: the 120 x 90 quadrants (red, green / blue, white) fill 273 x 204; turned by
    // 180 degrees and 20 brighter, each quadrant's middle shows the opposite colour plus 20.
    ASSERT_EQ(preview.size(), QSize(273, 204));
    // Quadrant middles sit at a quarter and three quarters of 273 x 204, so at x 68 and 204 and y
    // 51 and 153. After the half turn, the top left shows the white quadrant, which stays 255
    // however much it is brightened; the top right shows blue, which becomes (20, 20, 255).
    const struct {
        int x, y;
        QColor colour;
    } points[] = {{68, 51, QColor(255, 255, 255)},
                  {204, 51, QColor(20, 20, 255)},
                  {68, 153, QColor(20, 255, 20)},
                  {204, 153, QColor(255, 20, 20)}};
    for (const auto& p : points)
        EXPECT_EQ(preview.pixelColor(p.x, p.y), p.colour) << p.x << "," << p.y;
}

// Each slider stands whole beside its value box inside the window, its handle visible at both
// ends of its range.
TEST_F(AdjustWindow, SlidersStandBesideTheirValues)
{
    AddAlbum(1);
    SelectPhotos({0});
    Open([&] {
        const std::pair<QSlider*, QLineEdit*> rows[] = {
            {AdjustForm->TrackBar4, AdjustForm->Edit4}, {AdjustForm->TrackBar5, AdjustForm->Edit5},
            {AdjustForm->TrackBar6, AdjustForm->Edit6}, {AdjustForm->TrackBar1, AdjustForm->Edit1},
            {AdjustForm->TrackBar2, AdjustForm->Edit2}, {AdjustForm->TrackBar3, AdjustForm->Edit3}};
        const QRect window = AdjustForm->rect();
        for (const auto& [bar, edit] : rows) {
            for (int value : {bar->minimum(), bar->maximum()}) {
                bar->setValue(value);
                // The option is filled as the slider fills it when painting, so that
                // subControlRect gives the handle's place at this value.
                QStyleOptionSlider opt;
                opt.initFrom(bar);
                opt.orientation = bar->orientation();
                opt.minimum = bar->minimum();
                opt.maximum = bar->maximum();
                opt.sliderPosition = opt.sliderValue = value;
                opt.tickPosition = bar->tickPosition();
                opt.tickInterval = bar->tickInterval();
                const QRect handle = bar->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, bar);
                // The handle, the bar and the box are mapped into the window's coordinates so that
                // they can be compared with one another and with the window's rect.
                const QRect handleIn = QRect(bar->mapTo(AdjustForm, handle.topLeft()), handle.size());
                const QRect barIn = QRect(bar->mapTo(AdjustForm, QPoint(0, 0)), bar->size());
                const QRect editIn = QRect(edit->mapTo(AdjustForm, QPoint(0, 0)), edit->size());
                SCOPED_TRACE(bar->objectName().toStdString() + " at " + std::to_string(value));
                EXPECT_FALSE(barIn.intersects(editIn));
                // The handle's right edge stays left of the box, even at the maximum, so the
                // slider stands to the box's left.
                EXPECT_LT(handleIn.right(), editIn.left());
                EXPECT_TRUE(window.contains(barIn));
                EXPECT_TRUE(window.contains(editIn));
                // Each control also lies whole inside its own parent, so no part of it is clipped
                // there.
                EXPECT_TRUE(bar->parentWidget()->rect().contains(QRect(bar->pos(), bar->size())));
                EXPECT_TRUE(edit->parentWidget()->rect().contains(QRect(edit->pos(), edit->size())));
                EXPECT_GE(bar->width(), 120);
            }
        }
        // With FL_SHOTS set, a picture of the window is saved into that folder for a person to
        // look at.
        if (const char* shots = std::getenv("FL_SHOTS"))
            AdjustForm->grab().save(QString::fromLatin1(shots) + "/adjust.png");
        AdjustForm->Button2->click();
    });
}

TEST_F(AdjustWindow, GammaShownAsATenth)
{
    AddAlbum(1);
    SelectPhotos({0});
    // The stored value shown as tenths with two decimals: 25 gives "2.50" and 1 gives "0.10".
    const std::pair<int, const char*> cases[] = {{1, "0.10"}, {10, "1.00"}, {25, "2.50"}, {100, "10.00"}};
    for (const auto& [value, text] : cases) {
        // The record is set again before each opening, because the window reads it only when it
        // opens.
        Album().Adjusts.Get(0).Gamma = value;
        QString shown;
        Open([&] {
            shown = AdjustForm->Edit6->text();
            AdjustForm->Button2->click();
        });
        EXPECT_EQ(shown, QString::fromLatin1(text)) << value;
    }
}

TEST_F(AdjustWindow, OkGivesTheEditedRecordToEverySelectedPhoto)
{
    AddAlbum(5);
    // Only photo 2's record has the text, and every selected photo ends up with that text, so
    // photo 2, the last one passed to SelectPhotos, is the record the window edits.
    TAdjust& edited = Album().Adjusts.Get(2);
    edited.Texts[0].Caption = "Hello";
    edited.Texts[0].X = 10;
    Album().Adjusts.Get(4).Contrast = 40; // not selected: keeps its own
    SelectPhotos({1, 3, 2});
    Open([&] {
        AdjustForm->TrackBar4->setValue(30);
        // Index 1 of ComboBox2 is stored as Flip 1.
        AdjustForm->ComboBox2->setCurrentIndex(1);
        AdjustForm->Button1->click();
    });
    TAdjust expected;
    expected.Brightness = 30;
    expected.Flip = 1;
    expected.Texts[0].Caption = "Hello";
    expected.Texts[0].X = 10;
    // Photos 1 and 3 take the whole edited record, text included, not only the two changed values.
    for (int j : {1, 2, 3})
        EXPECT_TRUE(Album().Adjusts.Get(j) == expected) << j;
    EXPECT_TRUE(Album().Adjusts.Get(0) == TAdjust());
    EXPECT_EQ(Album().Adjusts.Get(4).Contrast, 40);

    // The project keys follow the records.
    const std::string project = dir.file("a.sdz");
    ASSERT_TRUE(form->SaveProject(QString::fromStdString(project)));
    const std::string text = fltest::readFile(project);
    // Keys are numbered by the photo's index. Photos 0 and 4 have no brightness set, so no
    // brightness key is written for them.
    for (const char* key : {"AdjustBrightness1=30", "AdjustBrightness2=30", "AdjustBrightness3=30", "AdjustFlip3=1"})
        EXPECT_NE(text.find(key), std::string::npos) << key;
    EXPECT_EQ(text.find("AdjustBrightness0"), std::string::npos);
    EXPECT_EQ(text.find("AdjustBrightness4"), std::string::npos);
}

TEST_F(AdjustWindow, ResetThenCancelLeavesThePhoto)
{
    AddAlbum(1);
    Album().Adjusts.Get(0).Red = 50;
    SelectPhotos({0});
    int red = 0;
    Open([&] {
        // Reset puts the controls back to their defaults; Cancel then leaves the stored 50 in
        // place.
        AdjustForm->Button3->click();
        red = AdjustForm->TrackBar1->value();
        AdjustForm->Button2->click();
    });
    EXPECT_EQ(red, 0);
    EXPECT_EQ(Album().Adjusts.Get(0).Red, 50);
}

TEST_F(AdjustWindow, ResetAllPhotosAsksAndClearsTheAlbumEvenOnCancel)
{
    AddAlbum(3);
    for (int j = 0; j < 3; ++j) {
        Album().Adjusts.Get(j).Blue = 10 + j;
        Album().Adjusts.Get(j).Texts[0].Caption = "x";
    }
    SelectPhotos({1});
    // The question is asked on both passes. Only a Yes clears the album, even though each pass
    // leaves the window by Button2.
    for (const int reply : {mbNo, mbYes}) {
        answer = reply;
        messages.clear();
        Open([&] {
            AdjustForm->Button4->click();
            AdjustForm->Button2->click();
        });
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, QStringLiteral("All photos adjust will be using reset\nDo you want to continue?"));
        EXPECT_EQ(messages[0].title, QStringLiteral("Note"));
        EXPECT_EQ(messages[0].buttons, mbYes | mbNo);
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(Album().Adjusts.Get(j) == TAdjust(), reply == mbYes) << j;
    }
    // Resetting the album does not change which photo is selected.
    EXPECT_EQ(form->SelectedPhotos(), std::vector<int>{1});
}

TEST_F(AdjustWindow, PreviewSizeFollowsTheShape)
{
    struct Case {
        int w, h, pw, ph;
    } cases[] = {{400, 300, 273, 204}, {300, 400, 162, 217}, {300, 300, 217, 217}};
    for (const Case& c : cases) {
        const QImage p = LoadAdjustPreview(Photo("s.png", c.w, c.h));
        EXPECT_EQ(p.size(), QSize(c.pw, c.ph)) << c.w << "x" << c.h;
    }
}

TEST_F(AdjustWindow, PictureThatCannotBeShownGivesAnEmptyPreview)
{
    AddAlbum(3);
    // A strip 10000 x 10, one 10 x 10000 and a file that is no picture each give a null preview.
    Album().Photos[0] = Photo("thin.png", 10000, 10);
    Album().Photos[1] = Photo("tall.png", 10, 10000);
    std::ofstream(dir.file("bad.png")) << "not a picture";
    Album().Photos[2] = dir.file("bad.png");
    for (int j = 0; j < 3; ++j) {
        SelectPhotos({j});
        bool empty = false;
        Open([&] {
            // Even without a preview, the slider changes the record and OK keeps that change.
            AdjustForm->TrackBar4->setValue(40); // still works on the record
            empty = AdjustForm->ImageEnView1->Picture().isNull();
            AdjustForm->Button1->click();
        });
        EXPECT_TRUE(empty) << j;
        EXPECT_EQ(Album().Adjusts.Get(j).Brightness, 40);
    }
}

// A photo with FF 00 after its start marker and a comment of length 0, bytes that libjpeg passes
// over as real photos have them: its preview is shown like any other.
TEST_F(AdjustWindow, PhotoWithBytesLibjpegPassesOverIsShown)
{
    std::string jpeg = fltest::magickBytes(fltest::quadrants(400, 300), "JPEG");
    // Inserting at offset 2 puts the six bytes right after the two-byte start marker, ahead of
    // everything the encoder wrote.
    jpeg.insert(2, std::string("\xFF\0\xFF\xFE\0\0", 6));
    const std::string path = dir.file("odd.jpg");
    std::ofstream(path, std::ios::binary) << jpeg;
    form->OpenDialog1Files = {QString::fromStdString(path)};
    ASSERT_TRUE(form->AddPhotosFromDialog(true));
    SelectPhotos({0});
    QImage preview;
    Open([&] {
        preview = AdjustForm->ImageEnView1->Picture();
        if (const char* shots = std::getenv("FL_SHOTS"))
            AdjustForm->grab().save(QString::fromLatin1(shots) + "/adjust_jpeg.png");
        AdjustForm->Button2->click();
    });
    ASSERT_EQ(preview.size(), QSize(273, 204));
    const struct {
        int x, y;
        QColor colour;
    } points[] = {{68, 51, QColor(255, 0, 0)}, {204, 51, QColor(0, 255, 0)},
                  {68, 153, QColor(0, 0, 255)}, {204, 153, QColor(255, 255, 255)}};
    for (const auto& p : points) {
        const QColor got = preview.pixelColor(p.x, p.y);
        // The preview has no adjustment, so it shows the plain quadrants; a total difference of up
        // to 12 across the three channels allows for JPEG loss.
        EXPECT_LE(std::abs(got.red() - p.colour.red()) + std::abs(got.green() - p.colour.green()) +
                      std::abs(got.blue() - p.colour.blue()),
                  12)
            << p.x << "," << p.y;
    }
}

// A stored 0 is shown as the lowest value, "0.10", and OK writes it back as 1.
TEST_F(AdjustWindow, StoredGammaBelowOneIsSavedAsOne)
{
    AddAlbum(1);
    Album().Adjusts.Get(0).Gamma = 0;
    SelectPhotos({0});
    QString shown;
    Open([&] {
        shown = AdjustForm->Edit6->text();
        AdjustForm->Button1->click();
    });
    EXPECT_EQ(shown, QStringLiteral("0.10"));
    EXPECT_EQ(Album().Adjusts.Get(0).Gamma, 1);
}

TEST_F(AdjustWindow, MenuBackgroundWithoutAlbumsWritesTheSidecar)
{
    // No album exists: "Reset All Photos" must not reach for one; the background is in no list.
    const std::string back = Photo("back.png", 160, 120);
    form->Builder->MenuBackground = back;
    // With CurrentAlbum at -1 there is no album, so SpeedButton4 can only open the window on the
    // menu background.
    form->CurrentAlbum = -1;
    WhileModal([&] { form->SpeedButton4Click(nullptr); }, [&] {
        AdjustForm->Button4->click();
        AdjustForm->TrackBar5->setValue(-25);
        AdjustForm->Button1->click();
    });
    EXPECT_EQ(form->Builder->MenuAdjust.Contrast, -25);
    TAdjust side;
    // The adjustment is also written to a settings file kept beside the background picture, which
    // LoadIni reads back.
    ASSERT_TRUE(side.LoadIni(back));
    EXPECT_EQ(side.Contrast, -25);
}

TEST_F(AdjustWindow, MenuBackgroundThumbnailIsRedrawn)
{
    const std::string back = Photo("back.png", 160, 120);
    const std::string other = Photo("other.png", 160, 120);
    form->Builder->MenuBackground = back;
    // A fresh list stands in for the background thumbnails. Each item holds its file's path in
    // UserRole and its 110 x 80 thumbnail in UserRole + 1.
    form->ImageEnMView3 = new QListWidget(form.get());
    for (const std::string& file : {other, back}) {
        auto* item = new QListWidgetItem(form->ImageEnMView3);
        item->setData(Qt::UserRole, QString::fromStdString(file));
        const QImage plain = LoadAdjustPreview(file).scaled(110, 80);
        item->setData(Qt::UserRole + 1, plain);
    }
    const QImage otherBefore = form->ImageEnMView3->item(0)->data(Qt::UserRole + 1).value<QImage>();
    WhileModal([&] { form->SpeedButton4Click(nullptr); }, [&] {
        // Index 1 of ComboBox1 turns the picture by a quarter, so the 160 x 120 background comes
        // back taller than wide.
        AdjustForm->ComboBox1->setCurrentIndex(1);
        AdjustForm->Button1->click();
    });
    const QImage thumb = form->ImageEnMView3->item(1)->data(Qt::UserRole + 1).value<QImage>();
    EXPECT_LT(thumb.width(), thumb.height()) << "turned by a quarter";
    // Only the item whose path matches the menu background is redrawn; the other keeps its
    // thumbnail unchanged.
    EXPECT_EQ(form->ImageEnMView3->item(0)->data(Qt::UserRole + 1).value<QImage>(), otherBefore);
}

} // namespace
