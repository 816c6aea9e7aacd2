// Decoding speed of the picture loader, one line per photo:
//   decode_bench PHOTO... [--min WxH] [--runs N] [--probe]
// --min asks for a picture that covers WxH (JPEG DCT scaling, raw half size), e.g. --min 620x465
// for an NTSC frame. decode_ms is the median of the runs (3 by default), file reading included.
// --probe times the size probe (ProbeImageSize, which the renderer and the adjust window run
// before each decode) instead: probe_ms, the median of the runs.
// peak_growth_mb is the loader's peak resident memory over what the process held before the photo
// (the process's lifetime peak, so only an upper bound, where the kernel does not allow the reset).
#include "bench/bench_util.h"
#include "platform/image_loader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

double currentRssMb()
{
    std::ifstream f("/proc/self/statm");
    long pages = 0, resident = 0;
    f >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Peak resident memory in MiB since the reset (VmHWM after writing 5 to clear_refs).
bool resetPeakRss()
{
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
    f.flush();
    return bool(f);
}
double peakRssSinceResetMb(bool resetWorked)
{
    std::ifstream f("/proc/self/status");
    std::string key;
    while (resetWorked && f >> key) {
        if (key == "VmHWM:") {
            double kb = 0;
            f >> kb;
            return kb / 1024.0;
        }
        std::getline(f, key);
    }
    return flbench::peakRssMb();
}

} // namespace

int main(int argc, char** argv)
{
    ImageLoadOptions options;
    int runs = 3;
    bool probe = false;
    std::vector<std::string> photos;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--min") == 0 && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &options.minWidth, &options.minHeight) != 2) {
                std::fprintf(stderr, "--min wants WxH\n");
                return 2;
            }
        } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--probe") == 0) {
            probe = true;
        } else {
            photos.emplace_back(argv[i]);
        }
    }
    if (photos.empty()) {
        std::fprintf(stderr, "usage: %s PHOTO... [--min WxH] [--runs N] [--probe]\n", argv[0]);
        return 2;
    }
    if (probe) {
        for (const std::string& photo : photos) {
            std::vector<double> times;
            int w = 0, h = 0;
            bool ok = false;
            for (int run = 0; run < runs; ++run) {
                flbench::Stopwatch watch;
                ok = ProbeImageSize(photo, w, h);
                times.push_back(watch.ms());
            }
            std::sort(times.begin(), times.end());
            std::printf("photo=%s ok=%d probe_ms=%.4f w=%d h=%d\n", photo.c_str(), ok ? 1 : 0, times[times.size() / 2],
                        ok ? w : 0, ok ? h : 0);
        }
        return 0;
    }
    for (const std::string& photo : photos) {
        std::vector<double> times;
        ImageLoadResult r;
        const double before = currentRssMb();
        const bool resetWorked = resetPeakRss();
        for (int run = 0; run < runs; ++run) {
            r = ImageLoadResult(); // the previous picture is not part of the peak
            flbench::Stopwatch watch;
            r = LoadImageFile(photo, options);
            times.push_back(watch.ms());
        }
        const double growth = std::max(0.0, peakRssSinceResetMb(resetWorked) - before);
        std::sort(times.begin(), times.end());
        std::printf("photo=%s ok=%d decode_ms=%.2f w=%d h=%d full_w=%d full_h=%d peak_growth_mb=%.1f\n", photo.c_str(),
                    r.ok() ? 1 : 0, times[times.size() / 2], r.image.width(), r.image.height(), r.fullWidth,
                    r.fullHeight, growth);
    }
    return 0;
}
