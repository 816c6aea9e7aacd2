// Encoding speed of the MPEG encoder: frames a second when the caller pushes pre-rendered frames
// (a detailed picture panning, as an album's motion does), and the bytes a frame it writes.
// Usage: encoder_bench [frames] [music file] [keep.mpg]
// Prints "standard=NTSC frames=N fps=... bytes_per_frame=... peak_rss_mb=..." per standard.
#include "bench/bench_util.h"
#include "platform/mpeg_encoder.h"
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

// Builds the same picture on every run: smooth sine and cosine colour waves plus noise from -24 to
// 23 out of a fixed-seed generator, with each channel clamped to 0..255. The noise gives the
// encoder fine detail to code.
QImage texture(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    std::mt19937 rng(7);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            int n = static_cast<int>(rng() % 48) - 24;
            int r = 128 + static_cast<int>(80 * std::sin(x * 0.04) * std::cos(y * 0.025)) + n;
            int g = 128 + static_cast<int>(80 * std::sin((x + y) * 0.015)) + n;
            int b = 128 + static_cast<int>(80 * std::cos(x * 0.01 - y * 0.05)) + n;
            line[x] = qRgb(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
        }
    }
    return img;
}

void run(bool ntsc, int frames, const std::string& music, const std::string& out)
{
    // NTSC frames are 640 x 480 and PAL frames 720 x 540, both 4:3.
    const int w = ntsc ? 640 : 720, h = ntsc ? 480 : 540;
    // The texture grows by 2 pixels across and 1 down per frame so the shifted crops below fit;
    // the 60 crops reach offset (118, 59).
    const QImage tex = texture(w + frames * 2, h + frames);
    // The frames are cut before the stopwatch starts, so fps measures the encoder and not the
    // drawing.
    std::vector<QImage> rendered;
    for (int i = 0; i < 60; ++i)
        rendered.push_back(tex.copy(i * 2, i, w, h));

    TMpegEncoder enc;
    int sent = 0;
    // Each call pushes one frame, cycling through the 60 crops (frame 61 reuses crop 0), and the
    // stream ends right after the frames-th push.
    enc.SetVideoCallback([&](TMpegEncoder& e) {
        e.PushVideoFrame(rendered[static_cast<size_t>(sent % 60)]);
        if (++sent == frames)
            e.EndOfStream();
    });
    // Audio index 0 gets the music file when one was given; any other index, or no music, ends the
    // audio stream.
    enc.SetAudioCallback([&](TMpegEncoder& e, int index) {
        if (index == 0 && !music.empty())
            e.PushAudioFile(music);
        else
            e.EndOfStream();
    });
    enc.SetOutputFile(out);
    // 1 selects NTSC and 0 PAL.
    enc.SetTvStandard(ntsc ? 1 : 0);
    std::string err;
    flbench::Stopwatch sw;
    bool ok = enc.Run(&err);
    const double ms = sw.ms();
    if (!ok) {
        std::printf("standard=%s error=%s\n", ntsc ? "NTSC" : "PAL", err.c_str());
        return;
    }
    // fps is frames * 1000 / ms; bytes_per_frame divides the output size by the frame count, so
    // 6,000,000 bytes over 600 frames prints 10000.
    std::printf("standard=%s frames=%d fps=%.1f bytes_per_frame=%.0f peak_rss_mb=%.1f\n", ntsc ? "NTSC" : "PAL",
                frames, frames * 1000.0 / ms, double(std::filesystem::file_size(out)) / frames, flbench::peakRssMb());
}

} // namespace

int main(int argc, char** argv)
{
    flbench::headless();
    QGuiApplication app(argc, argv);
    // At least one frame, 600 when no count is given.
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 600;
    const std::string music = argc > 2 ? argv[2] : "";
    QTemporaryDir dir;
    for (bool ntsc : {true, false}) {
        // With a third argument the outputs are kept under that name plus .ntsc.mpg and .pal.mpg;
        // otherwise they go into the temporary folder, which is removed when dir goes out of
        // scope.
        std::string out = argc > 3 ? std::string(argv[3]) + (ntsc ? ".ntsc.mpg" : ".pal.mpg")
                                   : dir.filePath(ntsc ? "ntsc.mpg" : "pal.mpg").toStdString();
        run(ntsc, frames, music, out);
    }
    return 0;
}
