// The simulated DVD player under the menu preview: the menu with its music, albums played live
// in the menu's place, and the way back to the menu when an album ends.
#include "app/form1.h"

#include "app/dvd_menu.h"
#include "app/slideshow_view.h"
#include "engine/slideshow.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <filesystem>

namespace {

// Dynamic property that SpeedButton14Click reads: -1 shows the menu, and 0 to 8 plays that album.
// Buttons tagged -2 have handlers of their own and are never routed there.
const char* const kTag = "Tag";

// Every player button starts disabled; only the power button is enabled after creation.
QPushButton* PlayerButton(QWidget* parent, const QString& text, QRect place, int tag)
{
    auto* b = new QPushButton(text, parent);
    b->setGeometry(place);
    b->setFocusPolicy(Qt::NoFocus);
    b->setProperty(kTag, tag);
    b->setEnabled(false);
    return b;
}

// Errors from the file system count as "no file", so a missing or unreachable music file is
// skipped instead of throwing.
bool FileExists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

} // namespace

// Builds the player panel under the preview. Pause and Stop share one place, with Pause hidden.
void TForm1::CreatePlayer()
{
    Label9 = new QLabel(QStringLiteral("Player:"), TabSheet2);
    Label9->setGeometry(44, 334, 80, 17);
    Panel3 = new QWidget(TabSheet2);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->setGeometry(44, 352, 400, 113);
    SpeedButton13 = PlayerButton(Panel3, QStringLiteral("Power ON"), QRect(8, 10, 96, 30), -2);
    SpeedButton13->setEnabled(true);
    SpeedButton23 = PlayerButton(Panel3, QStringLiteral("Menu"), QRect(116, 10, 86, 30), -1);
    SpeedButton10 = PlayerButton(Panel3, QStringLiteral("Play"), QRect(210, 10, 86, 30), -2);
    SpeedButton11 = PlayerButton(Panel3, QStringLiteral("Pause"), QRect(304, 10, 86, 30), -2);
    SpeedButton11->setVisible(false);
    SpeedButton12 = PlayerButton(Panel3, QStringLiteral("Stop"), QRect(304, 10, 86, 30), -2);
    // Key i plays album i, with key "1" tagged 0. The keys sit at x = 8 + 43i, so key 9 is at 352.
    for (int i = 0; i < 9; ++i) {
        QPushButton* key = PlayerButton(Panel3, QString::number(i + 1), QRect(8 + 43 * i, 60, 38, 30), i);
        key->setToolTip(i == 0 ? QStringLiteral("Play Album 1") : QStringLiteral("Play Album  ") + QString::number(i + 1));
        NumberKeys[size_t(i)] = key;
        connect(key, &QPushButton::clicked, this, [this, key] { SpeedButton14Click(key); });
    }
    connect(SpeedButton13, &QPushButton::clicked, this, [this] { SpeedButton13Click(SpeedButton13); });
    connect(SpeedButton23, &QPushButton::clicked, this, [this] { SpeedButton14Click(SpeedButton23); });
    connect(SpeedButton10, &QPushButton::clicked, this, [this] { SpeedButton10Click(SpeedButton10); });
    connect(SpeedButton11, &QPushButton::clicked, this, [this] { SpeedButton11Click(SpeedButton11); });
    connect(SpeedButton12, &QPushButton::clicked, this, [this] { SpeedButton12Click(SpeedButton12); });

    // The 100 ms timer is started by OnSlideshowEnd, and Timer1Timer stops it on its first tick,
    // so it fires once per album end.
    Timer1 = new QTimer(this);
    Timer1->setInterval(100);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(Timer1); });

    // The slideshow view sits inside MenuBox over the menu and stays hidden until an album plays.
    PreviewView = new TSlideshowView(MenuBox);
    PreviewView->setGeometry(DVDMenu1->geometry());
    PreviewView->hide();
}

