// The MPEG encoder, checked with the real FFmpeg tools and dvdauthor on the files it writes.
#include "platform/mpeg_encoder.h"
#include "platform/audio_stream.h"
#include "tests/dvd_player.h"
#include "tests/test_util.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <filesystem>
#include <map>
#include <set>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

namespace fs = std::filesystem;
using fltest::TempDir;
extern char** environ;

namespace {

struct ProcessResult {
    int exitCode = -1;
    std::string out;  // stdout and stderr together
    QByteArray stdoutBytes;
};

// Runs a tool and waits for it. posix_spawn rather than QProcess: ThreadSanitizer follows
// posix_spawn, but loses track of the parent thread after QProcess's vfork-style start.
ProcessResult RunTool(const QString& program, const QStringList& args, const std::map<QString, QString>& env = {},
                      const std::string& stdinFile = "/dev/null", const std::string& stdoutFile = "")
{
    TempDir io;
    const std::string outFile = stdoutFile.empty() ? io.file("stdout") : stdoutFile;
    const std::string errFile = io.file("stderr");
    std::vector<std::string> argStore{program.toStdString()};
    for (const auto& a : args)
        argStore.push_back(a.toStdString());
    std::vector<char*> argv;
    for (auto& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (!env.count(QString::fromStdString(kv.substr(0, eq))))
            envStore.push_back(kv);
    }
    for (const auto& [k, v] : env)
        envStore.push_back((k + "=" + v).toStdString());
    std::vector<char*> envp;
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, stdinFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    ProcessResult r;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return r;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (stdoutFile.empty())
        r.stdoutBytes = QByteArray::fromStdString(fltest::readFile(outFile));
    r.out = r.stdoutBytes.toStdString() + fltest::readFile(errFile);
    return r;
}

// A tone of the given frequency, written by ffmpeg in the container its name asks for.
void MakeTone(const std::string& path, double seconds, int hz)
{
    auto r = RunTool("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                QString("sine=frequency=%1:sample_rate=44100:duration=%2").arg(hz).arg(seconds),
                                "-ac", "2", QString::fromStdString(path)});
    ASSERT_EQ(r.exitCode, 0) << r.out;
}

using Stream = std::map<std::string, std::string>;

