// The editing windows opened from the albums page (effect, adjust, text) and from the menu page
// (adjust and text of the menu background), and the thumbnail redraws that follow them.
#include "app/form1.h"

#include "app/add_photo_form.h"
#include "app/adjust_form.h"
#include "app/effect_form.h"
#include "app/texts_form.h"
#include "engine/render.h"

#include <QApplication>
#include <QListWidget>
#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

// The editing windows are made once and live as long as the main window.
template <class Form> Form* EditingWindow(Form*& global, TForm1* owner)
{
    if (!global)
        new Form(owner); // its constructor makes itself the global one
    return global;
}

// The current album when it holds photo a and its record; none otherwise.
TSlideLists* AlbumWithPhoto(const TForm1& form, int a)
{
    if (a < 0 || !form.Builder || form.CurrentAlbum < 0 || form.CurrentAlbum >= TSlidedisc::kAlbums)
        return nullptr;
    TSlideLists& album = *form.Builder->Albums[size_t(form.CurrentAlbum)];
    return a < int(album.Photos.size()) && a < album.Adjusts.Count() ? &album : nullptr;
}

// Effect text as a number; text that is none counts as 0. Numbers outside 0..20 are kept.
int EffectNumber(const std::string& text)
{
    bool ok = false;
    const int v = QString::fromStdString(text).trimmed().toInt(&ok);
    return ok ? v : 0;
}

// Picture role of the thumbnail lists, as the albums page keeps it.
constexpr int kItemPicture = Qt::UserRole + 1;

QImage ListItemPicture(const QListWidgetItem* item, QSize box)
{
    const QImage kept = item->data(kItemPicture).value<QImage>();
    if (!kept.isNull())
        return kept;
    return item->icon().isNull() ? QImage() : item->icon().pixmap(box).toImage();
}

void SetListItemPicture(QListWidgetItem* item, const QImage& picture)
{
    item->setData(kItemPicture, picture);
    item->setIcon(picture.isNull() ? QIcon() : QIcon(QPixmap::fromImage(picture)));
}


const QSize kMenuBackThumb(110, 80);

} // namespace

// ------------------------------------------------------------------------------------------------
// Albums page

void TForm1::OpenEffectWindow()
{
    const int a = SelectedPhoto();
    TSlideLists* found = AlbumWithPhoto(*this, a);
    if (!found)
        return;
    TSlideLists& album = *found;
    TEffectForm* form = EditingWindow(EffectForm, this);
    form->PhotoFile = album.Photos[size_t(a)];
    form->Effect = a < int(album.Effects.size()) ? EffectNumber(album.Effects[size_t(a)]) : 0;
    form->Adjust = &album.Adjusts.Get(a);
    if (form->exec() == 1) {
        if (a >= int(album.Effects.size()))
            album.Effects.resize(album.Photos.size(), "0");
        album.Effects[size_t(a)] = std::to_string(form->Effect);
        DrawEffectIcon(a, form->Effect);
    }
}

void TForm1::RedrawPhotoThumbs(int j)
{
    const TSlideLists* found = AlbumWithPhoto(*this, j);
    if (!found)
        return;
    const TSlideLists& album = *found;
    LoadPhotoItemPicture(j, album.Photos[size_t(j)]);
    ShowPhotoThumb(j, album.Adjusts.Get(j));
    DrawEffectIcon(j, j < int(album.Effects.size()) ? EffectNumber(album.Effects[size_t(j)]) : 0);
    if (j == album.Index && CurrentAlbum < ImageEnMView1->count()) {
        LoadAlbumItemPicture(CurrentAlbum, album.Photos[size_t(j)]);
        ShowAlbumThumb(CurrentAlbum, album.Adjusts.Get(j));
    }
}

void TForm1::OpenAdjustWindow()
{
    const int a = SelectedPhoto();
    TSlideLists* found = AlbumWithPhoto(*this, a);
    if (!found)
        return;
    TSlideLists& album = *found;
    TAdjustForm* form = EditingWindow(AdjustForm, this);
    form->PhotoFile = album.Photos[size_t(a)];
    form->Adjust = &album.Adjusts.Get(a);
    const int result = form->exec();
    form->Adjust = nullptr;
    if (result != 1)
        return;
    // The edited photo's whole record, captions included, goes to every selected photo, from
    // the one selected last to the first.
    const TAdjust edited = album.Adjusts.Get(a);
    std::vector<int> rows = SelectedPhotos();
    std::reverse(rows.begin(), rows.end());
    for (const int b : rows) {
        if (b < 0 || b >= album.Adjusts.Count())
            continue;
        album.Adjusts.Set(b, edited);
        RedrawPhotoThumbs(b);
    }
}

