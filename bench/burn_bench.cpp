// Disc write speed: an ISO image or a DVD folder written through the program's own writing path
// (data image, libburn, a pseudo-drive's stdio: backing file) to an unthrottled blank DVD-R.
//
//   burn_bench --iso FILE | --folder DIR [--disc PATH] [--compare]
//   burn_bench --iso FILE --disc PATH --cancel-after MS
//
// Prints disc= (the backing file, kept), mb=, seconds=, mb_per_second=. A regular file at --disc is
// removed first (a blank disc); anything else there is left as it is. With --compare it then
// does the same job with the reference tools on the same machine, one after the other:
// libburn's command-line writer (cdrskin, or xorriso -as cdrecord) writing the ISO to a stdio:
// file, and for a folder genisoimage alone followed by our write of its image.
//
// With --cancel-after the write is cancelled MS ms after its first report (the drive is grabbed and
// the write is being started; 0: at once), on a DVD+RW
// pseudo-drive; it prints outcome=cancelled|written|failed (the final status), written_bytes=
// (what the backing file then holds), image_bytes=, return_ms= (from the cancel to the final
// status), then writes the image again to the same drive and prints again=ok|fail (ok: the write
// succeeded and the disc holds exactly the image). A disc whose close is slow, as a real DVD's is:
// preload the tests' close shim, e.g.
//   LD_PRELOAD=build/tests/libfl_held_close.so FL_HOLD_CLOSE=DISC FL_HOLD_CLOSE_BYTES=<image bytes>
//   FL_HOLD_CLOSE_MS=8000 burn_bench --iso FILE --disc DISC --cancel-after MS
// A stop after the last sector then still ends written, with every byte of the image.
#include "bench/bench_util.h"
#include "burn/pseudo_drives.h"
#include "burn/writing_control.h"
#include "platform/process_runner.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

double Mb(const std::string& path)
{
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0.0 : double(size) / (1024.0 * 1024.0);
}

void Print(const char* what, const std::string& disc, double mb, double seconds)
{
    std::printf("%sdisc=%s\n%smb=%.1f\n%sseconds=%.3f\n%smb_per_second=%.1f\n", what, disc.c_str(), what, mb, what,
                seconds, what, seconds > 0 ? mb / seconds : 0.0);
}

// Our path: returns seconds, or -1 when the write failed.
double WriteThroughEngine(const std::string& source, bool folder, const std::string& disc, const std::string& work)
{
    const std::string ini = work + "/drives.ini";
    std::ofstream(ini) << "[Drive0]\nName=Bench DVD-R\nWriter=1\nMediaKind=3\nOpen=1\nFeatures=18\nBackingFile=" << disc
                       << "\n";
    setenv(kPseudoDrivesEnv, ini.c_str(), 1);
    TDVDEngineX engine;
    if (!engine.Initialize(false)) {
        std::fprintf(stderr, "the writing control did not start: %s\n", engine.InitError().c_str());
        return -1;
    }
    if (engine.GetDeviceCount() < 1) {
        for (const std::string& problem : engine.DriveProblems())
            std::fprintf(stderr, "%s\n", problem.c_str());
        std::fprintf(stderr, "no drive to write to\n");
        return -1;
    }
    IDataImageX* image = engine.CreateDataImage();
    int final = -1;
    QObject::connect(&engine, &TDVDEngineX::OnWriteStatus, [&](int, int, int status) {
        if (status >= wsWriteSuccess)
            final = status;
    });
    flbench::Stopwatch clock;
    bool started;
    if (folder) {
        image->GetFileLayout()->AddDVDVideoLayout(source + "/VIDEO_TS");
        started = image->WriteDisc(engine.GetDevice(0));
    } else {
        started = image->WriteDiscFromImageFile(source, engine.GetDevice(0));
    }
    if (!started) {
        std::fprintf(stderr, "the write did not start\n");
        return -1;
    }
    while (final < 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double seconds = clock.ms() / 1000.0;
    return final == wsWriteSuccess ? seconds : -1;
}

off_t Bytes(const std::string& path)
{
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : off_t(size); // no file: nothing written
}

bool SameBytes(const std::string& a, const std::string& b)
{
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb)
        return false;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (true) {
        fa.read(ba.data(), std::streamsize(ba.size()));
        fb.read(bb.data(), std::streamsize(bb.size()));
        if (fa.gcount() != fb.gcount() || std::memcmp(ba.data(), bb.data(), size_t(fa.gcount())) != 0)
            return false;
        if (fa.gcount() == 0)
            return true;
    }
}

