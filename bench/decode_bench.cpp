// Decoding speed of the picture loader, one line per photo:
//   decode_bench PHOTO... [--min WxH] [--runs N]
// --min asks for a picture that covers WxH (JPEG DCT scaling, raw half size), e.g. --min 620x465
// for an NTSC frame. decode_ms is the median of the runs (3 by default), file reading included.
#include "bench/bench_util.h"
#include "platform/image_loader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    ImageLoadOptions options;
    int runs = 3;
    std::vector<std::string> photos;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--min") == 0 && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &options.minWidth, &options.minHeight) != 2) {
                std::fprintf(stderr, "--min wants WxH\n");
                return 2;
            }
        } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            photos.emplace_back(argv[i]);
        }
    }
    if (photos.empty()) {
        std::fprintf(stderr, "usage: %s PHOTO... [--min WxH] [--runs N]\n", argv[0]);
        return 2;
    }
    for (const std::string& photo : photos) {
        std::vector<double> times;
        ImageLoadResult r;
        for (int run = 0; run < runs; ++run) {
            flbench::Stopwatch watch;
            r = LoadImageFile(photo, options);
            times.push_back(watch.ms());
        }
        std::sort(times.begin(), times.end());
        std::printf("photo=%s ok=%d decode_ms=%.2f w=%d h=%d full_w=%d full_h=%d\n", photo.c_str(), r.ok() ? 1 : 0,
                    times[times.size() / 2], r.image.width(), r.image.height(), r.fullWidth, r.fullHeight);
    }
    return 0;
}