// ffprobe's view of each stream, with frames counted by decoding.
std::map<std::string, Stream> Probe(const std::string& file)
{
    auto r = RunTool("ffprobe", {"-v", "error", "-count_frames", "-show_entries",
                                 "stream=codec_type,codec_name,width,height,pix_fmt,r_frame_rate,"
                                 "display_aspect_ratio,sample_rate,channels,nb_read_frames,start_time",
                                 "-of", "default=nw=0", QString::fromStdString(file)});
    std::map<std::string, Stream> streams;
    std::istringstream in(r.stdoutBytes.toStdString());
    Stream cur;
    for (std::string line; std::getline(in, line);) {
        if (line == "[/STREAM]") {
            streams[cur["codec_type"]] = cur;
            cur.clear();
        } else if (auto eq = line.find('='); eq != std::string::npos) {
            cur[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return streams;
}

// The pictures of an encoded file as RGB24 frames at the DVD size.
std::vector<QImage> DecodeFrames(const std::string& file, int w, int h)
{
    auto r = RunTool("ffmpeg", {"-nostdin", "-v", "error", "-i", QString::fromStdString(file), "-map", "0:v",
                                "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    std::vector<QImage> frames;
    const qsizetype size = static_cast<qsizetype>(w) * h * 3;
    for (qsizetype at = 0; at + size <= r.stdoutBytes.size(); at += size)
        frames.push_back(QImage(reinterpret_cast<const uchar*>(r.stdoutBytes.constData() + at), w, h, w * 3,
                                QImage::Format_RGB888).copy());
    return frames;
}

// What the program stream's own headers say.
struct StreamLayout {
    bool packsAligned = true;  // every 2048 bytes a pack header, and nothing else
    std::set<int> muxRates;    // pack headers, bit/s
    std::set<int> maxRates;    // sequence headers, bit/s
    std::set<int> vbvSizes;    // sequence headers, bits
    int gops = 0;
    int openGops = 0;
};

StreamLayout ReadLayout(const std::string& file)
{
    const std::string b = fltest::readFile(file);
    auto u = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(b[i])); };
    StreamLayout l;
    l.packsAligned = !b.empty() && b.size() % 2048 == 0;
    for (size_t at = 0; at + 14 <= b.size(); at += 2048) {
        if (b.compare(at, 4, std::string("\0\0\1\xBA", 4)) != 0) {
            l.packsAligned = false;
            break;
        }
        l.muxRates.insert(static_cast<int>(((u(at + 10) << 14) | (u(at + 11) << 6) | (u(at + 12) >> 2)) * 400));
    }
    for (size_t at = 0; at + 12 <= b.size(); ++at) {
        if (u(at) != 0 || u(at + 1) != 0 || u(at + 2) != 1)
            continue;
        if (u(at + 3) == 0xB3) {  // sequence header
            l.maxRates.insert(static_cast<int>(((u(at + 8) << 10) | (u(at + 9) << 2) | (u(at + 10) >> 6)) * 400));
            l.vbvSizes.insert(static_cast<int>((((u(at + 10) & 0x1F) << 5) | (u(at + 11) >> 3)) * 16384));
        } else if (u(at + 3) == 0xB8) {  // group of pictures header
            ++l.gops;
            l.openGops += (u(at + 7) & 0x40) == 0;
        }
    }
    return l;
}

// Frames between I-frames, in display order.
std::vector<int> GopLengths(const std::string& file)
{
    auto r = RunTool("ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries", "frame=pict_type",
                                 "-of", "csv=p=0", QString::fromStdString(file)});
    std::vector<int> lengths;
    for (char c : r.stdoutBytes.toStdString()) {
        if (c == 'I')
            lengths.push_back(0);
        if (std::isalpha(static_cast<unsigned char>(c)) && !lengths.empty())
            ++lengths.back();
    }
    return lengths;
}

// Collects what FFmpeg logs while a test runs (the muxer reports timing trouble there).
std::mutex gLogMutex;
std::string gLog;
void CaptureLog(void* avcl, int level, const char* fmt, va_list vl)
{
    if (level > AV_LOG_WARNING)
        return;
    char line[1024];
    int prefix = 1;
    av_log_format_line(avcl, level, fmt, vl, line, sizeof line, &prefix);
    std::lock_guard<std::mutex> lock(gLogMutex);
    gLog.append(line, strnlen(line, sizeof line));
}

struct EncodeSpec {
    bool ntsc = true;
    int frames = 45;
    std::vector<std::string> music;
    bool audioCallback = true;
};

// Frame size the program renders for each standard.
QSize ProgramFrame(bool ntsc) { return ntsc ? QSize(640, 480) : QSize(720, 540); }

class MpegEncoderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> lock(gLogMutex);
            gLog.clear();
        }
        av_log_set_callback(CaptureLog);
    }
    void TearDown() override
    {
        av_log_set_callback(av_log_default_callback);
        std::lock_guard<std::mutex> lock(gLogMutex);
        EXPECT_EQ(gLog.find("underflow"), std::string::npos) << gLog;
        EXPECT_EQ(gLog.find("monotonic"), std::string::npos) << gLog;
    }

    // Encodes spec.frames frames; paint(image, index) draws each into one reused image.
    bool Encode(const std::string& out, const EncodeSpec& spec, std::string* err,
                const std::function<void(QImage&, int)>& paint = {})
    {
        QImage img(ProgramFrame(spec.ntsc), QImage::Format_RGB32);
        img.fill(QColor(40, 90, 160));
        int sent = 0;
        TMpegEncoder enc;
        enc.SetVideoCallback([&](TMpegEncoder& e) {
            if (paint)
                paint(img, sent);
            e.PushVideoFrame(img);
            if (++sent == spec.frames)
                e.EndOfStream();
        });
        TMpegFileList list;
        for (const auto& m : spec.music)
            list.Add(m);
        if (spec.audioCallback)
            enc.SetAudioCallback([&](TMpegEncoder& e, int index) {
                std::string name;
                if (list.Read(index, name))
                    e.PushAudioFile(name);
                else
                    e.EndOfStream();
            });
        enc.SetOutputFile(out);
        enc.SetTvStandard(spec.ntsc ? 1 : 0);
        return enc.Run(err);
    }

    TempDir tmp;
};

double FrameSeconds(bool ntsc) { return ntsc ? 1001.0 / 30000.0 : 1.0 / 25.0; }

