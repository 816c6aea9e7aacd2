// The album videos of a job: one invisible slideshow per album, encoding while the job waits.
#include "dvd/slidedisc.h"

#include "engine/slideshow.h"
#include "platform/image_loader.h"

#include <filesystem>

bool TSlidedisc::EncodeAlbums()
{
    const int count = Mode == 0 ? buildAlbums_ : AlbumCount();
    for (int i = 0; i < count; ++i) {
        if (Cancelled())
            return false;
        const auto t0 = std::chrono::steady_clock::now();
        const TSlideLists& a = *Albums[i];
        NoteUnreadablePhotos(i);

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
        // A DVD build encodes into its own folder; the MPEG export writes beside the album's file
        // and replaces it only when the video is complete, so that a cancel or a failure leaves
        // the earlier export's file whole.
        std::string video;
        if (Mode == 0) {
            video = BuildFile("album" + std::to_string(i) + ".mpg");
            NoteMade(video);
            buildAlbumVideos_.push_back(video);
        } else {
            video = a.VideoFile + ".part";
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

        if (OnAlbumProgress)
            OnAlbumProgress(this, i, 100);
        if (Mode != 0) {
            std::error_code ec;
            if (!Cancelled() && show.LastRunOk())
                std::filesystem::rename(video, a.VideoFile, ec);
            if (ec || Cancelled() || !show.LastRunOk()) {
                std::error_code ignored;
                std::filesystem::remove(video, ignored);
            }
            if (ec && !Cancelled())
                return Fail("album" + std::to_string(i + 1), "cannot replace " + a.VideoFile + ": " + ec.message());
        }
        if (Cancelled())
            return false;
        if (!show.LastRunOk())
            return Fail("album" + std::to_string(i + 1), show.LastError());
        StepDone("album" + std::to_string(i + 1),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return !Cancelled();
}

void TSlidedisc::NoteUnreadablePhotos(int album)
{
    // Only the stored size is read: a missing, emptied or damaged file shows here already.
    std::vector<std::string> unreadable;
    for (const std::string& photo : Albums[album]->Photos) {
        int w = 0, h = 0;
        if (photo != "0" && !ProbeImageSize(photo, w, h))
            unreadable.push_back(photo);
    }
    if (unreadable.empty())
        return;
    std::lock_guard<std::mutex> lock(resultMutex_);
    auto& list = result_.UnreadablePhotos;
    list.insert(list.end(), unreadable.begin(), unreadable.end());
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
