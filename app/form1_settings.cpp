// The settings file [Settings] of the main window, and its Settings button.
#include "app/form1.h"

#include "app/app_paths.h"
#include "app/settings_form.h"
#include "engine/slide_lists.h"
#include "platform/ini_file.h"

#include <QPalette>
#include <QScrollArea>
#include <filesystem>
#include <system_error>

namespace {

const char* const kSection = "Settings";

// A work folder must be an existing absolute folder; anything else falls back to the default.
std::string UsableWorkFolder(const std::string& folder)
{
    std::error_code ec;
    if (!folder.empty() && folder[0] == '/' && std::filesystem::is_directory(folder, ec))
        return folder;
    return DefaultWorkFolder();
}

} // namespace

// The job's folders and every video file name in folder.
static void PutJobIn(TSlidedisc& job, const std::string& folder)
{
    job.WorkFolder = folder;
    job.DvdFolder = folder;
    job.MenuVideoFile = folder + "/menu.mpg";
    for (int i = 0; i < TSlidedisc::kAlbums; ++i)
        job.Albums[i]->VideoFile = VideoFileFor(folder, i);
}

// The work folder rule: the named folder when it exists, else the default; created when
// missing; the job's folders and every video file name follow it.
static std::string ApplyWorkFolder(TSlidedisc& job, const std::string& named)
{
    const std::string folder = UsableWorkFolder(named);
    std::error_code ec;
    std::filesystem::create_directory(folder, ec);
    PutJobIn(job, folder);
    return folder;
}

void TForm1::LoadSettings()
{
    TIniFile ini(SettingsFileToRead());
    TSlidedisc& job = *Builder;
    auto read = [&](const char* key) { return ini.ReadInteger(kSection, key, 0); };

    const int photo = read("PhotoDuration");
    for (auto& album : job.Albums)
        album->PhotoDuration = photo;
    const int trans = read("TransDuration");
    for (auto& album : job.Albums)
        album->TransDuration = trans;
    job.BackColor = read("BackColor");
    job.AudioLoop = read("AudioLoop") != 0;
    PaintMenuBackColor(job.BackColor);

    const int format = read("VideoFormat");
    if (format < 2) {
        job.SetVideoFormat(format == 0 ? 0 : 1);
    } else {
        // Unknown formats render NTSC-sized frames and keep the stored format.
        job.Fps = 30;
        job.SetCanvasSize(640, 480);
    }
    job.Cutting = read("Cutting");
    job.Amplitude = read("Amplitude");

    const std::string named = ini.ReadString(kSection, "WorkFolder", "0");
    const std::string folder = ApplyWorkFolder(job, named);
    workFolderUsed_ = folder;
    // Only a real path is worth keeping; a missing key ("0") is not written back.
    workFolderName_ = !named.empty() && named[0] == '/' ? named : folder;
    ShowExportWorkFolder(QString::fromStdString(folder));
    BrowseFolder = QString::fromStdString(folder);

    DvdNumber = read("DVDNumber");
}

void TForm1::SaveSettings()
{
    TSlidedisc& job = *Builder;
    // While the stand-in for a missing folder is in use, the missing folder's name is kept.
    const std::string named = job.WorkFolder == workFolderUsed_ ? workFolderName_ : job.WorkFolder;
    try {
        TIniFile ini = OpenSettingsToSave();
        ini.WriteInteger(kSection, "PhotoDuration", job.Albums[0]->PhotoDuration);
        ini.WriteInteger(kSection, "TransDuration", job.Albums[0]->TransDuration);
        ini.WriteInteger(kSection, "BackColor", job.BackColor);
        ini.WriteInteger(kSection, "Cutting", job.Cutting);
        ini.WriteInteger(kSection, "Amplitude", job.Amplitude);
        ini.WriteString(kSection, "AudioLoop", job.AudioLoop ? "1" : "0");
        ini.WriteString(kSection, "VideoFormat", job.GetVideoFormat() != 0 ? "1" : "0");
        // The name as it stands, also when it no longer exists: it may come back (a disc, a mount).
        ini.WriteString(kSection, "WorkFolder", named);
        workFolderUsed_ = ApplyWorkFolder(job, named);
        workFolderName_ = named;
        ini.WriteInteger(kSection, "DVDNumber", DvdNumber);
        ini.UpdateFile();
    } catch (const EIniError&) {
        // Settings that cannot be written are not reported; the program goes on with them in memory.
        workFolderUsed_ = ApplyWorkFolder(job, named);
        workFolderName_ = named;
    }
}

void TForm1::SetWorkFolder(const QString& folder)
{
    TSlidedisc& job = *Builder;
    // The videos follow the folder at once, so an export made before the next save of the
    // settings does not write into the folder the user just left.
    PutJobIn(job, folder.toStdString());
    // Chosen by the user: this is the name to keep, also where a missing folder stood before.
    workFolderUsed_ = job.WorkFolder;
    workFolderName_ = job.WorkFolder;
    ShowExportWorkFolder(folder);
}

void TForm1::SnButton15Click(QObject* Sender)
{
    if (SettingForm) {
        SettingForm->exec();
    } else {
        TSettingForm form(this);
        form.exec();
    }
    update();
    BrowseFolder = QString::fromStdString(Builder->WorkFolder);
}

void TForm1::PaintMenuBackColor(TColor color)
{
    if (!ScrollBox1)
        return;
    QPalette pal = ScrollBox1->palette();
    pal.setColor(QPalette::Window, QColor(TColorRed(color), TColorGreen(color), TColorBlue(color)));
    ScrollBox1->setPalette(pal);
    ScrollBox1->setAutoFillBackground(true);
    if (ScrollBox1->viewport()) {
        ScrollBox1->viewport()->setPalette(pal);
        ScrollBox1->viewport()->setAutoFillBackground(true);
    }
}
