/*
 * Runs one album per Start on a render thread. Start copies the owner's fields into run-local
 * copies, and Execute then either plays a paced preview or drives the MPEG encoder, whose video
 * callback pulls frames. NextJob is the sequencer: it walks the photos in order, takes each
 * slide's picture from the ahead_ ring that FillAhead's workers fill, skips unreadable photos and
 * hands out frame jobs. DrawJob turns each job into motion plus cross-fade. TRunWorker keeps one
 * lazily started thread that runs queued jobs in order. The stop flag, pause state, music handle
 * and results are shared across threads under pauseMutex_, musicMutex_ and runMutex_.
 */
#include "engine/trans.h"

#include "engine/captions.h"
#include "engine/motion.h"
#include "engine/program_paths.h"
#include "engine/render.h"
#include "engine/soundtrack.h"
#include "platform/mpeg_encoder.h"

#include <QDebug>
#include <QString>
#include <algorithm>
#include <chrono>
#include <climits>
#include <exception>
#include <system_error>

namespace {

// Durations and rates from settings files may be 0 or nonsense; never negative here.
std::int64_t NonNegative(int v) { return v < 0 ? 0 : v; }

// Clamps 64-bit frame arithmetic into int, so absurd durations give INT_MAX rather than a wrapped
// negative count.
int SaturateInt(std::int64_t v) { return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v)); }

// Opens a music file and starts it; when the run is paused it is left paused at its start.
TAudioHandle OpenAndPlay(const std::string& file, bool paused)
{
    // A zero handle is never played and is returned as is, so callers store 0 for a file that
    // could not be opened.
    TAudioHandle h = AudioStreamCreateFile(file);
    if (h != 0) {
        AudioChannelPlay(h, false);
        if (paused)
            AudioChannelPause(h);
    }
    return h;
}

} // namespace

TRunWorker::~TRunWorker() { Stop(); }

void TRunWorker::Post(std::function<void()> job)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The thread starts on the first Post and again after a Stop; stopping_ is reset so that a
    // restarted loop does not leave at once.
    if (!thread_.joinable()) {
        stopping_ = false;
        thread_ = std::thread(&TRunWorker::Loop, this);
    }
    jobs_.push_back(std::move(job));
    wake_.notify_one();
}

void TRunWorker::Loop()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            // Returns only when the queue is empty, so jobs queued before Stop still run and their
            // futures are fulfilled.
            if (jobs_.empty())
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job(); // a packaged task: what it throws lands in its future
    }
}

void TRunWorker::Stop()
{
    std::thread ending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // The thread is moved out under the lock but joined outside it, because Loop needs mutex_
        // to finish its last jobs.
        ending = std::move(thread_);
    }
    wake_.notify_all();
    if (ending.joinable())
        ending.join();
}

TTrans::TTrans() = default;

TTrans::~TTrans()
{
    // The stop flag comes first so that a paused loop or a waiting encoder callback returns and
    // WaitFor can end.
    SetStop(true);
    WaitFor();
    // Owned by the run (or handed over and never run): gone with the object in any case.
    StopPreviewMusic();
    std::lock_guard<std::mutex> lock(joinMutex_);
    if (thread_.joinable())
        thread_.detach();  // only reachable when destroyed from its own render thread
}

void TTrans::SetMargin(int pixels) { margin_ = pixels; }
void TTrans::SetMotionRange(int pixels) { motionRange_ = pixels; }
void TTrans::SetFrameSize(int width, int height)
{
    frameWidth_ = width;
    frameHeight_ = height;
}
void TTrans::SetVideoFormat(int format) { videoFormat_ = format; }

void TTrans::SetPreviewStream(TAudioHandle stream)
{
    std::lock_guard<std::mutex> lock(musicMutex_);
    // The old stream is freed only when a different handle replaces it, so setting the same handle
    // twice does not free it.
    if (previewStream_ != 0 && previewStream_ != stream)
        AudioStreamFree(previewStream_);
    previewStream_ = stream;
}

