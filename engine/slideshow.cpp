/*
 * Runs one slideshow at a time on worker threads. Start copies the settings into a fresh TTrans,
 * which renders the frames, and a TClock thread polls the renderer's frame index to report
 * progress. In asynchronous runs, preview frames and the end of the run reach the owner's thread
 * as queued calls tagged with a generation number. EndRun bumps that number, so anything still
 * queued from an earlier run is dropped. endHandled_ records that the current run's end was dealt
 * with, by Stop or HandleEnd, so that end is reported once.
 */
#include "engine/slideshow.h"

#include "engine/soundtrack.h"
#include "engine/trans.h"
#include "platform/audio_stream.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <climits>

namespace {
// Preview frames waiting for the owner's thread; beyond this a stalled owner loses frames
// instead of piling them up in memory.
constexpr int kMaxPendingFrames = 30;
} // namespace

// ---------------------------------------------------------------------------------------------
// TClock

TClock::TClock(std::function<void()> onTick, std::chrono::milliseconds period)
    : onTick_(std::move(onTick)), period_(period)
{
}

// WaitFor cannot join from the clock thread itself, so a destructor running inside a tick detaches
// the thread instead.
TClock::~TClock()
{
    Terminate();
    WaitFor();
    std::lock_guard<std::mutex> lock(joinMutex_);
    if (thread_.joinable())
        thread_.detach();  // destroyed from its own tick
}

// While the thread exists, a second Start does nothing. After Terminate, terminated_ stays set, so
// a new thread would leave Execute at once.
void TClock::Start()
{
    std::lock_guard<std::mutex> lock(joinMutex_);
    if (thread_.joinable())
        return;
    thread_ = std::thread(&TClock::Execute, this);
}

void TClock::Terminate()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Setting the flag under mutex_ keeps Execute's wait from missing it between testing the
        // predicate and sleeping.
        terminated_ = true;
    }
    cv_.notify_all();
}

bool TClock::IsClockThread() const { return id_.load() == std::this_thread::get_id(); }

void TClock::WaitFor()
{
    // A thread cannot join itself, so a tick that stops the run returns here without waiting.
    if (IsClockThread())
        return;
    std::lock_guard<std::mutex> lock(joinMutex_);
    if (thread_.joinable())
        thread_.join();
}

void TClock::Execute()
{
    id_.store(std::this_thread::get_id());
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // wait_for returns true only once terminated_ is set. Each full period without a Terminate
        // gives one tick, and a Terminate during the wait ends the loop without a further tick.
        if (cv_.wait_for(lock, period_, [&] { return terminated_; }))
            break;
        // The lock is released during the tick, so a Terminate from the handler does not block on
        // mutex_.
        lock.unlock();
        try {
            if (onTick_)
                onTick_();
        } catch (...) {
            // A failing progress handler must not end the program from a worker thread.
        }
        lock.lock();
    }
}

// ---------------------------------------------------------------------------------------------
// TSlideshow

TSlideshow::TSlideshow(QObject* parent) : QObject(parent) {}

TSlideshow::~TSlideshow()
{
    // The run is ended before the clock and renderer are freed, because their threads call back
    // into this object.
    Stop();
    trans_.reset();
    clock_.reset();
}

int TSlideshow::FrameCount() const
{
    if (Photos.empty())
        return 0;
    // Negative settings count as zero. For example, 5 photos at 4 s each with a 1 s fade at 25 fps
    // give 4*5*25 + 12 = 512 frames. The 64-bit product cannot overflow before it is capped at
    // INT_MAX.
    const std::int64_t p = PhotoDuration < 0 ? 0 : PhotoDuration;
    const std::int64_t t = TransDuration < 0 ? 0 : TransDuration;
    const std::int64_t fps = Fps < 0 ? 0 : Fps;
    const std::int64_t n = static_cast<std::int64_t>(Photos.size());
    const std::int64_t count = (n - 1) * (p + t) * fps + fps / 2;
    return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}

int TSlideshow::FrameIndex() const { return trans_ ? trans_->GetFrameIndex() : 0; }

bool TSlideshow::Running() const { return trans_ && trans_->Running(); }

bool TSlideshow::LastRunOk() const { return trans_ && trans_->LastRunOk(); }

std::string TSlideshow::LastError() const
{
    return trans_ ? trans_->LastError() : std::string("the slideshow was never started");
}

std::vector<std::string> TSlideshow::SkippedPhotos() const
{
    return trans_ ? trans_->SkippedPhotos() : std::vector<std::string>();
}

std::vector<std::string> TSlideshow::SkippedReasons() const
{
    return trans_ ? trans_->SkippedReasons() : std::vector<std::string>();
}

void TSlideshow::SetPause(bool pause)
{
    // Start clears pause_, so each new run begins unpaused.
    pause_ = pause;
    if (trans_)
        trans_->SetPaused(pause);
}

void TSlideshow::EndRun()
{
    // Anything still queued from this run is stale from here on.
    generation_.fetch_add(1);
    // The renderer is stopped and joined, and its preview music silenced, before the clock is
    // ended and joined.
    if (trans_) {
        trans_->SetStop(true);
        trans_->WaitFor();
        trans_->StopPreviewMusic();
    }
    if (clock_) {
        clock_->Terminate();
        clock_->WaitFor();
    }
}

void TSlideshow::Stop()
{
    if (!trans_)
        return;  // never started
    EndRun();
    // The owner's own state; a Stop from the clock thread leaves it to the owner.
    if (QThread::currentThread() == thread()) {
        // Marking the end as handled makes any queued frame or HandleEnd of this run return
        // without effect.
        endHandled_ = true;
        if (runPreview_)
            emit Idle();
    }
}

