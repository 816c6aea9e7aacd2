// The menu page and menu video of a DVD build, and the previews the editors show.
#include "dvd/slidedisc.h"

#include "engine/captions.h"
#include "engine/program_paths.h"
#include "engine/render.h"
#include "engine/slideshow.h"
#include "platform/audio_stream.h"
#include "platform/mpeg_encoder.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <sys/stat.h>

namespace {

// MenuPage passes this as RenderPhoto's margin for the menu background; the menu preview renders
// the same background with a margin of 0.
constexpr int kMenuMargin = 20;  // around the menu background, whatever the photo margin
// ComposeMenu fills a white rectangle this much larger on every side than the button, so a 100x80
// button at (50,60) sits in a 110x90 frame at (45,55).
constexpr int kFrameWidth = 5;   // white frame around a button picture
// Set on the menu page before painting, so point-sized fonts turn into the same pixel sizes
// whatever resolution the source image carried.
constexpr int kDotsPerMetre = 3780; // text at 96 dpi on every picture

// True only for an existing regular file; a folder or a path that stat cannot reach counts as
// missing, and EncodeMenu then leaves that music out.
bool IsFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Each side is clamped to at least 1, so a zero or negative size still gives a usable image filled
// with the background colour.
QImage PlainFrame(int w, int h, TColor back)
{
    QImage img(std::max(w, 1), std::max(h, 1), QImage::Format_RGB32);
    img.fill(TColorToQColor(back));
    return img;
}

} // namespace

// The finished menu video lives in the build's own folder under this name.
std::string MenuVideoName(const std::string& menuVideoFile)
{
    std::string name = std::filesystem::path(menuVideoFile).filename().string();
    // Only the file name part is kept; the build's own working names, and any name starting with
    // "album" (the album videos are album<i>.mpg), fall back to menu.mpg, so "/x/album2.mpg" gives
    // "menu.mpg" while "/x/intro.mpg" gives "intro.mpg".
    if (name.empty() || name == "dvdmenutemp.mpg" || name == "menu.xml" || name == "menu.png" || name == "dvd.xml" ||
        name.rfind("album", 0) == 0)
        name = "menu.mpg";
    return name;
}

// Paints on a converted copy and assigns target only after the painter has ended, so it works when
// source and target are the same image, as in MenuPage.
void TSlidedisc::ComposeMenu(const QImage& source, QImage& target)
{
    QImage page = source.convertToFormat(QImage::Format_RGB32);
    page.setDotsPerMeterX(kDotsPerMetre);
    page.setDotsPerMeterY(kDotsPerMetre);
    // Each album counted by AlbumCount gets a framed button and a title, placed by its Thumb
    // fields.
    const int count = AlbumCount();
    {
        QPainter p(&page);
        for (int i = 0; i < count; ++i) {
            const TSlideLists& a = *Albums[i];
            const int X = a.ThumbX, Y = a.ThumbY, W = a.ThumbW, H = a.ThumbH;
            QImage button;
            // A button with no width or height still gets a frame and a title: with W=0 and H=0
            // the fill is a 10x10 white square at (X-5,Y-5).
            if (W > 0 && H > 0) {
                button = PlainFrame(W, H, BackColor);
                // Index picks the album photo shown on the button; an index outside the photo list
                // leaves the button in the plain background colour.
                if (a.Index >= 0 && a.Index < static_cast<int>(a.Photos.size())) {
                    const TAdjust adj = a.Index < a.Adjusts.Count() ? a.Adjusts.Get(a.Index) : TAdjust();
                    RenderPhoto(a.Photos[a.Index], button, BackColor, W, H, 0, adj);
                }
            }
            p.fillRect(QRect(X - kFrameWidth, Y - kFrameWidth, W + 2 * kFrameWidth, H + 2 * kFrameWidth),
                       QColor(255, 255, 255));
            if (!button.isNull())
                p.drawImage(QPoint(X, Y), button);

            // The title is drawn at twice its set size in whichever unit the font uses: 12 pt
            // becomes 24 pt, 16 px becomes 32 px.
            QFont font = a.ThumbFont;
            if (font.pointSizeF() > 0)
                font.setPointSizeF(font.pointSizeF() * 2);
            else if (font.pixelSize() > 0)
                font.setPixelSize(font.pixelSize() * 2);
            p.setFont(font);
            p.setPen(TColorToQColor(a.ThumbFont.Color));
            const QString title = QString::fromStdString(a.ThumbText);
            const QFontMetrics fm(font, &page);
            const int textWidth = fm.horizontalAdvance(title);
            // The title is centred under the button: W=200 and a text 80 px wide give left = X+60,
            // and adding the ascent puts the top of the text 10 px below the button.
            const int left = X + (W - textWidth) / 2;
            const int top = Y + H + 10;
            p.drawText(QPoint(left, top + fm.ascent()), title);
        }
    }
    target = page;
}

