/*
 * Tests the audio stream functions by writing synthetic 16-bit PCM WAV files, sometimes
 * re-encoding them with the ffmpeg tool, and checking what the streams report and play. The
 * measuring, rounding, conversion and handle tests need no output device. The playback tests run
 * twice: once on SDL's dummy driver and once with no output, where streams advance on the clock.
 * The output tests point SDL's disk driver at a temporary raw file of interleaved stereo floats,
 * play streams to their end, and close the output before reading that file and counting frames at
 * the expected levels. TearDown frees the output and selects the dummy driver again, so each test
 * starts from the same state.
 */
#include "platform/audio_stream.h"
#include "tests/test_util.h"
#include <QStringList>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// 16-bit PCM WAV; sample(frame, channel) gives -1..1.
void WriteWav(const std::string& path, int rate, int channels, std::int64_t frames,
              const std::function<double(std::int64_t, int)>& sample)
{
    // Samples are interleaved frame by frame, clamped to -1..1 and scaled by 32767, so 0.5 becomes
    // lround(16383.5) = 16384.
    std::vector<std::int16_t> pcm;
    pcm.reserve(static_cast<std::size_t>(frames * channels));
    for (std::int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            pcm.push_back(static_cast<std::int16_t>(std::lround(std::clamp(sample(i, c), -1.0, 1.0) * 32767)));
    // Header integers are written as raw host-order bytes, which gives the little-endian layout
    // WAV expects only on a little-endian host.
    auto u32 = [](std::ofstream& f, std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](std::ofstream& f, std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    // Data size in bytes at two bytes per sample; 1 s of stereo at 44100 Hz is 88200 samples, or
    // 176400 bytes.
    const std::uint32_t data = static_cast<std::uint32_t>(pcm.size() * 2);
    std::ofstream f(path, std::ios::binary);
    f.write("RIFF", 4);
    // The RIFF size counts everything after this field: 4 bytes of "WAVE", 24 of fmt chunk and 8
    // of data chunk header, which is 36, plus the samples.
    u32(f, 36 + data);
    f.write("WAVEfmt ", 8);
    // The fmt chunk is 16 bytes: format 1 (PCM), channel count, sample rate, byte rate, block
    // align and 16 bits per sample.
    u32(f, 16);
    u16(f, 1);
    u16(f, static_cast<std::uint16_t>(channels));
    u32(f, static_cast<std::uint32_t>(rate));
    // Byte rate is rate × channels × 2, for example 48000 × 2 × 2 = 192000.
    u32(f, static_cast<std::uint32_t>(rate * channels * 2));
    u16(f, static_cast<std::uint16_t>(channels * 2));
    u16(f, 16);
    f.write("data", 4);
    u32(f, data);
    f.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(data));
}

std::string SineWav(const fltest::TempDir& dir, const std::string& name, int rate, int channels, double seconds)
{
    std::string path = dir.file(name);
    // The frame count is rounded, so 2.5 s at 44100 Hz is 110250 frames. Channel 0 carries 440 Hz
    // and channel 1 carries 550 Hz at half scale, so the two channels differ.
    WriteWav(path, rate, channels, std::llround(seconds * rate),
             [rate](std::int64_t i, int c) { return 0.5 * std::sin(2 * M_PI * (440 + 110 * c) * double(i) / rate); });
    return path;
}

// Encodes our own WAV with the ffmpeg tool. fork + exec rather than QProcess: Qt starts children
// with a vfork-like clone, which ThreadSanitizer does not follow and then reports false races.
void Encode(const std::string& in, const std::string& out, const QStringList& codecArgs)
{
    // -nostdin keeps ffmpeg off the terminal, and -y lets a case overwrite an output name used
    // before.
    std::vector<std::string> args{"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", in};
    for (const QString& a : codecArgs)
        args.push_back(a.toStdString());
    args.push_back(out);
    // argv points into the strings held in args, so args must stay unchanged until exec.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // If exec fails, the child leaves with _exit(127) and does not run the test program's exit
        // handlers or flush its copied stream buffers.
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Any exit other than a normal zero status, including death by signal, fails here.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "ffmpeg failed for " << out;
}

// Waits for pred however long the machine takes; a hang is the test runner's time limit to catch.
bool WaitFor(const std::function<bool()>& pred)
{
    // There is no timeout. The function returns true only so that callers can wrap it in
    // ASSERT_TRUE.
    while (!pred())
        std::this_thread::sleep_for(5ms);
    return true;
}

// Opens the output with the named SDL driver (the test program's default is "dummy").
bool StartOutput(const char* driver)
{
    // The output is freed first, so that the driver named in the environment is the one the next
    // AudioInit picks up.
    AudioFree();
    setenv("SDL_AUDIODRIVER", driver, 1);
    return AudioInit(-1, 44100, 0, 0);
}

class AudioStream : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Restores the driver named in the fixture's header comment, so a test that switched to
        // another driver leaves none behind.
        AudioFree();
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
    fltest::TempDir dir;
};

