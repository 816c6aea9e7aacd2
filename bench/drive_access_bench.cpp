// A disc write through the drive layer onto a pseudo-drive (libburn's stdio: drive on a file),
// as the burner component runs it: scan, refresh, speed probe, then the image or DVD-Video burn.
// Usage: drive_access_bench --work DIR (--image FILE | --dvd-folder DIR) [--throttle KBPS]
// Prints scan_ms=, probe_ms=, burn_seconds=, mb=, mb_per_second=, result=, peak_rss_mb=.
#include "bench/bench_util.h"
#include "burn/drive_access.h"
#include "burn/pseudo_drives.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    std::string work, image, folder;
    int throttle = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // next() returns the following argument and moves i past it, so a value is never read
        // again as a flag; a flag given last with no value gets an empty string, which atoi turns
        // into 0 for --throttle.
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        // Words that match no flag are skipped silently, not rejected.
        if (a == "--work")
            work = next();
        else if (a == "--image")
            image = next();
        else if (a == "--dvd-folder")
            folder = next();
        else if (a == "--throttle")
            throttle = std::atoi(next().c_str());
    }
    // image.empty() == folder.empty() holds when both or neither are given, so exactly one of
    // --image and --dvd-folder must be set.
    if (work.empty() || image.empty() == folder.empty()) {
        std::fprintf(stderr, "usage: drive_access_bench --work DIR (--image FILE | --dvd-folder DIR) [--throttle KBPS]\n");
        return 2;
    }
    fs::create_directories(work);
    const std::string ini = work + "/drives.ini";
    const std::string backing = work + "/disc.iso";
    // The backing file is removed first so that its size after the burn counts only what this run
    // wrote.
    fs::remove(backing);
    {
        std::ofstream out(ini);
        // The pseudo-drive's description; the last of its three WriteSpeeds equals MaxWriteSpeed,
        // and ThrottleKBps carries the --throttle value, 0 when the flag is absent.
        out << "[Drive0]\nName=Bench writer\nWriter=1\nMediaKind=5\nOpen=1\nFeatures=23\n"
               "WriteSpeeds=5540,11080,22160\nMaxWriteSpeed=22160\nBackingFile="
            << backing << "\nThrottleKBps=" << throttle << "\n";
    }
    // The variable is set before the scan below, with overwrite on (third argument 1), so an
    // inherited value does not take its place.
    setenv(kPseudoDrivesEnv, ini.c_str(), 1);

    // scan_ms covers the device scan and both refreshes of the drive.
    flbench::Stopwatch sw;
    CDevice::FindASPIDevices();
    if (Devices.empty()) {
        std::fprintf(stderr, "no pseudo-drive found\n");
        return 1;
    }
    // Only the first drive found is used.
    CDevice& drive = Devices[0];
    drive.RefreshDeviceInfo();
    drive.Refresh();
    std::printf("scan_ms=%.1f\n", sw.ms());
    sw.restart();
    TSpeeds speeds;
    drive.GetSpeeds(speeds);
    std::printf("probe_ms=%.1f speeds=%zu\n", sw.ms(), speeds.size());

    TBurnOptions options;
    // Burns at the last speed in the probed list; when the probe returns none, it falls back to
    // 22160, the top speed written to the ini.
    options.Speed = speeds.empty() ? TSpeed{22160, "16.0x"} : speeds.back();
    sw.restart();
    bool ok;
    if (!image.empty()) {
        ok = drive.BurnDiscFromImage(options, image, "DVDImage", "CD-Text");
    } else {
        drive.SetBurnLabel("BENCH");
        ok = drive.BurnDVDVideo(options, folder);
    }
    const double seconds = sw.ms() / 1000.0;
    std::error_code ec;
    // The error_code overload keeps a failed size query from throwing; mb is the backing file's
    // size, that is, what the pseudo-drive received.
    const double mb = double(fs::file_size(backing, ec)) / (1024.0 * 1024.0);
    // The rate is only divided out when some time passed, so a zero time prints 0.0 instead of
    // dividing by zero.
    std::printf("burn_seconds=%.2f mb=%.1f mb_per_second=%.1f result=%s\n", seconds, mb, seconds > 0 ? mb / seconds : 0.0,
                ok ? "ok" : "failed");
    std::printf("peak_rss_mb=%.1f\n", flbench::peakRssMb());
    Devices.clear();
    return ok ? 0 : 1;
}