void TTrans::StopPreviewMusic()
{
    std::lock_guard<std::mutex> lock(musicMutex_);
    if (previewStream_ != 0) {
        AudioChannelStop(previewStream_);
        AudioStreamFree(previewStream_);
        previewStream_ = 0;
    }
}

TAudioHandle TTrans::PreviewStream() const
{
    std::lock_guard<std::mutex> lock(musicMutex_);
    return previewStream_;
}

void TTrans::SetStop(bool stop)
{
    stop_.store(stop);
    {
        // Taken so that a waiter cannot miss the change between its test and its wait.
        std::lock_guard<std::mutex> lock(pauseMutex_);
    }
    pauseCv_.notify_all();
}

void TTrans::SetPaused(bool paused)
{
    {
        std::lock_guard<std::mutex> lock(pauseMutex_);
        paused_ = paused;
    }
    pauseCv_.notify_all();
    // The pause state is recorded even without a stream, so NextMusic opens later pieces already
    // paused.
    std::lock_guard<std::mutex> lock(musicMutex_);
    musicPaused_ = paused;
    if (previewStream_ == 0)
        return;
    // Resuming touches only a channel that is really paused, so a piece that has ended stays
    // stopped and NextMusic can move on to the next one.
    if (paused)
        AudioChannelPause(previewStream_);
    else if (AudioChannelIsActive(previewStream_) == kAudioPaused)
        AudioChannelPlay(previewStream_, false);
}

bool TTrans::WaitWhilePaused()
{
    std::unique_lock<std::mutex> lock(pauseMutex_);
    // Returns false when woken by a stop, which tells the caller to end the run.
    pauseCv_.wait(lock, [&] { return !paused_ || stop_.load(); });
    return !stop_.load();
}

bool TTrans::Running() const
{
    std::lock_guard<std::mutex> lock(runMutex_);
    return running_;
}

void TTrans::WaitFor()
{
    {
        std::lock_guard<std::mutex> lock(joinMutex_);
        if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id())
            return;  // a handler on the render thread cannot wait for itself
    }
    {
        std::unique_lock<std::mutex> lock(runMutex_);
        // Waits on running_, which Execute clears last. A Start whose thread could not be created
        // has running_ false already, so this returns at once.
        runCv_.wait(lock, [&] { return !running_; });
    }
    std::lock_guard<std::mutex> lock(joinMutex_);
    if (thread_.joinable())
        thread_.join();
}

bool TTrans::LastRunOk() const
{
    std::lock_guard<std::mutex> lock(runMutex_);
    return lastOk_;
}

std::string TTrans::LastError() const
{
    std::lock_guard<std::mutex> lock(runMutex_);
    return lastError_;
}

std::vector<std::string> TTrans::SkippedPhotos() const
{
    std::lock_guard<std::mutex> lock(runMutex_);
    return skipped_;
}

std::vector<std::string> TTrans::SkippedReasons() const
{
    std::lock_guard<std::mutex> lock(runMutex_);
    return skippedWhy_;
}

void TTrans::SetResult(bool ok, const std::string& error)
{
    std::lock_guard<std::mutex> lock(runMutex_);
    lastOk_ = ok;
    lastError_ = error;
}

