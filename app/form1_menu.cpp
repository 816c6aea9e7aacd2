// "Edit Menu" page: the menu preview, the background list and the menu music. The simulated
// player below the preview lives in form1_player.cpp.
#include "app/form1.h"

#include "app/add_photo_form.h"
#include "app/application.h"
#include "app/audio_form.h"
#include "app/dvd_menu.h"
#include "app/slideshow_view.h"
#include "app/text_form.h"
#include "engine/program_paths.h"
#include "platform/message_box.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <filesystem>

namespace {

// Item role that holds the picture's full path; MenuBackItemFile, SpeedButton9Click and
// SnButton9Click read it back to find the file behind a row.
constexpr int kItemFile = Qt::UserRole;         // full path of the item's picture
// Item role that holds the thumbnail QImage. AppendMenuBackItem sets it, and UpdateMenuBackThumb
// sets it again when the background file is reloaded.
constexpr int kItemPicture = Qt::UserRole + 1;  // the item's current picture (QImage)
// Icon size of the background list, and also the size asked of LoadThumbPicture. The 126x92 grid
// set below leaves a margin of 16 by 12 pixels around each icon.
const QSize kBackThumb(110, 80);

// Creates a page button at a fixed place. With NoFocus, a click never takes keyboard focus from
// the widget that had it.
QPushButton* PageButton(QWidget* parent, const QString& text, QRect place)
{
    auto* b = new QPushButton(text, parent);
    b->setGeometry(place);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

// The MenuBack folder under the program data folder. The background list is read from it, and
// added pictures are copied into it.
QString MenuBackFolder()
{
    return QString::fromStdString(ProgramDataFolder()) + QStringLiteral("/MenuBack");
}

} // namespace

// Builds the Edit Menu page on TabSheet2 with fixed geometry. The four top buttons land at x = 44,
// 127, 210 and 293, because each `x += step` adds 83 to a width of 78, which leaves a 5 pixel gap.
void TForm1::CreateMenuPage()
{
    QWidget* page = TabSheet2;
    Label22 = new QLabel(QStringLiteral("Preview:"), page);
    Label22->setGeometry(44, 34, 80, 17);
    const int top = 6, w = 78, h = 25, step = 83;
    int x = 44;
    SpeedButton4 = PageButton(page, QStringLiteral("Adjust"), QRect(x, top, w, h));
    SpeedButton3 = PageButton(page, QStringLiteral("Text"), QRect(x += step, top, w, h));
    SpeedButton2 = PageButton(page, QStringLiteral("Music"), QRect(x += step, top, w, h));
    SpeedButton27 = PageButton(page, QStringLiteral("Reset"), QRect(x += step, top, w, h));

    // Both scroll bars are off, and MenuBox is exactly the viewport's size, so the box never
    // scrolls. It is only a container that BuildMenuPreview and the player place the menu and the
    // slideshow in.
    ScrollBox1 = new QScrollArea(TabSheet2);
    ScrollBox1->setGeometry(44, 55, 364, 274);
    ScrollBox1->setFrameShape(QFrame::NoFrame);
    ScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScrollBox1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    MenuBox = new QWidget;
    MenuBox->resize(364, 274);
    ScrollBox1->setWidget(MenuBox);
    DVDMenu1 = new TDVDMenu(MenuBox);
    DVDMenu1->setObjectName(QStringLiteral("DVDMenu1"));
    // Starting place and size of the preview; BuildMenuPreview sets the same values again when the
    // video format is 0.
    DVDMenu1->setGeometry(20, 15, 320, 240);
    DVDMenu1->setToolTip(QStringLiteral("DoubleClick the album to edit the text."));
    // A single click plays that album in the player, and a double click opens the text window on
    // the button.
    DVDMenu1->OnClickButton = [this](QObject* s, int i) { DVDMenu1ClickButton(s, i); };
    DVDMenu1->OnDClickButton = [this](QObject* s, int i) { DVDMenu1DClickButton(s, i); };

    // "<<" applies the selected list picture as the menu background; a double click on the list
    // runs the same handler.
    SpeedButton9 = PageButton(page, QStringLiteral("<<"), QRect(418, 180, 40, 25));

    SnGroupBox2 = new QGroupBox(QStringLiteral("Menu Editor:"), page);
    SnGroupBox2->setGeometry(468, 2, 290, 462);
    // List of menu backgrounds in icon mode: single selection, static positions and no in-place
    // editing, so rows change only through Add and Delete.
    ImageEnMView3 = new QListWidget(SnGroupBox2);
    ImageEnMView3->setObjectName(QStringLiteral("ImageEnMView3"));
    ImageEnMView3->setGeometry(10, 24, 270, 390);
    ImageEnMView3->setViewMode(QListView::IconMode);
    ImageEnMView3->setIconSize(kBackThumb);
    ImageEnMView3->setGridSize(QSize(126, 92));
    ImageEnMView3->setMovement(QListView::Static);
    ImageEnMView3->setResizeMode(QListView::Adjust);
    ImageEnMView3->setWrapping(true);
    ImageEnMView3->setUniformItemSizes(true);
    ImageEnMView3->setSelectionMode(QAbstractItemView::SingleSelection);
    ImageEnMView3->setDragDropMode(QAbstractItemView::NoDragDrop);
    ImageEnMView3->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ImageEnMView3->setToolTip(QStringLiteral("Double click to change the menu background "));
    SnButton8 = PageButton(SnGroupBox2, QStringLiteral("Add Picture"), QRect(10, 424, 130, 27));
    SnButton9 = PageButton(SnGroupBox2, QStringLiteral("Delete Picture"), QRect(150, 424, 130, 27));

    connect(SpeedButton4, &QPushButton::clicked, this, [this] { SpeedButton4Click(SpeedButton4); });
    connect(SpeedButton3, &QPushButton::clicked, this, [this] { SpeedButton3Click(SpeedButton3); });
    connect(SpeedButton2, &QPushButton::clicked, this, [this] { SpeedButton2Click(SpeedButton2); });
    connect(SpeedButton27, &QPushButton::clicked, this, [this] { SpeedButton27Click(SpeedButton27); });
    connect(SpeedButton9, &QPushButton::clicked, this, [this] { SpeedButton9Click(SpeedButton9); });
    connect(SnButton8, &QPushButton::clicked, this, [this] { SnButton8Click(SnButton8); });
    connect(SnButton9, &QPushButton::clicked, this, [this] { SnButton9Click(SnButton9); });
    connect(ImageEnMView3, &QListWidget::itemDoubleClicked, this, [this] { SpeedButton9Click(ImageEnMView3); });
    // The page is redrawn only when the page becoming current is TabSheet2, and only while this
    // window is Form1.
    connect(PageControl1, &QStackedWidget::currentChanged, this, [this](int index) {
        if (Form1 == this && PageControl1->widget(index) == TabSheet2)
            TabSheet2Show(TabSheet2);
    });

    // CreatePlayer must run after DVDMenu1 and MenuBox exist: it copies the menu's geometry and
    // puts the slideshow view inside MenuBox.
    TextForm = new TTextForm(this);
    AudioForm = new TAudioForm(this);
    CreatePlayer();
}

// ------------------------------------------------------------------------------------------------
// Start-up and the preview

void TForm1::LoadMenuBackgrounds()
{
    // The list is rebuilt from scratch from the folder, sorted by file name. Subfolders are left
    // out by QDir::Files.
    ImageEnMView3->clear();
    const QDir dir(MenuBackFolder());
    // The picture types the program reads, in any letter case.
    const QStringList types = {"*.jpg", "*.jpeg", "*.png", "*.bmp", "*.gif", "*.tif", "*.tiff", "*.tga", "*.pcx",
                               "*.psd", "*.jp2", "*.j2k", "*.wmf", "*.emf", "*.ico", "*.pxm", "*.wbmp", "*.dcx"};
    const QStringList pictures = dir.entryList(types, QDir::Files, QDir::Name);
    for (const QString& name : pictures)
        AppendMenuBackItem(dir.filePath(name));
    // The first picture becomes the menu background.
    if (ImageEnMView3->count() > 0) {
        ImageEnMView3->setCurrentRow(0);
        Builder->MenuBackground = MenuBackItemFile(0).toStdString();
    }
    DVDMenu1->FrameColor = clBlack;
    DVDMenu1->NormalColor = clWhite;
    DVDMenu1->HighlightColor = clYellow;
    // Fonts are copied for all kAlbums albums, not only the ones in use, so a button added later
    // already has its album's font.
    for (int i = 0; i < TSlidedisc::kAlbums; ++i)
        DVDMenu1->Fonts[size_t(i)] = Builder->Albums[size_t(i)]->ThumbFont;
    RenderMenuEditorBackground();
}

// An item is added even when its picture cannot be read. It then shows an empty icon, but still
// keeps its path, so it can be selected and deleted.
void TForm1::AppendMenuBackItem(const QString& path)
{
    auto* item = new QListWidgetItem;
    item->setData(kItemFile, path);
    const QImage picture = LoadThumbPicture(path.toStdString(), kBackThumb);
    item->setData(kItemPicture, picture);
    item->setIcon(picture.isNull() ? QIcon() : QIcon(QPixmap::fromImage(picture)));
    ImageEnMView3->addItem(item);
}

// Returns an empty string when the row does not exist.
QString TForm1::MenuBackItemFile(int index) const
{
    const QListWidgetItem* item = ImageEnMView3->item(index);
    return item ? item->data(kItemFile).toString() : QString();
}

// Fills the menu preview at half the full size from the first AlbumCount albums. For example, a
// 200x150 button at (100, 60) becomes a 100x75 thumbnail at (50, 30).
void TForm1::BuildMenuPreview()
{
    if (!Builder || !DVDMenu1)
        return;
    DVDMenu1->ClearData();
    const int count = Builder->AlbumCount();
    for (int i = 0; i < count; ++i) {
        const TSlideLists& album = *Builder->Albums[size_t(i)];
        // A photo that cannot be read leaves a plain button, as on the DVD, instead of an empty
        // picture that would hide this button and every later one.
        QImage thumb(std::max(album.ThumbW / 2, 1), std::max(album.ThumbH / 2, 1), QImage::Format_RGB32);
        thumb.fill(TColorToQColor(Builder->BackColor));
        Builder->RenderAlbumThumb(thumb, i);
        DVDMenu1->Thumbs[size_t(i)] = thumb;
        DVDMenu1->ButtonX[size_t(i)] = album.ThumbX / 2;
        DVDMenu1->ButtonY[size_t(i)] = album.ThumbY / 2;
        DVDMenu1->Captions[size_t(i)] = QString::fromStdString(album.ThumbText);
        DVDMenu1->Fonts[size_t(i)] = album.ThumbFont;
    }
    // Video format 0 shows a 320x240 menu centred in the 364x274 box; any other format shows
    // 360x270 at the box's corner. The slideshow view follows the menu so that playback covers the
    // same area.
    if (Builder->GetVideoFormat() == 0)
        DVDMenu1->setGeometry(20, 15, 320, 240);
    else
        DVDMenu1->setGeometry(0, 0, 360, 270);
    if (PreviewView)
        PreviewView->setGeometry(DVDMenu1->geometry());
    RenderMenuEditorBackground();
    // An open button text window shows what the button now holds, or goes when it is gone.
    if (TextForm && TextForm->isVisible()) {
        // Calling the double-click handler again reopens the window on the same button, so it
        // picks up the rebuilt caption and font.
        if (TextForm->ButtonIndex < DVDMenu1->GetCount())
            DVDMenu1DClickButton(DVDMenu1, TextForm->ButtonIndex);
        else
            TextForm->close();
    }
}

// Draws the background at half the canvas size into both Background and Page. It is called after
// each background change, and also from BuildMenuPreview.
void TForm1::RenderMenuEditorBackground()
{
    if (!Builder || !DVDMenu1)
        return;
    const int w = Builder->CanvasWidth / 2, h = Builder->CanvasHeight / 2;
    // A background that is gone or unreadable leaves the plain page in the background colour.
    QImage back(w, h, QImage::Format_RGB32);
    back.fill(TColorToQColor(Builder->BackColor));
    Builder->RenderMenuPreview(back);
    DVDMenu1->Background = back;
    DVDMenu1->Page = back;
    DVDMenu1->RefreshMenu();
}

// Reverse of BuildMenuPreview's halving. Positions are doubled back, so an odd full-size position
// loses one pixel on a round trip: 101 becomes 50, then 100.
void TForm1::CopyMenuEditorToAlbums()
{
    if (!Builder || !DVDMenu1)
        return;
    const int count = Builder->AlbumCount();
    for (int i = 0; i < count; ++i) {
        TSlideLists& album = *Builder->Albums[size_t(i)];
        album.ThumbX = DVDMenu1->ButtonX[size_t(i)] * 2;
        album.ThumbY = DVDMenu1->ButtonY[size_t(i)] * 2;
        // A title the editor did not change keeps its bytes (a file's title need not be UTF-8).
        if (DVDMenu1->Captions[size_t(i)] != QString::fromStdString(album.ThumbText))
            album.ThumbText = DVDMenu1->Captions[size_t(i)].toStdString();
        album.ThumbFont = DVDMenu1->Fonts[size_t(i)];
    }
}

// Returns false, and leaves the text window open, when applying its pending values throws.
// Otherwise it returns true with the window closed.
bool TForm1::LeaveMenuEditor()
{
    if (TextForm && TextForm->isVisible()) {
        try {
            // Applies what is typed in the text window to the button before the window closes;
            // closing without this would drop that edit.
            TextForm->ComboBox1Change(TextForm);
        } catch (...) {
            // A size that is no number: said, and the window stays for it to be mended.
            ShowException();
            return false;
        }
        TextForm->close();
    }
    return true;
}

void TForm1::TabSheet2Show(QObject* Sender)
{
    DVDMenu1->RefreshMenu();
}

// For each background whose sidecar adjustment loads, that adjustment is passed on for its
// thumbnail. The viewport is then repainted once for all items.
void TForm1::FormShow(QObject* Sender)
{
    for (int i = 0; i < ImageEnMView3->count(); ++i) {
        TAdjust adjust;
        if (adjust.LoadIni(MenuBackItemFile(i).toStdString()))
            ShowMenuBackThumb(i, adjust);
    }
    ImageEnMView3->viewport()->update();
}

// Non-spontaneous show events come from the program's own show calls rather than from the window
// system, so FormShow runs when the program shows the window.
void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        FormShow(this);
}