QImage TSlidedisc::MenuPage()
{
    // Holds renderMutex_ like the preview renderers, so a menu page and an editor preview are
    // never rendered at the same time.
    std::lock_guard<std::mutex> lock(renderMutex_);
    QImage still = PlainFrame(CanvasWidth, CanvasHeight, BackColor);
    // A background that cannot be read leaves the plain page in the background colour.
    if (!MenuBackground.empty())
        RenderPhoto(MenuBackground, still, BackColor, CanvasWidth, CanvasHeight, kMenuMargin, MenuAdjust);
    // Captions are drawn before the buttons, so a button can cover them.
    DrawTexts(still, CanvasWidth, CanvasHeight, MenuAdjust, false);
    ComposeMenu(still, still);
    return still;
}

bool TSlidedisc::EncodeMenu()
{
    const auto t0 = std::chrono::steady_clock::now();
    const QImage still = MenuPage();

    // Music: the menu's list, or the silent track (not added to the project's list).
    std::vector<std::string> music = MenuAudio;
    if (music.empty())
        music.push_back(BlankMusicPath());
    TMpegFileList audioList;
    std::int64_t total = 0; // a list may name long music many times over
    std::vector<std::string> unreadable;
    for (const std::string& f : music) {
        // A missing file adds neither music nor length; a file whose length reads negative is
        // still encoded but reported as unreadable.
        if (!IsFile(f))
            continue;
        audioList.Add(f);
        // The total is in frames: at 25 fps two 180-second files give 9000, and the sum is capped
        // so it fits an int.
        const std::int64_t seconds = AudioFileSeconds(f);
        if (seconds > 0)
            total = std::min<std::int64_t>(total + seconds * Fps, std::numeric_limits<int>::max());
        else if (seconds < 0)
            unreadable.push_back(f);
    }
    // At least one second of menu: players show nothing of a single-frame menu (no picture, no
    // buttons) before its pause starts.
    total = std::max<std::int64_t>(total, Fps);
    // result_ is shared with NoteUnreadablePhotos, so it is written under resultMutex_.
    if (!unreadable.empty()) {
        std::lock_guard<std::mutex> lock(resultMutex_);
        result_.UnreadableMenuMusic = unreadable;
    }
    totalFrames_.store(static_cast<int>(total));
    framesSent_.store(0);

    TMpegEncoder enc;
    // Every frame is the same still page; the frame that brings the count up to totalFrames_ also
    // ends the stream (with 25 frames, on the 25th call), and a cancel aborts instead of pushing.
    enc.SetVideoCallback([&](TMpegEncoder& e) {
        if (Cancelled()) {
            e.Abort();
            return;
        }
        e.PushVideoFrame(still);
        const int sent = framesSent_.fetch_add(1) + 1;
        if (sent >= totalFrames_.load())
            e.EndOfStream();
    });
    // index selects the next file of audioList; when Read gives no name, the audio stream ends.
    enc.SetAudioCallback([&](TMpegEncoder& e, int index) {
        std::string name;
        if (audioList.Read(index, name))
            e.PushAudioFile(name);
        else
            e.EndOfStream();
    });
    const std::string temp = BuildFile("dvdmenutemp.mpg");
    NoteMade(temp);
    enc.SetOutputFile(temp);
    enc.SetTvStandard(VideoFormatInfo(VideoFormat).TvStandard);

    // The handler is copied, so the clock thread calls the one captured here even if
    // OnMenuProgress changes during the encode.
    TPercentEvent progress = OnMenuProgress;
    TClock ticker([this, progress] {
        const int tf = totalFrames_.load();
        // Multiplying in 64 bits keeps frames x 100 from overflowing: 4500 of 9000 frames sent
        // gives 50.
        if (tf != 0 && progress)
            progress(this, static_cast<int>(static_cast<std::int64_t>(framesSent_.load()) * 100 / tf));
    });
    ticker.Start();
    std::string error;
    const bool ok = enc.Run(&error);
    // The ticker is stopped and waited for before returning, because its lambda captures this.
    ticker.Terminate();
    ticker.WaitFor();
    // Cancel is checked before ok, so an encode ended by Abort returns false without a Fail entry.
    if (Cancelled())
        return false;
    if (!ok)
        return Fail("menu", error);
    StepDone("menu", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    return true;
}

// ---------------------------------------------------------------------------------------------
// Previews for the editors

void TSlidedisc::RenderMenuPreview(QImage& target)
{
    // Renders at half the canvas size; a background sidecar is loaded into MenuAdjust, and without
    // one MenuAdjust is reset and no captions are drawn.
    std::lock_guard<std::mutex> lock(renderMutex_);
    const int w = CanvasWidth / 2, h = CanvasHeight / 2;
    if (MenuAdjust.LoadIni(MenuBackground)) {
        RenderPhoto(MenuBackground, target, BackColor, w, h, 0, MenuAdjust);
        DrawTexts(target, w, h, MenuAdjust, true);
    } else {
        MenuAdjust.Reset();
        RenderPhoto(MenuBackground, target, BackColor, w, h, 0, MenuAdjust);
    }
}

void TSlidedisc::RenderAlbumThumb(QImage& target, int album)
{
    // The album is checked against kAlbums, not AlbumCount, so any album slot can be previewed.
    if (album < 0 || album >= kAlbums)
        return;
    std::lock_guard<std::mutex> lock(renderMutex_);
    const TSlideLists& a = *Albums[album];
    if (a.Index < 0 || a.Index >= static_cast<int>(a.Photos.size()))
        return;
    const TAdjust adj = a.Index < a.Adjusts.Count() ? a.Adjusts.Get(a.Index) : TAdjust();
    RenderPhoto(a.Photos[a.Index], target, BackColor, a.ThumbW / 2, a.ThumbH / 2, 0, adj);
    // When target is not canvas-sized, DrawTexts lays the captions out on a canvas-sized layer and
    // scales that layer onto target.
    DrawTexts(target, CanvasWidth, CanvasHeight, adj, false);
}

void TSlidedisc::RenderAlbumPhoto(QImage& target, int album, int photo)
{
    if (album < 0 || album >= kAlbums)
        return;
    std::lock_guard<std::mutex> lock(renderMutex_);
    const TSlideLists& a = *Albums[album];
    if (photo < 0 || photo >= static_cast<int>(a.Photos.size()))
        return;
    const TAdjust adj = photo < a.Adjusts.Count() ? a.Adjusts.Get(photo) : TAdjust();
    // The job's Cutting is the margin, as for the album encode; photos beyond the Adjusts list use
    // default adjustments, and no captions are drawn.
    RenderPhoto(a.Photos[photo], target, BackColor, CanvasWidth, CanvasHeight, Cutting, adj);
}
