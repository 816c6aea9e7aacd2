/*
 * Runs the DVD build job on one worker thread. Start sets pending_ under threadMutex_, and the
 * thread runs RunJob, clears busy_ and wakes WaitIdle. RunJob chains the steps with short-circuit
 * && and checks for a cancel between them. The first failure is recorded through Fail, then this
 * build's intermediate files are removed and OnDone is raised. The spumux, authoring and ISO steps
 * turn the project state into a TDvdSetup through SetupFor. ToolPathProblem rebuilds the same
 * build-folder layout, so that a path the tools cannot take is refused before anything is encoded.
 */
#include "dvd/slidedisc.h"

#include "dvd/dvd_tools.h"
#include "dvd/manager_ifo.h"

#include <filesystem>

namespace {

const TVideoFormatInfo kNtsc{640, 480, 30, 720, 480, 1};
const TVideoFormatInfo kPal{720, 540, 25, 720, 576, 0};

double SecondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

// Only 0 selects the NTSC row; every other value, including invalid ones, gets the PAL row.
const TVideoFormatInfo& VideoFormatInfo(int videoFormat) { return videoFormat == 0 ? kNtsc : kPal; }

// ---------------------------------------------------------------------------------------------
// TDVDFolderPress

TDVDFolderPress::TDVDFolderPress(std::function<void(int)> report, std::chrono::milliseconds period)
    : report_(std::move(report)), period_(period)
{
    // Started in the body, after every member including thread_'s predecessors is initialized, so
    // Execute never reads an unset field.
    thread_ = std::thread(&TDVDFolderPress::Execute, this);
}

// Join is safe to repeat: after the first join thread_ is no longer joinable.
TDVDFolderPress::~TDVDFolderPress() { Join(); }

void TDVDFolderPress::Terminate()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so the wait_for predicate in Execute cannot miss it between its
        // check and its sleep.
        terminated_ = true;
    }
    cv_.notify_all();
}

void TDVDFolderPress::Join()
{
    Terminate();
    if (thread_.joinable())
        thread_.join();
}

void TDVDFolderPress::Execute()
{
    auto report = [&](int percent) {
        if (report_)
            report_(percent);
    };
    std::unique_lock<std::mutex> lock(mutex_);
    // Each period adds 0.01, so with the default 1000 ms period the shown value goes from 0 to 1
    // after about 90 periods. It is held below 100 (reset to 99) until termination, and the report
    // is made with the lock released so a slow handler never blocks Terminate.
    while (!terminated_) {
        value_ += 0.01f;
        if (value_ >= 100.0f)
            value_ = 99.0f;
        const int shown = static_cast<int>(value_);
        lock.unlock();
        report(shown);
        lock.lock();
        cv_.wait_for(lock, period_, [&] { return terminated_; });
    }
    lock.unlock();
    // After termination it counts up in whole steps from where it stopped; for example 3.1 reports
    // 4, 5, …, 99, then 100.1 reports 100. A final report of 100 follows in every case.
    while (value_ < 100.0f) {
        value_ += 1.0f;
        report(static_cast<int>(value_));
    }
    report(100);
}

// ---------------------------------------------------------------------------------------------
// TSlidedisc: state

TSlidedisc::TSlidedisc()
{
    for (int i = 0; i < kAlbums; ++i) {
        Albums[i] = std::make_unique<TSlideLists>();
        Albums[i]->ThumbText = "Album" + std::to_string(i + 1);
        Albums[i]->ThumbW = 100;
        Albums[i]->ThumbH = 80;
    }
    LayoutMenuButtons();
    thread_ = std::thread(&TSlidedisc::Execute, this);
}

