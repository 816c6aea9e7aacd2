// Album videos as the DVD job makes them: a blocking slideshow in encode mode. The frames, the
// streams and the soundtrack are checked in the written file with ffprobe; dvdauthor takes it.
#include "engine/program_paths.h"
#include "engine/slideshow.h"
#include "tests/test_util.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>

namespace {

struct Fixture {
    fltest::TempDir dir;
    std::string photo = dir.file("photo.png");
    Fixture()
    {
        SetProgramDataFolder(fltest::dataDir());
        fltest::quadrants(320, 240).save(QString::fromStdString(photo));
    }
    // A sine tone as a WAV file, written here: a child process started while the sanitizer
    // watches threads would upset it.
    std::string Tone(int seconds) { return fltest::toneWav(dir, "tone" + std::to_string(seconds) + ".wav", seconds); }
};

// Pads the album as the album step does: a blank slide with effect 0 first and last.
void Album(TSlideshow& s, const std::vector<std::string>& photos, int p, int t, int format)
{
    s.Photos = {"0"};
    s.Effects = {"0"};
    s.Adjusts.Clear();
    s.Adjusts.AddDefault();
    int kind = 9;
    for (const std::string& photo : photos) {
        s.Photos.push_back(photo);
        s.Effects.push_back(std::to_string(kind));
        kind = kind == 20 ? 9 : kind + 1;
        s.Adjusts.AddDefault();
    }
    s.Photos.push_back("0");
    s.Effects.push_back("0");
    s.Adjusts.AddDefault();
    s.PhotoDuration = p;
    s.TransDuration = t;
    s.VideoFormat = format;
    s.Fps = format == 0 ? 30 : 25;
    // Small frames keep the tests quick (also under the sanitizers); the encoder scales every
    // frame onto the whole DVD picture whatever its size.
    s.Width = format == 0 ? 160 : 180;
    s.Height = format == 0 ? 120 : 135;
    s.PreviewMode = false;
    s.Async = false;
}

struct Probe {
    QJsonObject video, audio;
};

Probe ProbeFile(const std::string& file)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-count_frames", "-show_entries",
                        "stream=codec_type,codec_name,pix_fmt,width,height,r_frame_rate,display_aspect_ratio,"
                        "sample_rate,channels,nb_read_frames,frame_size",
                        "-of", "json", QString::fromStdString(file)});
    p.waitForFinished(120000);
    Probe r;
    for (const QJsonValue& v : QJsonDocument::fromJson(p.readAllStandardOutput()).object()["streams"].toArray()) {
        const QJsonObject s = v.toObject();
        if (s["codec_type"] == "video")
            r.video = s;
        else if (s["codec_type"] == "audio")
            r.audio = s;
    }
    return r;
}