void TTrans::Start()
{
    // One run at a time: a previous run of this object is ended first.
    {
        std::lock_guard<std::mutex> lock(joinMutex_);
        if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id())
            return;  // restarting from inside the run itself is refused
    }
    // The stop flag is raised only for a live run; it is cleared again below, after the old thread
    // has been joined.
    if (Running())
        SetStop(true);
    WaitFor();
    StopPreviewMusic();

    // Everything the run reads is copied now, so the owner may change its fields meanwhile.
    runPreview_ = PreviewMode;
    runLoop_ = AudioLoop;
    runFile_ = VideoFile;
    seqAudios_ = Audios;
    // BeginFrames copies the public Photos, Effects, Adjusts, durations and colour into the seq
    // fields the run reads.
    BeginFrames();

    stop_.store(false);  // before the thread exists: a Stop issued right after Start is kept
    framesRendered_.store(0);
    {
        std::lock_guard<std::mutex> lock(pauseMutex_);
        paused_ = false;
    }
    {
        std::lock_guard<std::mutex> lock(musicMutex_);
        musicPaused_ = false;
        audioIndex_ = -1;
        audioFile_.clear();
    }
    {
        std::lock_guard<std::mutex> lock(runMutex_);
        running_ = true;
        lastOk_ = true;
        lastError_.clear();
        callbackError_.clear();
    }
    std::lock_guard<std::mutex> lock(joinMutex_);
    try {
        // If the thread cannot be created, running_ is cleared so WaitFor does not block, and the
        // run reports the failure.
        thread_ = std::thread(&TTrans::Execute, this);
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> runLock(runMutex_);
        running_ = false;
        lastOk_ = false;
        lastError_ = std::string("cannot start the render thread: ") + e.what();
    }
}

void TTrans::Execute()
{
    try {
        if (runPreview_) {
            PlayPreview();
            // A preview cut short by a stop counts as failed with the reason "stopped"; Encode
            // sets its own result.
            SetResult(!stop_.load(), stop_.load() ? "stopped" : "");
        } else {
            Encode();
        }
    } catch (const std::exception& e) {
        SetResult(false, e.what());
    } catch (...) {
        SetResult(false, "unknown error in the render thread");
    }
    // Pending frame and slide jobs are awaited before the workers stop and the buffers are
    // released, because those jobs write into slots_ and into the ahead_ slides.
    DrainFrames();
    DropAhead();
    for (TRunWorker& worker : frameWorkers_)
        worker.Stop();
    for (TSlideAhead& a : ahead_)
        a.worker.Stop();
    if (runPreview_)
        StopPreviewMusic();
    // Large buffers are not kept between runs.
    curSlide_ = QImage();
    prevSlide_ = QImage();
    tempFrame_ = QImage();
    frame_ = QImage();
    for (TSlideAhead& a : ahead_) {
        a.slide = QImage();
        std::vector<std::uint8_t>().swap(a.decodeBuffer);
    }
    for (TFrameSlot& slot : slots_)
        slot = TFrameSlot();
    // OnTerminate runs before running_ is cleared, so WaitFor returns only after the handler has
    // finished. Its exceptions are swallowed so running_ is always cleared.
    if (OnTerminate) {
        try {
            OnTerminate(this);
        } catch (...) {
        }
    }
    {
        std::lock_guard<std::mutex> lock(runMutex_);
        running_ = false;
    }
    runCv_.notify_all();
}

bool TTrans::RenderSlide(const std::string& path, QImage& bmp, TColor back, bool halfSizeCaptions, const TAdjust& adj)
{
    return RenderSlideWith(path, bmp, back, halfSizeCaptions, adj, nullptr);
}

bool TTrans::RenderSlideWith(const std::string& path, QImage& bmp, TColor back, bool halfSizeCaptions,
                             const TAdjust& adj, std::vector<std::uint8_t>* decodeBuffer, std::string* why)
{
    if (!RenderPhoto(path, bmp, back, frameWidth_, frameHeight_, margin_, adj, nullptr, decodeBuffer, why))
        return false;
    // Captions go only on real photos, never on a "0" blank slide, and not when the adjustment
    // turns text off.
    if (path != "0" && !adj.NoText())
        DrawTexts(bmp, frameWidth_, frameHeight_, adj, halfSizeCaptions);
    return true;
}

