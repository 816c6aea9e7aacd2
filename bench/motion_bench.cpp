// Time of DrawMotion per kind and of CrossFade, at the NTSC and PAL frame sizes.
// Prints one line per measurement: "size=WxH kind=K draw_ms=..." and "size=WxH crossfade_ms=...".
#include "bench/bench_util.h"
#include "engine/motion.h"
#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <random>

namespace {

QImage noise(int w, int h, unsigned seed)
{
    QImage img(w, h, QImage::Format_RGB32);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = 0xFF000000u | (rng() & 0xFFFFFFu);
    }
    return img;
}

void run(int w, int h)
{
    const int total = 120; // 2 s + 2 x 1 s at 30 fps
    TMotionSettings settings{w, h, 50};
    const QImage slide = noise(w, h, 1);
    QImage frame;
    double sumDraw = 0;
    for (int kind = 0; kind < PhotoEffectCount; ++kind) {
        DrawMotion(slide, frame, 0, total, kind, clBlack, settings); // warm-up
        flbench::Stopwatch sw;
        for (int j = 0; j < total; ++j)
            DrawMotion(slide, frame, j, total, kind, clBlack, settings);
        const double ms = sw.ms() / total;
        sumDraw += ms;
        std::printf("size=%dx%d kind=%d draw_ms=%.3f\n", w, h, kind, ms);
    }
    std::printf("size=%dx%d kind=all draw_ms_mean=%.3f\n", w, h, sumDraw / PhotoEffectCount);

    const QImage other = noise(w, h, 2);
    QImage a = slide;
    CrossFade(a, other, a, 0); // warm-up (detaches a from slide)
    const int rounds = 300;
    flbench::Stopwatch sw;
    for (int i = 0; i < rounds; ++i)
        CrossFade(a, other, a, i * 255 / rounds); // in place, as the render loop does
    std::printf("size=%dx%d crossfade_ms=%.3f\n", w, h, sw.ms() / rounds);
}

} // namespace

int main(int argc, char** argv)
{
    flbench::headless();
    QGuiApplication app(argc, argv);
    run(640, 480);
    run(720, 540);
    std::printf("peak_rss_mb=%.1f\n", flbench::peakRssMb());
    return 0;
}