bool TForm1::PlayerOn() const
{
    return DVDMenu1 && DVDMenu1->PlayMode;
}

void TForm1::PlayerStop(QObject* Sender)
{
    SpeedButton12Click(Sender);
}

// Toggles power. While power is on, the editing controls are disabled; null entries in the list
// are skipped.
void TForm1::SpeedButton13Click(QObject* Sender)
{
    DVDMenu1->PlayMode = !DVDMenu1->PlayMode;
    DVDMenu1->setVisible(true);
    const bool on = DVDMenu1->PlayMode;
    for (QWidget* w : {static_cast<QWidget*>(SpeedButton4), static_cast<QWidget*>(SpeedButton3),
                       static_cast<QWidget*>(SpeedButton2), static_cast<QWidget*>(SpeedButton27),
                       static_cast<QWidget*>(ImageEnMView3), static_cast<QWidget*>(SnButton8),
                       static_cast<QWidget*>(SnButton9), static_cast<QWidget*>(SnButton15),
                       static_cast<QWidget*>(SnButton16), static_cast<QWidget*>(SnButton17),
                       static_cast<QWidget*>(SpeedButton9)})
        if (w)
            w->setEnabled(!on);
    // findChildren also returns the power button, whose tag is -1 here, so it stays enabled.
    const QList<QPushButton*> keys = Panel3->findChildren<QPushButton*>();
    if (on) {
        const int albums = AlbumListCount();
        for (QPushButton* b : keys) {
            const int tag = b->property(kTag).toInt();
            // Only keys of albums that exist are enabled. With 3 albums, tags 0 to 2 are enabled,
            // tags 3 to 8 are disabled, and negative tags stay enabled.
            b->setEnabled(!(tag >= 0 && tag > albums - 1));
        }
        SpeedButton13->setText(QStringLiteral("Power OFF"));
        // Tag -1 makes the call below show the menu and start its music.
        SpeedButton13->setProperty(kTag, -1);
        SpeedButton14Click(SpeedButton13);
    } else {
        for (QPushButton* b : keys)
            b->setEnabled(false);
        SpeedButton13->setEnabled(true);
        SpeedButton13->setText(QStringLiteral("Power ON"));
        SpeedButton13->setProperty(kTag, -1);
        if (Preview)
            Preview->OnEndOne = nullptr;
        // Also on the menu: its music stops with the player, and so does a pending return.
        SpeedButton12Click(Sender);
        PreviewView->hide();
        DVDMenu1->RefreshMenu();
    }
}

// The end callback is cleared and the view is detached before the delete, so neither refers to the
// deleted slideshow.
void TForm1::FreePreview()
{
    if (!Preview)
        return;
    Preview->OnEndOne = nullptr;
    Preview->Stop();
    PreviewView->SetSlideshow(nullptr);
    delete Preview;
    Preview = nullptr;
}