void TTrans::BeginFrames()
{
    const size_t n = Photos.size();
    {
        std::lock_guard<std::mutex> lock(runMutex_);
        skipped_.clear();
        skippedWhy_.clear();
    }
    seqPhotos_ = Photos;
    seqKinds_.assign(n, 0);
    seqAdjusts_.assign(n, TAdjust());
    // Shorter effect or adjustment lists leave the missing photos unmoved and unadjusted.
    for (size_t i = 0; i < n && i < Effects.size(); ++i)
        seqKinds_[i] = PhotoEffectFromText(QString::fromStdString(Effects[i]));
    for (size_t i = 0; i < n && static_cast<int>(i) < Adjusts.Count(); ++i)
        seqAdjusts_[i] = Adjusts.Get(static_cast<int>(i));
    seqP_ = NonNegative(PhotoDuration);
    seqT_ = NonNegative(TransDuration);
    seqFps_ = NonNegative(Fps);
    // Example: PhotoDuration 3, TransDuration 1, Fps 30 gives 150 motion frames per slide and a
    // fade of 30. A slide is shown for 120 frames, and its last 30 motion frames play under the
    // next slide's fade-in.
    seqTotal_ = SaturateInt((2 * seqT_ + seqP_) * seqFps_);
    seqFade_ = SaturateInt(seqT_ * seqFps_);
    seqBack_ = BackColor;
    seqHalfSize_ = PreviewMode;
    seqSlide_ = 0;
    seqFrame_ = 0;
    seqSlideReady_ = false;
    aheadNext_ = 0;
    // hardware_concurrency may return 0, so the lower bound of 1 also keeps the modulo used by
    // ahead_ from dividing by zero.
    slidesAhead_ = static_cast<int>(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, kMaxSlidesAhead));
    nextSlot_ = 0;
    jobsDone_ = false;
    // A first photo that fails to load leaves the next one fading in from the background.
    prevSlide_ = QImage();
    // A zero frame size leaves the previous slide null.
    if (frameWidth_ > 0 && frameHeight_ > 0) {
        prevSlide_ = QImage(frameWidth_, frameHeight_, QImage::Format_RGB32);
        prevSlide_.fill(TColorToQColor(seqBack_));
    }
}

bool TTrans::NextJob(TFrameJob& job)
{
    const int n = static_cast<int>(seqPhotos_.size());
    for (;;) {
        if (seqSlide_ >= n)
            return false;
        const int k = seqSlide_;
        // Only at a photo boundary does the preview music advance and the prefetch ring get topped
        // up.
        if (!seqSlideReady_) {
            if (stop_.load())
                return false;
            if (runPreview_)
                NextMusic();
            FillAhead();
            TSlideAhead& a = ahead_[k % slidesAhead_];
            bool ok;
            // A valid future means a worker is rendering this slide. Otherwise, when no helper
            // thread was available, it is rendered here on the render thread.
            if (a.done.valid()) {
                ok = a.done.get();
            } else {
                a.why.clear();
                ok = RenderSlideWith(seqPhotos_[k], a.slide, seqBack_, seqHalfSize_, seqAdjusts_[k], &a.decodeBuffer, &a.why);
            }
            if (!ok && stop_.load())
                return false; // perhaps not even tried
            const std::string why = ok ? std::string() : a.why;
            if (ok)
                std::swap(curSlide_, a.slide);
            if (!ok) {
                {
                    std::lock_guard<std::mutex> lock(runMutex_);
                    skipped_.push_back(seqPhotos_[k]);
                    // A skipped photo that gave no reason gets a generic one, so both skipped
                    // lists stay the same length.
                    skippedWhy_.push_back(why.empty() ? std::string("it could not be read") : why);
                }
                // Skipped: in this run's copies it takes its predecessor's kind and adjustment.
                if (k > 0) {
                    // This keeps the next slide's prevKind in line with prevSlide_, which still
                    // holds the earlier picture, so its fade-out continues that picture's motion.
                    seqKinds_[k] = seqKinds_[k - 1];
                    seqAdjusts_[k] = seqAdjusts_[k - 1];
                }
                ++seqSlide_;
                continue;
            }
            seqSlideReady_ = true;
            seqFrame_ = 0;
            FillAhead(); // into the slot this slide has left
        }
        int limit = seqTotal_ - seqFade_;
        // A leading blank slide lasts half a second.
        if (k == 0 && seqPhotos_[0] == "0")
            limit = std::min<int>(limit, static_cast<int>(seqFps_ / 2));
        if (seqFrame_ >= limit) {
            // The finished picture becomes prevSlide_ for the next fade. curSlide_ now holds the
            // older picture, and the next successful swap overwrites it.
            std::swap(prevSlide_, curSlide_);
            seqSlideReady_ = false;
            ++seqSlide_;
            continue;
        }
        const int j = seqFrame_++;
        // QImage copies share their pixels until written, so each job holds its slides cheaply
        // while a worker draws it.
        job.cur = curSlide_;
        job.j = j;
        job.total = seqTotal_;
        job.fade = seqFade_;
        job.kind = seqKinds_[k];
        // Every slide but the first opens with seqFade_ frames of cross-fade from the previous
        // picture.
        job.cross = j < seqFade_ && k > 0;
        job.prevKind = k > 0 ? seqKinds_[k - 1] : 0;
        job.prev = job.cross ? prevSlide_ : QImage();
        // k counts album entries, skipped ones included. Example: P 3, T 1, Fps 30, k 2, j 5 gives
        // 5 + 4·2·30 = 245.
        job.index = SaturateInt(j + (seqP_ + seqT_) * k * seqFps_);
        return true;
    }
}