// Root mean square of samples [from, to) seconds.
double Rms(const std::vector<float>& s, double from, double to)
{
    size_t a = static_cast<size_t>(from * 48000), b = std::min(s.size(), static_cast<size_t>(to * 48000));
    double sum = 0;
    for (size_t i = a; i < b; ++i)
        sum += double(s[i]) * s[i];
    return b > a ? std::sqrt(sum / double(b - a)) : 0.0;
}

// Upward zero crossings a second over [from, to) seconds: the frequency of a pure tone.
double ToneHz(const std::vector<float>& s, double from, double to)
{
    size_t a = static_cast<size_t>(from * 48000), b = std::min(s.size(), static_cast<size_t>(to * 48000));
    int n = 0;
    for (size_t i = a + 1; i < b; ++i)
        n += (s[i - 1] < 0 && s[i] >= 0);
    return n / (to - from);
}

// ---------------------------------------------------------------------------------------------

struct FormatCase {
    const char* name;
    bool ntsc;
    std::vector<std::pair<double, int>> tones;  // seconds, Hz of each music file
    bool audioCallback;
};

TEST_F(MpegEncoderTest, StreamsMatchTheDvdFormatAndTheSoundtrackLastsAsLongAsTheVideo)
{
    const FormatCase cases[] = {
        {"ntsc_music_shorter_padded", true, {{0.5, 440}}, true},
        {"pal_music_longer_cut", false, {{5.0, 440}}, true},
        {"ntsc_two_files", true, {{0.4, 440}, {0.4, 880}}, true},
        {"pal_empty_list_silence", false, {}, true},
        {"ntsc_no_audio_callback", true, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EncodeSpec spec;
        spec.ntsc = c.ntsc;
        spec.audioCallback = c.audioCallback;
        for (size_t i = 0; i < c.tones.size(); ++i) {
            spec.music.push_back(tmp.file(std::string(c.name) + std::to_string(i) + (i ? ".wav" : ".mp3")));
            MakeTone(spec.music.back(), c.tones[i].first, c.tones[i].second);
        }
        const std::string out = tmp.file(std::string(c.name) + ".mpg");
        std::string err;
        ASSERT_TRUE(Encode(out, spec, &err)) << err;

        auto streams = Probe(out);
        ASSERT_EQ(streams.count("video"), 1u);
        ASSERT_EQ(streams.count("audio"), 1u);
        Stream v = streams["video"], a = streams["audio"];
        EXPECT_EQ(v["codec_name"], "mpeg2video");
        EXPECT_EQ(v["pix_fmt"], "yuv420p");
        EXPECT_EQ(v["width"], "720");
        EXPECT_EQ(v["height"], c.ntsc ? "480" : "576");
        EXPECT_EQ(v["r_frame_rate"], c.ntsc ? "30000/1001" : "25/1");
        EXPECT_EQ(v["display_aspect_ratio"], "4:3");
        EXPECT_EQ(v["nb_read_frames"], std::to_string(spec.frames));
        for (int len : GopLengths(out))
            EXPECT_LE(len, c.ntsc ? 18 : 15);
        StreamLayout layout = ReadLayout(out);
        EXPECT_TRUE(layout.packsAligned);
        EXPECT_EQ(layout.muxRates, std::set<int>{10080000});
        ASSERT_EQ(layout.maxRates.size(), 1u);
        EXPECT_LE(*layout.maxRates.begin(), 9800000);
        EXPECT_EQ(layout.vbvSizes, std::set<int>{1835008});
        EXPECT_GE(layout.gops, 3);
        EXPECT_EQ(layout.openGops, 0);
        EXPECT_EQ(a["codec_name"], "ac3");
        EXPECT_EQ(a["sample_rate"], "48000");
        EXPECT_EQ(a["channels"], "2");
        const double videoSecs = spec.frames * FrameSeconds(c.ntsc);
        // Whole AC-3 frames that end with the last picture or less than one frame before it,
        // never after: sound that outlasts the picture would end the disc's cell after its
        // sequence end code. Both from their streams' first time stamps.
        const double audioEnd = std::stod(a["start_time"]) + std::stoi(a["nb_read_frames"]) * 1536 / 48000.0;
        const double videoEnd = std::stod(v["start_time"]) + videoSecs;
        EXPECT_LE(audioEnd, videoEnd + 1e-5);
        EXPECT_GT(audioEnd, videoEnd - 1536 / 48000.0);

        const auto pcm = fltest::decodeAudio(out);
        EXPECT_NEAR(pcm.size() / 48000.0, videoSecs, 1536 / 48000.0);
        if (c.tones.empty()) {
            EXPECT_LT(Rms(pcm, 0, videoSecs), 0.001);
        } else if (c.tones.size() == 1 && c.tones[0].first < videoSecs) {
            EXPECT_GT(Rms(pcm, 0.05, 0.45), 0.05);            // the music ...
            EXPECT_LT(Rms(pcm, 0.6, videoSecs - 0.05), 0.001); // ... then silence
        } else if (c.tones.size() == 1) {
            EXPECT_GT(Rms(pcm, 0.05, videoSecs - 0.05), 0.05); // music to the end
        } else {
            // One after the other, in order, no gap between them.
            for (double t = 0.05; t < 0.75; t += 0.02)
                EXPECT_GT(Rms(pcm, t, t + 0.02), 0.05) << "at " << t;
            EXPECT_NEAR(ToneHz(pcm, 0.05, 0.35), 440, 20);
            EXPECT_NEAR(ToneHz(pcm, 0.45, 0.75), 880, 20);
            EXPECT_LT(Rms(pcm, 0.9, videoSecs - 0.05), 0.001);
        }
    }
}

// Music that is not at 48 kHz keeps its timing: two clicks 10 s apart in a 44.1 kHz file stay
// 10 s apart in the soundtrack. Plain WAV frames carry no channel layout, the case where a
// resampler rebuilt for every frame stretched the music by some 400 ppm (4 ms here).
TEST_F(MpegEncoderTest, MusicOffFortyEightKilohertzKeepsItsTiming)
{
    const struct {
        const char* name;
        const char* codec;
    } cases[] = {
        {"clicks_s16.wav", "pcm_s16le"},
        {"clicks_u8.wav", "pcm_u8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string music = tmp.file(c.name);
        // A 2 ms burst of 3 kHz at 0.5 s and at 10.5 s.
        auto r = RunTool("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                    "aevalsrc='0.8*sin(2*PI*3000*t)*(between(t,0.5,0.502)+between(t,10.5,10.502))'"
                                    ":s=44100:d=11",
                                    "-ac", "2", "-c:a", c.codec, QString::fromStdString(music)});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        EncodeSpec spec;
        spec.ntsc = false;
        spec.frames = 290;  // 11.6 s
        spec.music = {music};
        const std::string out = tmp.file(std::string(c.name) + ".mpg");
        std::string err;
        ASSERT_TRUE(Encode(out, spec, &err)) << err;

        const auto pcm = fltest::decodeAudio(out);
        // Where each burst starts: the first sample past half the loudest one near it.
        auto onset = [&](double around) {
            const size_t a = static_cast<size_t>((around - 0.2) * 48000);
            const size_t b = std::min(pcm.size(), static_cast<size_t>((around + 0.2) * 48000));
            float peak = 0;
            for (size_t i = a; i < b; ++i)
                peak = std::max(peak, std::fabs(pcm[i]));
            EXPECT_GT(peak, 0.2f) << "no burst near " << around << " s";
            for (size_t i = a; i < b; ++i)
                if (std::fabs(pcm[i]) >= peak / 2)
                    return i / 48000.0;
            return 0.0;
        };
        EXPECT_NEAR(onset(10.5) - onset(0.5), 10.0, 0.001);
    }
}

// Each piece plays for the length the audio layer measures, not rounded: the soundtrack list is
// built from those lengths. A burst at the start of a piece listed several times repeats every
// measured length; a length off by MP3 padding (some 25 ms) or rounding would show at once.
TEST_F(MpegEncoderTest, PiecesPlayForTheLengthTheAudioLayerMeasures)
{
    const struct {
        const char* name;  // the container comes from the extension
        double seconds;
        int rate, channels;
    } cases[] = {
        {"clip.mp3", 0.4, 44100, 2},  {"loop.mp3", 1.7, 44100, 1}, {"clip.ogg", 0.4, 44100, 2},
        {"clip.flac", 0.4, 44100, 2}, {"clip.wma", 0.4, 44100, 2}, {"clip.wav", 0.4, 22050, 1},
        {"clip48.wav", 0.35, 48000, 2},
    };
    const int repeats = 6;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string music = tmp.file(c.name);
        auto r = RunTool("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                    QString("aevalsrc='0.8*sin(2*PI*3000*t)*between(t,0.05,0.052)':s=%1:d=%2")
                                        .arg(c.rate)
                                        .arg(c.seconds),
                                    "-ac", QString::number(c.channels), QString::fromStdString(music)});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        const double measured = AudioFileExactSeconds(music);
        ASSERT_GT(measured, 0);
        EncodeSpec spec;
        spec.ntsc = false;
        spec.frames = static_cast<int>((repeats * c.seconds + 0.5) * 25);
        spec.music.assign(repeats, music);
        const std::string out = tmp.file(std::string(c.name) + ".mpg");
        std::string err;
        ASSERT_TRUE(Encode(out, spec, &err)) << err;

        // Where each burst starts: the first sample past half the loudest, after a quiet 0.1 s.
        const auto pcm = fltest::decodeAudio(out);
        float peak = 0;
        for (float v : pcm)
            peak = std::max(peak, std::fabs(v));
        ASSERT_GT(peak, 0.2f);
        std::vector<double> onsets;
        size_t lastLoud = 0;
        for (size_t i = 0; i < pcm.size(); ++i) {
            if (std::fabs(pcm[i]) < peak / 2)
                continue;
            if (onsets.empty() || i - lastLoud > 4800)
                onsets.push_back(i / 48000.0);
            lastLoud = i;
        }
        ASSERT_EQ(onsets.size(), static_cast<size_t>(repeats));
        EXPECT_NEAR((onsets.back() - onsets.front()) / (repeats - 1), measured, 1e-4);
        EXPECT_NEAR(measured, c.seconds, 0.05) << "the piece as made, not rounded";
    }
}