void TForm1::ResetAlbumAdjustments()
{
    // Opened for the menu background there may be no album at all.
    if (!Builder || CurrentAlbum < 0 || CurrentAlbum >= TSlidedisc::kAlbums)
        return;
    TSlideLists& album = *Builder->Albums[size_t(CurrentAlbum)];
    const std::vector<int> selected = SelectedPhotos();
    for (int i = 0; i < album.Adjusts.Count(); ++i) {
        album.Adjusts.Set(i, TAdjust());
        if (i < ImageEnMView2->count())
            RedrawPhotoThumbs(i);
        QApplication::processEvents();
    }
    // The redraws leave the photo list's selection as it was.
    {
        const QSignalBlocker quiet(ImageEnMView2);
        for (const int row : selected)
            if (QListWidgetItem* item = ImageEnMView2->item(row))
                item->setSelected(true);
    }
    ImageEnMView2->viewport()->update();
}

void TForm1::OpenTextsWindow()
{
    const int a = SelectedPhoto();
    TSlideLists* found = AlbumWithPhoto(*this, a);
    if (!found)
        return;
    TSlideLists& album = *found;
    QImage bitmap;
    Builder->RenderAlbumPhoto(bitmap, CurrentAlbum, a);
    if (bitmap.isNull()) {
        // The picture no longer loads: the captions are placed on an empty frame.
        bitmap = QImage(Builder->CanvasWidth, Builder->CanvasHeight, QImage::Format_RGB32);
        bitmap.fill(TColorToQRgb(Builder->BackColor));
    }
    TTextsForm* form = EditingWindow(TextsForm, this);
    form->LoadPhoto(bitmap, album.Adjusts.Get(a));
    if (form->exec() != 1)
        return;
    album.Adjusts.Set(a, form->Adjust);
    RedrawPhotoThumbs(a);
}

// ------------------------------------------------------------------------------------------------
// Menu background

void TForm1::ShowMenuBackThumb(int index, const TAdjust& adjust)
{
    if (!ImageEnMView3 || !Builder)
        return;
    QListWidgetItem* item = ImageEnMView3->item(index);
    if (!item)
        return;
    QImage picture = ListItemPicture(item, kMenuBackThumb);
    if (picture.isNull())
        return;
    ApplyAdjust(picture, adjust, Builder->CanvasWidth, Builder->CanvasHeight);
    SetListItemPicture(item, picture);
}

void TForm1::MenuAdjustChanged()
{
    const std::string& background = Builder->MenuBackground;
    if (background != "0")
        Builder->MenuAdjust.SaveIni(background);
    RenderMenuEditorBackground();
    if (ImageEnMView3)
        UpdateMenuBackThumb();
}

void TForm1::SpeedButton4Click(QObject* Sender)
{
    if (!Builder)
        return;
    TSlidedisc& job = *Builder;
    std::error_code ec;
    if (job.MenuBackground != "0" && std::filesystem::exists(TAdjust::SidecarPath(job.MenuBackground), ec))
        job.MenuAdjust.LoadIni(job.MenuBackground);
    TAdjustForm* form = EditingWindow(AdjustForm, this);
    form->PhotoFile = job.MenuBackground;
    form->Adjust = &job.MenuAdjust;
    const int result = form->exec();
    form->Adjust = nullptr;
    if (result == 1)
        MenuAdjustChanged();
}

void TForm1::SpeedButton3Click(QObject* Sender)
{
    if (!Builder)
        return;
    TSlidedisc& job = *Builder;
    QImage bitmap;
    RenderFile(bitmap, job.MenuBackground, job.BackColor, job.CanvasWidth, job.CanvasHeight, job.MenuAdjust);
    if (bitmap.isNull()) {
        bitmap = QImage(job.CanvasWidth, job.CanvasHeight, QImage::Format_RGB32);
        bitmap.fill(TColorToQRgb(job.BackColor));
    }
    TTextsForm* form = EditingWindow(TextsForm, this);
    form->LoadPhoto(bitmap, job.MenuAdjust);
    if (form->exec() != 1)
        return;
    job.MenuAdjust = form->Adjust;
    MenuAdjustChanged();
}