void TTrans::DrawJob(const TFrameJob& job, QImage& frame, QImage& temp) const
{
    const TMotionSettings motion{frameWidth_, frameHeight_, static_cast<float>(motionRange_)};
    DrawMotion(job.cur, frame, job.j, job.total, job.kind, seqBack_, motion);
    if (job.cross) {
        // The previous slide is drawn at the tail of its own motion, at position total - fade + j
        // (120 + j in the example), so its movement goes on without a jump.
        DrawMotion(job.prev, temp, job.total - job.fade + job.j, job.total, job.prevKind, seqBack_, motion);
        // cross is set only when j < fade, so fade is positive here. The 64-bit product keeps
        // large j from overflowing; alpha runs from 0 up to below 255.
        CrossFade(frame, temp, frame, static_cast<int>(static_cast<std::int64_t>(job.j) * 255 / job.fade));
    }
}

bool TTrans::NextFrame(QImage& frame, int& index)
{
    TFrameJob job;
    if (!NextJob(job))
        return false;
    DrawJob(job, frame, tempFrame_);
    index = job.index;
    return true;
}

void TTrans::DrainFrames()
{
    while (!framesInFlight_.empty()) {
        try {
            // Waiting on every frame, with exceptions ignored, ensures no worker still writes into
            // slots_ when the run releases them.
            framesInFlight_.front().get();
        } catch (...) {
        }
        framesInFlight_.pop_front();
    }
}


void TTrans::FillAhead()
{
    const int n = static_cast<int>(seqPhotos_.size());
    // While slide k waits or is shown, slides up to k + slidesAhead_ are under way: the slot of
    // k + slidesAhead_ is free once k's picture has moved to curSlide_.
    const int end = std::min(n, seqSlide_ + slidesAhead_ + (seqSlideReady_ ? 1 : 0));
    for (; aheadNext_ < end; ++aheadNext_) {
        const size_t s = static_cast<size_t>(aheadNext_);
        TSlideAhead& a = ahead_[aheadNext_ % slidesAhead_];
        const std::string path = seqPhotos_[s];
        const TAdjust adj = seqAdjusts_[s];
        const TColor back = seqBack_;
        const bool half = seqHalfSize_;
        try {
            a.done = a.worker.Run([this, &a, path, adj, back, half] {
                a.why.clear();
                // Slides queued before a stop return false at once instead of loading a photo.
                if (stop_.load())
                    return false;
                return RenderSlideWith(path, a.slide, back, half, adj, &a.decodeBuffer, &a.why);
            });
        } catch (const std::system_error&) {
            // No helper thread: the slide is rendered when its turn comes.
            a.done = std::future<bool>();
        }
    }
}