// Pieces that come again (played from the samples kept the first time) keep their own sound and
// their place in the list; a missing file leaves no gap, however often it is listed.
TEST_F(MpegEncoderTest, RepeatedPiecesKeepTheirSoundAndOrder)
{
    const std::string a = tmp.file("a.mp3"), b = tmp.file("b.wav"), gone = tmp.file("gone.mp3");
    MakeTone(a, 0.4, 440);
    MakeTone(b, 0.4, 880);
    EncodeSpec spec;
    spec.ntsc = false;
    spec.frames = 75;  // 3 s
    spec.music = {a, b, gone, a, gone, b, a};
    const std::string out = tmp.file("repeated.mpg");
    std::string err;
    ASSERT_TRUE(Encode(out, spec, &err)) << err;

    const auto pcm = fltest::decodeAudio(out);
    const int hz[] = {440, 880, 440, 880, 440};
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(ToneHz(pcm, 0.4 * i + 0.05, 0.4 * i + 0.35), hz[i], 20) << "piece " << i;
    EXPECT_LT(Rms(pcm, 2.05, 2.95), 0.001);
}

// A downmix to stereo stays within full scale: every channel of a 5.1 piece at full scale, in
// phase, sums to well past it without a bound. A stereo piece keeps its level.
TEST_F(MpegEncoderTest, DownmixOfAFullScalePieceStaysWithinFullScale)
{
    const struct {
        const char* name;
        const char* layout;
        int channels;
    } cases[] = {
        {"full_5.1.wav", "5.1", 6},
        {"full_5.1.flac", "5.1", 6},
        {"full_stereo.wav", "stereo", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string music = tmp.file(c.name);
        QString expr = "sin(2*PI*440*t)";
        for (int i = 1; i < c.channels; ++i)
            expr += "|sin(2*PI*440*t)";
        auto r = RunTool("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                    QString("aevalsrc='%1':c=%2:s=48000:d=1.5").arg(expr, c.layout),
                                    QString::fromStdString(music)});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        EncodeSpec spec;
        spec.music = {music};
        const std::string out = tmp.file(std::string(c.name) + ".mpg");
        std::string err;
        ASSERT_TRUE(Encode(out, spec, &err)) << err;

        float peak = 0;
        for (float v : fltest::decodeAudio(out, 2))
            peak = std::max(peak, std::fabs(v));
        EXPECT_LE(peak, 1.05f);
        EXPECT_GE(peak, 0.9f);  // bounded, not made quieter than it needs to be
    }
}

