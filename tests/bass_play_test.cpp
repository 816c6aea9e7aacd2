/*
 * Tests TBassPlay, which keeps its current stream in the static TBassPlay::Stream and drives it
 * through the audio stream functions. The fixture installs a message handler that records each
 * text and answers OK, so tests can require no message or exactly one. SetUp and TearDown free the
 * output and select SDL's dummy driver. Using generated mono sine WAVs, the tests check that Play
 * replaces and frees the previous stream, Stop and the destructor free it, unplayable files leave
 * Stream at 0, an ended stream stays allocated, and a missing driver gives one message while music
 * still plays on the clock.
 */
#include "engine/bass_play.h"
#include "platform/message_box.h"
#include "tests/test_util.h"
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Mono 16-bit WAV of a sine.
std::string WriteSine(const fltest::TempDir& dir, const std::string& name, double seconds, int rate = 44100)
{
    // Mono 16-bit at an amplitude of 12000 out of 32767; 1 s at 44100 Hz is 88200 data bytes, with
    // byte rate rate × 2 and block align 2.
    const std::uint32_t frames = static_cast<std::uint32_t>(std::llround(seconds * rate));
    std::vector<std::int16_t> pcm(frames);
    for (std::uint32_t i = 0; i < frames; ++i)
        pcm[i] = static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * M_PI * 330 * double(i) / rate)));
    auto u32 = [](std::ofstream& f, std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](std::ofstream& f, std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    std::string path = dir.file(name);
    std::ofstream f(path, std::ios::binary);
    f.write("RIFF", 4);
    u32(f, 36 + frames * 2);
    f.write("WAVEfmt ", 8);
    u32(f, 16);
    u16(f, 1);
    u16(f, 1);
    u32(f, static_cast<std::uint32_t>(rate));
    u32(f, static_cast<std::uint32_t>(rate * 2));
    u16(f, 2);
    u16(f, 16);
    f.write("data", 4);
    u32(f, frames * 2);
    f.write(reinterpret_cast<const char*>(pcm.data()), frames * 2);
    return path;
}

// After the deadline pred is checked once more, so a state reached during the last sleep still
// counts.
bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return pred();
}