void TTrans::DropAhead()
{
    // Every queued slide is awaited, so none writes into a slide buffer after Execute clears it.
    for (TSlideAhead& a : ahead_) {
        if (a.done.valid()) {
            try {
                a.done.get();
            } catch (...) {
            }
        }
    }
}

void TTrans::PlayPreview()
{
    // Example: Fps 30 gives 33 ms after each frame, on top of the time spent rendering it; Fps 0
    // gives no pause.
    const auto pause = std::chrono::milliseconds(seqFps_ > 0 ? 1000 / seqFps_ : 0);
    int index = 0;
    while (!stop_.load()) {
        if (!WaitWhilePaused())
            break;
        if (!NextFrame(frame_, index))
            break;
        // Called on the render thread with frame_, which is redrawn for the next frame.
        if (OnSaveFrameDone)
            OnSaveFrameDone(this, index, frame_);
        framesRendered_.fetch_add(1);
        // Fixed pause per frame; a stop cuts it short.
        std::unique_lock<std::mutex> lock(pauseMutex_);
        pauseCv_.wait_for(lock, pause, [&] { return stop_.load(); });
    }
}

void TTrans::NextMusic()
{
    std::lock_guard<std::mutex> lock(musicMutex_);
    const int count = static_cast<int>(seqAudios_.size());
    // An index equal to count means the list is used up without looping, so no further piece
    // starts.
    if (audioIndex_ >= count)
        return;
    auto nextExisting = [&](int from) {
        int i = from;
        while (i < count && !MusicFileExists(seqAudios_[static_cast<size_t>(i)]))
            ++i;
        return i;
    };
    if (audioIndex_ == -1) {
        const int i = nextExisting(0);
        if (i >= count) {
            // With no existing file, looping leaves the index at -1 so every later boundary looks
            // again; otherwise the music is finished.
            audioIndex_ = runLoop_ ? -1 : count;
            return;
        }
        audioIndex_ = i;
        audioFile_ = seqAudios_[static_cast<size_t>(i)];
        const int act = AudioChannelIsActive(previewStream_);
        if (act == kAudioPlaying || (act == kAudioPaused && musicPaused_))
            return;  // the slideshow started this file already
        AudioStreamFree(previewStream_);
        previewStream_ = OpenAndPlay(audioFile_, musicPaused_);
        return;
    }
    // A piece is changed only once it has stopped, and this check runs only at photo boundaries,
    // so music never changes mid-slide.
    if (AudioChannelIsActive(previewStream_) != kAudioStopped)
        return;
    // The piece has ended: the next one starts at this photo boundary.
    AudioStreamFree(previewStream_);
    previewStream_ = 0;
    const int i = nextExisting(audioIndex_ + 1);
    if (i >= count) {
        // At the end of the list, looping resets to -1, so the next boundary starts again from the
        // first existing file.
        audioIndex_ = runLoop_ ? -1 : count;
        return;
    }
    audioIndex_ = i;
    audioFile_ = seqAudios_[static_cast<size_t>(i)];
    previewStream_ = OpenAndPlay(audioFile_, musicPaused_);
}