void TSlideshow::Start()
{
    // One run at a time: the previous one is ended and freed first.
    EndRun();
    // The old objects are freed only after EndRun has joined their threads.
    trans_.reset();
    clock_.reset();
    pause_ = false;
    lastFrame_ = QImage();

    auto trans = std::make_unique<TTrans>();
    trans->Photos = Photos;
    trans->Effects = Effects;
    for (int i = 0; i < Adjusts.Count(); ++i)
        trans->Adjusts.Add(Adjusts.Get(i));
    trans->Audios = Audios;
    trans->BackColor = BackColor;
    trans->PhotoDuration = PhotoDuration;
    trans->TransDuration = TransDuration;
    trans->PreviewMode = PreviewMode;
    trans->Fps = Fps;
    trans->VideoFile = VideoFile;
    trans->AudioLoop = AudioLoop;
    trans->SetVideoFormat(VideoFormat);
    trans->SetMargin(Cutting);
    trans->SetMotionRange(Amplitude);
    trans->SetFrameSize(Width, Height);

    // The generation is taken from the same counter that EndRun bumps, so callbacks from any
    // earlier run compare unequal.
    const std::uint64_t generation = generation_.fetch_add(1) + 1;
    // Frame count, progress handler and preview flag are fixed per run, so OnTimer and HandleEnd
    // use this run's values even if the fields change.
    runFrameCount_.store(FrameCount());
    runOnProcess_ = OnProcess;
    runPreview_ = PreviewMode;
    // A synchronous run posts no end call, so its end counts as handled from the start.
    endHandled_ = !Async;

    if (Async) {
        if (PreviewMode) {
            trans->OnSaveFrameDone = [this, generation](TTrans*, int index, const QImage& bmp) {
                DeliverFrame(generation, index, bmp);
            };
        }
        trans->OnTerminate = [this, generation](TTrans*) {
            QMetaObject::invokeMethod(this, [this, generation] { HandleEnd(generation); }, Qt::QueuedConnection);
        };
    }
    // Preview plays the first audio file. A zero handle is not played, but it is still handed to
    // the renderer.
    if (PreviewMode && !Audios.empty() && MusicFileExists(Audios.front())) {
        const TAudioHandle stream = AudioStreamCreateFile(Audios.front());
        if (stream != 0)
            AudioChannelPlay(stream, false);
        trans->SetPreviewStream(stream);
    }

    trans_ = std::move(trans);
    // The clock is created only once trans_ is in place, because its ticks read trans_.
    clock_ = std::make_unique<TClock>([this] { OnTimer(); });
    trans_->Start();
    clock_->Start();

    // Without Async, Start blocks until the renderer ends, then stops the clock.
    if (!Async) {
        trans_->WaitFor();
        clock_->Terminate();
        clock_->WaitFor();
        if (runPreview_)
            PreviewMode = false;
    }
}

void TSlideshow::OnTimer()
{
    // Clock thread. trans_ does not change while the clock runs: Start and the destructor end
    // the clock before they replace or free it.
    const int count = runFrameCount_.load();
    // A zero count would divide by zero below.
    if (!runOnProcess_ || count == 0 || !trans_)
        return;
    const int index = trans_->GetFrameIndex();
    // For example, index 256 of 512 frames reports 50. The 64-bit product keeps index*100 from
    // overflowing.
    runOnProcess_(this, index, static_cast<int>(static_cast<std::int64_t>(index) * 100 / count));
}

void TSlideshow::DeliverFrame(std::uint64_t generation, int index, const QImage& frame)
{
    // Render thread: hand a copy to the owner's thread, where stale runs are filtered.
    if (pendingFrames_.load() >= kMaxPendingFrames)
        return;
    pendingFrames_.fetch_add(1);
    // The lambda holds its own QImage, so it stays valid after the render thread returns.
    QImage copy = frame;
    QMetaObject::invokeMethod(
        this,
        [this, generation, index, copy] {
            pendingFrames_.fetch_sub(1);
            // The pending count is lowered before any drop, so dropped frames also free their
            // slot.
            if (generation != generation_.load() || endHandled_)
                return;
            lastFrame_ = copy;
            // The QPointer shows whether the handler destroyed this object. FrameShown is then
            // skipped, as it also is when the handler restarted the slideshow.
            QPointer<TSlideshow> self(this);
            if (OnSaveFrameDone)
                OnSaveFrameDone(this, index, copy);
            if (self && generation == generation_.load())
                emit FrameShown(copy, index);
        },
        Qt::QueuedConnection);
}

void TSlideshow::HandleEnd(std::uint64_t generation)
{
    // Owner's thread; the render thread has finished its work and is ending.
    if (generation != generation_.load() || endHandled_)
        return;
    endHandled_ = true;
    // Both threads are joined before the final report, so no tick can follow the 100% call.
    if (trans_)
        trans_->WaitFor();
    if (clock_) {
        clock_->Terminate();
        clock_->WaitFor();
    }
    QPointer<TSlideshow> self(this);
    const int count = runFrameCount_.load();
    // The final progress is count of count at 100, whatever index the clock last reported.
    if (OnProcess && count != 0)
        OnProcess(this, count, 100);
    if (!self || generation != generation_.load())
        return;  // freed or restarted by the handler
    if (OnEndOne)
        OnEndOne(this);
    if (!self || generation != generation_.load())
        return;
    if (runPreview_) {
        PreviewMode = false;
        emit Idle();
    }
}
