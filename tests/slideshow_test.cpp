// The slideshow in preview mode (async): frame count, progress and end events, stop, restart,
// pause, destruction while running; the clock; the view that shows the frames.
#include "app/slideshow_view.h"
#include "engine/slideshow.h"
#include "platform/audio_stream.h"
#include "tests/test_util.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct Photo {
    fltest::TempDir dir;
    std::string path = dir.file("photo.png");
    Photo() { fltest::quadrants(160, 120).save(QString::fromStdString(path)); }
};

// Runs the event loop until done() or the time is up.
bool Spin(const std::function<bool()>& done, int ms = 15000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

void SpinFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void Album(TSlideshow& s, const std::vector<std::string>& photos, int p, int t, int fps)
{
    s.Photos = photos;
    s.Effects.assign(photos.size(), "9");
    s.Adjusts.Clear();
    for (size_t i = 0; i < photos.size(); ++i)
        s.Adjusts.AddDefault();
    s.PhotoDuration = p;
    s.TransDuration = t;
    s.Fps = fps;
    s.Width = 48;
    s.Height = 36;
    s.PreviewMode = true;
}

struct Events {
    std::mutex m;
    std::vector<std::pair<int, int>> process;  // (index, percent)
    std::vector<bool> processOnMain;
    std::vector<std::string> order;            // "process", "end"
    int ends = 0;
    std::atomic<int> frames{0};
    std::vector<int> frameIndexes;
};

void Watch(TSlideshow& s, Events& e)
{
    QThread* main = QThread::currentThread();
    s.OnProcess = [&e, main](TSlideshow*, int index, int per) {
        std::lock_guard<std::mutex> lock(e.m);
        e.process.emplace_back(index, per);
        e.processOnMain.push_back(QThread::currentThread() == main);
        e.order.push_back("process");
    };
    s.OnEndOne = [&e, main](TSlideshow*) {
        EXPECT_EQ(QThread::currentThread(), main);
        std::lock_guard<std::mutex> lock(e.m);
        ++e.ends;
        e.order.push_back("end");
    };
    QObject::connect(&s, &TSlideshow::FrameShown, [&e](const QImage&, int index) {
        e.frames.fetch_add(1);
        std::lock_guard<std::mutex> lock(e.m);
        e.frameIndexes.push_back(index);
    });
}

TEST(SlideshowFrames, FrameCountTable)
{
    struct Case {
        int entries, p, t, fps, count;
    };
    const std::vector<Case> cases = {
        {5, 3, 1, 30, 495},          // 4 x 4 x 30 + 15
        {5, 3, 1, 25, 4 * 4 * 25 + 12},
        {3, 3, 1, 30, 255},
        {1, 3, 1, 1, 0},             // nothing to report
        {0, 3, 1, 30, 0},            // no photos: no frames (not a negative count)
        {5, 0, 0, 30, 15},
        {5, -2, 1, 30, 4 * 1 * 30 + 15},
    };
    for (const Case& c : cases) {
        TSlideshow s;
        s.Photos.assign(static_cast<size_t>(c.entries), "0");
        s.PhotoDuration = c.p;
        s.TransDuration = c.t;
        s.Fps = c.fps;
        EXPECT_EQ(s.FrameCount(), c.count) << c.entries << " " << c.p << " " << c.t << " " << c.fps;
    }
}

TEST(SlideshowAsync, PreviewShowsEveryFrameThenOneFinalProcessAndEnd)
{
    Photo photo;
    TSlideshow s;
    // "0", p, p, "0" at P 1, T 0, 4 fps: 2 + 4 + 4 + 4 = 14 frames = FrameCount, about 3.5 s.
    Album(s, {"0", photo.path, photo.path, "0"}, 1, 0, 4);
    Events e;
    Watch(s, e);
    ASSERT_EQ(s.FrameCount(), 14);
    s.Start();
    EXPECT_TRUE(s.Running());
    ASSERT_TRUE(Spin([&] { std::lock_guard<std::mutex> l(e.m); return e.ends > 0; }));
    SpinFor(100);
    std::lock_guard<std::mutex> lock(e.m);
    EXPECT_EQ(e.ends, 1);
    EXPECT_EQ(e.frames.load(), 14);
    EXPECT_EQ(s.FrameIndex(), 14);
    for (size_t i = 1; i < e.frameIndexes.size(); ++i)
        EXPECT_LT(e.frameIndexes[i - 1], e.frameIndexes[i]);
    // Ticks about once a second from the clock thread, then exactly one (FrameCount, 100) on the
    // owner's thread, then the end.
    ASSERT_GE(e.process.size(), 3u);
    EXPECT_EQ(e.process.back(), std::make_pair(14, 100));
    EXPECT_TRUE(e.processOnMain.back());
    int finals = 0;
    for (size_t i = 0; i + 1 < e.process.size(); ++i) {
        EXPECT_FALSE(e.processOnMain[i]);
        EXPECT_EQ(e.process[i].second, e.process[i].first * 100 / 14);
        finals += e.process[i] == std::make_pair(14, 100) && e.processOnMain[i];
    }
    EXPECT_EQ(finals, 0);
    ASSERT_GE(e.order.size(), 2u);
    EXPECT_EQ(e.order[e.order.size() - 2], "process");
    EXPECT_EQ(e.order.back(), "end");
    EXPECT_FALSE(s.Running());
    EXPECT_FALSE(s.PreviewMode);
    EXPECT_TRUE(s.LastRunOk());
}

TEST(SlideshowAsync, NoProgressWhileFrameCountIsZero)
{
    Photo photo;
    TSlideshow s;
    // One unpadded photo at 1 fps: FrameCount 0, yet two frames over two seconds.
    Album(s, {photo.path}, 2, 0, 1);
    Events e;
    Watch(s, e);
    ASSERT_EQ(s.FrameCount(), 0);
    s.Start();
    ASSERT_TRUE(Spin([&] { std::lock_guard<std::mutex> l(e.m); return e.ends > 0; }));
    std::lock_guard<std::mutex> lock(e.m);
    EXPECT_TRUE(e.process.empty());
    EXPECT_EQ(e.frames.load(), 2);
    EXPECT_EQ(e.ends, 1);
}

TEST(SlideshowAsync, StoppedRunSendsNothingMoreAndRestartsCleanly)
{
    Photo photo;
    TSlideshow s;
    // First run: only blank slides in red, so any of its frames is recognisable.
    Album(s, {"0", "0", "0", "0"}, 3, 1, 20);
    s.BackColor = clRed;
    Events e;
    Watch(s, e);
    std::atomic<int> redAfterStop{0};
    std::atomic<bool> stopped{false};
    QObject::connect(&s, &TSlideshow::FrameShown, [&](const QImage& f, int) {
        if (stopped && (f.pixel(0, 0) & 0xFFFFFF) == 0xFF0000)
            redAfterStop.fetch_add(1);
    });
    s.Start();
    ASSERT_TRUE(Spin([&] { return e.frames.load() >= 5; }));
    s.Stop();
    stopped = true;
    EXPECT_FALSE(s.Running());
    EXPECT_FALSE(s.LastRunOk());
    const int framesAtStop = s.FrameIndex();
    SpinFor(300);
    EXPECT_EQ(s.FrameIndex(), framesAtStop);
    EXPECT_EQ(redAfterStop.load(), 0);
    {
        std::lock_guard<std::mutex> lock(e.m);
        EXPECT_EQ(e.ends, 0) << "a stopped run ends without OnEndOne";
    }
    // Stop twice, and on a stopped slideshow: nothing happens.
    s.Stop();

    // Second run, started twice in a row: only the last one ends, once.
    Album(s, {"0", photo.path, "0"}, 1, 0, 4);
    s.BackColor = clBlue;
    s.Start();
    SpinFor(200);
    s.Start();
    ASSERT_TRUE(Spin([&] { std::lock_guard<std::mutex> l(e.m); return e.ends > 0; }));
    SpinFor(300);
    std::lock_guard<std::mutex> lock(e.m);
    EXPECT_EQ(e.ends, 1);
    EXPECT_EQ(redAfterStop.load(), 0);
    EXPECT_EQ(s.FrameIndex(), s.FrameCount());
}

TEST(SlideshowAsync, PauseHoldsTheFrames)
{
    AudioInit();
    Photo photo;
    TSlideshow s;
    Album(s, {"0", photo.path, "0"}, 1, 0, 10);
    Events e;
    Watch(s, e);
    s.Start();
    ASSERT_TRUE(Spin([&] { return s.FrameIndex() >= 3; }));
    s.SetPause(true);
    EXPECT_TRUE(s.Pause());
    SpinFor(150);
    const int held = s.FrameIndex();
    SpinFor(500);
    EXPECT_EQ(s.FrameIndex(), held);
    EXPECT_TRUE(s.Running());
    s.SetPause(false);
    EXPECT_FALSE(s.Pause());
    ASSERT_TRUE(Spin([&] { std::lock_guard<std::mutex> l(e.m); return e.ends > 0; }));
    EXPECT_EQ(s.FrameIndex(), s.FrameCount());
}

TEST(SlideshowAsync, PausedRunStopsAndDestroyingARunningSlideshowIsSafe)
{
    Photo photo;
    std::atomic<int> ends{0};
    {
        auto* s = new TSlideshow;
        Album(*s, {"0", photo.path, photo.path, "0"}, 3, 1, 20);
        s->OnEndOne = [&](TSlideshow*) { ends.fetch_add(1); };
        s->Start();
        ASSERT_TRUE(Spin([&] { return s->FrameIndex() >= 2; }));
        s->SetPause(true);
        s->Stop();
        EXPECT_FALSE(s->Running());
        s->Start();
        SpinFor(100);
        delete s;  // running, with frames and ticks on their way
    }
    SpinFor(300);
    EXPECT_EQ(ends.load(), 0);
}

TEST(SlideshowView, ShowsFramesCentredAndTheBackgroundWhenIdle)
{
    Photo photo;
    TSlideshow s;
    Album(s, {"0", photo.path, "0"}, 1, 0, 4);
    s.Width = 40;
    s.Height = 30;
    s.BackColor = clBlue;
    TSlideshowView view;
    view.resize(60, 50);
    view.SetSlideshow(&s);
    // Looked at as the first frame of the photo is shown (the view hears of it first): later the
    // run may already have ended and the view gone back to the background.
    QImage frame, last, shot;
    bool ended = false; // before the start: on a busy machine the end may come in the same round as the frame
    s.OnEndOne = [&](TSlideshow*) { ended = true; };
    QObject::connect(&s, &TSlideshow::FrameShown, &view, [&](const QImage&, int index) {
        if (index < 4 || !frame.isNull())
            return;
        frame = view.Frame();
        last = s.LastFrame();
        shot = view.grab().toImage();
    });
    s.Start();
    ASSERT_TRUE(Spin([&] { return !shot.isNull(); }));
    ASSERT_FALSE(frame.isNull());
    // The frame sits at ((60 - 40) / 2, (50 - 30) / 2); around it the background colour.
    EXPECT_EQ(shot.pixel(2, 2) & 0xFFFFFF, TColorToQRgb(clBlue) & 0xFFFFFF);
    EXPECT_EQ(shot.pixel(10 + 5, 10 + 5) & 0xFFFFFF, frame.pixel(5, 5) & 0xFFFFFF);
    EXPECT_EQ(frame, last);
    ASSERT_TRUE(Spin([&] { return ended; }));
    SpinFor(20);
    EXPECT_TRUE(view.Frame().isNull());
    shot = view.grab().toImage();
    EXPECT_EQ(shot.pixel(30, 25) & 0xFFFFFF, TColorToQRgb(clBlue) & 0xFFFFFF);
}

TEST(ClockTicks, TicksUntilTerminatedAndNeverAfter)
{
    std::atomic<int> ticks{0};
    std::atomic<bool> terminated{false};
    std::atomic<int> late{0};
    TClock clock(
        [&] {
            if (terminated)
                late.fetch_add(1);
            ticks.fetch_add(1);
        },
        20ms);
    clock.Start();
    while (ticks.load() < 3)
        std::this_thread::sleep_for(5ms);
    clock.Terminate();
    terminated = true;
    clock.WaitFor();
    EXPECT_EQ(late.load(), 0);
}

TEST(ClockTicks, TerminateFromItsOwnTick)
{
    std::atomic<int> ticks{0};
    TClock* self = nullptr;
    TClock clock(
        [&] {
            ticks.fetch_add(1);
            self->Terminate();
            self->WaitFor();  // returns at once on the clock's own thread
        },
        10ms);
    self = &clock;
    clock.Start();
    std::this_thread::sleep_for(100ms);
    clock.WaitFor();
    EXPECT_EQ(ticks.load(), 1);
}

} // namespace
