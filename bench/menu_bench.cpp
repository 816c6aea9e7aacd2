// The menu page's two live loads: composing the half-size menu as a drag does (nine buttons with
// thumbnails and titles, the grabbed one following the mouse), and the simulated player showing
// an album in the preview.
//   menu_bench [--format ntsc|pal]
// Prints: format=F compose_ms=C compose_p95_ms=P player_fps=R album_fps=A frames=N seconds=S
// C and P are the median and 95th percentile of 200 compositions; R is the frames shown per
// second while a 10-second album plays offscreen at the preview size, A the album's own rate.
#include "app/dvd_menu.h"
#include "app/slideshow_view.h"
#include "bench/bench_util.h"
#include "dvd/slidedisc.h"
#include "engine/slideshow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

QImage Picture(int w, int h, int seed)
{
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, QColor::fromHsv((seed * 40) % 360, 200, 230));
    g.setColorAt(1, QColor::fromHsv((seed * 40 + 150) % 360, 180, 90));
    p.fillRect(img.rect(), g);
    p.setPen(Qt::white);
    for (int i = 0; i < 40; ++i)
        p.drawEllipse(QPoint((i * 97 + seed * 13) % w, (i * 61) % h), 20 + i % 30, 20 + i % 30);
    return img;
}

double Percentile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    int format = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--format") == 0)
            format = std::strcmp(argv[i + 1], "pal") == 0 ? 1 : 0;
    QApplication app(argc, argv);
    const TVideoFormatInfo& info = VideoFormatInfo(format);
    const int w = info.CanvasWidth / 2, h = info.CanvasHeight / 2;

    // The menu as BuildMenuPreview leaves it: background, nine 50 x 40 buttons on the 3 x 3 grid.
    TSlidedisc job;
    job.SetVideoFormat(format);
    job.LayoutMenuButtons();
    TDVDMenu menu;
    menu.resize(w, h);
    menu.Background = Picture(w, h, 0);
    menu.FrameColor = clBlack;
    menu.NormalColor = clWhite;
    menu.HighlightColor = clYellow;
    for (int i = 0; i < TDVDMenu::kSlots; ++i) {
        const TSlideLists& a = *job.Albums[size_t(i)];
        menu.Thumbs[size_t(i)] = Picture(a.ThumbW / 2, a.ThumbH / 2, i + 1);
        menu.ButtonX[size_t(i)] = a.ThumbX / 2;
        menu.ButtonY[size_t(i)] = a.ThumbY / 2;
        menu.Captions[size_t(i)] = QStringLiteral("Album %1").arg(i + 1);
        menu.Fonts[size_t(i)] = QFont(QStringLiteral("Liberation Sans"), 10);
        menu.Fonts[size_t(i)].Color = clWhite;
    }
    menu.RefreshMenu();

    // A drag of button 5 to and fro across the page.
    std::vector<double> times;
    int x = menu.ButtonX[4] + menu.Thumbs[4].width() / 2, y = menu.ButtonY[4] + menu.Thumbs[4].height() / 2;
    int dx = 3;
    for (int k = 0; k < 200 + 10; ++k) {
        if (x + dx > w - 30 || x + dx < 30)
            dx = -dx;
        x += dx;
        flbench::Stopwatch sw;
        menu.MakeBitmap(x, y, true);
        if (k >= 10) // warm-up
            times.push_back(sw.ms());
    }

    // The player: one photo between two blank slides, 4 s a photo and 1 s a cross-fade: 10.5 s.
    QTemporaryDir dir;
    const QString photo = dir.filePath(QStringLiteral("photo.jpg"));
    Picture(2048, 1536, 7).save(photo, "JPEG", 90);
    TSlideshowView view;
    view.resize(w, h);
    TSlideshow show;
    show.Width = w;
    show.Height = h;
    show.VideoFormat = format;
    show.Fps = info.Fps;
    show.PhotoDuration = 4;
    show.TransDuration = 1;
    show.Photos = {"0", photo.toStdString(), "0"};
    show.Effects = {"0", "9", "0"};
    for (int i = 0; i < 3; ++i)
        show.Adjusts.Add(TAdjust());
    show.PreviewMode = true;
    view.SetSlideshow(&show);
    int frames = 0;
    bool ended = false;
    QObject::connect(&show, &TSlideshow::FrameShown, &view, [&](const QImage&, int) {
        ++frames;
        view.repaint();
    });
    show.OnEndOne = [&](TSlideshow*) { ended = true; };
    QElapsedTimer clock;
    clock.start();
    show.Start();
    while (!ended && clock.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    const double seconds = double(clock.elapsed()) / 1000.0;
    show.Stop();

    std::printf("format=%s compose_ms=%.3f compose_p95_ms=%.3f player_fps=%.2f album_fps=%d frames=%d seconds=%.2f\n",
                format == 0 ? "ntsc" : "pal", Percentile(times, 0.5), Percentile(times, 0.95),
                double(frames) / seconds, info.Fps, frames, seconds);
    return ended ? 0 : 1;
}
