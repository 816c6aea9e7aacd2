/*
 * Runs the "Photo Effect" dialog: the user picks one effect from a list of icons and sees it
 * looping on one photo in a small preview. StartPreview builds the preview as a TSlideshow from
 * PhotoFile, Effect and Adjust, and PreviewView shows it. When a run ends with frames shown,
 * Timer1 waits 50 ms and starts it again while the dialog is visible. StopPreview detaches and
 * stops the show before dropping it, and runs on close and on destruction. Two buttons give every
 * photo of Form1's current album the chosen effect or random ones, redrawing their icons.
 */
#include "app/effect_form.h"

#include "app/effect_icons.h"
#include "app/form1.h"
#include "app/slideshow_view.h"
#include "engine/motion.h"
#include "engine/slideshow.h"
#include "platform/message_box.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QRandomGenerator>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

// The first form made registers itself here and clears the pointer when destroyed; later forms
// leave it as is.
TEffectForm* EffectForm = nullptr;

TEffectForm::TEffectForm(QWidget* parent) : QDialog(parent)
{
    if (!EffectForm)
        EffectForm = this;
    setWindowTitle(QStringLiteral("Photo Effect"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setFixedSize(658, 307);

    ScrollBox1 = new QWidget(this);
    ScrollBox1->setGeometry(8, 8, 249, 241);
    PreviewView = new TSlideshowView(ScrollBox1);
    PreviewView->setGeometry(0, 0, 249, 241);

    // Three columns of seven: every effect in view without scrolling, names wrapped in two lines.
    ListView1 = new QListWidget(this);
    ListView1->setGeometry(265, 8, 385, 241);
    ListView1->setViewMode(QListView::ListMode);
    ListView1->setFlow(QListView::TopToBottom);
    ListView1->setWrapping(true);
    ListView1->setResizeMode(QListView::Adjust);
    ListView1->setMovement(QListView::Static);
    ListView1->setIconSize(QSize(32, 32));
    // Cells of 127 by 34: three columns fit the 385-pixel width (381) and seven rows the 241
    // height (238).
    ListView1->setGridSize(QSize(127, 34));
    ListView1->setWordWrap(true);
    ListView1->setTextElideMode(Qt::ElideNone);
    ListView1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ListView1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ListView1->setCursor(Qt::PointingHandCursor);
    ListView1->viewport()->setCursor(Qt::PointingHandCursor);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setStyleSheet(QStringLiteral("QListWidget::item { border-right: 1px solid #d0d0d0; border-bottom: 1px solid #d0d0d0; }"
                                            "QListWidget::item:selected { background: #3874d8; color: white; }"));

    Button4 = new QPushButton(QStringLiteral("Set All Photos Effect Use Current Effect"), this);
    Button4->setGeometry(8, 265, 250, 28);
    Button3 = new QPushButton(QStringLiteral("Random All Photos Effect"), this);
    Button3->setGeometry(266, 265, 180, 28);
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setGeometry(490, 265, 75, 28);
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    Button2->setGeometry(575, 265, 75, 28);

    Timer1 = new QTimer(this);
    Timer1->setInterval(50);

    // OK and Cancel close with 1 and 2; both go through done, which stops the preview.
    connect(Button1, &QPushButton::clicked, this, [this] { done(1); });
    connect(Button2, &QPushButton::clicked, this, [this] { done(2); });
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(Button4); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(Button3); });
    connect(ListView1, &QListWidget::itemClicked, this, [this] { ListView1Click(ListView1); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(Timer1); });

    // The list is filled once here; each show only selects an item and starts the preview.
    FormCreate(this);
}

TEffectForm::~TEffectForm()
{
    Timer1->stop();
    StopPreview();
    if (EffectForm == this)
        EffectForm = nullptr;
}

void TEffectForm::FormCreate(QObject* Sender)
{
    for (int e = 0; e < PhotoEffectCount; ++e)
        new QListWidgetItem(QIcon(QPixmap::fromImage(EffectIcon(e, 32))), QString::fromLatin1(PhotoEffectNames[size_t(e)]),
                            ListView1);
}

void TEffectForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A spontaneous show, from the window system, leaves the running preview alone; only a show by
    // the program restarts it.
    if (!event->spontaneous())
        FormShow(this);
}

void TEffectForm::FormShow(QObject* Sender)
{
    // A number outside 0..20 selects nothing.
    if (QListWidgetItem* item = ListView1->item(Effect))
        ListView1->setCurrentItem(item);
    else
        ListView1->clearSelection();
    StartPreview();
}

