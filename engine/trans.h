#pragma once
// The frame renderer behind every slideshow: one worker thread that turns a list of photos (each
// with its motion kind and adjustment) into frames. Preview mode renders in real time, hands each
// frame to OnSaveFrameDone and steps the music; encode mode writes an MPEG file through
// TMpegEncoder, rendering one frame per video callback. Both modes draw the same frames.
//
// Frame arithmetic: each photo's motion runs over total = (2 T + P) Fps frames, of which the
// first fade = T Fps overlap (cross-fade with) the previous photo; a photo contributes total - fade
// frames, a leading blank slide "0" only Fps div 2. A photo that cannot be loaded contributes
// none and inherits the previous photo's kind and adjustment in this run's copies.
//
// Every setting is per object; run one TTrans at a time per slideshow (Start joins the previous
// run of the same object). Settings are read when Start is called; change them only between runs.
#include "engine/adjust.h"
#include "platform/audio_stream.h"
#include "platform/tcolor.h"
#include <QImage>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TMpegEncoder;

// A helper thread of a run that does the jobs handed to it one after another. The same few
// threads serve a whole album, so each keeps reusing its own memory instead of a new thread (and
// a new share of the allocator) turning up for every frame and every slide.
class TRunWorker {
public:
    TRunWorker() = default;
    // Finishes the jobs already given, then ends the thread.
    ~TRunWorker();
    TRunWorker(const TRunWorker&) = delete;
    TRunWorker& operator=(const TRunWorker&) = delete;

    // Queues f; the thread is started on first use (std::system_error when it cannot be).
    template <typename F>
    auto Run(F f) -> std::future<decltype(f())>
    {
        using R = decltype(f());
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
        std::future<R> result = task->get_future();
        Post([task] { (*task)(); });
        return result;
    }
    // Finishes the jobs already given and ends the thread; a later Run starts a new one.
    void Stop();

private:
    void Post(std::function<void()> job);
    void Loop();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

class TTrans {
public:
    // (Sender, index, Bmp): a finished preview frame, on the render thread. index counts frames
    // from the start of the album as if no photo had failed: j + (P + T) * i * Fps.
    using TSaveFrameEvent = std::function<void(TTrans* sender, int index, const QImage& bmp)>;
    // Called once on the render thread as the very last thing a run does.
    using TEndEvent = std::function<void(TTrans* sender)>;

    TTrans();
    // Ends a running thread (stop, wait) before anything is freed.
    ~TTrans();
    TTrans(const TTrans&) = delete;
    TTrans& operator=(const TTrans&) = delete;

    // --- Set before Start ---
    TSaveFrameEvent OnSaveFrameDone;
    TEndEvent OnTerminate;
    std::vector<std::string> Photos;   // "0" is a plain background slide
    std::vector<std::string> Effects;  // motion kind per photo, decimal text
    TAdjusts Adjusts;                  // one per photo
    std::vector<std::string> Audios;   // music files in playing order
    TColor BackColor = 0;
    int PhotoDuration = 2;             // seconds
    int TransDuration = 1;             // seconds
    bool PreviewMode = false;
    int Fps = 30;
    std::string VideoFile;             // encode mode output
    bool AudioLoop = false;

    void SetMargin(int pixels);
    void SetMotionRange(int pixels);
    void SetFrameSize(int width, int height);
    void SetVideoFormat(int format);   // 0 NTSC, 1 PAL
    // The preview music already playing (opened by the slideshow); the run takes it over and
    // frees it when it ends.
    void SetPreviewStream(TAudioHandle stream);

    // --- Control, from any thread ---
    // Starts the render thread (joining a previous run of this object first). The stop flag and
    // the frame counter are reset before the thread exists, so a Stop right after Start is kept.
    void Start();
    // Asks the run to end between two frames (a paused run is woken).
    void SetStop(bool stop);
    bool StopRequested() const { return stop_.load(); }
    // Holds the thread between two frames and pauses the preview music; false lets both go on.
    void SetPaused(bool paused);
    // Waits until the run has ended (returns at once when none runs, or on the render thread).
    void WaitFor();
    bool Running() const;
    // Frames produced since the run began.
    int GetFrameIndex() const { return framesRendered_.load(); }
    // Stops and frees the preview music now (also done by the run itself at its end).
    void StopPreviewMusic();
    // The preview music stream of the run (0 when none plays).
    TAudioHandle PreviewStream() const;

    // Result of the last run: false when the encoder failed, was stopped or an error escaped.
    bool LastRunOk() const;
    std::string LastError() const;
    // The photos the last run left out because they would not render, in album order.
    std::vector<std::string> SkippedPhotos() const;
    // Why each of SkippedPhotos was left out, in the user's words.
    std::vector<std::string> SkippedReasons() const;

