// A photo turned, brightened and captioned through the adjust and texts windows, then encoded as
// the album video: the video's frame of that photo is the frame the engine renders from the same
// record, and the project keys and the menu background's sidecar hold what the windows set.
#include "app/adjust_form.h"
#include "app/text_editor.h"
#include "app/texts_form.h"
#include "engine/captions.h"
#include "engine/render.h"
#include "platform/font_resolver.h"
#include "platform/ini_file.h"
#include "tests/editing_fixture.h"

#include <QComboBox>
#include <QListWidget>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Frame n of the video, decoded and scaled back to w x h.
QImage VideoFrame(const std::string& file, int n, int w, int h)
{
    QProcess p;
    // The comma in the select expression is escaped so the filter does not split there, and raw
    // rgb24 on stdout lets the bytes map straight onto a QImage.
    p.start("ffmpeg", {"-nostdin", "-v", "error", "-i", QString::fromStdString(file), "-vf",
                       QStringLiteral("select=eq(n\\,%1),scale=%2:%3").arg(n).arg(w).arg(h), "-frames:v", "1",
                       "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    // Waits up to two minutes. An ffmpeg that fails to start or stops early leaves the output
    // short, and the size check below catches that.
    p.waitForFinished(120000);
    const QByteArray raw = p.readAllStandardOutput();
    // Output of any other size gives a null image, which the test asserts against. For example, a
    // 320 x 240 frame needs exactly 230,400 bytes.
    if (raw.size() != qsizetype(w) * h * 3)
        return QImage();
    // The QImage only wraps raw's buffer, so convertToFormat makes the copy that outlives raw.
    return QImage(reinterpret_cast<const uchar*>(raw.constData()), w, h, w * 3, QImage::Format_RGB888)
        .convertToFormat(QImage::Format_RGB32);
}

// Mean absolute channel difference inside r.
double MeanDiff(const QImage& a, const QImage& b, QRect r)
{
    double sum = 0;
    long n = 0;
    // QRect's bottom() and right() are inclusive, so the loops cover every pixel of r. r must lie
    // inside both images.
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
            // Counts channels, not pixels, so the mean runs from 0 to 255. One pixel differing by
            // 30 in red alone gives 10.
            n += 3;
        }
    // An empty rectangle yields 0 rather than dividing by zero.
    return n ? sum / n : 0;
}

class EditingEndToEnd : public fltest::EditingTest {};

TEST_F(EditingEndToEnd, WhatTheWindowsSetIsWhatTheVideoShows)
{
    form = FormWithDurations(2, 1);
    AddAlbum(1, 320, 240);
    TSlideLists& album = Album();
    album.Effects = {"0"};
    SelectPhotos({0});

    // The inside step must press OK (Button1), or the modal window never returns.
    WhileModal([&] { form->SnButton23Click(form->SnButton23); }, [&] {
        // Index 1 and value 40 come back below as Rotate 1 and Brightness 40.
        AdjustForm->ComboBox1->setCurrentIndex(1);
        AdjustForm->TrackBar4->setValue(40);
        AdjustForm->Button1->click();
    });
    QPoint dropped;
    WhileModal([&] { form->SnButton24Click(form->SnButton24); }, [&] {
        // Button3 adds a caption with the default text "Enter Your Text". ComboBox2 then sets its
        // font size to 40.
        TextsForm->Button3->click();
        TextsForm->ComboBox2->setEditText(QStringLiteral("40"));
        TTextEditor* e = TextsForm->Editor;
        const TText& t = e->Texts->Texts[0];
        // Grab the caption by its middle and drag it up and to the left.
        QImage probe(640, 480, QImage::Format_RGB32);
        // CaptionBox is measured with this text resolution, so the box's centre falls on the
        // caption the editor hit-tests.
        fontres::SetTextResolution(probe);
        QPainter painter(&probe);
        const QRectF box = CaptionBox(painter, t, t.X, t.Y, t.FSize);
        painter.end();
        QPoint m = box.toRect().center();
        // A press at the centre, then twenty steps of (-5, -4), drags by (-100, -80) in total.
        e->MouseDown1(m.x(), m.y(), true);
        for (int i = 0; i < 20; ++i) {
            m -= QPoint(5, 4);
            e->MouseMove(m.x(), m.y(), true);
        }
        // t refers into the editor's texts, so it already holds the position after the drag.
        dropped = QPoint(t.X, t.Y);
        TextsForm->Button1->click();
    });
    const TAdjust& adj = album.Adjusts.Get(0);
    ASSERT_EQ(adj.Rotate, 1);
    ASSERT_EQ(adj.Brightness, 40);
    ASSERT_EQ(adj.Texts[0].Caption, "Enter Your Text");
    ASSERT_EQ(QPoint(adj.Texts[0].X, adj.Texts[0].Y), dropped);
    ASSERT_NE(dropped, QPoint(270, 190));

    // Project keys.
    const std::string project = dir.file("e2e.sdz");
    ASSERT_TRUE(form->SaveProject(QString::fromStdString(project)));
    const TIniFile ini(project);
    // Keys carry the slide index and, for texts, the text index as suffixes.
    EXPECT_EQ(ini.ReadString("Slides0", "AdjustRotate0", ""), "1");
    EXPECT_EQ(ini.ReadString("Slides0", "AdjustBrightness0", ""), "40");
    EXPECT_EQ(ini.ReadString("Slides0", "TextCount0TextCaption0", ""), "Enter Your Text");
    EXPECT_EQ(ini.ReadString("Slides0", "TextCount0X0", ""), std::to_string(dropped.x()));
    EXPECT_EQ(ini.ReadString("Slides0", "TextCount0Y0", ""), std::to_string(dropped.y()));
    EXPECT_EQ(ini.ReadString("Slides0", "TextCount0FSize0", ""), "40");

    // The album video.
    TSlidedisc& job = *form->Builder;
    job.Mode = 1;
    album.VideoFile = dir.file("album0.mpg");
    ASSERT_TRUE(job.Start());
    job.WaitIdle();
    ASSERT_TRUE(job.LastResult().Ok) << job.LastResult().Error;
    // Half a second of blank slide, the one-second cross-fade, then the photo as it stands.
    const int n = job.Fps / 2 + job.Fps + job.Fps;
    const QImage video = VideoFrame(album.VideoFile, n, job.CanvasWidth, job.CanvasHeight);
    ASSERT_FALSE(video.isNull());

    QImage expected;
    // The engine renders the same record as the reference. The uncaptioned copy is taken before
    // DrawTexts adds the caption.
    ASSERT_TRUE(RenderPhoto(album.Photos[0], expected, job.BackColor, job.CanvasWidth, job.CanvasHeight, job.Cutting, adj));
    const QImage noCaption = expected.copy();
    DrawTexts(expected, job.CanvasWidth, job.CanvasHeight, adj, false);
    // Each variant undoes one setting. The video must be far from both, so a lost rotation or
    // brightness cannot pass.
    TAdjust unturned = adj;
    unturned.Rotate = 0;
    QImage wrongTurn;
    ASSERT_TRUE(RenderPhoto(album.Photos[0], wrongTurn, job.BackColor, job.CanvasWidth, job.CanvasHeight, job.Cutting, unturned));
    TAdjust dull = adj;
    dull.Brightness = 0;
    QImage wrongLight;
    ASSERT_TRUE(RenderPhoto(album.Photos[0], wrongLight, job.BackColor, job.CanvasWidth, job.CanvasHeight, job.Cutting, dull));

    const QRect all = expected.rect();
    const double close = MeanDiff(video, expected, all);
    // The bound of 6 leaves room for encoder loss while staying well under the +10 gap to the
    // wrong renders.
    EXPECT_LT(close, 6.0);
    EXPECT_GT(MeanDiff(video, wrongTurn, all), close + 10);
    EXPECT_GT(MeanDiff(video, wrongLight, all), close + 10);
    // The caption is in its place: there the video is far from the picture without it.
    QImage probe(640, 480, QImage::Format_RGB32);
    fontres::SetTextResolution(probe);
    QPainter painter(&probe);
    // Clipped to the canvas so MeanDiff never reads outside either image.
    const QRect capBox = CaptionBox(painter, adj.Texts[0], adj.Texts[0].X, adj.Texts[0].Y, adj.Texts[0].FSize)
                             .toRect()
                             .intersected(all);
    painter.end();
    ASSERT_FALSE(capBox.isEmpty());
    EXPECT_LT(MeanDiff(video, expected, capBox), 12.0);
    // Inside the box the video must differ from the uncaptioned render, so the caption really was
    // drawn there.
    EXPECT_GT(MeanDiff(video, noCaption, capBox), 20.0);
}

TEST_F(EditingEndToEnd, MenuBackgroundSidecarHoldsWhatTheWindowsSet)
{
    const std::string back = Photo("menu.png", 320, 240);
    form->Builder->MenuBackground = back;
    WhileModal([&] { form->SpeedButton4Click(nullptr); }, [&] {
        // TrackBar2 at -30 is read back from the sidecar as Green -30.
        AdjustForm->TrackBar2->setValue(-30);
        AdjustForm->Button1->click();
    });
    WhileModal([&] { form->SpeedButton3Click(nullptr); }, [&] {
        TextsForm->Button3->click();
        TextsForm->Button1->click();
    });
    TAdjust side;
    // The sidecar is found from the background picture's own path.
    ASSERT_TRUE(side.LoadIni(back));
    EXPECT_TRUE(side == form->Builder->MenuAdjust);
    EXPECT_EQ(side.Green, -30);
    EXPECT_EQ(side.Texts[0].Caption, "Enter Your Text");
}

} // namespace