// A null Sender counts as -1, the menu. Menu music is stopped only when its first file exists, the
// same test used before Play starts it again.
void TForm1::SpeedButton14Click(QObject* Sender)
{
    const int index = Sender ? Sender->property(kTag).toInt() : -1;
    const std::vector<std::string>& menuAudio = Builder->MenuAudio;
    const bool menuMusic = !menuAudio.empty() && FileExists(menuAudio.front());
    if (menuMusic)
        AudioPlayer->Stop();
    // A return still pending from an album that ended must not cut into what starts now.
    Timer1->stop();
    if (index < 0) {
        FreePreview();
        PreviewView->hide();
        DVDMenu1->setVisible(true);
        DVDMenu1->RefreshMenu();
        if (menuMusic)
            AudioPlayer->Play(menuAudio.front());
        return;
    }
    // Tags of kAlbums and above play nothing; the menu stays hidden only when a slideshow is
    // actually built below.
    if (index >= TSlidedisc::kAlbums)
        return;
    DVDMenu1->setVisible(false);
    FreePreview();

    Preview = new TSlideshow;
    // The same size rule as BuildMenuPreview: format 0 gives 320x240 at (20, 15), any other gives
    // 360x270 at the origin.
    const bool pal = Builder->GetVideoFormat() != 0;
    PreviewView->setGeometry(pal ? QRect(0, 0, 360, 270) : QRect(20, 15, 320, 240));
    Preview->Width = PreviewView->width();
    Preview->Height = PreviewView->height();
    Preview->VideoFormat = Builder->GetVideoFormat();
    Preview->Fps = Builder->Fps;
    Preview->Cutting = Builder->Cutting;
    Preview->Amplitude = Builder->Amplitude;
    Preview->AudioLoop = Builder->AudioLoop;
    Preview->OnEndOne = [this](TSlideshow* s) { OnSlideshowEnd(s); };
    const TSlideLists& album = *Builder->Albums[size_t(index)];
    Preview->PhotoDuration = album.PhotoDuration;
    Preview->TransDuration = album.TransDuration;
    // A blank slide before the first photo and after the last.
    Preview->Photos = album.Photos;
    Preview->Photos.insert(Preview->Photos.begin(), "0");
    Preview->Photos.push_back("0");
    Preview->Effects = album.Effects;
    // Pads or cuts the effects and adjustments to the photo count before the blanks are added, so
    // all three lists stay the same length. Three photos give five entries each, with "0" or a
    // default adjustment at both ends.
    Preview->Effects.resize(album.Photos.size(), "0");
    Preview->Effects.insert(Preview->Effects.begin(), "0");
    Preview->Effects.push_back("0");
    Preview->Adjusts.AssignFrom(album.Adjusts);
    while (Preview->Adjusts.Count() < int(album.Photos.size()))
        Preview->Adjusts.Add(TAdjust());
    Preview->Adjusts.Insert(0, TAdjust());
    Preview->Adjusts.Add(TAdjust());
    Preview->Audios = album.Audios;
    Preview->PreviewMode = true;
    PreviewView->SetSlideshow(Preview);
    PreviewView->show();
    Preview->Start();
}

// The button index is stored as the menu's tag, so the shared handler can read it like a number
// key's.
void TForm1::DVDMenu1ClickButton(QObject* Sender, int index)
{
    DVDMenu1->setProperty(kTag, index);
    SpeedButton14Click(DVDMenu1);
}

// Without a slideshow, on the menu, Play does nothing. A paused slideshow resumes; otherwise, tag
// 0 starts album 1 from its beginning, whichever album was playing.
void TForm1::SpeedButton10Click(QObject* Sender)
{
    if (!Preview)
        return;
    if (Preview->Pause()) {
        Preview->SetPause(false);
        return;
    }
    SpeedButton10->setProperty(kTag, 0);
    SpeedButton14Click(SpeedButton10);
}

void TForm1::SpeedButton11Click(QObject* Sender)
{
    if (Preview)
        Preview->SetPause(!Preview->Pause());
}

// Each pointer is checked, so this is safe to call before the page is built. It stops the music,
// the pending return and the slideshow, but neither shows the menu nor hides the view.
void TForm1::SpeedButton12Click(QObject* Sender)
{
    if (!Builder)
        return;
    const std::vector<std::string>& menuAudio = Builder->MenuAudio;
    if (AudioPlayer && !menuAudio.empty() && FileExists(menuAudio.front()))
        AudioPlayer->Stop();
    if (Timer1)
        Timer1->stop();
    if (PreviewView)
        FreePreview();
}

// The return to the menu is left to the timer, so FreePreview does not delete the slideshow from
// inside its own end callback.
void TForm1::OnSlideshowEnd(TSlideshow* Sender)
{
    Timer1->start();
}

// Tag -1 on the timer sends SpeedButton14Click back to the menu.
void TForm1::Timer1Timer(QObject* Sender)
{
    Timer1->stop();
    Timer1->setProperty(kTag, -1);
    SpeedButton14Click(Timer1);
}
