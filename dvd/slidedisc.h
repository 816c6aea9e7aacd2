#pragma once
// The DVD build job and the holder of the project's shared state.
//
// One TSlidedisc exists per program. Its thread waits between jobs; Start runs one job:
//   Mode 0 (full DVD): menu video -> highlight picture + spumux -> album videos -> dvdauthor
//                      -> ISO image (when SaveIso) -> clean-up of this build's intermediate files
//   Mode 1 (MPEG files only): the album videos, written to each album's VideoFile
//   any other Mode: no step
// then raises OnDone (on the job thread, Busy still true), clears Busy and waits again.
//
//   disc.Mode = 0; disc.SaveIso = true; disc.DvdFolder = work + "/DVD1"; disc.IsoFile = work + "/DVD1.iso";
//   disc.OnDone = [](TSlidedisc* job) { TJobResult r = job->LastResult(); ... };
//   disc.Start();
//   ...
//   disc.Cancel();            // from any thread; ends the running encoder or tool
//
// A step that fails ends the job: the later steps are skipped, the clean-up runs, and
// LastResult() names the step ("menu", "spumux", "album<n>", "dvdauthor", "iso") with the
// tool's or encoder's own error text.
//
// Threads: the owner's thread creates and frees the job, edits the project state between jobs
// and calls Start/Cancel. Events arrive on worker threads (noted at each); a handler that
// touches widgets must hand its work to the GUI thread.
#include "dvd/build_folder.h"
#include "engine/adjust.h"
#include "engine/slide_lists.h"
#include "platform/process_runner.h"
#include "platform/tcolor.h"

#include <QImage>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class TSlideshow;
class TSlidedisc;

// One row of the video format table.
struct TVideoFormatInfo {
    int CanvasWidth;   // rendered frame and menu page
    int CanvasHeight;
    int Fps;
    int DvdWidth;      // DVD picture
    int DvdHeight;
    int TvStandard;    // option handed to the encoder: 1 NTSC, 0 PAL
};
// 0 NTSC (640x480, 30 fps, 720x480), any other value PAL (720x540, 25 fps, 720x576).
const TVideoFormatInfo& VideoFormatInfo(int videoFormat);

// What the last job came to. Read it in OnDone or once Busy is false.
struct TJobResult {
    bool Ok = false;          // every step of the job succeeded (false after a cancel)
    bool Cancelled = false;
    std::string FailedStep;   // empty unless a step failed
    std::string Error;        // the failing tool's or encoder's own words
    std::vector<std::pair<std::string, double>> StepSeconds; // steps that ran, with their time
    // Inputs the job went on without: photos the album videos left out (missing, damaged or too
    // thin to show) and menu music files that exist but could not be read (the menu is silent for them).
    std::vector<std::string> UnreadablePhotos;
    std::vector<std::string> UnreadablePhotoReasons; // why, for each of UnreadablePhotos
    std::vector<std::string> UnreadableMenuMusic;
};

// Pseudo progress of the authoring step: creeps up from 0.1 % by 0.01 % a second while dvdauthor
// and genisoimage run, then, once terminated, counts quickly to 100. Its thread starts at
// construction; the destructor terminates and joins it.
class TDVDFolderPress {
public:
    explicit TDVDFolderPress(std::function<void(int)> report,
                             std::chrono::milliseconds period = std::chrono::milliseconds(1000));
    ~TDVDFolderPress();
    TDVDFolderPress(const TDVDFolderPress&) = delete;
    TDVDFolderPress& operator=(const TDVDFolderPress&) = delete;

    void Terminate();
    // Terminates and waits until the final report of 100 has been made.
    void Join();

private:
    void Execute();
    std::function<void(int)> report_;
    std::chrono::milliseconds period_;
    float value_ = 0.1f;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool terminated_ = false;
    std::thread thread_;
};

class TSlidedisc {
public:
    using TNotifyEvent = std::function<void(TSlidedisc* sender)>;
    using TPercentEvent = std::function<void(TSlidedisc* sender, int percent)>;
    // sender: the job (its 100 % report after each album) or the album's slideshow (ticks).
    using TAlbumProgressEvent = std::function<void(void* sender, int album, int percent)>;

    static constexpr int kAlbums = 9;

    TSlidedisc();
    // Cancels a running job, waits for it and ends the thread before anything is freed.
    ~TSlidedisc();
    TSlidedisc(const TSlidedisc&) = delete;
    TSlidedisc& operator=(const TSlidedisc&) = delete;

    // --- Events. Assign while no job runs (DetachOnDone may be called at any time). ---
    TNotifyEvent OnDone;              // job thread, at the end of every job, Busy still true
    TPercentEvent OnMenuProgress;     // a ticker thread, once a second during the menu encoding
    TAlbumProgressEvent OnAlbumProgress; // album's clock thread; job thread with 100 after each album
    TPercentEvent OnFolderProgress;   // pseudo-progress thread of the authoring step

    // --- Project state (edited by the owner between jobs) ---
    std::string MenuBackground;       // picture of the menu page; "0" a plain page in BackColor
    std::string MenuVideoFile;        // finished menu video; only its file name is used (see .cpp)
    std::vector<std::string> MenuAudio; // menu music in playing order
    TAdjust MenuAdjust;               // adjustments and captions of the menu background
    TColor BackColor = 0;
    std::string WorkFolder;
    std::string DvdFolder;            // dvdauthor destination of the current job
    std::string IsoFile;              // ISO image of the current job
    std::string ToolFolder = ::ToolFolder();
    std::array<std::unique_ptr<TSlideLists>, kAlbums> Albums;
    int Fps = 30;
    bool SaveIso = false;
    int Mode = 0;                     // 0 full DVD, 1 album MPEG files only
    int KeepTempFiles = 0;            // non-zero keeps the intermediate files of a full DVD job
    bool AudioLoop = false;
    int Cutting = 20;                 // margin around a fitted photo in the album videos
    int Amplitude = 50;               // motion amplitude of the album videos

