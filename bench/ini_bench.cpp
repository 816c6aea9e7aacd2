// Reading an INI file of a given shape at the reader's size limit: time and memory per line.
// Usage: ini_bench [--shape blank|keys|sections|project] [--bytes N] [--dir DIR]
// Prints shape=, bytes=, lines=, read_ms=, peak_rss_mb= and bytes_per_line= (peak memory over
// the file's lines, the process's own start-up memory taken off).
#include "bench/bench_util.h"
#include "platform/ini_file.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    std::string shape = "blank", dir = std::filesystem::temp_directory_path().string();
    long long bytes = TIniFile::kMaxFileBytes;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--shape"))
            shape = argv[i + 1];
        else if (!std::strcmp(argv[i], "--bytes"))
            bytes = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--dir"))
            dir = argv[i + 1];
        else {
            std::fprintf(stderr, "usage: ini_bench [--shape blank|keys|sections|project] [--bytes N] [--dir DIR]\n");
            return 2;
        }
    }
    const std::string path = dir + "/ini_bench_" + shape + ".ini";
    std::ofstream out(path, std::ios::binary);
    long long lines = 0, size = 0;
    auto add = [&](const std::string& line) {
        out << line << '\n';
        size += (long long)line.size() + 1;
        ++lines;
    };
    for (long long n = 0; size < bytes - 64; ++n) {
        if (shape == "blank")
            add("");
        else if (shape == "keys")
            add("k" + std::to_string(n) + "=1");
        else if (shape == "sections")
            add("[s" + std::to_string(n) + "]");
        else if (n == 0)
            add("[Slides0]");
        else // a project's photo lines
            add((n % 2 ? "Photo" : "Trans") + std::to_string(n / 2) +
                (n % 2 ? "=/home/user/Pictures/Holiday 2026/IMG_" + std::to_string(n / 2) + ".JPG" : "=12"));
    }
    out.close();

    const double before = flbench::peakRssMb();
    flbench::Stopwatch watch;
    TIniFile ini(path);
    const double ms = watch.ms();
    const double peak = flbench::peakRssMb();
    std::printf("shape=%s bytes=%lld lines=%lld read_ms=%.1f peak_rss_mb=%.1f bytes_per_line=%.1f\n", shape.c_str(),
                size, lines, ms, peak, (peak - before) * 1048576.0 / double(lines));
    std::filesystem::remove(path);
    return ini.SectionExists("never") ? 1 : 0;
}
