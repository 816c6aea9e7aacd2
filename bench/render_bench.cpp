// Renders photos into a 640 x 480 frame the way a slideshow does (fit, resample, adjustment,
// two captions) and compares the time with the decoder's own time for the same scaled decode.
//   render_bench PHOTO...
// Prints per photo:  photo=PATH ok=1|0 render_ms=R decode_ms=D decoded=WxH
// then:              peak_rss_mb=M baseline_rss_mb=B
// R and D are medians of several runs; M is the peak resident memory over the baseline taken
// before the first photo.
//
//   render_bench --threads N PHOTO...
// Renders every photo once, N at a time, as the photo list's and the video's workers do, and
// prints rendered=K of=P seconds=S peak_rss_mb=M: how far photos that are slow to load (large
// metafiles, bench/gen_metafiles.sh) hold each other up.
#include "bench/bench_util.h"
#include "engine/captions.h"
#include "engine/render.h"
#include "platform/image_loader.h"
#include <QGuiApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRuns = 7;

double currentRssMb()
{
    std::ifstream f("/proc/self/statm");
    long pages = 0, resident = 0;
    f >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Peak resident memory since the last resetPeakRss(), in MiB (VmHWM); the process's lifetime
// peak when the kernel does not allow the reset.
bool peakResetWorked = false;
void resetPeakRss()
{
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
    f.flush();
    peakResetWorked = bool(f);
}
double peakRssSinceResetMb()
{
    if (!peakResetWorked)
        return flbench::peakRssMb();
    std::ifstream f("/proc/self/status");
    std::string key;
    while (f >> key) {
        if (key == "VmHWM:") {
            double kb = 0;
            f >> kb;
            return kb / 1024.0;
        }
        std::getline(f, key);
    }
    return flbench::peakRssMb();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

TAdjust benchAdjust()
{
    TAdjust a;
    a.Brightness = 10;
    a.Contrast = 15;
    a.Gamma = 12;
    a.Red = 5;
    a.Blue = -5;
    a.Flip = 1;
    a.Texts[0].Caption = "Summer by the sea";
    a.Texts[0].X = 40;
    a.Texts[0].Y = 40;
    a.Texts[0].FSize = 28;
    a.Texts[1].Caption = "2026";
    a.Texts[1].X = 500;
    a.Texts[1].Y = 420;
    a.Texts[1].Trans = 160;
    a.Texts[1].FColor = clWhite;
    a.Texts[1].FStyle = 2;
    return a;
}

} // namespace

int main(int argc, char** argv)
{
    flbench::headless();
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PHOTO...\n", argv[0]);
        return 2;
    }
    const int W = 640, H = 480, M = 20;
    const TAdjust adj = benchAdjust();
    if (std::string(argv[1]) == "--threads" && argc >= 4) {
        const int threads = std::max(1, std::atoi(argv[2]));
        std::atomic<int> next{3}, rendered{0};
        flbench::Stopwatch sw;
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                QImage target;
                for (int i; (i = next++) < argc;)
                    rendered += RenderPhoto(argv[i], target, clBlack, W, H, M, adj) ? 1 : 0;
            });
        for (auto& t : pool)
            t.join();
        std::printf("rendered=%d of=%d seconds=%.3f peak_rss_mb=%.1f\n", rendered.load(), argc - 3, sw.ms() / 1000.0,
                    flbench::peakRssMb());
        return 0;
    }
    // The frame a renderer keeps and reuses. Fonts, caption drawing and the decoders (their
    // libraries and plugins) are warmed up on small pictures before the baseline is taken.
    QImage frame(W, H, QImage::Format_RGB32);
    frame.fill(0);
    {
        QTemporaryDir tmp;
        QImage small(64, 48, QImage::Format_RGB32);
        small.fill(Qt::gray);
        for (const char* fmt : {"jpg", "png"}) {
            const QString file = tmp.filePath(QStringLiteral("warm.") + fmt);
            small.save(file, fmt);
            RenderPhoto(file.toStdString(), frame, clBlack, W, H, M, adj);
        }
        DrawTexts(frame, W, H, adj, false);
    }
    const double baseline = currentRssMb();
    resetPeakRss();

    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        bool ok = RenderPhoto(path, frame, clBlack, W, H, M, adj);
        std::vector<double> render, decode;
        QSize decoded;
        if (ok) {
            for (int r = 0; r < kRuns; ++r) {
                flbench::Stopwatch sw;
                ok = RenderPhoto(path, frame, clBlack, W, H, M, adj) && ok;
                DrawTexts(frame, W, H, adj, false);
                render.push_back(sw.ms());
            }
            // The floor: the loader alone, asked for the same scaled decode as the renderer.
            int sw0 = 0, sh0 = 0;
            ImageLoadOptions opt;
            if (ProbeImageSize(path, sw0, sh0)) {
                const TFit f = FitPhoto(sw0, sh0, W, H, M, adj.Rotate);
                const bool quarter = adj.Rotate == 1 || adj.Rotate == 3;
                opt.minWidth = quarter ? f.th : f.tw;
                opt.minHeight = quarter ? f.tw : f.th;
            }
            for (int r = 0; r < kRuns; ++r) {
                flbench::Stopwatch sw;
                ImageLoadResult res = LoadImageFile(path, opt);
                decode.push_back(sw.ms());
                decoded = res.image.size();
            }
        }
        std::printf("photo=%s ok=%d render_ms=%.1f decode_ms=%.1f decoded=%dx%d\n", path.c_str(), ok ? 1 : 0,
                    median(render), median(decode), decoded.width(), decoded.height());
        std::fflush(stdout);
    }
    const double peak = peakRssSinceResetMb();
    std::printf("peak_rss_mb=%.1f baseline_rss_mb=%.1f\n", std::max(0.0, peak - baseline), baseline);
    return 0;
}