// Finds the row whose path equals the current background. When no row matches, the search falls
// back to row 0, so the first item gets the background's picture and adjustment.
void TForm1::UpdateMenuBackThumb()
{
    const QString background = QString::fromStdString(Builder->MenuBackground);
    int index = 0;
    for (int i = 0; i < ImageEnMView3->count(); ++i)
        if (MenuBackItemFile(i) == background) {
            index = i;
            break;
        }
    QListWidgetItem* item = ImageEnMView3->item(index);
    if (!item)
        return;
    // Reloads the picture from the file, so a changed background file shows in its icon.
    const QImage picture = LoadThumbPicture(Builder->MenuBackground, kBackThumb);
    item->setData(kItemPicture, picture);
    item->setIcon(picture.isNull() ? QIcon() : QIcon(QPixmap::fromImage(picture)));
    ShowMenuBackThumb(index, Builder->MenuAdjust);
}

// ------------------------------------------------------------------------------------------------
// Commands

void TForm1::SpeedButton27Click(QObject* Sender)
{
    // The preview is rebuilt from the albums: titles and fonts edited since the page opened go
    // there first, so that only the positions change.
    CopyMenuEditorToAlbums();
    // The buttons are laid out again on the albums, then the preview is rebuilt from them and
    // repainted.
    Builder->LayoutMenuButtons();
    BuildMenuPreview();
    DVDMenu1->update();
}

