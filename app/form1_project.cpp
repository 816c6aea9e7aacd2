// Project commands (New, Open, Save, Save As) and the project file.
#include "app/form1.h"

#include "app/add_photo_form.h"
#include "app/app_paths.h"
#include "app/application.h"

#include "platform/errors.h"
#include "platform/ini_file.h"
#include "platform/message_box.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

TForm1::TProjectDialog TForm1::ProjectDialogHook;

namespace {

namespace fs = std::filesystem;

// Bounds of what a project file may set. Wider than anything the editors make; they keep a
// damaged or hand-edited file from asking for absurd fonts and sizes or from overflowing the
// arithmetic of the menu and caption drawing.
constexpr int kMaxCoordinate = 32767;    // button and caption positions, either sign
constexpr int kMinButtonSize = 16;       // menu button width and height on the full-size menu
constexpr int kMaxButtonWidth = 720;     // the widest menu canvas
constexpr int kMaxButtonHeight = 540;    // the tallest menu canvas
constexpr int kMaxTitleFontSize = 144;   // points
constexpr int kMaxCaptionFontSize = 400; // points; taller than any frame
constexpr int kMaxShadowOffset = 1000;
constexpr int kMaxEffect = 20;

const char* const kAdjustKeys[8] = {"AdjustRotate", "AdjustFlip",  "AdjustBrightness", "AdjustContrast",
                                    "AdjustGamma",  "AdjustRed",   "AdjustGreen",      "AdjustBlue"};

std::int32_t* AdjustField(TAdjust& a, int i)
{
    std::int32_t* fields[8] = {&a.Rotate, &a.Flip, &a.Brightness, &a.Contrast, &a.Gamma, &a.Red, &a.Green, &a.Blue};
    return fields[i];
}

// Ranges of the eight values, in the order of kAdjustKeys.
constexpr int kAdjustMin[8] = {0, 0, -100, -100, 1, -100, -100, -100};
constexpr int kAdjustMax[8] = {3, 2, 100, 100, 100, 100, 100, 100};
constexpr int kAdjustNeutral[8] = {0, 0, 0, 0, 10, 0, 0, 0};

bool FileExists(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(fs::path(path), ec);
}

enum class PhotoFile { Present, Missing, Unreadable };

// Whether a photo is there, and whether the user may read it (the file or a folder on its way).
PhotoFile PhotoFileState(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno == EACCES || errno == EPERM ? PhotoFile::Unreadable : PhotoFile::Missing;
    if (!S_ISREG(st.st_mode))
        return PhotoFile::Missing;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == EACCES || errno == EPERM ? PhotoFile::Unreadable : PhotoFile::Present;
    ::close(fd);
    return PhotoFile::Present;
}

std::string Str(int v) { return std::to_string(v); }

bool EqualNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Indexes j below count for which the section holds the key prefix + j, ascending. An entry
// without its key names no file, so it would be skipped anyway; taking the indexes from the
// keys keeps a damaged count of two billion from looping two billion times.
std::vector<int> EntryIndexes(const TIniFile& ini, const std::string& section, const std::string& prefix, int count)
{
    std::vector<int> out;
    if (count <= 0)
        return out;
    for (const std::string& key : ini.ReadSection(section)) {
        if (key.size() <= prefix.size() || !EqualNoCase(key.substr(0, prefix.size()), prefix))
            continue;
        const std::string digits = key.substr(prefix.size());
        if (digits.size() > 10 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const long long j = std::stoll(digits);
        if (j < count && Str(int(j)) == digits) // written without leading zeros
            out.push_back(int(j));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Reads every "Audio"<j> entry whose file exists, in index order.
std::vector<std::string> ReadMusic(const TIniFile& ini, const std::string& section)
{
    std::vector<std::string> files;
    const int count = ini.ReadInteger(section, "Count", 0);
    for (int j : EntryIndexes(ini, section, "Audio", count)) {
        std::string file = ini.ReadString(section, "Audio" + Str(j), "0");
        if (FileExists(file))
            files.push_back(std::move(file));
    }
    return files;
}

void WriteMusic(TIniFile& ini, const std::string& section, const std::vector<std::string>& files)
{
    ini.WriteInteger(section, "Count", int(files.size()));
    for (size_t j = 0; j < files.size(); ++j)
        ini.WriteString(section, "Audio" + Str(int(j)), files[j]);
}

int Strict(const TIniFile& ini, const std::string& section, const std::string& key)
{
    return StrToInt(ini.ReadString(section, key, "0"));
}

int Bounded(const TIniFile& ini, const std::string& section, const std::string& key, int lo, int hi)
{
    return std::clamp(Strict(ini, section, key), lo, hi);
}

void WriteCaption(TIniFile& ini, const std::string& section, const std::string& base, int k, const TText& t)
{
    const std::string n = Str(k);
    ini.WriteString(section, base + "TextCaption" + n, t.Caption);
    ini.WriteInteger(section, base + "X" + n, t.X);
    ini.WriteInteger(section, base + "Y" + n, t.Y);
    ini.WriteInteger(section, base + "Trans" + n, t.Trans);
    ini.WriteInteger(section, base + "Rotate" + n, t.Rotate);
    ini.WriteInteger(section, base + "bX" + n, t.bX);
    ini.WriteInteger(section, base + "bY" + n, t.bY);
    ini.WriteString(section, base + "FName" + n, t.FName.toStdString());
    ini.WriteInteger(section, base + "FSize" + n, t.FSize);
    ini.WriteInteger(section, base + "bColor" + n, t.bColor);
    ini.WriteInteger(section, base + "FColor" + n, t.FColor);
    ini.WriteInteger(section, base + "FStyle" + n, t.FStyle);
}

void ReadCaption(const TIniFile& ini, const std::string& section, const std::string& base, int k, TText& t)
{
    const std::string n = Str(k);
    t.Caption = ini.ReadString(section, base + "TextCaption" + n, "0");
    t.X = Bounded(ini, section, base + "X" + n, -kMaxCoordinate, kMaxCoordinate);
    t.Y = Bounded(ini, section, base + "Y" + n, -kMaxCoordinate, kMaxCoordinate);
    t.Trans = Strict(ini, section, base + "Trans" + n);
    t.Rotate = Strict(ini, section, base + "Rotate" + n);
    t.bX = Bounded(ini, section, base + "bX" + n, -kMaxShadowOffset, kMaxShadowOffset);
    t.bY = Bounded(ini, section, base + "bY" + n, -kMaxShadowOffset, kMaxShadowOffset);
    t.FName = QString::fromStdString(ini.ReadString(section, base + "FName" + n, "0"));
    t.FSize = Bounded(ini, section, base + "FSize" + n, 1, kMaxCaptionFontSize);
    t.bColor = Strict(ini, section, base + "bColor" + n);
    t.FColor = Strict(ini, section, base + "FColor" + n);
    t.FStyle = Strict(ini, section, base + "FStyle" + n);
}

// Title font size in whole points (a font sized in pixels counts 96 pixels to the inch).
int FontPoints(const QFont& font)
{
    if (font.pointSizeF() > 0)
        return int(font.pointSizeF() + 0.5);
    if (font.pixelSize() > 0)
        return (font.pixelSize() * 72 + 48) / 96;
    return 0;
}

// The folder a project dialog starts in: the open project's, else the user's documents (or
// home) folder; never the folder some other dialog showed last, such as the program's music.
QString ProjectDialogFolder(const QString& project)
{
    if (!project.isEmpty()) {
        const QFileInfo info(project);
        if (info.absoluteDir().exists())
            return info.absolutePath();
    }
    return QFile::decodeName(QByteArray::fromStdString(UserDocumentsFolder()));
}

// Runs the open or save dialog of the project file; the chosen path, or empty for Cancel.
// project: the file of the project that is open, if any.
QString RunProjectDialog(QWidget* owner, bool save, const QString& fileName, const QString& project)
{
    if (TForm1::ProjectDialogHook)
        return TForm1::ProjectDialogHook(save, fileName);
    QFileDialog dialog(owner);
    dialog.setDirectory(ProjectDialogFolder(fileName.isEmpty() ? project : fileName));
    dialog.setNameFilter(QStringLiteral("*.sdz"));
    dialog.setDefaultSuffix(QStringLiteral("sdz"));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!fileName.isEmpty())
        dialog.selectFile(fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

// Sets a flag for the scope and restores it when the scope ends, also by an exception.
struct FlagScope {
    bool& flag;
    bool before;
    explicit FlagScope(bool& f) : flag(f), before(f) { flag = true; }
    ~FlagScope() { flag = before; }
};

} // namespace

// ------------------------------------------------------------------------------------------------
// Font style digit

QString TForm1::FontStyleToText(const QFont& font)
{
    if (font.strikeOut())
        return QStringLiteral("0");
    const int digit = (font.bold() ? 1 : 0) + (font.italic() ? 2 : 0) + (font.underline() ? 4 : 0);
    return QString::number(digit);
}

void TForm1::TextToFontStyle(const QString& text, QFont& font)
{
    int digit = 0;
    if (text.size() == 1 && text[0] >= QLatin1Char('1') && text[0] <= QLatin1Char('7'))
        digit = text[0].unicode() - '0';
    font.setBold(digit & 1);
    font.setItalic(digit & 2);
    font.setUnderline(digit & 4);
    font.setStrikeOut(false);
}

// ------------------------------------------------------------------------------------------------
// Project file

bool TForm1::SaveProject(const QString& path)
{
    const std::string target = path.toStdString();
    const int count = Builder->AlbumCount();

    // The editor holds the menu layout at half size; the albums get it back doubled.
    CopyMenuEditorToAlbums();

    // Written whole: nothing of an earlier content stays, and a failed save leaves the old
    // file as it was.
    TIniFile ini = TIniFile::Replacing(target);
    ini.WriteInteger("Slides", "Count", count);
    for (int i = 0; i < count; ++i) {
        const TSlideLists& album = *Builder->Albums[i];
        const std::string section = "Slides" + Str(i);
        const int photos = int(album.Photos.size());
        ini.WriteInteger(section, "Count", photos);
        ini.WriteInteger(section, "Index", album.Index);
        ini.WriteInteger(section, "ThumbX", album.ThumbX);
        ini.WriteInteger(section, "ThumbY", album.ThumbY);
        ini.WriteString(section, "ThumbText", album.ThumbText);
        ini.WriteInteger(section, "ThumbW", album.ThumbW);
        ini.WriteInteger(section, "ThumbH", album.ThumbH);
        ini.WriteInteger(section, "ThumbFontColor", album.ThumbFont.Color);
        ini.WriteString(section, "ThumbFontName", album.ThumbFont.family().toStdString());
        ini.WriteInteger(section, "ThumbFontSize", FontPoints(album.ThumbFont));
        ini.WriteInteger(section, "ThumbFontCharset", album.ThumbFont.Charset);
        ini.WriteString(section, "ThumbFontStyle", FontStyleToText(album.ThumbFont).toStdString());
        for (int j = 0; j < photos; ++j) {
            const std::string n = Str(j);
            ini.WriteString(section, "Photo" + n, album.Photos[size_t(j)]);
            ini.WriteString(section, "Trans" + n, j < int(album.Effects.size()) ? album.Effects[size_t(j)] : "0");
            const TAdjust adjust = j < album.Adjusts.Count() ? album.Adjusts.Get(j) : TAdjust();
            if (!adjust.IsDefault()) {
                TAdjust copy = adjust;
                for (int f = 0; f < 8; ++f) {
                    const int value = *AdjustField(copy, f);
                    if (value != kAdjustNeutral[f])
                        ini.WriteInteger(section, kAdjustKeys[f] + n, value);
                }
            }
            if (!adjust.NoText()) {
                const int texts = adjust.TextCount();
                const std::string base = "TextCount" + n;
                ini.WriteInteger(section, base, texts);
                for (int k = 0; k < texts; ++k)
                    WriteCaption(ini, section, base, k, adjust.Texts[size_t(k)]);
            }
        }
        WriteMusic(ini, "Audios" + Str(i), album.Audios);
    }
    WriteMusic(ini, "MenuAudio", Builder->MenuAudio);
    ini.WriteString("Menu", "Image", Builder->MenuBackground);
    ini.UpdateFile();
    return true;
}

bool TForm1::LoadProject(const QString& path)
{
    try {
        const TIniFile ini(path.toStdString());
        const int count = std::clamp(ini.ReadInteger("Slides", "Count", 0), 0, int(TSlidedisc::kAlbums));
        MissingPhotos.clear();
        UnreadablePhotos.clear();

        for (auto& album : Builder->Albums) {
            album->Photos.clear();
            album->Effects.clear();
            album->Adjusts.Clear();
            album->Audios.clear();
            // An album without photos shows photo 0.
            album->Index = 0;
        }

        for (int i = 0; i < count; ++i) {
            TSlideLists& album = *Builder->Albums[i];
            const std::string section = "Slides" + Str(i);
            const int photos = Strict(ini, section, "Count");
            const int index = Strict(ini, section, "Index");
            album.ThumbX = Bounded(ini, section, "ThumbX", -kMaxCoordinate, kMaxCoordinate);
            album.ThumbY = Bounded(ini, section, "ThumbY", -kMaxCoordinate, kMaxCoordinate);
            album.ThumbText = ini.ReadString(section, "ThumbText", "0");
            album.ThumbW = Bounded(ini, section, "ThumbW", kMinButtonSize, kMaxButtonWidth);
            album.ThumbH = Bounded(ini, section, "ThumbH", kMinButtonSize, kMaxButtonHeight);
            album.ThumbFont.Color = Strict(ini, section, "ThumbFontColor");
            album.ThumbFont.setFamily(QString::fromStdString(ini.ReadString(section, "ThumbFontName", "0")));
            album.ThumbFont.setPointSize(Bounded(ini, section, "ThumbFontSize", 1, kMaxTitleFontSize));
            album.ThumbFont.Charset = Bounded(ini, section, "ThumbFontCharset", 0, 255);
            TextToFontStyle(QString::fromStdString(ini.ReadString(section, "ThumbFontStyle", "0")), album.ThumbFont);

            for (int j : EntryIndexes(ini, section, "Photo", photos)) {
                const std::string n = Str(j);
                std::string photo = ini.ReadString(section, "Photo" + n, "0");
                switch (PhotoFileState(photo)) {
                case PhotoFile::Present:
                    break;
                case PhotoFile::Unreadable:
                    // A photo the user may not read stays: it is there, and may be readable later.
                    UnreadablePhotos.push_back(photo);
                    break;
                case PhotoFile::Missing:
                    MissingPhotos.push_back(photo);
                    continue;
                }
                // The effect goes into the list as its number; one outside the table shows none.
                int effect = Strict(ini, section, "Trans" + n);
                if (effect < 0 || effect > kMaxEffect)
                    effect = 0;
                album.Photos.push_back(std::move(photo));
                album.Effects.push_back(Str(effect));
                album.Adjusts.AddDefault();
                TAdjust& adjust = album.Adjusts.Get(album.Adjusts.Count() - 1);
                for (int f = 0; f < 8; ++f) {
                    // Text that is not a number counts as 0, and 0 keeps the neutral value.
                    int value = 0;
                    try {
                        value = Strict(ini, section, kAdjustKeys[f] + n);
                    } catch (const EConvertError&) {
                    }
                    if (value != 0)
                        *AdjustField(adjust, f) = std::clamp(value, kAdjustMin[f], kAdjustMax[f]);
                }
                const std::string base = "TextCount" + n;
                const int texts = std::clamp(Strict(ini, section, base), 0, int(TAdjust::MaxTexts));
                // An empty caption ends the list that a save writes, so the captions after one
                // would be lost on the next save: they close up instead, in their order.
                int slot = 0;
                for (int k = 0; k < texts; ++k) {
                    TText text;
                    ReadCaption(ini, section, base, k, text);
                    if (!text.Caption.empty())
                        adjust.Texts[size_t(slot++)] = text;
                }
            }
            // The thumbnail photo must be one that was loaded.
            album.Index = index >= 0 && index < int(album.Photos.size()) ? index : 0;
            album.Audios = ReadMusic(ini, "Audios" + Str(i));
        }

        Builder->MenuAudio = ReadMusic(ini, "MenuAudio");
        const std::string image = ini.ReadString("Menu", "Image", "0");
        if (FileExists(image))
            Builder->MenuBackground = image;
    } catch (...) {
        // Only some of the file was read: the project is no file's content, so Save must ask for a
        // name, and the views must not show albums that are gone.
        OpenDialog2FileName.clear();
        SaveDialog1FileName.clear();
        try {
            RebuildAlbumViews();
        } catch (...) {
        }
        throw;
    }
    // The opened file is the project's file: Save writes it.
    OpenDialog2FileName = path;
    SaveDialog1FileName.clear();
    return true;
}

void TForm1::RebuildAlbumViews()
{
    FlagScope rebuilding(RebuildingViews);
    const int count = Builder->AlbumCount();

    // The lists always follow the albums: after a project without albums they are empty too,
    // rather than showing albums that are gone.
    ImageEnMView1->clear();
    ImageEnMView2->clear();
    PhotoSelectionOrder.clear();
    if (count == 0) {
        CurrentAlbum = -1;
        RefreshAlbumList();
        BuildMenuPreview();
        return;
    }

    for (int i = 0; i < count; ++i)
        AppendAlbumItem(i);
    RefreshAlbumList();

    // The last album becomes the current one; set first, so that selecting it does not load
    // its photos a second time.
    CurrentAlbum = count - 1;
    ImageEnMView1->setCurrentRow(CurrentAlbum);
    AddPhotoForm->ShowProgress(false);
    FillPhotoList(true);
    const TSlideLists& album = *Builder->Albums[size_t(CurrentAlbum)];
    if (QListWidgetItem* item = ImageEnMView2->item(album.Index)) {
        ImageEnMView2->setCurrentItem(item);
        ImageEnMView2->scrollToItem(item);
    }
    BuildMenuPreview();
    AddPhotoForm->close();
}

// ------------------------------------------------------------------------------------------------
// Project commands

bool TForm1::ProjectCommandsBlocked() const { return RebuildingViews || AddPhotoFormVisible(); }

QMenu* TForm1::ProjectMenu()
{
    if (PopupMenu5)
        return PopupMenu5;
    PopupMenu5 = new QMenu(this);
    struct Item {
        const char* text;
        QKeySequence keys;
        std::function<void()> run;
    };
    const Item items[] = {
        {"&New Project", QKeySequence(Qt::CTRL | Qt::Key_N), [this] { NewProjectMenuClick(PopupMenu5); }},
        {"&Open Project", QKeySequence(Qt::CTRL | Qt::Key_O), [this] { OpenProjectMenuClick(PopupMenu5); }},
        {"&Save Project", QKeySequence(Qt::CTRL | Qt::Key_S), [this] { SaveProjectMenuClick(PopupMenu5); }},
        {"Save &As Project", QKeySequence(), [this] { SaveProjectAsMenuClick(PopupMenu5); }},
    };
    for (const Item& item : items) {
        QAction* action = PopupMenu5->addAction(QString::fromUtf8(item.text));
        // The keys are shown in the menu; FormKeyDown runs them, so the action must not as well.
        action->setShortcut(item.keys);
        action->setShortcutContext(Qt::WidgetShortcut);
        connect(action, &QAction::triggered, this, item.run);
    }
    return PopupMenu5;
}

void TForm1::SnButton16Click(QObject* Sender)
{
    if (ProjectCommandsBlocked())
        return;
    const QPoint origin = mapToGlobal(QPoint(0, 0));
    ProjectMenu()->popup(QPoint(origin.x() + SnButton16->x() + PageControl1->x() + 10,
                                origin.y() + SnButton16->y() + PageControl1->y() - 25));
}

namespace {

// The save question before the project is replaced. True when the command may go on.
bool AskToSave(TForm1& form, QObject* Sender)
{
    if (form.AlbumListCount() <= 0)
        return true;
    switch (MessageBox(QStringLiteral("The project has changed.\nDo you want to save the changes?"),
                       QStringLiteral("Confirm"), mbYes | mbNo | mbCancel, TMsgIcon::Question)) {
    case mbYes:
        // A save that did not happen (its Save As dialog cancelled) stops the command: going on
        // would drop the project the user just asked to keep.
        return form.SaveProjectMenuClick(Sender);
    case mbNo:
        return true;
    default:
        return false;
    }
}

} // namespace

namespace {

void RefuseEmptySave()
{
    MessageBox(QStringLiteral("No Image in Project"), QStringLiteral("Can't save"), mbOK, TMsgIcon::Warning);
}

// The save of a command: a file that cannot be written (a full disk) is said here, and the
// command that asked for the save learns that it did not happen.
bool SaveOrSay(TForm1& form, const QString& path)
{
    try {
        return form.SaveProject(path);
    } catch (const EIniError&) {
        ShowException();
        return false;
    }
}

} // namespace

bool TForm1::AskToSaveProject(QObject* Sender) { return AskToSave(*this, Sender); }

void TForm1::NewProjectMenuClick(QObject* Sender)
{
    if (ProjectCommandsBlocked() || !AskToSave(*this, Sender))
        return;
    ClearProject();
}

void TForm1::ClearProject()
{
    OpenDialog2FileName.clear();
    SaveDialog1FileName.clear();
    // Music, menu layout, durations and the menu itself stay as they are.
    for (auto& album : Builder->Albums) {
        album->Photos.clear();
        album->Effects.clear();
        album->Adjusts.Clear();
        album->Index = 0;
    }
    RebuildAlbumViews();
    ShowPage(0);
    UpdateDiscUsage();
}

void TForm1::OpenProjectMenuClick(QObject* Sender)
{
    if (ProjectCommandsBlocked() || !AskToSave(*this, Sender))
        return;
    const QString path = ChooseProjectToOpen();
    if (path.isEmpty())
        return;
    OpenProjectFile(path);
}

QString TForm1::ChooseProjectToOpen()
{
    // The dialog turns to the project only when no project was opened: then it is the saved one.
    return RunProjectDialog(this, false, OpenDialog2FileName, SaveDialog1FileName);
}

void TForm1::OpenProjectFile(const QString& path)
{
    SaveDialog1FileName.clear();
    LoadProject(path);
    RebuildAlbumViews();
    UpdateDiscUsage();
    ReportMissingPhotos();
}

bool TForm1::SaveProjectMenuClick(QObject* Sender)
{
    if (ProjectCommandsBlocked())
        return false;
    if (AlbumListCount() <= 0) {
        RefuseEmptySave();
        return false;
    }
    const QString target = !SaveDialog1FileName.isEmpty() ? SaveDialog1FileName : OpenDialog2FileName;
    if (target.isEmpty())
        return SaveProjectAsMenuClick(Sender);
    if (CurrentPage() != 1)
        BuildMenuPreview();
    return SaveOrSay(*this, target);
}

bool TForm1::SaveProjectAsMenuClick(QObject* Sender)
{
    if (ProjectCommandsBlocked())
        return false;
    if (AlbumListCount() <= 0) {
        RefuseEmptySave();
        return false;
    }
    const QString path = RunProjectDialog(this, true, SaveDialog1FileName, OpenDialog2FileName);
    if (path.isEmpty())
        return false;
    const QString before = SaveDialog1FileName;
    SaveDialog1FileName = path;
    if (CurrentPage() != 1)
        BuildMenuPreview();
    if (SaveOrSay(*this, path))
        return true;
    // The project's file is still the one that holds it.
    SaveDialog1FileName = before;
    return false;
}