// The same image object, repainted between pushes, gives each frame its own picture in order.
TEST_F(MpegEncoderTest, EachPushedPictureBecomesOneFrameInOrder)
{
    for (bool ntsc : {true, false}) {
        SCOPED_TRACE(ntsc ? "NTSC" : "PAL");
        EncodeSpec spec;
        spec.ntsc = ntsc;
        spec.frames = 36;
        const std::string out = tmp.file(ntsc ? "order_ntsc.mpg" : "order_pal.mpg");
        std::string err;
        ASSERT_TRUE(Encode(out, spec, &err, [](QImage& img, int i) {
            // Grey level tells the frame; a red left quarter shows the whole picture is scaled.
            img.fill(QColor(20 + 6 * i, 20 + 6 * i, 20 + 6 * i));
            QPainter p(&img);
            p.fillRect(0, 0, img.width() / 4, img.height(), QColor(255, 0, 0));
        })) << err;
        const int h = ntsc ? 480 : 576;
        auto frames = DecodeFrames(out, 720, h);
        ASSERT_EQ(frames.size(), 36u);
        for (int i = 0; i < 36; ++i) {
            QColor centre = frames[i].pixelColor(540, h / 2);
            EXPECT_NEAR(centre.green(), 20 + 6 * i, 5) << "frame " << i;
            // Whole frame onto whole picture: the red quarter ends near x = 180, no borders.
            EXPECT_GT(frames[i].pixelColor(2, h / 2).red(), 200);
            EXPECT_GT(frames[i].pixelColor(170, 2).red(), 200);
            QColor grey = frames[i].pixelColor(190, h - 3);
            EXPECT_NEAR(grey.red(), grey.green(), 12);
            EXPECT_NEAR(frames[i].pixelColor(717, h - 3).green(), 20 + 6 * i, 8);
        }
    }
}