// A current item can exist without being selected; without a selection the handler does nothing.
void TForm1::SpeedButton9Click(QObject* Sender)
{
    QListWidgetItem* item = ImageEnMView3->currentItem();
    if (!item || !item->isSelected())
        return;
    // Only the background path and the preview change; the list's icons are left as they are.
    Builder->MenuBackground = item->data(kItemFile).toString().toStdString();
    RenderMenuEditorBackground();
}

// Returns the first name not yet taken: with 001.jpg to 003.jpg present it returns 004.jpg. From n
// = 10 the fixed "00" prefix gives 0010.jpg, so names widen past nine.
QString TForm1::NextMenuBackName(const QString& folder)
{
    QString target = folder + QStringLiteral("/001.jpg");
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = folder + QStringLiteral("/00") + QString::number(n) + QStringLiteral(".jpg");
    return target;
}

void TForm1::SnButton8Click(QObject* Sender)
{
    QString chosen;
    if (!RunSinglePictureDialog(this, chosen))
        return;
    const QString folder = MenuBackFolder();
    // mkpath creates the folder when it is missing, and does nothing when it already exists.
    QDir().mkpath(folder);
    const QString target = NextMenuBackName(folder);
    // QFile::copy never overwrites; a picture of a name that was freed must not take the
    // deleted picture's captions and adjustment from the sidecar left behind.
    std::error_code ec;
    // A failure here is kept in ec and ignored; the copy goes ahead either way.
    std::filesystem::remove(TAdjust::SidecarPath(target.toStdString()), ec);
    if (!QFile::copy(chosen, target)) {
        MessageBox(QStringLiteral("Can't copy the picture."), QStringLiteral("Note"), mbOK, TMsgIcon::Warning);
        return;
    }
    // The new picture becomes the selected last row and is scrolled into view; it does not become
    // the background until it is applied.
    AppendMenuBackItem(target);
    ImageEnMView3->setCurrentRow(ImageEnMView3->count() - 1);
    ImageEnMView3->scrollToBottom();
}

