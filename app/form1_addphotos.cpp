// Adding photos to an album: from the open dialog, from a folder, or dropped on the photo list.
#include "app/form1.h"

#include "app/add_photo_form.h"
#include "app/picture_open_dialog.h"
#include "app/project_names.h"
#include "platform/message_box.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QListWidget>
#include <QProgressBar>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

std::function<bool(QWidget*, QStringList&)> TForm1::OpenPicturesDialogHook;
std::function<bool(QWidget*, QString&)> TForm1::BrowsePhotoFolderHook;

namespace {

const QSize kPhotoThumb(50, 50);

// Searched for in this order.
const char* const kFolderExtensions[] = {"jpg", "jpeg", "bmp", "psd", "tga", "gif", "png", "tif", "pcx",
                                         "wmf", "emf", "pxm", "wbmp", "jp2", "j2k", "dcx", "crw"};

bool RunOpenDialog(QWidget* owner, QStringList& files)
{
    if (TForm1::OpenPicturesDialogHook)
        return TForm1::OpenPicturesDialogHook(owner, files);
    return RunPictureOpenDialog(owner, files);
}

} // namespace

// The albums page's dialog keeps its several-file selection: this one is a dialog of its own.
bool TForm1::RunSinglePictureDialog(QWidget* owner, QString& file)
{
    QStringList files;
    if (OpenPicturesDialogHook) {
        if (!OpenPicturesDialogHook(owner, files) || files.isEmpty())
            return false;
        file = files.first();
        return true;
    }
    QFileDialog dialog(owner);
    SetUpPictureOpenDialog(dialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    file = dialog.selectedFiles().first();
    return true;
}

namespace {

bool RunFolderDialog(QWidget* owner, QString& folder)
{
    if (TForm1::BrowsePhotoFolderHook)
        return TForm1::BrowsePhotoFolderHook(owner, folder);
    return BrowseForFolder(owner, folder);
}

std::vector<std::string> ToStd(const QStringList& list)
{
    std::vector<std::string> out;
    out.reserve(size_t(list.size()));
    for (const QString& s : list)
        out.push_back(s.toStdString());
    return out;
}

// Holds off closing and the project keys while a loop over photos runs.
struct PhotoLoop {
    explicit PhotoLoop(TForm1* f) : form(f) { form->BeginPhotoLoop(); }
    ~PhotoLoop() { form->EndPhotoLoop(); }
    PhotoLoop(const PhotoLoop&) = delete;
    PhotoLoop& operator=(const PhotoLoop&) = delete;
    TForm1* form;
};

void ShowMaxAlbums()
{
    MessageBox(QStringLiteral("Max 9 slideshow"), QStringLiteral("Note"), mbOK, TMsgIcon::Warning);
}

} // namespace

void ListImageFiles(const QString& Folder, const QString& Extension, std::vector<std::string>& List)
{
    namespace fs = std::filesystem;
    // The names stay the file system's bytes: a name that is not UTF-8 would not survive a
    // round trip through QString, and the photo would be lost.
    std::string prefix = QFile::encodeName(Folder).toStdString();
    if (prefix.empty() || prefix.back() != '/')
        prefix += '/';
    const std::string wanted = Extension.toLower().toStdString();
    // Letter case aside, the extension itself; a three-letter one also takes longer extensions
    // that begin with it, as "scan.tiff" for "tif", which scanners and cameras write.
    const auto matches = [&wanted](const std::string& name) {
        const std::size_t dot = name.rfind('.');
        if (dot == std::string::npos)
            return false;
        const std::size_t length = name.size() - dot - 1;
        if (length < wanted.size() || (length > wanted.size() && wanted.size() != 3))
            return false;
        for (std::size_t i = 0; i < wanted.size(); ++i)
            if (QChar::toLower(char32_t(static_cast<unsigned char>(name[dot + 1 + i]))) != char32_t(wanted[i]))
                return false;
        return true;
    };
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(prefix), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().native();
        // Hidden entries and anything but files (folders, FIFOs, devices, broken links) stay out.
        std::error_code typeEc;
        if (name.empty() || name[0] == '.' || !matches(name) || !it->is_regular_file(typeEc))
            continue;
        List.push_back(prefix + name);
        // Keeps the window painted while a big folder is listed; the page is still enabled here,
        // so the user's input waits until the loop has taken over.
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
}

// ------------------------------------------------------------------------------------------------
// The adds

namespace {

enum class LoopEnd { Finished, Cancelled };

// Names the photos that were left out, each with why.
void ShowRefused(const QStringList& refused)
{
    if (refused.isEmpty())
        return;
    MessageBox(QStringLiteral("These photos were not added:\n") +
                   ShortFileList(size_t(refused.size()), [&](size_t i) { return refused[qsizetype(i)]; }),
               QStringLiteral("Note"), mbOK, TMsgIcon::Warning);
}

// The per-photo steps of both adds, over files in order, into album; thumbnails are decoded
// ahead on worker threads. refused gets the photos left out that the user is told of, with why.
// albumItem, when >= 0, is the new album's item: it shows the first photo added, from the decode
// that made the photo's thumbnail.
LoopEnd AddFiles(TForm1& form, TSlideLists& album, const std::vector<std::string>& files, QStringList& refused,
                 int albumItem = -1)
{
    const int n = int(files.size());
    TThumbLoader loader(files, kPhotoThumb, 0, albumItem >= 0 ? TForm1::AlbumItemPictureSize : QSize());
    bool albumPictureShown = false;
    // Each photo enters the album at once; its item waits here until the list is next laid out,
    // since every layout goes over the whole list.
    std::vector<QListWidgetItem*> waiting;
    auto show = [&](bool now) {
        if (!now && std::chrono::steady_clock::now() < form.PhotoListScrollDue)
            return;
        for (QListWidgetItem* item : waiting)
            form.ImageEnMView2->addItem(item);
        waiting.clear();
        form.ScrollPhotoListToEnd(true);
    };
    struct ShowRest {
        std::function<void()> run;
        ~ShowRest() { run(); }
    } showRest{[&] { show(true); }};
    for (int i = 0; i < n; ++i) {
        // A slow picture keeps the window and the cancel alive while it decodes.
        QImage picture, albumPicture;
        std::string why;
        while (!loader.TryTake(i, picture, std::chrono::milliseconds(10), &why, &albumPicture)) {
            QApplication::processEvents();
            if (!form.AddPhotoForm->isVisible())
                return LoopEnd::Cancelled;
        }
        if (!why.empty())
            refused << QString::fromStdString(files[size_t(i)]) + QStringLiteral(": ") + QString::fromStdString(why);
        if (picture.isNull())
            continue; // no picture, or a damaged one: skipped without a word
        if (albumItem >= 0 && !albumPictureShown) {
            form.SetAlbumItemPicture(albumItem, albumPicture);
            albumPictureShown = true;
        }
        const int effect = std::rand() % 12 + 9;
        waiting.push_back(form.MakePhotoItem(std::move(picture), effect));
        album.Photos.push_back(files[size_t(i)]);
        album.Effects.push_back(std::to_string(effect));
        album.Adjusts.AddDefault();
        form.AddPhotoForm->SnProgressBar1->setValue(int(static_cast<long long>(i) * 100 / n));
        if (!form.AddPhotoForm->isVisible())
            return LoopEnd::Cancelled;
        show(false);
        QApplication::processEvents();
    }
    return LoopEnd::Finished;
}

// A new, selected album item with an empty photo list; returns the album that was current.
int StartNewAlbum(TForm1& form)
{
    const int previous = form.CurrentAlbum;
    const int index = form.ImageEnMView1->count();
    form.CurrentAlbum = index; // before selecting, so the selection does not reload the photo list
    form.ImageEnMView1->addItem(new QListWidgetItem);
    form.ImageEnMView1->setCurrentRow(index);
    form.Builder->Albums[size_t(index)]->Index = 0;
    form.ImageEnMView2->clear();
    form.PhotoSelectionOrder.clear();
    return previous;
}

// An add into a new album that ended without a photo takes the album away again: an empty
// album in the list would stand for nothing, and the next new album would land behind it where
// the project no longer counts albums.
void DropNewAlbum(TForm1& form, int previous)
{
    const int index = form.CurrentAlbum;
    TSlideLists& album = *form.Builder->Albums[size_t(index)];
    album.Photos.clear();
    album.Effects.clear();
    album.Adjusts.Clear();
    album.Index = 0;
    {
        const QSignalBlocker quiet(form.ImageEnMView1);
        delete form.ImageEnMView1->takeItem(index);
    }
    if (form.ImageEnMView1->count() == 0) {
        form.CurrentAlbum = previous;
        return;
    }
    const int back = std::clamp(previous, 0, form.ImageEnMView1->count() - 1);
    form.CurrentAlbum = back;
    form.ImageEnMView1->setCurrentRow(back);
    form.AddPhotoForm->ShowProgress(false);
    form.FillPhotoList(true);
    const TSlideLists& shown = *form.Builder->Albums[size_t(back)];
    if (QListWidgetItem* item = form.ImageEnMView2->item(shown.Index))
        form.ImageEnMView2->setCurrentItem(item);
    form.AddPhotoForm->close();
}

bool ValidAlbum(const TForm1& form, int index) { return index >= 0 && index < TSlidedisc::kAlbums && index < form.ImageEnMView1->count(); }

} // namespace

bool TForm1::AddPhotosFromDialog(bool NewAlbum)
{
    if (NewAlbum && AlbumListCount() >= TSlidedisc::kAlbums)
        return false;
    if (!NewAlbum && !ValidAlbum(*this, CurrentAlbum))
        return false;
    std::vector<std::string> files = ToStd(OpenDialog1Files);
    RefuseUnsavablePaths(files);
    int previous = CurrentAlbum;
    if (NewAlbum)
        previous = StartNewAlbum(*this);
    TSlideLists& album = *Builder->Albums[size_t(CurrentAlbum)];
    std::srand(unsigned(std::time(nullptr)));
    AddPhotoForm->ShowProgress(true);
    QStringList refused;
    {
        PhotoLoop loop(this);
        AddFiles(*this, album, files, refused, NewAlbum ? CurrentAlbum : -1);
    }
    AddPhotoForm->close();
    ShowRefused(refused);
    if (album.Photos.empty()) {
        if (NewAlbum)
            DropNewAlbum(*this, previous);
        return false;
    }
    return true;
}

bool TForm1::AddPhotosFromFolder(const QString& Folder, bool NewAlbum)
{
    if (NewAlbum && AlbumListCount() >= TSlidedisc::kAlbums)
        return false;
    if (!NewAlbum && !ValidAlbum(*this, CurrentAlbum))
        return false;
    int previous = CurrentAlbum;
    if (NewAlbum)
        previous = StartNewAlbum(*this);
    TSlideLists& album = *Builder->Albums[size_t(CurrentAlbum)];
    bool added = false;
    QStringList refused;
    {
        PhotoLoop loop(this);
        std::vector<std::string> candidates;
        for (const char* ext : kFolderExtensions)
            ListImageFiles(Folder, QString::fromLatin1(ext), candidates);
        {
            // In the order of the names as the user reads them, letter case ignored.
            std::vector<std::pair<QString, std::string>> keyed;
            keyed.reserve(candidates.size());
            for (std::string& c : candidates)
                keyed.emplace_back(QFile::decodeName(QByteArray::fromStdString(c)), std::move(c));
            std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
                return QString::compare(a.first, b.first, Qt::CaseInsensitive) < 0;
            });
            for (size_t i = 0; i < keyed.size(); ++i)
                candidates[i] = std::move(keyed[i].second);
        }
        RefuseUnsavablePaths(candidates);
        if (!candidates.empty()) {
            AddPhotoForm->ShowProgress(true);
            AddFiles(*this, album, candidates, refused, NewAlbum ? CurrentAlbum : -1);
            added = !album.Photos.empty();
            AddPhotoForm->close();
        }
    }
    ShowRefused(refused);
    if (!added && NewAlbum)
        DropNewAlbum(*this, previous);
    return added;
}