void TEffectForm::StopPreview()
{
    if (!Preview)
        return;
    Timer1->stop();
    // Detached first, so stopping it cannot schedule a restart.
    Preview->OnEndOne = nullptr;
    Preview->Stop();
    // The view lets go of the show before the show is destroyed.
    PreviewView->SetSlideshow(nullptr);
    Preview.reset();
}

void TEffectForm::StartPreview()
{
    // Any running show is stopped first, so one preview runs at a time.
    StopPreview();
    Timer1->stop();
    auto show = std::make_unique<TSlideshow>();
    show->Width = ScrollBox1->width();
    show->Height = ScrollBox1->height();
    // The frame rate follows the project builder when Form1 has one, else 30.
    show->Fps = Form1 && Form1->Builder ? Form1->Builder->Fps : 30;
    show->Cutting = 20;
    show->Amplitude = 80;
    show->PhotoDuration = 2;
    show->TransDuration = 1;
    show->Photos = {PhotoFile};
    show->Effects = {std::to_string(Effect)};
    // Without an Adjust, the preview uses a default TAdjust.
    show->Adjusts.Add(Adjust ? *Adjust : TAdjust());
    show->Async = true;
    show->PreviewMode = true;
    framesShown_ = 0;
    // Counts the frames of this run; OnSlideshowEnd reads the count to tell an empty run from a
    // real one.
    show->OnSaveFrameDone = [this](TSlideshow*, int, const QImage&) { ++framesShown_; };
    show->OnEndOne = [this](TSlideshow* sender) { OnSlideshowEnd(sender); };
    Preview = std::move(show);
    PreviewView->SetSlideshow(Preview.get());
    ++previewStarts_;
    Preview->Start();
}

void TEffectForm::OnSlideshowEnd(TSlideshow* Sender)
{
    // A photo that yields no frames (its picture does not load) would only restart an empty run
    // every 50 ms: the loop stops there until the user picks another effect.
    if (framesShown_ == 0)
        return;
    // Restart after 50 ms; Timer1Timer stops the timer before starting the show again.
    Timer1->start();
}

void TEffectForm::Timer1Timer(QObject* Sender)
{
    Timer1->stop();
    // A hidden dialog does not restart the loop.
    if (isVisible())
        StartPreview();
}

void TEffectForm::ListView1Click(QObject* Sender)
{
    QListWidgetItem* item = ListView1->currentItem();
    // A click that leaves no selected item changes nothing.
    if (!item || !item->isSelected())
        return;
    Effect = ListView1->row(item);
    StartPreview();
}

void TEffectForm::done(int r)
{
    FormClose(this);
    QDialog::done(r);
}

void TEffectForm::FormClose(QObject* Sender)
{
    Timer1->stop();
    StopPreview();
    // Adjust is dropped on close, so a later show without a new one previews with a default
    // TAdjust.
    Adjust = nullptr;
}

namespace {

// Gives every photo of the current album an effect from pick and redraws its icon.
template <class Pick> void SetAlbumEffects(Pick pick)
{
    if (!Form1 || !Form1->Builder)
        return;
    // Nothing changes unless Form1 and its builder exist and CurrentAlbum is a valid album index.
    const int a = Form1->CurrentAlbum;
    if (a < 0 || a >= TSlidedisc::kAlbums)
        return;
    TSlideLists& album = *Form1->Builder->Albums[size_t(a)];
    // One pick per photo, so the random picker gives each photo its own draw; the icon at the same
    // index is redrawn.
    for (int i = 0; i < int(album.Effects.size()); ++i) {
        const int e = pick();
        album.Effects[size_t(i)] = std::to_string(e);
        Form1->DrawEffectIcon(i, e);
    }
}

} // namespace

// Asks first; any answer but Yes leaves the album as it was.
void TEffectForm::Button4Click(QObject* Sender)
{
    if (MessageBox(QStringLiteral("All photos effect will be using current effect\nDo you want to continue?"),
                   QStringLiteral("Note"), mbYes | mbNo, TMsgIcon::Warning) != mbYes)
        return;
    // The effect is copied now, so the picker returns the same number for every photo.
    const int e = Effect;
    SetAlbumEffects([e] { return e; });
}

// Asks first; bounded(20) yields 0..19, and the added one turns a draw of 0 into effect 1 and 19
// into 20.
void TEffectForm::Button3Click(QObject* Sender)
{
    if (MessageBox(QStringLiteral("All photos effect will be using random effect\nDo you want to continue?"),
                   QStringLiteral("Note"), mbYes | mbNo, TMsgIcon::Warning) != mbYes)
        return;
    // 1..20: never "None".
    SetAlbumEffects([] { return int(QRandomGenerator::global()->bounded(20)) + 1; });
}
