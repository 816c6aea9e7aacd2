#pragma once
// The one object through which the program plays or encodes a slideshow of one album.
//
// Preview mode renders the frames in real time at Width x Height and plays the music; the frames
// reach the thread that owns the slideshow through queued events (FrameShown, OnSaveFrameDone),
// where a TSlideshowView (app/) shows them. Encode mode writes VideoFile (an MPEG file).
//
// Each Start makes a fresh TTrans (render thread) from the fields below and a TClock that reports
// progress once a second. Async (the default): Start returns at once; the end reaches the owner's
// thread as exactly one OnProcess(FrameCount, 100) followed by OnEndOne. Not Async: Start blocks
// until the run has ended (OnProcess ticks still come from the clock thread; no end events).
//
// Stop returns only after the render thread has ended and the run's music is stopped; nothing of
// a stopped run (frames, end events, ticks) reaches a later run or a freed slideshow. A stopped
// run ends without OnEndOne. Stop may be called from the clock thread (an OnProcess handler).
#include "engine/adjust.h"
#include "platform/tcolor.h"
#include <QImage>
#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TTrans;
class TSlideshow;

// The one-second ticker of a slideshow run.
class TClock {
public:
    explicit TClock(std::function<void()> onTick,
                    std::chrono::milliseconds period = std::chrono::milliseconds(1000));
    // Terminates and waits (unless destroyed on its own thread).
    ~TClock();
    TClock(const TClock&) = delete;
    TClock& operator=(const TClock&) = delete;

    void Start();
    // No tick begins after this returns.
    void Terminate();
    // Waits for the thread to end; returns at once on the clock's own thread.
    void WaitFor();
    bool IsClockThread() const;

private:
    void Execute();

    std::function<void()> onTick_;
    std::chrono::milliseconds period_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool terminated_ = false;
    std::mutex joinMutex_;
    std::thread thread_;
    std::atomic<std::thread::id> id_{};
};

class TSlideshow : public QObject {
    Q_OBJECT
public:
    // Events; the first argument is the sender, this slideshow.
    using TSaveFrameEvent = std::function<void(TSlideshow* sender, int index, const QImage& bmp)>;
    using TNotifyEvent = std::function<void(TSlideshow* sender)>;
    using TProcessEvent = std::function<void(TSlideshow* sender, int frameIndex, int per)>;

    explicit TSlideshow(QObject* parent = nullptr);
    // Stops a running slideshow first.
    ~TSlideshow() override;

    // --- Set before Start (owner's thread) ---
    int Width = 640;    // frame size of the run
    int Height = 480;
    // Each preview frame, on the owner's thread (before FrameShown).
    TSaveFrameEvent OnSaveFrameDone;
    // End of an async run, on the owner's thread.
    TNotifyEvent OnEndOne;
    // Progress once a second on the clock thread (FramesRendered, percent), and the final
    // (FrameCount, 100) of an async run on the owner's thread. Never while FrameCount is 0.
    // Taken at Start; must not wait for the owner's thread.
    TProcessEvent OnProcess;

    std::vector<std::string> Photos;   // "0" = plain background slide
    std::vector<std::string> Effects;  // motion kind per photo, decimal text
    TAdjusts Adjusts;                  // one per photo
    TColor BackColor = 0;
    int PhotoDuration = 3;
    int TransDuration = 1;
    bool PreviewMode = false;          // true: preview with music; false: encode
    int Fps = 30;
    std::vector<std::string> Audios;
    std::string VideoFile;
    int VideoFormat = 0;               // 0 NTSC, 1 PAL
    bool Async = true;
    int Cutting = 20;                  // margin around a fitted photo, may be negative
    int Amplitude = 50;                // motion amplitude in pixels
    bool AudioLoop = false;

    void Start();
    void Stop();
    void SetPause(bool pause);
    bool Pause() const { return pause_; }
    // (Photos - 1) (PhotoDuration + TransDuration) Fps + Fps div 2; 0 for no photos.
    int FrameCount() const;
    // Frames rendered so far in the current run.
    int FrameIndex() const;

    // A run was started and its render thread has not ended yet.
    bool Running() const;
    // Result of the last run (false when the encoder failed or the run was stopped) and why.
    bool LastRunOk() const;
    std::string LastError() const;
    // The photos the last run left out because they would not render (missing, damaged, too thin
    // to fit the frame), in album order.
    std::vector<std::string> SkippedPhotos() const;
    // Why each of SkippedPhotos was left out, in the user's words.
    std::vector<std::string> SkippedReasons() const;
    // The last preview frame delivered (owner's thread).
    const QImage& LastFrame() const { return lastFrame_; }

signals:
    // A preview frame of the current run, on the owner's thread.
    void FrameShown(const QImage& frame, int index);
    // A run ended or was stopped; the view goes back to the background colour.
    void Idle();

private:
    void OnTimer();
    void HandleEnd(std::uint64_t generation);
    void DeliverFrame(std::uint64_t generation, int index, const QImage& frame);
    void EndRun();

    bool pause_ = false;
    std::unique_ptr<TTrans> trans_;
    std::unique_ptr<TClock> clock_;
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<int> pendingFrames_{0};
    bool endHandled_ = true;
    // Taken at Start for the clock thread.
    std::atomic<int> runFrameCount_{0};
    TProcessEvent runOnProcess_;
    bool runPreview_ = false;
    QImage lastFrame_;
};