// ------------------------------------------------------------------------------------------------
// Menu commands and the drop

void TForm1::AddPictures1Click(QObject* Sender)
{
    if (AlbumListCount() >= TSlidedisc::kAlbums) {
        ShowMaxAlbums();
        return;
    }
    if (!RunOpenDialog(this, OpenDialog1Files))
        return;
    if (AddPhotosFromDialog(true)) {
        UpdateDiscUsage();
        SetAlbumCaption(CurrentAlbum);
        RefreshAlbumList();
    }
}

void TForm1::MenuItem1Click(QObject* Sender)
{
    if (SelectedAlbum() < 0)
        return;
    if (!RunOpenDialog(this, OpenDialog1Files))
        return;
    if (AddPhotosFromDialog(false)) {
        UpdateDiscUsage();
        SetAlbumCaption(CurrentAlbum);
        RefreshAlbumList();
    }
}

void TForm1::Add1Click(QObject* Sender)
{
    if (AlbumListCount() >= TSlidedisc::kAlbums) {
        ShowMaxAlbums();
        return;
    }
    QString folder = !PhotoFolder.isEmpty() && QDir(PhotoFolder).exists() ? PhotoFolder : QString();
    if (!RunFolderDialog(this, folder))
        return;
    PhotoFolder = folder;
    AddPhotosFromFolder(PhotoFolder, true);
    UpdateDiscUsage();
    SetAlbumCaption(CurrentAlbum);
    RefreshAlbumList();
}

void TForm1::MenuItem2Click(QObject* Sender)
{
    if (SelectedAlbum() < 0)
        return;
    QString folder = !PhotoFolder.isEmpty() && QDir(PhotoFolder).exists() ? PhotoFolder : QString();
    if (!RunFolderDialog(this, folder))
        return;
    PhotoFolder = folder;
    AddPhotosFromFolder(PhotoFolder, false);
    UpdateDiscUsage();
    SetAlbumCaption(CurrentAlbum);
    RefreshAlbumList();
}

void TForm1::PhotoListFilesDropped(const QStringList& files)
{
    if (files.isEmpty() || AddPhotoFormVisible())
        return;
    OpenDialog1Files = files;
    const bool added = ImageEnMView1->count() > 0 ? AddPhotosFromDialog(false) : AddPhotosFromDialog(true);
    if (added) {
        UpdateDiscUsage();
        SetAlbumCaption(CurrentAlbum);
        RefreshAlbumList();
    }
}