// Deletes the selected background from the list and from disk. When it was the menu background,
// the next row takes its place, or the previous row when it was last. For example, deleting row 2
// of three picks row 1, and deleting the only row leaves an empty background path.
void TForm1::SnButton9Click(QObject* Sender)
{
    QListWidgetItem* item = ImageEnMView3->currentItem();
    if (!item || !item->isSelected())
        return;
    const int row = ImageEnMView3->row(item);
    const QString file = item->data(kItemFile).toString();
    if (file.toStdString() == Builder->MenuBackground) {
        const int next = row + 1 < ImageEnMView3->count() ? row + 1 : row - 1;
        Builder->MenuBackground = next >= 0 ? MenuBackItemFile(next).toStdString() : std::string();
        RenderMenuEditorBackground();
    }
    delete ImageEnMView3->takeItem(row);
    QFile::remove(file);
}

// Works on a copy in AudioForm->Files; the list is rewritten only when the dialog is accepted. The
// return value says whether it was.
bool TForm1::EditMusicList(const QString& caption, std::vector<std::string>& list)
{
    AudioForm->setWindowTitle(caption);
    AudioForm->Files.clear();
    for (const std::string& f : list)
        AudioForm->Files << QString::fromStdString(f);
    if (AudioForm->exec() != QDialog::Accepted)
        return false;
    list.clear();
    for (const QString& f : AudioForm->Files)
        list.push_back(f.toStdString());
    return true;
}

void TForm1::SpeedButton2Click(QObject* Sender)
{
    EditMusicList(QStringLiteral("Menu Background Music"), Builder->MenuAudio);
}

// A negative SelectedAlbum means no album is selected. The caption counts from 1, so album 0 reads
// "Album 1 Background Music".
void TForm1::OpenAlbumMusicWindow()
{
    const int album = SelectedAlbum();
    if (album < 0)
        return;
    EditMusicList(QStringLiteral("Album ") + QString::number(album + 1) + QStringLiteral(" Background Music"),
                  Builder->Albums[size_t(album)]->Audios);
}

// Opens the text window on the given button. BuildMenuPreview also calls this to refresh a window
// that is already open.
void TForm1::DVDMenu1DClickButton(QObject* Sender, int index)
{
    TextForm->Open(DVDMenu1, index);
}
