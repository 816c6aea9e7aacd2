// The album videos of a job: one invisible slideshow per album, encoding while the job waits.
#include "dvd/slidedisc.h"

#include "engine/slideshow.h"

#include <cstdint>
#include <filesystem>

bool TSlidedisc::EncodeAlbums()
{
    const int count = Mode == 0 ? buildAlbums_ : AlbumCount();
    for (int i = 0; i < count; ++i) {
        if (Cancelled())
            return false;
        const auto t0 = std::chrono::steady_clock::now();
        const TSlideLists& a = *Albums[i];
        // The settings take any number: an album of no length would reach the encoder without a
        // frame and fail there in the encoder's words.
        if (std::int64_t(a.PhotoDuration) + a.TransDuration <= 0)
            return Fail("album" + std::to_string(i + 1),
                        "Album " + std::to_string(i + 1) + " has no length: its photos are shown for " +
                            std::to_string(a.PhotoDuration) + " seconds with " + std::to_string(a.TransDuration) +
                            " seconds of transition. Set longer durations in Settings.");

        TSlideshow show;
        show.Width = CanvasWidth;
        show.Height = CanvasHeight;
        show.BackColor = BackColor;
        show.Fps = Fps;
        show.PhotoDuration = a.PhotoDuration;
        show.TransDuration = a.TransDuration;
        // Framed by blank slides: the video starts and ends on the plain background.
        show.Photos.push_back("0");
        show.Effects.push_back("0");
        show.Adjusts.AddDefault();
        for (size_t k = 0; k < a.Photos.size(); ++k) {
            show.Photos.push_back(a.Photos[k]);
            show.Effects.push_back(k < a.Effects.size() ? a.Effects[k] : std::string("0"));
            show.Adjusts.Add(static_cast<int>(k) < a.Adjusts.Count() ? a.Adjusts.Get(static_cast<int>(k)) : TAdjust());
        }
        show.Photos.push_back("0");
        show.Effects.push_back("0");
        show.Adjusts.AddDefault();
        show.Cutting = Cutting;
        show.Amplitude = Amplitude;
        show.Audios = a.Audios;
        // A DVD build encodes into its own folder; the MPEG export writes beside the album's file,
        // and the files are replaced together once every album's video is complete.
        std::string video;
        if (Mode == 0) {
            video = BuildFile("album" + std::to_string(i) + ".mpg");
            NoteMade(video);
            buildAlbumVideos_.push_back(video);
        } else {
            video = a.VideoFile + ".part";
            mpegParts_.emplace_back(video, a.VideoFile);
        }
        show.VideoFile = video;
        show.PreviewMode = false;
        show.Async = false;
        show.AudioLoop = AudioLoop;
        show.VideoFormat = VideoFormat;

        encodingAlbum_.store(i);
        show.OnProcess = [this](TSlideshow* sender, int frameIndex, int percent) {
            OnSlideshowProcess(sender, frameIndex, percent);
        };
        currentSlideshow_.store(&show);
        // A cancel that came after the check above is seen by the first tick.
        show.Start();
        currentSlideshow_.store(nullptr);

        NoteUnreadablePhotos(show.SkippedPhotos(), show.SkippedReasons());
        if (OnAlbumProgress)
            OnAlbumProgress(this, i, 100);
        if (Cancelled())
            return false;
        if (!show.LastRunOk())
            return Fail("album" + std::to_string(i + 1), show.LastError());
        StepDone("album" + std::to_string(i + 1),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return !Cancelled();
}

bool TSlidedisc::ReplaceAlbumVideos()
{
    // Only a complete set replaces the earlier one: a cancel or a failure in a later album
    // leaves every file of the earlier export as it was.
    for (size_t i = 0; i < mpegParts_.size(); ++i) {
        const auto& [part, video] = mpegParts_[i];
        std::error_code ec;
        std::filesystem::rename(part, video, ec);
        if (ec)
            return Fail("album" + std::to_string(i + 1), "cannot replace " + video + ": " + ec.message());
    }
    mpegParts_.clear();
    return true;
}

void TSlidedisc::RemoveAlbumParts()
{
    for (const auto& entry : mpegParts_) {
        std::error_code ignored;
        std::filesystem::remove(entry.first, ignored);
    }
    mpegParts_.clear();
}

void TSlidedisc::NoteUnreadablePhotos(const std::vector<std::string>& skipped, const std::vector<std::string>& reasons)
{
    // The renderer left these out: missing, damaged past their header, or too thin to fit the
    // frame. The framing blank slides always render.
    if (skipped.empty())
        return;
    std::lock_guard<std::mutex> lock(resultMutex_);
    auto& list = result_.UnreadablePhotos;
    list.insert(list.end(), skipped.begin(), skipped.end());
    auto& why = result_.UnreadablePhotoReasons;
    for (size_t i = 0; i < skipped.size(); ++i)
        why.push_back(i < reasons.size() ? reasons[i] : std::string());
}

void TSlidedisc::OnSlideshowProcess(TSlideshow* sender, int /*frameIndex*/, int percent)
{
    // The album's clock thread, once a second.
    if (Cancelled()) {
        TSlideshow* show = currentSlideshow_.exchange(nullptr);
        if (show)
            show->Stop();
    }
    if (OnAlbumProgress)
        OnAlbumProgress(sender, encodingAlbum_.load(), percent);
}