class BassPlay : public ::testing::Test {
protected:
    void SetUp() override
    {
        AudioFree();
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // The handler captures this, so TearDown clears it before the fixture and its vector go
        // away.
        SetMessageHandler([this](const TMessageRequest& r) {
            messages.push_back(r.text.toStdString());
            return int(mbOK);
        });
    }
    void TearDown() override
    {
        SetMessageHandler(nullptr);
        AudioFree();
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
    fltest::TempDir dir;
    std::vector<std::string> messages;
};

TEST_F(BassPlay, StartsTheAudioOutputQuietly)
{
    TBassPlay player;
    EXPECT_TRUE(AudioHasOutput());
    // A second player finds the output already up and shows no message.
    TBassPlay second;  // the output is already up: no complaint
    EXPECT_TRUE(messages.empty());
}

TEST_F(BassPlay, PlayCutsOffThePreviousFile)
{
    std::string a = WriteSine(dir, "a.wav", 2.0);
    std::string b = WriteSine(dir, "b.wav", 2.0, 48000);
    TBassPlay player;
    player.Play(a);
    // Stream is static, so the test reads it through the class rather than the instance.
    TAudioHandle first = TBassPlay::Stream;
    ASSERT_NE(first, 0u);
    EXPECT_EQ(AudioChannelIsActive(first), kAudioPlaying);

    player.Play(QString::fromStdString(b));
    TAudioHandle second = TBassPlay::Stream;
    ASSERT_NE(second, 0u);
    EXPECT_NE(second, first);
    EXPECT_EQ(AudioChannelIsActive(first), kAudioStopped);
    // Stale handles report length 0, which this check uses to tell that the stream was freed.
    EXPECT_EQ(AudioChannelGetLength(first), 0u) << "the first stream was not freed";
    EXPECT_EQ(AudioChannelIsActive(second), kAudioPlaying);
    EXPECT_EQ(AudioChannelSeconds(second), 2);
    EXPECT_LT(AudioChannelGetPosition(second), AudioChannelGetLength(second) / 2) << "plays from the start";

    player.Stop();
    EXPECT_EQ(TBassPlay::Stream, 0u);
    EXPECT_EQ(AudioChannelIsActive(second), kAudioStopped);
    EXPECT_EQ(AudioChannelGetLength(second), 0u) << "Stop frees the stream";
    // Stop on a Stream of 0 does nothing and shows nothing.
    player.Stop();  // twice: nothing happens
    EXPECT_TRUE(messages.empty());
}

TEST_F(BassPlay, StopBeforeAnyPlayDoesNothing)
{
    TBassPlay player;
    player.Stop();
    EXPECT_EQ(TBassPlay::Stream, 0u);
    EXPECT_TRUE(messages.empty());
}

TEST_F(BassPlay, FilesThatCannotBePlayedAreIgnoredSilently)
{
    // 4000 identical bytes under an .mp3 name, which decode to no audio.
    dir.write("noise.mp3", std::string(4000, '\x55'));
    std::string good = WriteSine(dir, "good.wav", 1.0);
    TBassPlay player;
    player.Play(good);
    // Each bad path leaves Stream at 0 with no message, including the first, which replaces the
    // good stream.
    for (const std::string& bad : {dir.file("missing.mp3"), dir.file("noise.mp3"), std::string()}) {
        player.Play(bad);
        EXPECT_EQ(TBassPlay::Stream, 0u) << bad;
    }
    player.Stop();
    EXPECT_TRUE(messages.empty());
}

TEST_F(BassPlay, WmaInCapitalsPlays)
{
    std::string wav = WriteSine(dir, "w.wav", 1.5);
    std::string wma = dir.file("SONG.WMA");
    // fork + exec rather than QProcess: Qt's vfork-like start confuses ThreadSanitizer.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // -f asf names the container, because the upper-case .WMA extension is the case under
        // test.
        execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav.c_str(), "-c:a", "wmav2", "-f", "asf",
               wma.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    TBassPlay player;
    player.Play(wma);
    ASSERT_NE(TBassPlay::Stream, 0u);
    EXPECT_EQ(AudioChannelIsActive(TBassPlay::Stream), kAudioPlaying);
    EXPECT_NEAR(AudioChannelBytes2Seconds(TBassPlay::Stream, AudioChannelGetLength(TBassPlay::Stream)), 1.5, 0.06);
}

TEST_F(BassPlay, AFileThatEndsKeepsItsStreamUntilTheNextCommand)
{
    TBassPlay player;
    player.Play(WriteSine(dir, "short.wav", 0.2));
    TAudioHandle h = TBassPlay::Stream;
    ASSERT_NE(h, 0u);
    // A 5 s limit for a 0.2 s file.
    ASSERT_TRUE(WaitFor([&] { return AudioChannelIsActive(h) == kAudioStopped; }, 5s));
    EXPECT_EQ(TBassPlay::Stream, h);
    EXPECT_GT(AudioChannelGetLength(h), 0u) << "still allocated";
    player.Stop();
    EXPECT_EQ(AudioChannelGetLength(h), 0u);
}

TEST_F(BassPlay, DestructorStopsAndFreesTheStream)
{
    TAudioHandle h;
    {
        TBassPlay player;
        player.Play(WriteSine(dir, "d.wav", 2.0));
        h = TBassPlay::Stream;
        ASSERT_EQ(AudioChannelIsActive(h), kAudioPlaying);
    }
    EXPECT_EQ(AudioChannelIsActive(h), kAudioStopped);
    EXPECT_EQ(AudioChannelGetLength(h), 0u);
    // The destructor frees only its stream and leaves the shared output open.
    EXPECT_TRUE(AudioHasOutput()) << "other users keep the output";
}

TEST_F(BassPlay, WithoutSoundItSaysSoOnceAndGoesOn)
{
    // A driver name that does not exist makes the constructor fail to start output and show
    // exactly one message.
    setenv("SDL_AUDIODRIVER", "frameloom_no_such_driver", 1);
    TBassPlay player;
    ASSERT_EQ(messages, std::vector<std::string>{"Error initializing audio!"});
    EXPECT_FALSE(AudioHasOutput());

    // Music is still opened, measured and "played" on the clock, without further messages.
    std::string a = WriteSine(dir, "a.wav", 2.5);
    std::string b = WriteSine(dir, "b.wav", 0.3, 48000);
    player.Play(a);
    ASSERT_NE(TBassPlay::Stream, 0u);
    EXPECT_EQ(AudioChannelSeconds(TBassPlay::Stream), 2);
    // 3.5 s rounds half to even, to 4.
    EXPECT_EQ(AudioFileSeconds(WriteSine(dir, "c.wav", 3.5)), 4);
    player.Play(b);
    TAudioHandle h = TBassPlay::Stream;
    EXPECT_EQ(AudioChannelIsActive(h), kAudioPlaying);
    EXPECT_TRUE(WaitFor([&] { return AudioChannelIsActive(h) == kAudioStopped; }, 5s));
    player.Stop();
    // Later plays and measurements add no further message.
    EXPECT_EQ(messages.size(), 1u);
}

} // namespace