    // One slide of the current frame size: the photo fitted and adjusted on the background with
    // its captions ("0": the plain background, no captions). False leaves bmp unchanged.
    bool RenderSlide(const std::string& path, QImage& bmp, TColor back, bool halfSizeCaptions, const TAdjust& adj);

private:
    void Execute();
    void PlayPreview();
    void Encode();
    void NextMusic();
    void EncodeVideoCallback(TMpegEncoder& enc);
    // What one frame is drawn from; slides are shared (implicitly) with the sequencer.
    struct TFrameJob {
        QImage cur, prev;
        int j = 0, total = 0, fade = 0, kind = 0, prevKind = 0;
        bool cross = false;
        int index = 0;
    };
    // Sequencing shared by both modes.
    void BeginFrames();
    bool NextJob(TFrameJob& job);
    void DrawJob(const TFrameJob& job, QImage& frame, QImage& temp) const;
    bool NextFrame(QImage& frame, int& index);
    // Encode mode draws a few frames ahead on helper threads, each in a buffer of its own that
    // serves frame after frame; slot i is always drawn by worker i.
    static constexpr int kFramesAhead = 3;
    struct TFrameSlot {
        QImage frame, temp;
    };
    TFrameSlot slots_[kFramesAhead];
    TRunWorker frameWorkers_[kFramesAhead];
    std::deque<std::future<int>> framesInFlight_;
    int nextSlot_ = 0;
    bool jobsDone_ = false;
    void DrainFrames();
    // False when the run should end (stop requested while or after waiting).
    bool WaitWhilePaused();
    void SetResult(bool ok, const std::string& error);

    // Frame settings of this object.
    int frameWidth_ = 0;
    int frameHeight_ = 0;
    int margin_ = 20;
    int motionRange_ = 50;
    int videoFormat_ = 0;

    std::atomic<bool> stop_{false};
    std::atomic<int> framesRendered_{0};

    // Pause gate.
    std::mutex pauseMutex_;
    std::condition_variable pauseCv_;
    bool paused_ = false;

    // Preview music; the mutex orders the render thread's stepping against pause and stop.
    mutable std::mutex musicMutex_;
    TAudioHandle previewStream_ = 0;
    int audioIndex_ = -1;
    std::string audioFile_;
    bool musicPaused_ = false;

    // Run state.
    mutable std::mutex runMutex_;
    std::condition_variable runCv_;
    bool running_ = false;
    std::mutex joinMutex_;
    std::thread thread_;
    bool lastOk_ = true;
    std::string lastError_;
    std::vector<std::string> skipped_;
    std::vector<std::string> skippedWhy_;
    std::string callbackError_;

    // Frame sequencing (render thread only while a run is on).
    std::vector<std::string> seqPhotos_;
    std::vector<int> seqKinds_;
    std::vector<TAdjust> seqAdjusts_;
    std::vector<std::string> seqAudios_;
    int seqTotal_ = 0;  // frames of one photo's motion
    int seqFade_ = 0;   // of which cross-fade with the previous photo
    int seqSlide_ = 0;
    int seqFrame_ = 0;
    bool seqSlideReady_ = false;
    bool seqHalfSize_ = false;
    TColor seqBack_ = 0;
    std::int64_t seqP_ = 0, seqT_ = 0, seqFps_ = 0;
    QImage curSlide_, prevSlide_, tempFrame_, frame_;
    // The slides of the next few photos, rendered on helper threads while the current photo's
    // frames are drawn, so that a slow photo (a metafile drawn up to its time limit) does not hold
    // up the encoder at every photo change and slow photos load side by side. Slide s is rendered
    // in slot s % slidesAhead_, each slot with its own worker, picture and decode buffer; the
    // sequencer takes them strictly in slide order.
    static constexpr int kMaxSlidesAhead = 4;
    struct TSlideAhead {
        QImage slide;
        std::vector<std::uint8_t> decodeBuffer;
        std::string why; // why the slide failed; read once done is ready
        std::future<bool> done; // not valid: not started on a helper, rendered when its turn comes
        TRunWorker worker;
    };
    TSlideAhead ahead_[kMaxSlidesAhead];
    int slidesAhead_ = 1;
    int aheadNext_ = 0; // the next slide to start; slides seqSlide_ .. aheadNext_ - 1 are started
    void FillAhead();
    // RenderSlide that decodes into decodeBuffer when given (grown as needed and kept).
    bool RenderSlideWith(const std::string& path, QImage& bmp, TColor back, bool halfSizeCaptions, const TAdjust& adj,
                         std::vector<std::uint8_t>* decodeBuffer, std::string* why = nullptr);
    // Waits for the slides in flight and forgets them.
    void DropAhead();

    // Copies taken by Start, read by the run.
    bool runPreview_ = false;
    bool runLoop_ = false;
    std::string runFile_;
};
