// Album encoding speed and memory.
//
//   album_bench --photos DIR [--count N] --format ntsc|pal --photo 3 --trans 2 [--music FILE]
//               --out FILE.mpg [--encoder-only] [--seed S] [--dump-frames FILE] [--silence]
//
// Encodes one album made of the pictures of DIR (name order, repeated until there are N), each
// with a random motion kind 9..20 as newly added photos get, padded with a blank slide first and
// last, through a blocking TSlideshow in encode mode: exactly what the DVD job does per album.
//
// --encoder-only measures the floor: the album's frames are rendered first (the first
// kMaxHeldFrames of them are kept in memory and pushed round and round to make up the album's
// frame count), then only pushing them into TMpegEncoder, with the album's soundtrack list, is
// timed.
//
// --dump-frames writes every frame of the album, drawn the same way, as raw 32-bit BGRA pictures
// to FILE ("-": standard output) and encodes nothing: the lossless reference to measure the
// encoded video against, e.g. with FFmpeg's psnr filter.
//
// --silence decodes the written soundtrack afterwards (with the ffmpeg program) and prints
// silence_at_end_s=: how long the album ends without music (looped music should last to its end).
//
// Prints frames=, seconds=, fps=, peak_rss_mb=, and soundtrack_entries= (the looped music list).
//
// Photos like a real collection: bench/gen_photos.sh DIR (16 mixed photos; --count repeats them).
// Without --music the album gets the program's silent track, found where the program finds it.
//
// The same slideshow made by FFmpeg's own command line (zoompan + xfade into -target ntsc-dvd):
// bench/ffmpeg_slideshow.sh.
#include "bench/bench_util.h"
#include "engine/motion.h"
#include "engine/program_paths.h"
#include "engine/render.h"
#include "engine/slideshow.h"
#include "engine/soundtrack.h"
#include "platform/mpeg_encoder.h"

#include <QGuiApplication>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kMaxHeldFrames = 240;

struct Options {
    std::string photos;
    int count = 0;
    bool pal = false;
    int photo = 3;
    int trans = 2;
    std::string music;
    std::string out;
    bool encoderOnly = false;
    unsigned seed = 1;
    std::string dump;
    bool silence = false;
};

[[noreturn]] void Usage()
{
    std::fprintf(stderr,
                 "usage: album_bench --photos DIR [--count N] --format ntsc|pal --photo 3 --trans 2 "
                 "[--music FILE] --out FILE.mpg [--encoder-only] [--seed S] [--dump-frames FILE] [--silence]\n");
    std::exit(2);
}

Options Parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                Usage();
            return argv[++i];
        };
        if (a == "--photos") o.photos = value();
        else if (a == "--count") o.count = std::atoi(value().c_str());
        else if (a == "--format") {
            const std::string f = value();
            if (f != "ntsc" && f != "pal")
                Usage();
            o.pal = f == "pal";
        } else if (a == "--photo") o.photo = std::atoi(value().c_str());
        else if (a == "--trans") o.trans = std::atoi(value().c_str());
        else if (a == "--music") o.music = value();
        else if (a == "--out") o.out = value();
        else if (a == "--encoder-only") o.encoderOnly = true;
        else if (a == "--seed") o.seed = static_cast<unsigned>(std::atoi(value().c_str()));
        else if (a == "--dump-frames") o.dump = value();
        else if (a == "--silence") o.silence = true;
        else Usage();
    }
    if (o.photos.empty() || (o.out.empty() && o.dump.empty()))
        Usage();
    return o;
}

std::vector<std::string> AlbumPhotos(const Options& o)
{
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(o.photos))
        if (e.is_regular_file())
            files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "no pictures in %s\n", o.photos.c_str());
        std::exit(1);
    }
    const size_t n = o.count > 0 ? static_cast<size_t>(o.count) : files.size();
    std::vector<std::string> album;
    for (size_t i = 0; i < n; ++i)
        album.push_back(files[i % files.size()]);
    return album;
}

// The album as the album step frames it.
void Fill(TSlideshow& s, const Options& o, const std::vector<std::string>& photos)
{
    std::mt19937 random(o.seed);
    std::uniform_int_distribution<int> kind(9, 20);
    s.Photos = {"0"};
    s.Effects = {"0"};
    s.Adjusts.AddDefault();
    for (const std::string& p : photos) {
        s.Photos.push_back(p);
        s.Effects.push_back(std::to_string(kind(random)));
        s.Adjusts.AddDefault();
    }
    s.Photos.push_back("0");
    s.Effects.push_back("0");
    s.Adjusts.AddDefault();
    s.PhotoDuration = o.photo;
    s.TransDuration = o.trans;
    s.VideoFormat = o.pal ? 1 : 0;
    s.Fps = o.pal ? 25 : 30;
    s.Width = o.pal ? 720 : 640;
    s.Height = o.pal ? 540 : 480;
    s.Cutting = 20;
    s.Amplitude = 50;
    s.AudioLoop = true;
    if (!o.music.empty())
        s.Audios = {o.music};
    s.VideoFile = o.out;
    s.PreviewMode = false;
    s.Async = false;
}