// ---------------------------------------------------------------------------------------------
// Measuring

TEST_F(AudioStream, MeasuresWavWithoutOutputDevice)
{
    AudioFree();  // measuring never needs the device
    ASSERT_FALSE(AudioHasOutput());
    // whole is the length in seconds rounded half to even: 2.5 → 2, 3.5 → 4, 0.4 → 0, 1.6 → 2.
    struct Case { int rate; int channels; double seconds; std::int64_t whole; };
    const Case cases[] = {
        {44100, 1, 2.5, 2}, {44100, 2, 2.5, 2}, {48000, 1, 2.5, 2}, {48000, 2, 2.5, 2},
        {44100, 1, 3.5, 4}, {44100, 2, 3.5, 4}, {48000, 1, 3.5, 4}, {48000, 2, 3.5, 4},
        {22050, 2, 0.4, 0}, {8000, 1, 1.6, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch, " + std::to_string(c.seconds) + " s");
        std::string path = SineWav(dir, "m.wav", c.rate, c.channels, c.seconds);
        TAudioHandle h = AudioStreamCreateFile(path);
        ASSERT_NE(h, 0u);
        const std::uint64_t frames = static_cast<std::uint64_t>(std::llround(c.seconds * c.rate));
        // Length is reported as 16-bit bytes of the decoded frames. For example, 2.5 s of 48 kHz
        // stereo is 120000 frames × 2 channels × 2 bytes = 480000.
        EXPECT_EQ(AudioChannelGetLength(h), frames * c.channels * 2);
        // Converting the full length back gives exactly frames / rate, with no rounding.
        EXPECT_DOUBLE_EQ(AudioChannelBytes2Seconds(h, AudioChannelGetLength(h)), double(frames) / c.rate);
        EXPECT_EQ(AudioChannelSeconds(h), c.whole);
        EXPECT_EQ(AudioChannelGetPosition(h), 0u);
        EXPECT_EQ(AudioChannelIsActive(h), kAudioStopped);
        EXPECT_TRUE(AudioStreamFree(h));
        // Measuring by path alone gives the same rounded seconds as the open stream.
        EXPECT_EQ(AudioFileSeconds(path), c.whole);
    }
}

TEST_F(AudioStream, MeasuresCompressedFilesByWhatTheyDecodeTo)
{
    // MP3 and WMA containers report encoder delay and padding (2.5 s of MP3 claims 2.53 s);
    // the length must be what plays. A VBR MP3 without header starts with quiet frames, so a
    // length guessed from the first frames' bit rate would be far off.
    std::string w25 = SineWav(dir, "a.wav", 44100, 2, 2.5);
    std::string w35 = SineWav(dir, "b.wav", 48000, 1, 3.5);
    std::string quietLoud = dir.file("ql.wav");
    // Two seconds of silence, then a loud sweep plus a small repeating pattern, so the early
    // frames of the VBR file are much smaller than the later ones.
    WriteWav(quietLoud, 44100, 2, 4 * 44100, [](std::int64_t i, int) {
        return i < 2 * 44100 ? 0.0 : 0.8 * std::sin(double(i) * double(i) * 1e-5) + 0.1 * ((i * 7919) % 13 - 6) / 6.0;
    });
    struct Case { std::string in, out; QStringList args; double seconds; std::int64_t whole; double tolerance; };
    // A whole value of -1 skips the rounded-seconds check. WMA and the headerless VBR MP3 get a
    // 0.06 s tolerance instead of 0.001 s.
    const std::vector<Case> cases = {
        {w25, "a.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 2.5, 2, 0.001},
        {w35, "b.mp3", {"-c:a", "libmp3lame", "-q:a", "2"}, 3.5, 4, 0.001},
        {w25, "a.ogg", {"-c:a", "libvorbis"}, 2.5, 2, 0.001},
        {w35, "b.ogg", {"-c:a", "libvorbis"}, 3.5, 4, 0.001},
        {w25, "a.wma", {"-c:a", "wmav2"}, 2.5, -1, 0.06},
        {quietLoud, "ql.mp3", {"-c:a", "libmp3lame", "-q:a", "0", "-write_xing", "0", "-id3v2_version", "0"}, 4.0, -1, 0.06},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        std::string out = dir.file(c.out);
        Encode(c.in, out, c.args);
        TAudioHandle h = AudioStreamCreateFile(out);
        ASSERT_NE(h, 0u);
        // Decoded length in seconds is compared with the source WAV's length, not with what the
        // container claims.
        EXPECT_NEAR(AudioChannelBytes2Seconds(h, AudioChannelGetLength(h)), c.seconds, c.tolerance);
        if (c.whole >= 0) {
            EXPECT_EQ(AudioChannelSeconds(h), c.whole);
        }
        AudioStreamFree(h);
    }
}

TEST_F(AudioStream, RoundsHalvesToEven)
{
    // Exact halves go to the even neighbour; 2.5001 goes up to 3 and 3725.4 goes down to 3725.
    const std::pair<double, std::int64_t> cases[] = {
        {0.0, 0}, {0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {4.5, 4}, {2.4999, 2}, {2.5001, 3}, {3725.4, 3725},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(RoundHalfEven(in), out) << in;
}

TEST_F(AudioStream, ConvertsBetweenBytesAndSeconds)
{
    TAudioHandle mono = AudioStreamCreateFile(SineWav(dir, "m.wav", 48000, 1, 0.5));
    TAudioHandle stereo = AudioStreamCreateFile(SineWav(dir, "s.wav", 44100, 2, 0.5));
    ASSERT_NE(mono, 0u);
    ASSERT_NE(stereo, 0u);
    // Bytes per second is rate × channels × 2: 48000 × 1 × 2 = 96000 and 44100 × 2 × 2 = 176400.
    EXPECT_EQ(AudioChannelSeconds2Bytes(mono, 1.0f), 96000u);
    EXPECT_EQ(AudioChannelSeconds2Bytes(stereo, 1.0f), 176400u);
    // Results are whole 4-byte stereo frames, even when the seconds value falls between frames.
    EXPECT_EQ(AudioChannelSeconds2Bytes(stereo, 0.5f) % 4, 0u) << "whole sample frames";
    EXPECT_EQ(AudioChannelSeconds2Bytes(stereo, 1.00001f) % 4, 0u);
    // Negative and NaN seconds give 0, and a huge value must still give a positive byte count
    // rather than 0.
    EXPECT_EQ(AudioChannelSeconds2Bytes(stereo, -3.0f), 0u);
    EXPECT_EQ(AudioChannelSeconds2Bytes(stereo, std::nanf("")), 0u);
    EXPECT_GT(AudioChannelSeconds2Bytes(stereo, 1e30f), 0u) << "huge values stay defined";
    EXPECT_DOUBLE_EQ(AudioChannelBytes2Seconds(mono, 48000), 0.5);
    EXPECT_DOUBLE_EQ(AudioChannelBytes2Seconds(stereo, 176400 * 3), 3.0);
    // Seconds -> bytes -> seconds lands on the same whole second.
    for (float s : {1.0f, 59.0f, 3725.0f})
        EXPECT_EQ(RoundHalfEven(AudioChannelBytes2Seconds(stereo, AudioChannelSeconds2Bytes(stereo, s))), std::int64_t(s));
    AudioStreamFree(mono);
    AudioStreamFree(stereo);
}

TEST_F(AudioStream, RefusesWhatIsNoAudioFile)
{
    // Every path below must yield handle 0 and -1 seconds: an empty name, a missing file, a
    // directory, text, an empty file, a FIFO and a URL.
    dir.write("text.mp3", "this is not music at all, only words");
    dir.write("empty.wav", "");
    std::string fifo = dir.file("pipe.mp3");
    // The FIFO has no writer, so a blocking open for reading would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string cases[] = {
        "", dir.file("missing.mp3"), dir.path(), dir.file("text.mp3"), dir.file("empty.wav"),
        fifo,  // must not block waiting for a writer
        "http://127.0.0.1:9/x.mp3",
    };
    for (const std::string& path : cases) {
        EXPECT_EQ(AudioStreamCreateFile(path), 0u) << path;
        EXPECT_EQ(AudioFileSeconds(path), -1) << path;
    }
}

TEST_F(AudioStream, NamesAreFilesEvenWhenTheyLookLikeUrls)
{
    // A file in a folder called "file:" or with a colon in its name still opens as that file.
    std::string odd = dir.file("concat:x.wav");
    // One second of mono at a constant 0.1, so the rounded length is 1.
    WriteWav(odd, 44100, 1, 44100, [](std::int64_t, int) { return 0.1; });
    TAudioHandle h = AudioStreamCreateFile(odd);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(AudioChannelSeconds(h), 1);
    AudioStreamFree(h);
}

// ---------------------------------------------------------------------------------------------
// Handles

TEST_F(AudioStream, HandlesAreNeverReusedAndStaleOnesAreHarmless)
{
    std::string path = SineWav(dir, "h.wav", 44100, 1, 0.2);
    std::set<TAudioHandle> seen;
    TAudioHandle last = 0;
    // Fifty creates, with every odd one freed at once. Each handle must be new and larger than the
    // previous one, which shows freed handles are not issued again.
    for (int i = 0; i < 50; ++i) {
        TAudioHandle h = AudioStreamCreateFile(path);
        ASSERT_NE(h, 0u);
        EXPECT_TRUE(seen.insert(h).second) << "handle " << h << " came back";
        EXPECT_GT(h, last);
        last = h;
        if (i % 2) {
            EXPECT_TRUE(AudioStreamFree(h));
        }
    }
    // Frees the rest; for handles already freed the call returns false and the result is ignored.
    for (TAudioHandle h : seen)
        AudioStreamFree(h);

    TAudioHandle freed = AudioStreamCreateFile(path);
    ASSERT_NE(freed, 0u);
    EXPECT_TRUE(AudioStreamFree(freed));
    // 0, a freed handle and two arbitrary values. Free fails twice, every control call fails, and
    // every query returns stopped or zero.
    for (TAudioHandle h : {TAudioHandle(0), freed, TAudioHandle(0xDEADBEEF), TAudioHandle(0xFFFFFFFF)}) {
        SCOPED_TRACE(h);
        EXPECT_FALSE(AudioStreamFree(h));
        EXPECT_FALSE(AudioStreamFree(h));
        EXPECT_FALSE(AudioChannelPlay(h));
        EXPECT_FALSE(AudioChannelPause(h));
        EXPECT_FALSE(AudioChannelStop(h));
        EXPECT_FALSE(AudioChannelSetPosition(h, 100));
        EXPECT_EQ(AudioChannelIsActive(h), kAudioStopped);
        EXPECT_EQ(AudioChannelGetLength(h), 0u);
        EXPECT_EQ(AudioChannelGetPosition(h), 0u);
        EXPECT_EQ(AudioChannelBytes2Seconds(h, 1000), 0.0);
        EXPECT_EQ(AudioChannelSeconds2Bytes(h, 1.0f), 0u);
        EXPECT_EQ(AudioChannelSeconds(h), 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Playback

// Both with an output device (dummy driver) and without one (on the clock).
class AudioStreamPlayback : public AudioStream, public ::testing::WithParamInterface<bool> {
protected:
    // A true parameter opens the dummy device; false leaves no output, so streams advance on the
    // clock.
    void SetUp() override
    {
        if (GetParam())
            ASSERT_TRUE(StartOutput("dummy"));
        else
            AudioFree();
    }
};

TEST_P(AudioStreamPlayback, PlaysPausesStopsAndEnds)
{
    // 0.6 s of 48 kHz stereo is 28800 frames, so len is 115200 bytes.
    std::string path = SineWav(dir, "p.wav", 48000, 2, 0.6);
    TAudioHandle h = AudioStreamCreateFile(path);
    ASSERT_NE(h, 0u);
    const std::uint64_t len = AudioChannelGetLength(h);

    ASSERT_TRUE(AudioChannelPlay(h));
    EXPECT_EQ(AudioChannelIsActive(h), kAudioPlaying);
    // Play on a playing stream succeeds and does not restart it.
    EXPECT_TRUE(AudioChannelPlay(h)) << "playing again goes on";
    ASSERT_TRUE(WaitFor([&] { return AudioChannelGetPosition(h) > 0; }));

    ASSERT_TRUE(AudioChannelPause(h));
    EXPECT_EQ(AudioChannelIsActive(h), kAudioPaused);
    // kAudioPaused compares unequal to 0, so a truth test on IsActive counts a paused stream as
    // active.
    EXPECT_NE(AudioChannelIsActive(h), 0);
    EXPECT_FALSE(AudioChannelPause(h)) << "already paused";
    std::uint64_t held = AudioChannelGetPosition(h);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(AudioChannelGetPosition(h), held) << "a pause holds the position";
    EXPECT_LT(held, len);

    ASSERT_TRUE(AudioChannelPlay(h));
    EXPECT_EQ(AudioChannelIsActive(h), kAudioPlaying);
    ASSERT_TRUE(WaitFor([&] { return AudioChannelGetPosition(h) > held; })) << "resumes, not restarts";

    // Stop keeps the position rather than rewinding, and the position stays frozen afterwards.
    ASSERT_TRUE(AudioChannelStop(h));
    EXPECT_EQ(AudioChannelIsActive(h), kAudioStopped);
    std::uint64_t stopped = AudioChannelGetPosition(h);
    EXPECT_GE(stopped, held);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(AudioChannelGetPosition(h), stopped);

    // Play after Stop resumes from the held position and runs to the end, where the position
    // equals len exactly.
    ASSERT_TRUE(AudioChannelPlay(h));
    ASSERT_TRUE(WaitFor([&] { return AudioChannelIsActive(h) == kAudioStopped; })) << "never reached its end";
    EXPECT_EQ(AudioChannelGetPosition(h), len);

    // Playing an ended stream starts it over; restart does so at any time.
    ASSERT_TRUE(AudioChannelPlay(h));
    EXPECT_EQ(AudioChannelIsActive(h), kAudioPlaying);
    // After the end, Play starts over from the beginning; len/2 leaves room for time spent before
    // this check.
    EXPECT_LT(AudioChannelGetPosition(h), len / 2);
    ASSERT_TRUE(WaitFor([&] { return AudioChannelGetPosition(h) > len / 4; }));
    // Play with the restart flag set goes back to the start while the stream is playing.
    ASSERT_TRUE(AudioChannelPlay(h, true));
    EXPECT_LT(AudioChannelGetPosition(h), len / 4);

    EXPECT_TRUE(AudioStreamFree(h));
    // Once freed, the handle reads as stopped, like any stale handle.
    EXPECT_EQ(AudioChannelIsActive(h), kAudioStopped);
}

TEST_P(AudioStreamPlayback, SeeksWithinTheFile)
{
    // 2 s of 44100 Hz mono gives len = 176400 bytes, and 1.5 s is 132300 bytes.
    std::string path = SineWav(dir, "s.wav", 44100, 1, 2.0);
    TAudioHandle h = AudioStreamCreateFile(path);
    ASSERT_NE(h, 0u);
    const std::uint64_t len = AudioChannelGetLength(h);

    // Before playing: playback starts there.
    std::uint64_t at = AudioChannelSeconds2Bytes(h, 1.5f);
    ASSERT_TRUE(AudioChannelSetPosition(h, at));
    EXPECT_EQ(AudioChannelGetPosition(h), at);
    ASSERT_TRUE(AudioChannelPlay(h));
    // GE rather than EQ, because playback may already have moved past the seek point.
    EXPECT_GE(AudioChannelGetPosition(h), at);

    // While playing: back to the start, then forward near the end, which ends it soon.
    ASSERT_TRUE(AudioChannelSetPosition(h, 0));
    // Seeking while playing keeps the stream playing.
    EXPECT_LT(AudioChannelGetPosition(h), at);
    EXPECT_EQ(AudioChannelIsActive(h), kAudioPlaying);
    // 1.9 s leaves only 0.1 s, so the stream ends soon and the position lands on len.
    ASSERT_TRUE(AudioChannelSetPosition(h, AudioChannelSeconds2Bytes(h, 1.9f)));
    ASSERT_TRUE(WaitFor([&] { return AudioChannelIsActive(h) == kAudioStopped; }));
    EXPECT_EQ(AudioChannelGetPosition(h), len);

    // Past the end is clamped.
    ASSERT_TRUE(AudioChannelSetPosition(h, len * 10));
    EXPECT_EQ(AudioChannelGetPosition(h), len);
    AudioStreamFree(h);
}

TEST_P(AudioStreamPlayback, ManyThreadsShareTheLibrary)
{
    // The preview, the music window, the player and the DVD job use streams from their own
    // threads at the same time; a stream may be freed while it plays.
    std::string path = SineWav(dir, "t.wav", 44100, 2, 0.3);
    // Atomic, because all four threads increment it.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 6; ++i) {
                TAudioHandle h = AudioStreamCreateFile(path);
                // 0.3 s rounds to 0 whole seconds, so any other value counts as a failure.
                if (h == 0 || AudioChannelSeconds(h) != 0) {
                    ++failures;
                    continue;
                }
                // Threads alternate which iterations play. Thread 0 sleeps 0 ms, so its streams
                // are paused and moved almost at once. Results are ignored: the test catches only
                // crashes, hangs and race reports.
                if ((i + t) % 2) {
                    AudioChannelPlay(h);
                    std::this_thread::sleep_for(std::chrono::milliseconds(10 * t));
                    AudioChannelIsActive(h);
                    AudioChannelGetPosition(h);
                    AudioChannelPause(h);
                    AudioChannelSetPosition(h, 400);
                    AudioChannelPlay(h);
                }
                // The second free works on a stale handle while other threads are creating new
                // ones.
                AudioStreamFree(h);
                AudioStreamFree(h);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}

// Names the two instances WithDevice and WithoutDevice.
INSTANTIATE_TEST_SUITE_P(, AudioStreamPlayback, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "WithDevice" : "WithoutDevice"; });

// ---------------------------------------------------------------------------------------------
// What reaches the device (SDL's disk driver writes the mixed output to a file)

class AudioStreamOutput : public AudioStream {
protected:
    // The file name must be in the environment before the disk driver opens, and the test is
    // skipped where that driver cannot start.
    void SetUp() override
    {
        out = dir.file("out.raw");
        setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
        if (!StartOutput("disk"))
            GTEST_SKIP() << "SDL has no disk audio driver here";
    }
    // Plays the handle to its end and returns the stereo float frames written meanwhile.
    std::vector<std::pair<float, float>> PlayToEnd(std::initializer_list<TAudioHandle> hs)
    {
        // All streams start before any wait, so they play together.
        for (TAudioHandle h : hs)
            EXPECT_TRUE(AudioChannelPlay(h));
        for (TAudioHandle h : hs)
            EXPECT_TRUE(WaitFor([&] { return AudioChannelIsActive(h) == kAudioStopped; }));
        // The 50 ms pause lets buffers already mixed reach the file; AudioFree then closes it
        // before it is read.
        std::this_thread::sleep_for(50ms);
        AudioFree();
        std::string raw = fltest::readFile(out);
        // Bytes past the last whole float are dropped, and copying avoids reading floats through a
        // misaligned char pointer.
        std::vector<float> samples(raw.size() / sizeof(float));
        std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
        std::vector<std::pair<float, float>> frames;
        // An odd trailing sample without a partner is dropped.
        for (std::size_t i = 0; i + 1 < samples.size(); i += 2)
            frames.emplace_back(samples[i], samples[i + 1]);
        return frames;
    }
    // Each matching frame adds 1, since pred returns bool.
    static int Count(const std::vector<std::pair<float, float>>& f, const std::function<bool(float, float)>& pred)
    {
        int n = 0;
        for (auto [l, r] : f)
            n += pred(l, r);
        return n;
    }
    std::string out;
};

TEST_F(AudioStreamOutput, StereoKeepsItsSidesAndRateIsConverted)
{
    // 0.5 s at 48 kHz: left +0.25, right -0.25; reaches a 44.1 kHz device as 22050 frames.
    std::string path = dir.file("lr.wav");
    // 24000 frames at 48 kHz is 0.5 s, which becomes 22050 frames at 44.1 kHz; 220 allows 1%.
    WriteWav(path, 48000, 2, 24000, [](std::int64_t, int c) { return c == 0 ? 0.25 : -0.25; });
    TAudioHandle h = AudioStreamCreateFile(path);
    ASSERT_NE(h, 0u);
    auto f = PlayToEnd({h});
    int both = Count(f, [](float l, float r) { return std::fabs(l - 0.25f) < 0.02f && std::fabs(r + 0.25f) < 0.02f; });
    EXPECT_NEAR(both, 22050, 220);
    // Fewer than 20 frames may sound on the left with the right near silent.
    EXPECT_LT(Count(f, [](float l, float r) { return std::fabs(l) > 0.1f && std::fabs(r) < 0.05f; }), 20) << "left leaks";
}

TEST_F(AudioStreamOutput, MonoSoundsOnBothSides)
{
    std::string path = dir.file("m.wav");
    // 11025 frames at 22050 Hz is 0.5 s, or 22050 device frames. Both sides must match while
    // staying above 0.2.
    WriteWav(path, 22050, 1, 11025, [](std::int64_t, int) { return 0.5; });
    TAudioHandle h = AudioStreamCreateFile(path);
    ASSERT_NE(h, 0u);
    auto f = PlayToEnd({h});
    int both = Count(f, [](float l, float r) { return l > 0.2f && std::fabs(l - r) < 0.01f; });
    EXPECT_NEAR(both, 22050, 220);
}

// Six channels at 0.9, in phase: an unbounded downmix sums them well past full scale (and clips
// there); the bounded one keeps the level of the piece.
TEST_F(AudioStreamOutput, DownmixOfSixChannelsStaysWithinFullScale)
{
    std::string path = dir.file("six.wav");
    // 22050 frames at 44.1 kHz is 0.5 s. Both sides are expected at 0.9, and no frame may exceed
    // 0.95.
    WriteWav(path, 44100, 6, 22050, [](std::int64_t, int) { return 0.9; });
    TAudioHandle h = AudioStreamCreateFile(path);
    ASSERT_NE(h, 0u);
    auto f = PlayToEnd({h});
    EXPECT_NEAR(Count(f, [](float l, float r) { return std::fabs(l - 0.9f) < 0.02f && std::fabs(r - 0.9f) < 0.02f; }),
                22050, 220);
    EXPECT_EQ(Count(f, [](float l, float r) { return std::fabs(l) > 0.95f || std::fabs(r) > 0.95f; }), 0);
}

TEST_F(AudioStreamOutput, StartsAtTheSetPosition)
{
    // 2 s: first half 0.25, second half 0.5; starting at 1.2 s plays only 0.8 s of the 0.5 part.
    // Compressed files seek to a packet or page before the target; what lies before it is dropped.
    std::string steps = dir.file("steps.wav");
    // 88200 frames is 2 s; frames below 44100 (the first second) are at 0.25.
    WriteWav(steps, 44100, 2, 88200, [](std::int64_t i, int) { return i < 44100 ? 0.25 : 0.5; });
    struct Case { std::string name; QStringList args; float tolerance; };
    const std::vector<Case> cases = {
        {"steps.wav", {}, 0.01f},
        {"steps.ogg", {"-c:a", "libvorbis", "-q:a", "8"}, 0.03f},
        {"steps.mp3", {"-c:a", "libmp3lame", "-b:a", "256k"}, 0.03f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = steps;
        if (!c.args.isEmpty()) {
            file = dir.file(c.name);
            Encode(steps, file, c.args);
        }
        // PlayToEnd frees the output, so each case opens the disk driver again before creating its
        // stream.
        ASSERT_TRUE(StartOutput("disk"));
        TAudioHandle h = AudioStreamCreateFile(file);
        ASSERT_NE(h, 0u);
        ASSERT_TRUE(AudioChannelSetPosition(h, AudioChannelSeconds2Bytes(h, 1.2f)));
        auto f = PlayToEnd({h});
        // Fewer than 100 frames may come from the skipped quiet part, and 0.8 s × 44100 = 35280
        // frames of the loud part are expected, give or take 800.
        EXPECT_LT(Count(f, [&](float l, float) { return std::fabs(l - 0.25f) < c.tolerance; }), 100) << "played the skipped part";
        EXPECT_NEAR(Count(f, [&](float l, float) { return std::fabs(l - 0.5f) < c.tolerance; }), 0.8 * 44100, 800);
    }
}

TEST_F(AudioStreamOutput, MixesStreamsThatPlayTogether)
{
    // Each stream's first sound comes when its own decoder has some, which on a busy machine may
    // be a good part of a second apart: every frame of each is counted, alone or summed, so the
    // counts hold however the two overlap, and a second each makes sure they do.
    std::string a = dir.file("a.wav");
    // a is 1 s at 0.5 and b is 1 s at 0.125, so frames where both play sum to 0.625.
    WriteWav(a, 44100, 2, 44100, [](std::int64_t, int) { return 0.5; });
    std::string b = dir.file("b.wav");
    WriteWav(b, 44100, 2, 44100, [](std::int64_t, int) { return 0.125; });
    TAudioHandle ha = AudioStreamCreateFile(a);
    TAudioHandle hb = AudioStreamCreateFile(b);
    ASSERT_NE(ha, 0u);
    ASSERT_NE(hb, 0u);
    auto f = PlayToEnd({ha, hb});
    auto near = [](float l, float v) { return std::fabs(l - v) < 0.01f; };
    const int aAlone = Count(f, [&](float l, float) { return near(l, 0.5f); });
    const int bAlone = Count(f, [&](float l, float) { return near(l, 0.125f); });
    const int mixed = Count(f, [&](float l, float) { return near(l, 0.625f); });
    EXPECT_GT(mixed, 0) << "the two streams were not summed";
    // Each stream's 44100 frames show up either alone or in the summed level, so alone plus mixed
    // is about 44100.
    EXPECT_NEAR(aAlone + mixed, 44100, 400);
    EXPECT_NEAR(bAlone + mixed, 44100, 400);
}

} // namespace
