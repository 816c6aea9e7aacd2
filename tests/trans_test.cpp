// The render thread in preview mode: frame sequence and indexes, blank lead-in, skipped photos,
// damaged settings, stop, pause, music and the end of a run.
#include "engine/trans.h"
#include "engine/program_paths.h"
#include "platform/audio_stream.h"
#include "tests/test_util.h"

#include <cmath>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int W = 64;
constexpr int H = 48;

struct Photo {
    fltest::TempDir dir;
    std::string path = dir.file("photo.png");
    Photo() { fltest::quadrants(160, 120).save(QString::fromStdString(path)); }
};

struct Recorded {
    std::mutex m;
    std::vector<int> indexes;
    std::vector<QImage> frames;
    std::atomic<int> ends{0};
};

void Configure(TTrans& t, const std::vector<std::string>& photos, int p, int tr, int fps)
{
    t.Photos = photos;
    t.Effects.assign(photos.size(), "5");
    for (size_t i = 0; i < photos.size(); ++i)
        t.Adjusts.AddDefault();
    t.PhotoDuration = p;
    t.TransDuration = tr;
    t.Fps = fps;
    t.PreviewMode = true;
    t.BackColor = MakeTColor(10, 20, 200);
    t.SetFrameSize(W, H);
}

void Record(TTrans& t, Recorded& r, bool keepFrames)
{
    t.OnSaveFrameDone = [&r, keepFrames](TTrans*, int index, const QImage& bmp) {
        std::lock_guard<std::mutex> lock(r.m);
        r.indexes.push_back(index);
        if (keepFrames)
            r.frames.push_back(bmp.copy());
    };
    t.OnTerminate = [&r](TTrans*) { r.ends.fetch_add(1); };
}

bool IsPlain(const QImage& img, TColor c)
{
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if ((img.pixel(x, y) & 0xFFFFFF) != (TColorToQRgb(c) & 0xFFFFFF))
                return false;
    return true;
}

// Frames the run should make: each entry's frames, a loaded photo (total - fade), a leading
// blank slide Fps div 2, a photo that fails none.
struct SequenceCase {
    const char* name;
    std::vector<std::string> photos;  // "P" = the test photo, "X" = a missing file
    int p, t, fps;
    int frames;
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class TransSequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(TransSequence, PreviewMakesTheFramesOfTheArithmetic)
{
    const SequenceCase& c = GetParam();
    Photo photo;
    std::vector<std::string> photos;
    for (const std::string& e : c.photos)
        photos.push_back(e == "P" ? photo.path : e == "X" ? photo.dir.file("missing.jpg") : e);
    Recorded r;
    TTrans t;
    Configure(t, photos, c.p, c.t, c.fps);
    Record(t, r, true);
    t.Start();
    t.WaitFor();
    EXPECT_EQ(r.ends.load(), 1);
    EXPECT_EQ(static_cast<int>(r.indexes.size()), c.frames);
    EXPECT_EQ(t.GetFrameIndex(), c.frames);
    EXPECT_TRUE(t.LastRunOk()) << t.LastError();
    // Indexes grow strictly: j + (P + T) i Fps never goes back.
    for (size_t i = 1; i < r.indexes.size(); ++i)
        EXPECT_LT(r.indexes[i - 1], r.indexes[i]);
    for (const QImage& f : r.frames) {
        EXPECT_EQ(f.size(), QSize(W, H));
    }
    // A leading blank slide: the first Fps div 2 frames are the background colour.
    if (!photos.empty() && photos[0] == "0" && c.frames > 0) {
        ASSERT_GE(static_cast<int>(r.frames.size()), c.fps / 2);
        for (int i = 0; i < c.fps / 2; ++i)
            EXPECT_TRUE(IsPlain(r.frames[static_cast<size_t>(i)], t.BackColor)) << "frame " << i;
    }
}

// Real time: each case lasts about its frame count / Fps seconds.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransSequence,
    ::testing::Values(
        // 5 + 20 + 20 at 10 fps, cross-fades included.
        SequenceCase{"Padded", {"0", "P", "0"}, 1, 1, 10, 45},
        // The missing photo takes away (P + T) Fps = 20 frames.
        SequenceCase{"MissingPhoto", {"0", "P", "X", "P", "0"}, 1, 1, 10, 65},
        // A first photo that fails: no frames and nothing copied; the next fades in from the
        // background.
        SequenceCase{"FirstMissing", {"X", "P"}, 1, 1, 10, 20},
        // One unpadded photo: total - fade frames, no cross-fade.
        SequenceCase{"Single", {"P"}, 2, 1, 4, 12},
        // Fade 0: no cross-fade and no division; photo total P Fps.
        SequenceCase{"NoTransition", {"0", "P", "0"}, 1, 0, 4, 10},
        // Durations 0 (a missing settings key): no frames at all, the run still ends.
        SequenceCase{"ZeroDurations", {"0", "P", "0"}, 0, 0, 30, 0},
        SequenceCase{"ZeroFps", {"0", "P", "0"}, 1, 1, 0, 0},
        SequenceCase{"NegativeDurations", {"P"}, -3, -1, 30, 0},
        SequenceCase{"Empty", {}, 1, 1, 10, 0}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return std::string(info.param.name); });