// DVD-Video allows no progressive sequence: the stream is flagged interlaced while every picture
// stays a progressive frame with its field order given, and it ends with a sequence end code so
// that a decoder shows the last picture (the menu's still) until the disc moves on.
TEST_F(MpegEncoderTest, SequenceFlagsAndEndCodeAsDvdVideoWantsThem)
{
    struct Case {
        const char* name;
        bool ntsc;
        int frames;
    };
    const Case cases[] = {{"ntsc", true, 45}, {"pal", false, 45}, {"single_still", true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EncodeSpec spec;
        spec.ntsc = c.ntsc;
        spec.frames = c.frames;
        const std::string out = tmp.file(std::string(c.name) + ".mpg");
        std::string err;
        ASSERT_TRUE(Encode(out, spec, &err)) << err;
        const auto h = fltest::DvdPlayer::ReadVideoHeaders(out);
        ASSERT_EQ(h.error, "");
        EXPECT_GE(h.sequenceExtensions, 1);
        EXPECT_EQ(h.pictures, c.frames);
        EXPECT_EQ(fltest::DvdPlayer::BrokenVideoRule(h), "");
        EXPECT_EQ(h.endCodes, 1);
        // Decoders still see whole progressive frames, every one of them.
        auto streams = Probe(out);
        EXPECT_EQ(streams["video"]["nb_read_frames"], std::to_string(c.frames));
        EXPECT_EQ(DecodeFrames(out, 720, c.ntsc ? 480 : 576).size(), static_cast<size_t>(c.frames));
    }
}

// What goes wrong ends the run with false and a reason, and leaves no output file behind.
TEST_F(MpegEncoderTest, FailuresAndAbortsReturnFalseAndLeaveNoFile)
{
    struct FailCase {
        const char* name;
        std::string out;  // empty: the default path in the temp folder
        std::function<void(TMpegEncoder&, int frame, const QImage&)> video;
        std::function<void(TMpegEncoder&, int index)> audio;
        const char* reason;
    };
    auto pushUntilEnd = [](TMpegEncoder& e, int frame, const QImage& img) {
        e.PushVideoFrame(img);
        if (frame == 29)
            e.EndOfStream();
    };
    fs::create_directories(tmp.file("a_folder"));
    const FailCase cases[] = {
        {"abort_mid_run", "",
         [](TMpegEncoder& e, int frame, const QImage& img) {
             if (frame == 20)
                 e.Abort();
             else
                 e.PushVideoFrame(img);
         },
         nullptr, "aborted"},
        {"video_callback_throws", "",
         [](TMpegEncoder& e, int frame, const QImage& img) {
             if (frame == 12)
                 throw std::runtime_error("render failed");
             e.PushVideoFrame(img);
         },
         nullptr, "render failed"},
        {"audio_callback_throws", "", pushUntilEnd, [](TMpegEncoder&, int) { throw 42; }, "exception"},
        {"audio_callback_aborts", "", pushUntilEnd, [](TMpegEncoder& e, int) { e.Abort(); }, "aborted"},
        {"video_callback_gives_nothing", "", [](TMpegEncoder&, int, const QImage&) {}, nullptr, "neither"},
        {"null_picture", "", [](TMpegEncoder& e, int, const QImage&) { e.PushVideoFrame(QImage()); }, nullptr,
         "empty picture"},
        {"end_before_any_frame", "", [](TMpegEncoder& e, int, const QImage&) { e.EndOfStream(); }, nullptr,
         "no video frame"},
        {"empty_output_path", "-", pushUntilEnd, nullptr, "no output file"},
        {"missing_folder", tmp.file("no/such/folder/x.mpg"), pushUntilEnd, nullptr, "No such file"},
        {"output_is_a_folder", tmp.file("a_folder"), pushUntilEnd, nullptr, "cannot write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = c.out == "-" ? std::string() : c.out.empty() ? tmp.file(std::string(c.name) + ".mpg") : c.out;
        QImage img = fltest::quadrants(640, 480);
        int frame = 0;
        TMpegEncoder enc;
        enc.SetVideoCallback([&](TMpegEncoder& e) { c.video(e, frame++, img); });
        if (c.audio)
            enc.SetAudioCallback(c.audio);
        enc.SetOutputFile(out);
        enc.SetTvStandard(1);
        std::string err;
        EXPECT_FALSE(enc.Run(&err));
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        if (c.out.empty()) {
            EXPECT_FALSE(fs::exists(out));
        } else if (c.out == tmp.file("a_folder")) {
            EXPECT_TRUE(fs::is_directory(out));
        }

        // The same encoder runs again afterwards.
        if (std::string(c.name) == "abort_mid_run") {
            frame = 0;
            enc.SetVideoCallback([&](TMpegEncoder& e) { pushUntilEnd(e, frame++, img); });
            ASSERT_TRUE(enc.Run(&err)) << err;
            EXPECT_EQ(Probe(out)["video"]["nb_read_frames"], "30");
        }
    }
}

TEST_F(MpegEncoderTest, LongPathsForOutputAndMusic)
{
    std::string dir = tmp.path();
    for (int i = 0; i < 6; ++i)
        dir += "/" + std::string(200, static_cast<char>('a' + i));
    fs::create_directories(dir);
    const std::string music = dir + "/" + std::string(200, 'm') + " with blanks: and colon.wav";
    MakeTone(music, 2.0, 440);
    const std::string out = dir + "/" + std::string(200, 'o') + " video.mpg";
    ASSERT_GT(out.size(), 1300u);
    EncodeSpec spec;
    spec.music = {music};
    std::string err;
    ASSERT_TRUE(Encode(out, spec, &err)) << err;
    EXPECT_EQ(Probe(out)["video"]["nb_read_frames"], "45");
    EXPECT_GT(Rms(fltest::decodeAudio(out), 0.1, 1.4), 0.05);
}

// dvdauthor builds a DVD-Video title from the file without an error, in both standards.
TEST_F(MpegEncoderTest, DvdauthorAcceptsTheFile)
{
    for (bool ntsc : {true, false}) {
        SCOPED_TRACE(ntsc ? "NTSC" : "PAL");
        EncodeSpec spec;
        spec.ntsc = ntsc;
        spec.frames = 60;
        spec.music = {fltest::dataDir() + "/Music/a1.mp3"};
        const std::string video = tmp.file(ntsc ? "title_ntsc.mpg" : "title_pal.mpg");
        std::string err;
        ASSERT_TRUE(Encode(video, spec, &err, [](QImage& img, int i) {
            QPainter p(&img);
            p.drawImage(0, 0, fltest::quadrants(img.width(), img.height()));
            p.fillRect(8 * i, 4 * i, 80, 60, QColor(250, 200, 40));
        })) << err;
        const std::string dvd = tmp.file(ntsc ? "dvd_ntsc" : "dvd_pal");
        const std::string xml = tmp.file(ntsc ? "ntsc.xml" : "pal.xml");
        const char* res = ntsc ? "720x480" : "720x576";
        tmp.write(ntsc ? "ntsc.xml" : "pal.xml",
                  "<dvdauthor dest=\"" + dvd + "\"><vmgm/><titleset><titles><video format=\""
                      + (ntsc ? "NTSC" : "PAL") + "\" aspect=\"4:3\" resolution=\"" + res
                      + "\"/><pgc><vob file=\"" + video + "\" chapters=\"00:00:00.00\"/></pgc></titles></titleset></dvdauthor>");
        auto r = RunTool("dvdauthor", {"-x", QString::fromStdString(xml)},
                         {{"VIDEO_FORMAT", ntsc ? "NTSC" : "PAL"}});
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(r.out.find("ERR:"), std::string::npos) << r.out;
        EXPECT_TRUE(fs::exists(dvd + "/VIDEO_TS/VTS_01_1.VOB"));
    }
}

// spumux adds a button subpicture to the file (the menu video goes through it).
TEST_F(MpegEncoderTest, SpumuxAcceptsTheFile)
{
    EncodeSpec spec;
    spec.frames = 30;
    const std::string video = tmp.file("menu.mpg");
    std::string err;
    ASSERT_TRUE(Encode(video, spec, &err)) << err;
    QImage hl(720, 480, QImage::Format_ARGB32);
    hl.fill(Qt::transparent);
    QPainter(&hl).fillRect(100, 100, 200, 100, QColor(255, 255, 0));
    ASSERT_TRUE(hl.save(QString::fromStdString(tmp.file("hl.png"))));
    tmp.write("menu.xml", "<subpictures><stream><spu start=\"00:00:00.00\" end=\"00:00:00.00\" highlight=\""
                              + tmp.file("hl.png") + "\" force=\"yes\" autooutline=\"infer\" "
                              "outlinewidth=\"6\" autoorder=\"rows\"/></stream></subpictures>");
    auto r = RunTool("spumux", {"-m", "dvd", QString::fromStdString(tmp.file("menu.xml"))},
                     {{"VIDEO_FORMAT", "NTSC"}}, video, tmp.file("menu_spu.mpg"));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out.find("ERR:"), std::string::npos) << r.out;
    EXPECT_GT(fs::file_size(tmp.file("menu_spu.mpg")), fs::file_size(video));
}

// A busy, moving picture stays within the disc-usage estimate of 0.02 MB a frame.
TEST_F(MpegEncoderTest, BusyPictureStaysWithinTheDiscUsageEstimate)
{
    // A detailed texture (fine noise over broad waves) panned and brightened a little each frame.
    QImage texture(1000, 800, QImage::Format_RGB32);
    unsigned seed = 12345;
    for (int y = 0; y < texture.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(texture.scanLine(y));
        for (int x = 0; x < texture.width(); ++x) {
            seed = seed * 1103515245u + 12345u;
            int n = static_cast<int>((seed >> 16) & 63) - 32;
            int r = 128 + static_cast<int>(70 * std::sin(x * 0.05) * std::cos(y * 0.03)) + n;
            int g = 128 + static_cast<int>(70 * std::sin((x + y) * 0.02)) + n;
            int b = 128 + static_cast<int>(70 * std::cos(x * 0.011 - y * 0.07)) + n;
            line[x] = qRgb(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
        }
    }
    for (bool ntsc : {true, false}) {
        SCOPED_TRACE(ntsc ? "NTSC" : "PAL");
        EncodeSpec spec;
        spec.ntsc = ntsc;
        spec.frames = 60;
        spec.music = {fltest::dataDir() + "/Music/a1.mp3"};
        const std::string out = tmp.file(ntsc ? "busy_ntsc.mpg" : "busy_pal.mpg");
        std::string err;
        ASSERT_TRUE(Encode(out, spec, &err, [&](QImage& img, int i) {
            // Pixel by pixel: QPainter's blends would run on Qt's own pool threads.
            for (int y = 0; y < img.height(); ++y) {
                auto* dst = reinterpret_cast<QRgb*>(img.scanLine(y));
                auto* src = reinterpret_cast<const QRgb*>(texture.constScanLine(y + 2 * i)) + 3 * i;
                for (int x = 0; x < img.width(); ++x)
                    dst[x] = qRgb(std::min(qRed(src[x]) + i, 255), std::min(qGreen(src[x]) + i, 255),
                                  std::min(qBlue(src[x]) + i, 255));
            }
        })) << err;
        const double perFrame = double(fs::file_size(out)) / spec.frames;
        EXPECT_LE(perFrame, 20000.0);
        RecordProperty(ntsc ? "bytes_per_frame_ntsc" : "bytes_per_frame_pal", static_cast<int>(perFrame));
    }
}

} // namespace