void TTrans::EncodeVideoCallback(TMpegEncoder& enc)
{
    // Each call hands the encoder exactly one frame or ends the stream. A stop, including one that
    // arrives during a pause, aborts the file.
    if (stop_.load() || !WaitWhilePaused()) {
        enc.Abort();
        return;
    }
    // Keep up to kFramesAhead frames being drawn; the slot of a frame is free again once the
    // encoder has copied it, so at most kFramesAhead - 1 others are in flight when one starts.
    while (!jobsDone_ && static_cast<int>(framesInFlight_.size()) < kFramesAhead) {
        TFrameJob job;
        if (!NextJob(job)) {
            jobsDone_ = true;
            break;
        }
        // Slots are used in turn, and each slot has its own worker, so a slot is drawn again only
        // after its earlier frame is out of the queue.
        const int slot = nextSlot_;
        nextSlot_ = (nextSlot_ + 1) % kFramesAhead;
        try {
            framesInFlight_.push_back(frameWorkers_[slot].Run([this, slot, job] {
                DrawJob(job, slots_[slot].frame, slots_[slot].temp);
                return slot;
            }));
        } catch (const std::system_error&) {
            // No helper thread: draw it here.
            DrawJob(job, slots_[slot].frame, slots_[slot].temp);
            std::promise<int> done;
            done.set_value(slot);
            framesInFlight_.push_back(done.get_future());
        }
    }
    // An empty queue after the sequencer has finished means every frame has been pushed.
    if (framesInFlight_.empty()) {
        if (stop_.load())
            enc.Abort();  // a stop during a photo load must not end the file as if complete
        else
            enc.EndOfStream();
        return;
    }
    // The deque keeps job order, so frames reach the encoder in sequence even when a later slot
    // finishes first.
    std::future<int> next = std::move(framesInFlight_.front());
    framesInFlight_.pop_front();
    const int slot = next.get();
    enc.PushVideoFrame(slots_[slot].frame);
    framesRendered_.fetch_add(1);
}

void TTrans::Encode()
{
    // Album length for the soundtrack: every entry, the blank ones included.
    const std::int64_t target = static_cast<std::int64_t>(seqPhotos_.size()) * (seqP_ + seqT_);
    TMpegFileList audioList;
    for (const std::string& file : BuildSoundtrack(seqAudios_, runLoop_, target, BlankMusicPath()))
        audioList.Add(file);

    // Only the first callback error is kept; it takes precedence over the encoder's own message.
    auto keepError = [this](const std::string& what) {
        std::lock_guard<std::mutex> lock(runMutex_);
        if (callbackError_.empty())
            callbackError_ = what;
    };
    TMpegEncoder encoder;
    // No exception may unwind through the encoder: each callback ends the run instead.
    encoder.SetVideoCallback([this, keepError](TMpegEncoder& enc) {
        try {
            EncodeVideoCallback(enc);
        } catch (const std::exception& e) {
            keepError(std::string("rendering a frame failed: ") + e.what());
            enc.Abort();
        } catch (...) {
            keepError("rendering a frame failed");
            enc.Abort();
        }
    });
    encoder.SetAudioCallback([&audioList, keepError](TMpegEncoder& enc, int index) {
        try {
            std::string name;
            if (audioList.Read(index, name))
                enc.PushAudioFile(name);
            else
                enc.EndOfStream();
        } catch (const std::exception& e) {
            keepError(std::string("reading the soundtrack list failed: ") + e.what());
            enc.Abort();
        } catch (...) {
            keepError("reading the soundtrack list failed");
            enc.Abort();
        }
    });
    encoder.SetOutputFile(runFile_);
    encoder.SetTvStandard(videoFormat_ == 0 ? 1 : 0);

    std::string error;
    const bool ok = encoder.Run(&error);
    if (!ok) {
        std::string why;
        {
            std::lock_guard<std::mutex> lock(runMutex_);
            why = callbackError_;
        }
        // Reasons are chosen in order: the callback error, then "stopped" when a stop was asked
        // for, then the encoder's message, then a generic text.
        if (why.empty())
            why = stop_.load() ? std::string("stopped") : error;
        if (why.empty())
            why = "encoding failed";
        qWarning().noquote() << "Album encoding of" << QString::fromStdString(runFile_) << "failed:"
                             << QString::fromStdString(why);
        SetResult(false, why);
    } else {
        SetResult(true, "");
    }
}