// Damaged lists render as kind 0 / the default adjustment instead of reading past the lists.
struct FaultCase {
    const char* name;
    std::vector<std::string> effects;
    int adjusts;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class TransFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(TransFaults, ShortListsAndBadEffectTextsRenderUnmoved)
{
    const FaultCase& c = GetParam();
    Photo photo;
    TTrans t;
    Recorded r;
    Configure(t, {photo.path, photo.path}, 1, 0, 4);
    t.Effects = c.effects;
    t.Adjusts.Clear();
    for (int i = 0; i < c.adjusts; ++i)
        t.Adjusts.AddDefault();
    Record(t, r, true);
    t.Start();
    t.WaitFor();
    ASSERT_EQ(r.frames.size(), 8u);
    // Kind 0: every frame of a photo is the same picture.
    for (size_t i = 1; i < r.frames.size(); ++i)
        EXPECT_EQ(r.frames[i], r.frames[0]) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, TransFaults,
                         ::testing::Values(FaultCase{"NoLists", {}, 0}, FaultCase{"Shorter", {"0"}, 1},
                                           FaultCase{"NotKinds", {"abc", "99"}, 2},
                                           FaultCase{"Damaged", {" 12x", "-1", "21"}, 3},
                                           FaultCase{"Blank", {"", "21"}, 0}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(TransSlide, RenderSlidePlainMissingAndCaptions)
{
    Photo photo;
    TTrans t;
    t.SetFrameSize(W, H);
    t.SetMargin(4);
    QImage plain;
    ASSERT_TRUE(t.RenderSlide("0", plain, clRed, false, TAdjust()));
    EXPECT_TRUE(IsPlain(plain, clRed));

    QImage kept = plain.copy();
    EXPECT_FALSE(t.RenderSlide(photo.dir.file("nope.png"), kept, clBlue, false, TAdjust()));
    EXPECT_EQ(kept, plain);

    QImage bare, captioned;
    TAdjust withText;
    withText.Texts[0].Caption = "Hello";
    withText.Texts[0].X = 2;
    withText.Texts[0].Y = 2;
    ASSERT_TRUE(t.RenderSlide(photo.path, bare, clBlack, false, TAdjust()));
    ASSERT_TRUE(t.RenderSlide(photo.path, captioned, clBlack, false, withText));
    EXPECT_EQ(bare.size(), QSize(W, H));
    EXPECT_NE(bare, captioned);
    // "0" never carries captions.
    QImage blank;
    ASSERT_TRUE(t.RenderSlide("0", blank, clRed, false, withText));
    EXPECT_TRUE(IsPlain(blank, clRed));
}

TEST(TransControl, StopRightAfterStartIsNotLost)
{
    Photo photo;
    TTrans t;
    Recorded r;
    Configure(t, {"0", photo.path, photo.path, photo.path, "0"}, 3, 1, 30);
    Record(t, r, false);
    t.Start();
    t.SetStop(true);
    t.WaitFor();
    // The stop ended the run at once: of its hundreds of frames, at most the one being drawn was shown.
    EXPECT_LE(r.indexes.size(), 1u);
    EXPECT_FALSE(t.Running());
    EXPECT_EQ(r.ends.load(), 1);
    EXPECT_FALSE(t.LastRunOk());
}

TEST(TransControl, StopEndsTheRunAndItsMusic)
{
    AudioInit();
    Photo photo;
    const std::string music = fltest::toneWav(photo.dir, "tone.wav", 20);
    TTrans t;
    Recorded r;
    Configure(t, {"0", photo.path, photo.path, "0"}, 3, 1, 20);
    t.Audios = {photo.dir.file("missing.mp3"), music};
    Record(t, r, false);
    t.Start();
    TAudioHandle stream = 0;
    while (t.Running() && (stream = t.PreviewStream()) == 0)
        std::this_thread::sleep_for(10ms);
    ASSERT_NE(stream, 0u) << "the first existing music file plays";
    EXPECT_EQ(AudioChannelIsActive(stream), kAudioPlaying);
    std::this_thread::sleep_for(200ms);
    t.SetStop(true);
    t.WaitFor();
    EXPECT_FALSE(t.Running());
    EXPECT_EQ(AudioChannelIsActive(stream), kAudioStopped);
    EXPECT_EQ(t.PreviewStream(), 0u);
    const int frames = t.GetFrameIndex();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(t.GetFrameIndex(), frames);
}

TEST(TransControl, PauseHoldsFramesAndMusic)
{
    AudioInit();
    Photo photo;
    const std::string music = fltest::toneWav(photo.dir, "tone.wav", 20);
    TTrans t;
    Recorded r;
    Configure(t, {"0", photo.path, photo.path, "0"}, 3, 1, 20);
    t.Audios = {music};
    Record(t, r, false);
    t.Start();
    while (t.GetFrameIndex() < 3)
        std::this_thread::sleep_for(10ms);
    t.SetPaused(true);
    const int paused = t.GetFrameIndex();
    const TAudioHandle stream = t.PreviewStream();
    ASSERT_NE(stream, 0u);
    EXPECT_EQ(AudioChannelIsActive(stream), kAudioPaused);
    std::this_thread::sleep_for(400ms);
    // A frame being drawn when the pause came may still finish, however long it takes; no other.
    const int held = t.GetFrameIndex();
    EXPECT_LE(held, paused + 1);
    t.SetPaused(false);
    EXPECT_EQ(AudioChannelIsActive(stream), kAudioPlaying);
    while (t.GetFrameIndex() <= held + 2)
        std::this_thread::sleep_for(10ms);
    // A paused run still stops.
    t.SetPaused(true);
    t.SetStop(true);
    t.WaitFor();
    EXPECT_FALSE(t.Running());
}

// Which music plays over which photo, for a worked case: a 1 s piece and a 2 s piece (with a
// missing file between them) over four 3 s photos, music looping. A piece that has ended is
// followed only at the next photo boundary; after the last piece the list starts again one
// boundary later, so photo 3 is silent.
TEST(TransControl, MusicMovesOnAtAPhotoBoundaryAndLoops)
{
    AudioInit();
    Photo photo;
    const std::string a = fltest::toneWav(photo.dir, "a.wav", 1);
    const std::string b = fltest::toneWav(photo.dir, "b.wav", 2);
    constexpr int kFps = 10, kPhotoSeconds = 3, kFramesPerPhoto = kFps * kPhotoSeconds;
    TTrans t;
    Configure(t, {photo.path, photo.path, photo.path, photo.path}, kPhotoSeconds, 0, kFps);
    t.Audios = {a, photo.dir.file("gone.wav"), b};
    t.AudioLoop = true;
    // Per photo: the lengths (whole seconds) of the pieces heard while its frames were shown.
    std::vector<std::set<std::int64_t>> heard(4);
    std::vector<int> firstFrameHeard(4, -1);
    std::mutex m;
    t.OnSaveFrameDone = [&](TTrans* sender, int index, const QImage&) {
        const int k = index / kFramesPerPhoto;
        if (k < 0 || k >= 4)
            return;
        const TAudioHandle h = sender->PreviewStream();
        const bool playing = h != 0 && AudioChannelIsActive(h) == kAudioPlaying;
        std::lock_guard<std::mutex> lock(m);
        if (playing)
            heard[size_t(k)].insert(AudioChannelSeconds(h));
        if (index % kFramesPerPhoto == 0)
            firstFrameHeard[size_t(k)] = playing ? int(AudioChannelSeconds(h)) : 0;
    };
    t.Start();
    t.WaitFor();
    const std::vector<std::set<std::int64_t>> want = {{1}, {2}, {}, {1}};
    EXPECT_EQ(heard, want);
    // Each piece starts with its photo.
    EXPECT_EQ(firstFrameHeard, (std::vector<int>{1, 2, 0, 1}));
}

TEST(TransControl, ExceptionInTheFrameHandlerEndsTheRunCleanly)
{
    Photo photo;
    TTrans t;
    Recorded r;
    Configure(t, {"0", photo.path, "0"}, 1, 1, 10);
    Record(t, r, false);
    t.OnSaveFrameDone = [](TTrans*, int, const QImage&) { throw std::runtime_error("handler failed"); };
    t.Start();
    t.WaitFor();
    EXPECT_EQ(r.ends.load(), 1);
    EXPECT_FALSE(t.LastRunOk());
    EXPECT_EQ(t.LastError(), "handler failed");
}

TEST(TransControl, RestartAndDestroyWhileRunning)
{
    Photo photo;
    Recorded r;
    {
        TTrans t;
        Configure(t, {"0", photo.path, photo.path, "0"}, 3, 1, 20);
        Record(t, r, false);
        t.Start();
        std::this_thread::sleep_for(100ms);
        t.Start();  // the first run is ended before the second begins
        EXPECT_EQ(r.ends.load(), 1);
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(t.Running());
    }  // destroyed while running
    EXPECT_EQ(r.ends.load(), 2);
}

// Slow photos (metafiles, each drawn in a process of its own until its time limit) are rendered
// several at once ahead of the one being shown, also right after a photo that fails, and are
// still taken in album order: the skipped list keeps the album's order and each photo's reason.
struct AheadCase {
    const char* name;
    std::vector<std::string> photos; // "S" = a slow metafile, "X" = a missing file
};

class TransAhead : public ::testing::TestWithParam<AheadCase> {};

TEST_P(TransAhead, SlowPhotosRenderSideBySideInOrder)
{
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one processor: one slide at a time";
    fltest::TempDir dir;
    dir.write("slow.wmf", fltest::slowPolylineWmf(5'000'000));
    std::vector<std::string> photos;
    std::vector<std::string> expectSkipped;
    for (const std::string& p : GetParam().photos) {
        const std::string path = p == "S" ? dir.file("slow.wmf") : p == "X" ? dir.file("missing.png") : p;
        photos.push_back(path);
        if (p != "0")
            expectSkipped.push_back(path);
    }
    TTrans t;
    Recorded r;
    Configure(t, photos, 0, 0, 25);
    Record(t, r, false);
    t.Start();
    int most = 0;
    while (t.Running()) {
        most = std::max(most, fltest::childProcesses());
        std::this_thread::sleep_for(5ms);
    }
    t.WaitFor();
    EXPECT_GE(most, 2) << "the slow photos were rendered one after another";
    EXPECT_EQ(t.SkippedPhotos(), expectSkipped);
    const std::vector<std::string> why = t.SkippedReasons();
    ASSERT_EQ(why.size(), expectSkipped.size());
    for (size_t i = 0; i < why.size(); ++i) {
        const bool slow = expectSkipped[i] == dir.file("slow.wmf");
        EXPECT_EQ(why[i].find("too long") != std::string::npos, slow) << i << ": " << why[i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Albums, TransAhead,
    ::testing::Values(AheadCase{"SlowOnes", {"0", "S", "S", "S", "0"}},
                      AheadCase{"AfterAFailureFirst", {"0", "X", "S", "S", "0"}},
                      AheadCase{"PastFailures", {"0", "S", "X", "X", "X", "X", "S", "S", "0"}}),
    [](const ::testing::TestParamInfo<AheadCase>& i) { return std::string(i.param.name); });

// Destroyed while several slow slides are still being drawn: the run waits for them (each ends at
// its drawing time limit) and ends once, without touching the object after it is gone.
TEST(TransControl, DestroyWhileSlowSlidesRender)
{
    fltest::TempDir dir;
    dir.write("slow.wmf", fltest::slowPolylineWmf(5'000'000));
    const std::string slow = dir.file("slow.wmf");
    Recorded r;
    {
        TTrans t;
        Configure(t, {"0", slow, slow, slow, slow, "0"}, 0, 0, 25);
        Record(t, r, false);
        t.Start();
        for (int i = 0; i < 2000 && fltest::childProcesses() == 0; ++i) // hang guard
            std::this_thread::sleep_for(5ms);
        EXPECT_GT(fltest::childProcesses(), 0);
    }
    EXPECT_EQ(r.ends.load(), 1);
    EXPECT_EQ(fltest::childProcesses(), 0);
}

TEST(TransPaths, DataFolderBesideTheProgramUnlessOverridden)
{
    EXPECT_EQ(ProgramDataFolder(), ProgramFolder() + "/Data");
    EXPECT_TRUE(std::filesystem::exists(ProgramFolder() + "/trans_test"));
    SetProgramDataFolder("/somewhere/Data");
    EXPECT_EQ(BlankMusicPath(), "/somewhere/Data/Music/blank.mp3");
    SetProgramDataFolder("");
    EXPECT_EQ(BlankMusicPath(), ProgramFolder() + "/Data/Music/blank.mp3");
}

} // namespace

namespace {

// The run's helper threads: jobs in the order given, all on one thread that is not the caller's,
// a failure kept for its own future, and a stopped worker that starts again when used.
TEST(TransWorker, OneThreadRunsTheJobsInOrder)
{
    TRunWorker worker;
    std::vector<int> seen;
    std::vector<std::thread::id> threads;
    std::vector<std::future<int>> done;
    for (int i = 0; i < 50; ++i)
        done.push_back(worker.Run([&seen, &threads, i] {
            seen.push_back(i);
            threads.push_back(std::this_thread::get_id());
            return i * 2;
        }));
    auto failing = worker.Run([]() -> int { throw std::runtime_error("no memory for the frame"); });
    auto after = worker.Run([] { return 7; });
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(done[static_cast<size_t>(i)].get(), i * 2);
    EXPECT_THROW(failing.get(), std::runtime_error);
    EXPECT_EQ(after.get(), 7);
    ASSERT_EQ(seen.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(seen[static_cast<size_t>(i)], i);
    for (const std::thread::id& id : threads) {
        EXPECT_EQ(id, threads.front());
        EXPECT_NE(id, std::this_thread::get_id());
    }

    // Stop finishes what was given before it ends the thread.
    std::atomic<int> late{0};
    for (int i = 0; i < 5; ++i)
        worker.Run([&late] {
            std::this_thread::sleep_for(2ms);
            late.fetch_add(1);
        });
    worker.Stop();
    EXPECT_EQ(late.load(), 5);
    EXPECT_EQ(worker.Run([] { return 3; }).get(), 3);
}

} // namespace