// Average colour of the first picture of the file (RGB).
QColor FirstFrameColour(const std::string& file)
{
    QProcess p;
    p.start("ffmpeg", {"-nostdin", "-v", "error", "-i", QString::fromStdString(file), "-frames:v", "1", "-vf",
                       "scale=4:4", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    p.waitForFinished(60000);
    const QByteArray raw = p.readAllStandardOutput();
    if (raw.size() < 3)
        return QColor();
    qsizetype r = 0, g = 0, b = 0, n = raw.size() / 3;
    for (qsizetype i = 0; i < n; ++i) {
        r += static_cast<unsigned char>(raw[3 * i]);
        g += static_cast<unsigned char>(raw[3 * i + 1]);
        b += static_cast<unsigned char>(raw[3 * i + 2]);
    }
    return QColor(int(r / n), int(g / n), int(b / n));
}

struct EncodeCase {
    const char* name;
    std::vector<std::string> photos;  // "P" = the test photo, "X" = a missing file
    int p, t, format;
    bool music;
    int frames;
};

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class AlbumEncodeFile : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(AlbumEncodeFile, FramesStreamsAndSoundtrack)
{
    const EncodeCase& c = GetParam();
    Fixture fx;
    std::vector<std::string> photos;
    for (const std::string& e : c.photos)
        photos.push_back(e == "P" ? fx.photo : fx.dir.file("missing.jpg"));
    TSlideshow s;
    Album(s, photos, c.p, c.t, c.format);
    s.BackColor = MakeTColor(30, 60, 200);
    if (c.music) {
        s.Audios = {fx.dir.file("gone.mp3"), fx.Tone(3)};
        s.AudioLoop = true;
    }
    s.VideoFile = fx.dir.file("album0.mpg");
    const int fps = s.Fps;
    s.Start();
    ASSERT_TRUE(s.LastRunOk()) << s.LastError();
    EXPECT_FALSE(s.Running());
    EXPECT_EQ(s.FrameIndex(), c.frames);

    const Probe pr = ProbeFile(s.VideoFile);
    EXPECT_EQ(pr.video["nb_read_frames"].toString().toInt(), c.frames);
    EXPECT_EQ(pr.video["codec_name"].toString(), "mpeg2video");
    EXPECT_EQ(pr.video["pix_fmt"].toString(), "yuv420p");
    EXPECT_EQ(pr.video["width"].toInt(), 720);
    EXPECT_EQ(pr.video["height"].toInt(), c.format == 0 ? 480 : 576);
    EXPECT_EQ(pr.video["r_frame_rate"].toString(), c.format == 0 ? "30000/1001" : "25/1");
    EXPECT_EQ(pr.video["display_aspect_ratio"].toString(), "4:3");
    EXPECT_EQ(pr.audio["codec_name"].toString(), "ac3");
    EXPECT_EQ(pr.audio["sample_rate"].toString(), "48000");
    EXPECT_EQ(pr.audio["channels"].toInt(), 2);

    // The soundtrack lasts as long as the pictures, within one AC-3 frame.
    const double frameSeconds = c.format == 0 ? 1001.0 / 30000.0 : 1.0 / 25.0;
    const double videoSeconds = c.frames * frameSeconds;
    const double audioSeconds = pr.audio["nb_read_frames"].toString().toInt() * 1536.0 / 48000.0;
    EXPECT_LE(std::abs(audioSeconds - videoSeconds), 1536.0 / 48000.0 + 1e-9);

    EXPECT_LE(std::filesystem::file_size(s.VideoFile) / double(c.frames), 0.02 * 1024 * 1024);

    // The first Fps div 2 frames are the background colour.
    ASSERT_GT(fps / 2, 0);
    const QColor first = FirstFrameColour(s.VideoFile);
    EXPECT_NEAR(first.red(), 30, 12);
    EXPECT_NEAR(first.green(), 60, 12);
    EXPECT_NEAR(first.blue(), 200, 12);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AlbumEncodeFile,
    ::testing::Values(
        // "0", p, "0" at 3 + 1 s, 30 fps: 15 + 120 + 120.
        EncodeCase{"OnePhotoNtsc", {"P"}, 3, 1, 0, true, 255},
        // n photos: (n + 1)(P + T) Fps + Fps div 2.
        EncodeCase{"ThreePhotos", {"P", "P", "P"}, 1, 1, 0, false, 4 * 2 * 30 + 15},
        // A photo that fails to load takes away (P + T) Fps frames.
        EncodeCase{"MissingPhoto", {"P", "X", "P"}, 1, 1, 0, false, 4 * 2 * 30 + 15 - 2 * 30},
        EncodeCase{"OnePhotoPal", {"P"}, 1, 1, 1, true, 2 * 2 * 25 + 12}),
    [](const ::testing::TestParamInfo<EncodeCase>& info) { return std::string(info.param.name); });

// Looped music fills the album to its end whatever the length of its piece: pieces that would
// round up (3.5 s to 4, 1.7 s to 2) or to nothing (0.4 s) are counted as long as they play.
struct LoopCase {
    const char* name;
    double pieceSeconds;
    int photos, p, t;
};

void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class AlbumEncodeLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(AlbumEncodeLoop, MusicLastsToTheAlbumsEnd)
{
    const LoopCase& c = GetParam();
    Fixture fx;
    const std::string piece = fx.dir.file("piece.mp3");
    ASSERT_TRUE(fltest::ffmpegSine(piece, c.pieceSeconds));
    TSlideshow s;
    Album(s, std::vector<std::string>(static_cast<size_t>(c.photos), fx.photo), c.p, c.t, 0);
    s.Audios = {piece};
    s.AudioLoop = true;
    s.VideoFile = fx.dir.file("album0.mpg");
    s.Start();
    ASSERT_TRUE(s.LastRunOk()) << s.LastError();
    const double videoSeconds = s.FrameIndex() * 1001.0 / 30000.0;

    // Sound until the first quiet 50 ms (the tone's RMS is about 0.09).
    const std::vector<float> pcm = fltest::decodeAudio(s.VideoFile);
    const size_t window = 48000 / 20;
    size_t heard = 0;
    while (heard + window <= pcm.size()) {
        double sum = 0;
        for (size_t i = heard; i < heard + window; ++i)
            sum += double(pcm[i]) * pcm[i];
        if (std::sqrt(sum / window) < 0.02)
            break;
        heard += window;
    }
    EXPECT_GE(heard / 48000.0, videoSeconds - 0.1) << "of " << videoSeconds << " s";
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, AlbumEncodeLoop,
    ::testing::Values(
        // 22 entries of 1 + 1 s: 44 s counted, 42.5 s of pictures. Counted at 4 s, the piece
        // would play 38.5 s; at 2 s, 37.4 s.
        LoopCase{"ThreeAndAHalfSeconds", 3.5, 20, 1, 1}, LoopCase{"OnePointSevenSeconds", 1.7, 20, 1, 1},
        // 5 entries of 3 + 1 s: 20 s counted, 16.5 s of pictures. Counted at 0 s, only its
        // first pass would be heard.
        LoopCase{"FourTenthsOfASecond", 0.4, 3, 3, 1}),
    [](const ::testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

TEST(AlbumEncodeDvd, DvdauthorTakesTheAlbum)
{
    Fixture fx;
    TSlideshow s;
    Album(s, {fx.photo}, 1, 1, 0);
    s.Audios = {fx.Tone(2)};
    s.VideoFile = fx.dir.file("album0.mpg");
    s.Start();
    ASSERT_TRUE(s.LastRunOk()) << s.LastError();

    const QString out = QString::fromStdString(fx.dir.file("DVD"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VIDEO_FORMAT", "NTSC");
    auto run = [&](const QStringList& args, QString& text) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start("dvdauthor", args);
        p.waitForFinished(120000);
        text = QString::fromLocal8Bit(p.readAll());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    QString text;
    EXPECT_EQ(run({"-o", out, "-t", QString::fromStdString(s.VideoFile)}, text), 0) << text.toStdString();
    EXPECT_FALSE(text.contains("ERR:")) << text.toStdString();
    EXPECT_EQ(run({"-o", out, "-T"}, text), 0) << text.toStdString();
    EXPECT_FALSE(text.contains("ERR:")) << text.toStdString();
    EXPECT_TRUE(std::filesystem::exists(fx.dir.file("DVD/VIDEO_TS/VTS_01_1.VOB")));
}

TEST(AlbumEncodeControl, CancelFromAProgressTickStopsTheBlockingRun)
{
    Fixture fx;
    TSlideshow s;
    Album(s, {fx.photo, fx.photo, fx.photo, fx.photo, fx.photo, fx.photo, fx.photo, fx.photo}, 3, 2, 0);
    s.VideoFile = fx.dir.file("album1.mpg");
    QThread* caller = QThread::currentThread();
    std::atomic<int> ticks{0};
    std::atomic<bool> onCaller{false};
    std::atomic<int> badPercent{0};
    // The job's relay: the clock thread stops the slideshow while Start blocks.
    s.OnProcess = [&](TSlideshow* sender, int index, int per) {
        ticks.fetch_add(1);
        if (QThread::currentThread() == caller)
            onCaller = true;
        if (per < 0 || per > 100 || per != static_cast<int>(static_cast<long long>(index) * 100 / sender->FrameCount()))
            badPercent.fetch_add(1);
        sender->Stop();
    };
    s.Start();
    EXPECT_GE(ticks.load(), 1);
    EXPECT_FALSE(onCaller.load());
    EXPECT_EQ(badPercent.load(), 0);
    EXPECT_FALSE(s.Running());
    EXPECT_FALSE(s.LastRunOk());
    EXPECT_LT(s.FrameIndex(), s.FrameCount());
    EXPECT_FALSE(std::filesystem::exists(s.VideoFile)) << "an incomplete file is not left behind";
}

TEST(AlbumEncodeControl, BadOutputFailsCleanlyAndIsReported)
{
    Fixture fx;
    const std::vector<std::string> outputs = {"", fx.dir.file("no/such/folder/album.mpg"), fx.dir.path()};
    for (const std::string& out : outputs) {
        TSlideshow s;
        Album(s, {fx.photo}, 1, 0, 0);
        s.VideoFile = out;
        s.Start();
        EXPECT_FALSE(s.LastRunOk()) << out;
        EXPECT_FALSE(s.LastError().empty()) << out;
        EXPECT_FALSE(s.Running());
    }
    // No run, no result.
    TSlideshow never;
    EXPECT_FALSE(never.LastRunOk());
    never.Stop();
}

TEST(AlbumEncodeControl, LongPathsAndNoPhotoFrames)
{
    Fixture fx;
    const std::string folder = fx.dir.file(std::string(200, 'f') + "/" + std::string(120, 'g'));
    std::filesystem::create_directories(folder);
    const std::string photo = folder + "/" + std::string(100, 'p') + ".png";
    std::filesystem::copy_file(fx.photo, photo);
    const std::string music = fx.Tone(1);
    const std::string longMusic = folder + "/" + std::string(100, 'm') + ".wav";
    std::filesystem::copy_file(music, longMusic);

    // Durations 0 (missing settings): no frames at all, reported as a failed run, no division.
    TSlideshow zero;
    Album(zero, {photo}, 0, 0, 0);
    zero.VideoFile = fx.dir.file("zero.mpg");
    zero.Start();
    EXPECT_FALSE(zero.LastRunOk());
    EXPECT_EQ(zero.FrameIndex(), 0);

    TSlideshow s;
    Album(s, {photo}, 1, 0, 1);
    s.Audios = {longMusic};
    s.VideoFile = folder + "/" + std::string(100, 'v') + ".mpg";
    s.Start();
    EXPECT_TRUE(s.LastRunOk()) << s.LastError();
    // Child processes only once the threads are done (the thread sanitizer asks for that).
    EXPECT_EQ(ProbeFile(s.VideoFile).video["nb_read_frames"].toString().toInt(), 2 * 1 * 25 + 12);
}

} // namespace
