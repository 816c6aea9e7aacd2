// A whole DVD build (menu, spumux, album videos, dvdauthor, optional ISO image) through the build
// job, as the export page's Start runs it, with the time of each step.
// Usage: dvd_bench --album DIR [--album DIR]... --format ntsc|pal --work DIR [--iso]
//                  [--menu-music FILE] [--photo S --trans S]
// Prints folder=, iso=, playing_seconds=, build_seconds= and one "step=NAME seconds=S" per step.
#include "bench/bench_util.h"
#include "dvd/slidedisc.h"
#include "engine/program_paths.h"

#include <QGuiApplication>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Prints the usage text and returns 2, which main passes on as its exit code for bad arguments.
int usage()
{
    std::fprintf(stderr, "usage: dvd_bench --album DIR [--album DIR]... --format ntsc|pal --work DIR [--iso]\n"
                         "                 [--menu-music FILE] [--photo S --trans S]\n");
    return 2;
}

// Collects the regular files directly in folder, not in its subfolders, whose extension is one of
// the picture types above. The list is sorted by full path so album order is the same on every
// run. A folder that cannot be read leaves ec set and yields an empty list instead of throwing.
std::vector<std::string> PhotosIn(const std::string& folder)
{
    static const char* exts[] = {".jpg", ".jpeg", ".png", ".bmp", ".gif", ".tif", ".tiff", ".jp2", ".psd", ".tga"};
    std::vector<std::string> photos;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (!e.is_regular_file())
            continue;
        std::string ext = e.path().extension().string();
        // Lowercasing first lets ".JPG" or ".Tiff" match the lowercase table.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (std::find_if(std::begin(exts), std::end(exts), [&](const char* x) { return ext == x; }) != std::end(exts))
            photos.push_back(e.path().string());
    }
    std::sort(photos.begin(), photos.end());
    return photos;
}

} // namespace

int main(int argc, char** argv)
{
    flbench::headless();
    QGuiApplication app(argc, argv);
    std::vector<std::string> albums;
    std::string format = "ntsc", work, menuMusic;
    bool iso = false;
    int photoSeconds = 3, transSeconds = 2;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        // Unlike the other benches here, any unrecognized word ends the run through usage().
        if (a == "--album")
            albums.push_back(next());
        else if (a == "--format")
            format = next();
        else if (a == "--work")
            work = next();
        else if (a == "--iso")
            iso = true;
        else if (a == "--menu-music")
            menuMusic = next();
        else if (a == "--photo")
            photoSeconds = std::atoi(next().c_str());
        else if (a == "--trans")
            transSeconds = std::atoi(next().c_str());
        else
            return usage();
    }
    // The limit of nine albums is checked here, before d.Albums is indexed by album position in
    // the loop below.
    if (albums.empty() || albums.size() > 9 || work.empty() || (format != "ntsc" && format != "pal"))
        return usage();

    flbench::useProgramData();

    fs::create_directories(work);
    TSlidedisc d;
    // PAL selects format 1, NTSC format 0.
    d.SetVideoFormat(format == "pal" ? 1 : 0);
    d.LayoutMenuButtons();
    d.WorkFolder = fs::absolute(work).string();
    d.MenuVideoFile = d.WorkFolder + "/menu.mpg";
    d.MenuBackground = ProgramDataFolder() + "/MenuBack/01.jpg";
    // Without --menu-music the menu plays m1.mp3 from the program data folder.
    d.MenuAudio = {menuMusic.empty() ? ProgramDataFolder() + "/Music/m1.mp3" : menuMusic};
    d.SaveIso = iso;
    d.Mode = 0;
    int playingFrames = 0;
    for (size_t i = 0; i < albums.size(); ++i) {
        TSlideLists& a = *d.Albums[i];
        for (const std::string& p : PhotosIn(albums[i])) {
            a.Photos.push_back(p);
            // Effects are stored as number strings that cycle from 9 to 20, taken from the photo
            // count after the push: the first photo gets 9 + 1 % 12 = 10, the twelfth 9 + 0 = 9,
            // the thirteenth 10 again.
            a.Effects.push_back(std::to_string(9 + a.Photos.size() % 12));
            // One default adjust record per photo keeps Photos, Effects and Adjusts the same
            // length.
            a.Adjusts.AddDefault();
        }
        // An album folder with no pictures stops the bench before the job starts.
        if (a.Photos.empty()) {
            std::fprintf(stderr, "no photos in %s\n", albums[i].c_str());
            return 1;
        }
        a.PhotoDuration = photoSeconds;
        a.TransDuration = transSeconds;
        a.Audios = {ProgramDataFolder() + "/Music/a1.mp3"};
        a.VideoFile = VideoFileFor(d.WorkFolder, static_cast<int>(i));
        // The playing time estimate counts two entries beyond the photos and adds (entries - 1)
        // photo-plus-transition periods and half a second. For example, 10 photos at 3 + 2 seconds
        // with Fps 30 give 12 entries, so 11 * 5 * 30 + 15 = 1665 frames.
        const int entries = static_cast<int>(a.Photos.size()) + 2;
        playingFrames += (entries - 1) * (photoSeconds + transSeconds) * d.Fps + d.Fps / 2;
    }

    // The next free output folder, with its empty ISO file, as the Start action makes them.
    int n = 1;
    // Takes the first DVDn folder name, counting from 1, that does not exist yet.
    while (fs::exists(d.WorkFolder + "/DVD" + std::to_string(n)))
        ++n;
    d.DvdFolder = d.WorkFolder + "/DVD" + std::to_string(n);
    d.IsoFile = d.DvdFolder + ".iso";
    fs::create_directory(d.DvdFolder);
    // Creates the ISO file empty, or truncates one left from before.
    std::ofstream(d.IsoFile).close();

    flbench::Stopwatch watch;
    // When Start fails nothing is timed; otherwise WaitIdle blocks until the job is done, so
    // build_seconds spans the whole build.
    if (!d.Start()) {
        std::fprintf(stderr, "the job did not start\n");
        return 1;
    }
    d.WaitIdle();
    const double buildSeconds = watch.ms() / 1000.0;
    const TJobResult r = d.LastResult();
    // TotalFrames is counted as the menu part of playing_seconds, with at least one frame.
    const int menuFrames = std::max(d.TotalFrames(), 1);
    std::printf("folder=%s\n", d.DvdFolder.c_str());
    std::printf("iso=%s\n", iso ? d.IsoFile.c_str() : "");
    std::printf("playing_seconds=%.2f\n", double(menuFrames + playingFrames) / d.Fps);
    std::printf("build_seconds=%.2f\n", buildSeconds);
    // Prints one line per step the job recorded, in the order StepSeconds holds them.
    for (const auto& [name, seconds] : r.StepSeconds)
        std::printf("step=%s seconds=%.2f\n", name.c_str(), seconds);
    std::printf("peak_rss_mb=%.1f\n", flbench::peakRssMb());
    // The timings are printed before the result is checked, so a failed build still reports the
    // steps it finished.
    if (!r.Ok) {
        std::fprintf(stderr, "build failed in %s: %s\n", r.FailedStep.c_str(), r.Error.c_str());
        return 1;
    }
    return 0;
}