TSlidedisc::~TSlidedisc()
{
    // The thread goes first: nothing it may still touch is freed before it has ended.
    DetachOnDone();
    // Order matters: OnDone is detached first so a finishing job does not call back into a dying
    // owner, then Cancel ends the running tool so the join below does not wait for it.
    Cancel();
    {
        std::lock_guard<std::mutex> lock(threadMutex_);
        terminated_ = true;
    }
    threadCv_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void TSlidedisc::SetCanvasSize(int width, int height)
{
    CanvasWidth = width;
    CanvasHeight = height;
}

void TSlidedisc::SetVideoFormat(int format)
{
    // Only 0 and 1 change canvas and Fps; VideoFormat takes any value.
    if (format == 0 || format == 1) {
        const TVideoFormatInfo& f = VideoFormatInfo(format);
        SetCanvasSize(f.CanvasWidth, f.CanvasHeight);
        Fps = f.Fps;
    }
    VideoFormat = format;
}

bool TSlidedisc::IsAlbumEmpty(int index) const
{
    if (index < 0 || index >= kAlbums)
        return true;
    return Albums[index]->Photos.empty();
}

int TSlidedisc::AlbumCount() const
{
    // Counts leading albums with photos only; with albums 0 and 1 filled, 2 empty and 3 filled,
    // the result is 2.
    for (int i = 0; i < kAlbums; ++i)
        if (IsAlbumEmpty(i))
            return i;
    return kAlbums;
}

void TSlidedisc::LayoutMenuButtons()
{
    // All nine buttons use album 0's size. With a 640x480 canvas and 100x80 buttons: c=160, d=40,
    // columns x = 113, 270, 426 and rows y = 65, 210, 355; album i takes column i%3 and row i/3.
    const int W = CanvasWidth, H = CanvasHeight;
    const int w = Albums[0]->ThumbW, h = Albums[0]->ThumbH;
    const int c = H / 3;
    const int d = (c - h) / 2;
    const int xs[3] = {W / 3 - w, W / 2 - w / 2, (2 * W) / 3};
    const int ys[3] = {(c - h) - d + 25, ((2 * H) / 3 - h) - d + 10, (H - h) - d - 5};
    for (int i = 0; i < kAlbums; ++i) {
        Albums[i]->ThumbX = xs[i % 3];
        Albums[i]->ThumbY = ys[i / 3];
    }
}

// ---------------------------------------------------------------------------------------------
// TSlidedisc: the job thread

bool TSlidedisc::Start()
{
    std::lock_guard<std::mutex> lock(threadMutex_);
    // Refused while a job runs, one is queued, or the thread is shutting down.
    if (busy_.load() || pending_ || terminated_)
        return false;
    // Set here, on the caller's thread: a Cancel that follows this call belongs to this job.
    cancelled_.store(0);
    // Reset here rather than on the job thread, so a Cancel right after Start is not wiped out.
    canceller_.Reset();
    busy_.store(true);
    {
        std::lock_guard<std::mutex> r(resultMutex_);
        result_ = TJobResult();
    }
    pending_ = true;
    threadCv_.notify_all();
    return true;
}

void TSlidedisc::Cancel()
{
    // The flag is set before the canceller, so a step that checks Cancelled() after its tool ends
    // sees it.
    cancelled_.store(1);
    canceller_.Cancel();  // ends the tool that runs, and any the job would start next
}

void TSlidedisc::DetachOnDone()
{
    std::lock_guard<std::mutex> lock(eventMutex_);
    OnDone = nullptr;
}

TJobResult TSlidedisc::LastResult() const
{
    std::lock_guard<std::mutex> lock(resultMutex_);
    return result_;
}

void TSlidedisc::WaitIdle() const
{
    std::unique_lock<std::mutex> lock(threadMutex_);
    threadCv_.wait(lock, [&] { return !busy_.load() && !pending_; });
}

void TSlidedisc::Execute()
{
    std::unique_lock<std::mutex> lock(threadMutex_);
    for (;;) {
        // A queued job is run before the termination check, so a job started just before
        // destruction still runs (and is cancelled by the destructor).
        threadCv_.wait(lock, [&] { return terminated_ || pending_; });
        if (pending_) {
            pending_ = false;
            lock.unlock();
            RunJob();
            lock.lock();
            // Cleared under threadMutex_ and notified, so WaitIdle's predicate sees busy_ and
            // pending_ change together.
            busy_.store(false);
            threadCv_.notify_all();
        }
        if (terminated_)
            break;
    }
}

bool TSlidedisc::Fail(const std::string& step, const std::string& error)
{
    std::lock_guard<std::mutex> lock(resultMutex_);
    // The first failure wins: later Fail calls keep the original step and error. It returns false
    // so callers can write return Fail(...).
    if (result_.FailedStep.empty()) {
        result_.FailedStep = step;
        result_.Error = error;
    }
    return false;
}

void TSlidedisc::StepDone(const std::string& step, double seconds)
{
    std::lock_guard<std::mutex> lock(resultMutex_);
    result_.StepSeconds.emplace_back(step, seconds);
}

void TSlidedisc::RunJob()
{
    try {
        // Each step runs only if the previous one returned true and no cancel arrived.
        if (Mode == 0) {
            bool ok = MakeBuildFolder();
            ok = ok && !Cancelled() && EncodeMenu();
            ok = ok && !Cancelled() && RunSpumuxStep();
            ok = ok && !Cancelled() && EncodeAlbums();
            ok = ok && !Cancelled() && AuthorAndIso();
        } else if (Mode == 1) {
            if (EncodeAlbums() && !Cancelled())
                ReplaceAlbumVideos();
        }
    } catch (const std::exception& e) {
        Fail("build", e.what());
    } catch (...) {
        Fail("build", "unexpected error");
    }
    // However the run ended: its own files go, and the new MPEG files that did not replace the
    // earlier ones.
    if (Mode == 0 && KeepTempFiles == 0)
        DeleteTempFiles();
    if (Mode == 1)
        RemoveAlbumParts();
    {
        std::lock_guard<std::mutex> lock(resultMutex_);
        // A cancel makes Ok false even when no step recorded a failure.
        result_.Cancelled = Cancelled();
        result_.Ok = result_.FailedStep.empty() && !result_.Cancelled;
    }
    TNotifyEvent done;
    {
        std::lock_guard<std::mutex> lock(eventMutex_);
        // Copied under the lock and called outside it, so DetachOnDone never waits on a running
        // handler and a handler may call DetachOnDone itself.
        done = OnDone;
    }
    if (done) {
        try {
            done(this);
        } catch (...) {
            // The job must still return to waiting: the export window waits for Busy to clear.
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Intermediate files

bool TSlidedisc::MakeBuildFolder()
{
    // The earlier build's folder lock is given up and the lists reset. The album count is taken
    // once here, so later steps use the count as it was at the job's start.
    buildFolder_.Release();
    made_.clear();
    buildAlbumVideos_.clear();
    buildAlbums_ = AlbumCount();
    if (std::string why = ToolPathProblem(); !why.empty())
        return Fail("menu", why);
    // A folder of this build's own, so that nothing else in the work folder (the album files of
    // an earlier MPEG export, say) is overwritten or deleted by the clean-up. Making it also
    // removes what builds that never reached their clean-up left there.
    std::string error;
    if (!buildFolder_.Make(WorkFolder, &error))
        return Fail("menu", "cannot make a folder for the intermediate files in " + WorkFolder + ": " + error);
    return true;
}

std::string TSlidedisc::BuildFile(const std::string& name) const { return buildFolder_.Path() + "/" + name; }

void TSlidedisc::NoteMade(const std::string& path) { made_.push_back(path); }

void TSlidedisc::DeleteTempFiles()
{
    std::error_code ec;
    // Errors are ignored; paths are noted before their tool writes them, so partly written files
    // are removed too.
    for (const std::string& f : made_)
        std::filesystem::remove(f, ec);
    made_.clear();
    if (!buildFolder_.Path().empty())
        std::filesystem::remove(buildFolder_.Path(), ec);  // only when empty: nothing foreign goes
    buildFolder_.Release();
}

// ---------------------------------------------------------------------------------------------
// Authoring and ISO image

namespace {

TDvdSetup SetupFor(const TSlidedisc& d, const std::string& buildFolder, const std::string& menuVideo,
                   const std::vector<std::string>& albumVideos, int albums)
{
    TDvdSetup s;
    s.CanvasWidth = d.CanvasWidth;
    s.CanvasHeight = d.CanvasHeight;
    s.VideoFormat = d.VideoFormat;
    // Buttons are taken only for the first albums entries, in album order.
    for (int i = 0; i < albums; ++i) {
        const TSlideLists& a = *d.Albums[i];
        s.Buttons.push_back({a.ThumbX, a.ThumbY, a.ThumbW, a.ThumbH});
    }
    s.AlbumVideos = albumVideos;
    s.WorkFolder = buildFolder;
    s.DvdFolder = d.DvdFolder;
    s.IsoFile = d.IsoFile;
    s.MenuVideoFile = menuVideo;
    s.ToolFolder = d.ToolFolder;
    return s;
}

} // namespace

std::string MenuVideoName(const std::string& menuVideoFile);

std::string TSlidedisc::ToolPathProblem() const { return ToolPathProblem(DvdFolder, IsoFile); }

std::string TSlidedisc::ToolPathProblem(const std::string& dvdFolder, const std::string& isoFile) const
{
    // As the job will pass them: its files in a build folder of this name's length.
    const std::string build =
        (WorkFolder.empty() ? std::string(".") : WorkFolder) + "/" + TBuildFolder::kPrefix + "XXXXXX";
    // The extra length is what the job appends to WorkFolder: "/", the build folder's name, "/"
    // and the longest work file name. An empty WorkFolder is measured as ".".
    if (std::string why = PathTooLong("work folder", WorkFolder, build.size() - WorkFolder.size() + 1 +
                                                                     kLongestWorkFile.size());
        !why.empty())
        return why;
    std::vector<std::string> videos;
    const int albums = AlbumCount();
    for (int i = 0; i < albums; ++i)
        videos.push_back(build + "/album" + std::to_string(i) + ".mpg");
    // Placeholder paths with the build folder's layout; DvdFolder and IsoFile are then replaced by
    // the paths asked about, and SaveIso decides whether IsoFile is checked.
    TDvdSetup s = SetupFor(*this, build, build + "/" + MenuVideoName(MenuVideoFile), videos, albums);
    s.DvdFolder = dvdFolder;
    s.IsoFile = isoFile;
    return ::ToolPathProblem(s, SaveIso);
}

bool TSlidedisc::RunSpumuxStep()
{
    const auto t0 = std::chrono::steady_clock::now();
    // No album videos are needed here: spumux uses only the buttons and the menu video.
    TDvdSetup s = SetupFor(*this, buildFolder_.Path(), BuildFile(MenuVideoName(MenuVideoFile)), {}, buildAlbums_);
    s.Canceller = &canceller_;
    const std::string xml = BuildFile("menu.xml");
    // Noted before anything is written, so a failure part way still leaves them for the clean-up.
    NoteMade(BuildFile("menu.png"));
    NoteMade(xml);
    std::string error;
    if (!WriteSpumuxXml(s, xml, &error))
        return Fail("spumux", error);
    NoteMade(s.MenuVideoFile);
    TToolStep r = RunSpumux(s, xml, BuildFile("dvdmenutemp.mpg"), s.MenuVideoFile);
    if (!r.Ok)
        return r.Cancelled || Cancelled() ? false : Fail("spumux", r.Error);
    StepDone("spumux", SecondsSince(t0));
    return true;
}

bool TSlidedisc::AuthorAndIso()
{
    TDvdSetup s = SetupFor(*this, buildFolder_.Path(), BuildFile(MenuVideoName(MenuVideoFile)), buildAlbumVideos_,
                           buildAlbums_);
    s.Canceller = &canceller_;
    // The event is copied into the lambda, so the progress thread does not read the member while
    // the owner could change it.
    TPercentEvent folderProgress = OnFolderProgress;
    TDVDFolderPress press([this, folderProgress](int percent) {
        if (folderProgress)
            folderProgress(this, percent);
    });
    NoteMade(BuildFile("dvd.xml"));
    auto t0 = std::chrono::steady_clock::now();
    TToolStep r = Author(s);
    if (!r.Ok) {
        // Joined before every return, so the final 100 report is made before the job moves on.
        press.Join();
        return r.Cancelled || Cancelled() ? false : Fail("dvdauthor", r.Error);
    }
    std::string headerError;
    // dvdauthor's manager header is corrected only after it succeeded; a cancel during authoring
    // never gets here.
    if (!FixManagerHeader(s.DvdFolder, &headerError)) {
        press.Join();
        return Fail("dvdauthor", headerError);
    }
    StepDone("dvdauthor", SecondsSince(t0));
    // The ISO image is skipped once a cancel has arrived, and the return below reports that cancel
    // as false.
    if (SaveIso && !Cancelled()) {
        t0 = std::chrono::steady_clock::now();
        r = MakeIso(s);
        if (!r.Ok) {
            press.Join();
            return r.Cancelled || Cancelled() ? false : Fail("iso", r.Error);
        }
        StepDone("iso", SecondsSince(t0));
    }
    press.Join();
    return !Cancelled();
}