    // --- Video format ---
    void SetCanvasSize(int width, int height);
    // 0: canvas 640x480, Fps 30; 1: canvas 720x540, Fps 25; other values leave canvas and Fps.
    // VideoFormat takes the value in every case.
    void SetVideoFormat(int format);
    int GetVideoFormat() const { return VideoFormat; }
    int CanvasWidth = 640;
    int CanvasHeight = 480;
    int VideoFormat = 0;

    // --- Albums and menu layout ---
    bool IsAlbumEmpty(int index) const;
    // Leading albums with photos: the index of the first empty album, or 9.
    int AlbumCount() const;
    // Default 3x3 button places for the canvas, with album 1's button size for all nine.
    void LayoutMenuButtons();

    // --- Previews for the editors (owner's thread; they share the render lock with the job) ---
    // The menu background at half size; sets MenuAdjust from the background's sidecar (or resets it).
    void RenderMenuPreview(QImage& target);
    // Album `album`'s button picture at half the button size, with its photo's captions.
    void RenderAlbumThumb(QImage& target, int album);
    // Photo `photo` of album `album` at full frame size, without captions.
    void RenderAlbumPhoto(QImage& target, int album, int photo);

    // --- The job ---
    // Starts a job; false (nothing started) while one runs. Busy is true and the cancel flag is
    // clear when this returns, so a Cancel right after it is never lost.
    bool Start();
    // Ends the running job as soon as possible; harmless while none runs (the next Start clears it).
    void Cancel();
    // Clears OnDone, also while a job runs (the export window's cancel does so first).
    void DetachOnDone();
    bool Busy() const { return busy_.load(); }
    bool Cancelled() const { return cancelled_.load() != 0; }
    TJobResult LastResult() const;
    // Blocks until no job runs (tests and the export window's cancel).
    void WaitIdle() const;

    // Why the paths of a full DVD job (WorkFolder, DvdFolder, IsoFile when SaveIso) cannot be
    // handed to the DVD tools, naming the one at fault; "" when they can. Start's job checks it
    // too, before anything is encoded. The second form asks about other output paths.
    std::string ToolPathProblem() const;
    std::string ToolPathProblem(const std::string& dvdFolder, const std::string& isoFile) const;

    // Deletes the intermediate files the last full DVD job made (and only those) and its folder,
    // and gives up that folder's lock.
    void DeleteTempFiles();

    // Progress state of the menu step, readable from any thread.
    int TotalFrames() const { return totalFrames_.load(); }
    int FramesSent() const { return framesSent_.load(); }
    // The slideshow encoding the current album (job thread), null when none.
    TSlideshow* CurrentSlideshow() const { return currentSlideshow_.load(); }

    // Composes the menu page: the album buttons (white frame, picture, title) over source.
    // Source and target may be the same image.
    void ComposeMenu(const QImage& source, QImage& target);
    // The composed menu still (background, menu captions, buttons) of the current state.
    QImage MenuPage();

private:
    void Execute();
    void RunJob();
    // Steps; each returns false when the job is to end (failure or cancel).
    bool EncodeMenu();
    bool RunSpumuxStep();
    bool EncodeAlbums();
    bool AuthorAndIso();
    // The MPEG export's end: each album's ".part" file takes its video file's name, all of them
    // once every album is complete; what is left of the parts is removed.
    bool ReplaceAlbumVideos();
    void RemoveAlbumParts();
    bool Fail(const std::string& step, const std::string& error);
    void StepDone(const std::string& step, double seconds);
    // Notes the photos an album's video went without.
    void NoteUnreadablePhotos(const std::vector<std::string>& skipped, const std::vector<std::string>& reasons);
    void OnSlideshowProcess(TSlideshow* sender, int frameIndex, int percent);
    bool MakeBuildFolder();
    void NoteMade(const std::string& path);
    std::string BuildFile(const std::string& name) const;

    // The lock of the image work that the editors' previews (owner's thread) and the menu step
    // (job thread) share, together with the menu fields they read and write.
    std::mutex renderMutex_;

    std::atomic<bool> busy_{false};
    std::atomic<int> cancelled_{0};
    std::atomic<int> totalFrames_{0};
    std::atomic<int> framesSent_{0};
    std::atomic<int> encodingAlbum_{0};
    std::atomic<TSlideshow*> currentSlideshow_{nullptr};
    TToolCanceller canceller_;

    mutable std::mutex eventMutex_;   // OnDone against DetachOnDone
    mutable std::mutex resultMutex_;
    TJobResult result_;

    // This build's private folder for its intermediate files, locked until the clean-up (kept
    // files: until the next build, which removes them), and what it made there.
    TBuildFolder buildFolder_;
    std::vector<std::string> made_;
    int buildAlbums_ = 0;
    std::vector<std::string> buildAlbumVideos_;
    // The MPEG export's files being written: (part, video file) per album, in album order.
    std::vector<std::pair<std::string, std::string>> mpegParts_;

    mutable std::mutex threadMutex_;
    mutable std::condition_variable threadCv_;
    bool pending_ = false;
    bool terminated_ = false;
    std::thread thread_;
};