// The first `wanted` frames of the album, drawn the way the renderer draws them, each handed to
// `take`.
template <typename Take>
void RenderFrames(const TSlideshow& s, int wanted, Take&& take)
{
    int count = 0;
    const int total = (2 * s.TransDuration + s.PhotoDuration) * s.Fps;
    const int fade = s.TransDuration * s.Fps;
    const TMotionSettings motion{s.Width, s.Height, static_cast<float>(s.Amplitude)};
    QImage prev, cur, frame, temp;
    for (size_t i = 0; i < s.Photos.size() && count < wanted; ++i) {
        if (!RenderPhoto(s.Photos[i], cur, s.BackColor, s.Width, s.Height, s.Cutting, TAdjust()))
            continue;
        const int kind = PhotoEffectFromText(s.Effects[i]);
        int limit = total - fade;
        if (i == 0 && s.Photos[0] == "0")
            limit = std::min(limit, s.Fps / 2);
        for (int j = 0; j < limit && count < wanted; ++j, ++count) {
            DrawMotion(cur, frame, j, total, kind, s.BackColor, motion);
            if (j < fade && i > 0) {
                DrawMotion(prev, temp, total - fade + j, total, PhotoEffectFromText(s.Effects[i - 1]), s.BackColor,
                           motion);
                CrossFade(frame, temp, frame, j * 255 / fade);
            }
            take(frame);
        }
        std::swap(prev, cur);
    }
}

std::vector<QImage> RenderHeldFrames(const TSlideshow& s, int wanted)
{
    std::vector<QImage> frames;
    RenderFrames(s, wanted, [&](const QImage& frame) { frames.push_back(frame.copy()); });
    return frames;
}

// Writes every frame raw; the exit status of the program.
int DumpFrames(const TSlideshow& s, const std::string& path)
{
    FILE* f = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    int frames = 0;
    bool ok = true;
    RenderFrames(s, s.FrameCount(), [&](const QImage& frame) {
        for (int y = 0; y < frame.height() && ok; ++y)
            ok = std::fwrite(frame.constScanLine(y), 4, static_cast<size_t>(frame.width()), f)
                == static_cast<size_t>(frame.width());
        ++frames;
    });
    ok = (f == stdout ? std::fflush(f) == 0 : std::fclose(f) == 0) && ok;
    std::fprintf(stderr, "frames=%d size=%dx%d\n", frames, s.Width, s.Height);
    return ok ? 0 : 1;
}

// Seconds of silence at the end of the file's soundtrack: after the last 50 ms that are not quiet.
// Negative when it cannot be decoded.
double SilenceAtEnd(const std::string& file)
{
    QProcess p;
    p.start("ffmpeg", {"-nostdin", "-v", "error", "-i", QString::fromStdString(file), "-map", "0:a", "-ac", "1",
                       "-ar", "48000", "-f", "f32le", "-"});
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        return -1;
    const QByteArray raw = p.readAllStandardOutput();
    std::vector<float> pcm(static_cast<size_t>(raw.size()) / sizeof(float));
    std::memcpy(pcm.data(), raw.constData(), pcm.size() * sizeof(float));
    const size_t window = 48000 / 20;
    size_t end = pcm.size();
    while (end >= window) {
        double sum = 0;
        for (size_t i = end - window; i < end; ++i)
            sum += double(pcm[i]) * pcm[i];
        if (std::sqrt(sum / window) >= 0.01)
            break;
        end -= window;
    }
    return double(pcm.size() - std::min(end, pcm.size())) / 48000.0;
}

} // namespace

int main(int argc, char** argv)
{
    flbench::headless();
    QGuiApplication app(argc, argv);
    flbench::useProgramData();
    const Options o = Parse(argc, argv);
    const std::vector<std::string> photos = AlbumPhotos(o);

    TSlideshow s;
    Fill(s, o, photos);
    const int frameCount = s.FrameCount();
    // The album's soundtrack list as the album encoding builds it.
    const std::int64_t target = static_cast<std::int64_t>(s.Photos.size()) * (s.PhotoDuration + s.TransDuration);
    const std::vector<std::string> soundtrack = BuildSoundtrack(s.Audios, s.AudioLoop, target, BlankMusicPath());
    if (!o.dump.empty())
        return DumpFrames(s, o.dump);

    int frames = 0;
    double ms = 0;
    bool ok = false;
    std::string error;
    if (!o.encoderOnly) {
        flbench::Stopwatch watch;
        s.Start();
        ms = watch.ms();
        frames = s.FrameIndex();
        ok = s.LastRunOk();
        error = s.LastError();
    } else {
        const std::vector<QImage> held = RenderHeldFrames(s, std::min(frameCount, kMaxHeldFrames));
        if (held.empty()) {
            std::fprintf(stderr, "nothing rendered\n");
            return 1;
        }
        TMpegEncoder enc;
        TMpegFileList music;
        for (const std::string& file : soundtrack)
            music.Add(file);
        enc.SetVideoCallback([&](TMpegEncoder& e) {
            e.PushVideoFrame(held[static_cast<size_t>(frames) % held.size()]);
            if (++frames >= frameCount)
                e.EndOfStream();
        });
        enc.SetAudioCallback([&](TMpegEncoder& e, int index) {
            std::string name;
            if (music.Read(index, name))
                e.PushAudioFile(name);
            else
                e.EndOfStream();
        });
        enc.SetOutputFile(o.out);
        enc.SetTvStandard(o.pal ? 0 : 1);
        flbench::Stopwatch watch;
        ok = enc.Run(&error);
        ms = watch.ms();
    }
    if (!ok)
        std::fprintf(stderr, "encoding failed: %s\n", error.c_str());
    std::printf("photos=%zu\nframes=%d\nexpected_frames=%d\nseconds=%.3f\nfps=%.1f\npeak_rss_mb=%.1f\n", photos.size(),
                frames, frameCount, ms / 1000.0, ms > 0 ? frames * 1000.0 / ms : 0.0, flbench::peakRssMb());
    std::printf("soundtrack_entries=%zu\n", soundtrack.size());
    if (o.silence && ok)
        std::printf("silence_at_end_s=%.3f\n", SilenceAtEnd(o.out));
    return ok ? 0 : 1;
}