// A write cancelled cancelMs after its start, then the same image again to the same drive.
int CancelRun(const std::string& iso, const std::string& disc, const std::string& work, int cancelMs)
{
    const std::string ini = work + "/drives.ini";
    std::ofstream(ini) << "[Drive0]\nName=Bench DVD+RW\nWriter=1\nMediaKind=5\nOpen=1\nErasable=1\nFeatures=23\n"
                          "BackingFile="
                       << disc << "\n";
    setenv(kPseudoDrivesEnv, ini.c_str(), 1);
    TDVDEngineX engine;
    if (!engine.Initialize(false) || engine.GetDeviceCount() < 1) {
        std::fprintf(stderr, "no drive to write to: %s\n", engine.InitError().c_str());
        return 1;
    }
    IDataImageX* image = engine.CreateDataImage();
    int final = -1;
    bool reported = false;
    QObject::connect(&engine, &TDVDEngineX::OnWriteStatus, [&](int, int, int status) {
        reported = true;
        if (status >= wsWriteSuccess)
            final = status;
    });
    auto waitForEnd = [&] {
        while (final < 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    };
    if (!image->WriteDiscFromImageFile(iso, engine.GetDevice(0))) {
        std::fprintf(stderr, "the write did not start\n");
        return 1;
    }
    while (!reported)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
    flbench::Stopwatch sinceStart;
    while (final < 0 && sinceStart.ms() < cancelMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    flbench::Stopwatch sinceCancel;
    image->CancelWrite();
    waitForEnd();
    const double returnMs = sinceCancel.ms();
    const char* outcome = final == wsWriteSuccess ? "written" : final == wsWriteCancelled ? "cancelled" : "failed";
    std::printf("outcome=%s\nwritten_bytes=%lld\nimage_bytes=%lld\nreturn_ms=%.0f\n", outcome,
                (long long)Bytes(disc), (long long)Bytes(iso), returnMs);

    final = -1;
    engine.GetDevice(0)->Refresh(false);
    const bool started = image->WriteDiscFromImageFile(iso, engine.GetDevice(0));
    if (started)
        waitForEnd();
    else
        std::fprintf(stderr, "the second write did not start\n");
    std::printf("again=%s\n", started && final == wsWriteSuccess && SameBytes(iso, disc) ? "ok" : "fail");
    return 0;
}

// Runs argv, returns seconds or -1.
double Timed(const std::vector<std::string>& argv)
{
    flbench::Stopwatch clock;
    TToolRun run(argv);
    const bool ok = run.Run();
    if (!ok)
        std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), run.ErrorText().c_str());
    return ok ? clock.ms() / 1000.0 : -1;
}

std::string Which(const std::string& name)
{
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"})
        if (::access((std::string(dir) + "/" + name).c_str(), X_OK) == 0)
            return std::string(dir) + "/" + name;
    return "";
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::string source, disc;
    bool folder = false, compare = false;
    int cancelAfter = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--iso" || a == "--folder") && i + 1 < argc) {
            folder = a == "--folder";
            source = fs::absolute(argv[++i]).string();
        } else if (a == "--disc" && i + 1 < argc) {
            disc = fs::absolute(argv[++i]).string();
        } else if (a == "--compare") {
            compare = true;
        } else if (a == "--cancel-after" && i + 1 < argc) {
            cancelAfter = std::atoi(argv[++i]);
        } else {
            source.clear();
            break;
        }
    }
    if (source.empty()) {
        std::fprintf(stderr, "usage: burn_bench --iso FILE | --folder DIR [--disc PATH] [--compare]\n"
                             "       burn_bench --iso FILE --disc PATH --cancel-after MS\n");
        return 2;
    }
    if (cancelAfter >= 0 && folder) {
        std::fprintf(stderr, "--cancel-after takes an --iso\n");
        return 2;
    }
    std::string work = (fs::temp_directory_path() / "burn_bench-XXXXXX").string();
    if (!::mkdtemp(work.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    // The work folder goes however the run ends.
    struct RemoveAtEnd {
        std::string dir;
        ~RemoveAtEnd()
        {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } removeWork{work};
    if (disc.empty())
        disc = work + "/disc.iso";
    std::error_code ec;
    // A blank disc: a regular file there goes; anything else is left for the drive to refuse.
    if (fs::is_regular_file(fs::symlink_status(disc, ec)))
        fs::remove(disc, ec);
    if (cancelAfter >= 0)
        return CancelRun(source, disc, work, cancelAfter);

    const double seconds = WriteThroughEngine(source, folder, disc, work);
    if (seconds < 0)
        return 1;
    Print("", disc, Mb(disc), seconds);
    if (!compare)
        return 0;

    // The reference tools, on the same data.
    std::string iso = source;
    if (folder) {
        iso = work + "/genisoimage.iso";
        const double g = Timed({ToolFolder() + "/genisoimage", "-quiet", "-dvd-video", "-udf", "-o", iso, source});
        std::printf("genisoimage_seconds=%.3f\n", g);
        // The image alone through the same path: the folder write should cost no more than both.
        const std::string again = work + "/image-only.iso";
        const double w = WriteThroughEngine(iso, false, again, work);
        std::printf("image_write_seconds=%.3f\ngenisoimage_plus_image_write_seconds=%.3f\n", w, g + w);
        fs::remove(again, ec);
    }
    const std::string out = work + "/reference.iso";
    std::vector<std::string> writer;
    // cdrskin refuses stdio: drives to the superuser; xorriso's cdrecord face does not.
    if (const std::string xorriso = Which("xorriso"); !xorriso.empty())
        writer = {xorriso, "-as", "cdrecord", "-sao", "dev=stdio:" + out, iso};
    else if (const std::string cdrskin = Which("cdrskin"); !cdrskin.empty() && ::geteuid() != 0)
        writer = {cdrskin, "--allow_emulated_drives", "-sao", "dev=stdio:" + out, iso};
    if (writer.empty()) {
        std::printf("reference_writer=none\n");
        return 0;
    }
    const double r = Timed(writer);
    std::printf("reference_writer=%s\n", writer[0].c_str());
    Print("reference_", out, Mb(out), r);
    if (!folder && r > 0)
        std::printf("speed_vs_reference=%.2f\n", r / seconds);
    fs::remove(out, ec);
    if (folder)
        fs::remove(iso, ec);
    return 0;
}
