// What the program tells the user about inputs it went on without: photos a project names that
// are gone, photos and menu music an export could not read. Also the save question before a
// handed-over project replaces the open one, the removal of an unfinished build's output, and
// the drop marker of a photo drag.
#include "app/form1.h"

#include "app/project_names.h"
#include "platform/message_box.h"

#include <QFrame>
#include <QListWidget>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

// One file a line, followed by why when reasons holds it; a long list ends with how many more
// there are.
QString FileLines(const std::vector<std::string>& files, const std::vector<std::string>& reasons = {})
{
    return ShortFileList(files.size(), [&](size_t i) {
        QString line = QString::fromStdString(files[i]);
        if (i < reasons.size() && !reasons[i].empty())
            line += QStringLiteral(": ") + QString::fromStdString(reasons[i]);
        return line;
    });
}

} // namespace

void TForm1::ReportMissingPhotos()
{
    if (MissingPhotos.empty() && UnreadablePhotos.empty())
        return;
    QString text;
    if (!MissingPhotos.empty())
        text = QStringLiteral("These photos could not be found and are left out of the project:\n") +
               FileLines(MissingPhotos) +
               QStringLiteral("\n\nSaving the project now removes them from the project file.");
    if (!UnreadablePhotos.empty()) {
        if (!text.isEmpty())
            text += QStringLiteral("\n\n");
        text += QStringLiteral("These photos are left out of the video: permission denied, you may not read them.\n") +
                FileLines(UnreadablePhotos) +
                QStringLiteral("\n\nThey stay in the project.");
    }
    MissingPhotos.clear();
    UnreadablePhotos.clear();
    MessageBox(text, QStringLiteral("Note"), mbOK, TMsgIcon::Warning);
}

QString TForm1::ExportDoneText(QString& title) const
{
    title = QStringLiteral("Congratulation");
    QString text = QStringLiteral("All Done!");
    // Only the job-based exports have read photos and music.
    if (!Builder || exportType_ == etBurnDvdFolder)
        return text;
    const TJobResult result = Builder->LastResult();
    if (!result.UnreadablePhotos.empty())
        text += QStringLiteral("\n\nThese photos could not be read and are left out of the video:\n") +
                FileLines(result.UnreadablePhotos, result.UnreadablePhotoReasons);
    if (!result.UnreadableMenuMusic.empty())
        text += QStringLiteral("\n\nThis menu music could not be read and is left out of the menu:\n") +
                FileLines(result.UnreadableMenuMusic);
    if (!result.UnreadablePhotos.empty() || !result.UnreadableMenuMusic.empty())
        title = QStringLiteral("Note");
    return text;
}

void TForm1::RemoveUnfinishedOutput()
{
    if (exportType_ != etBurnVideoDvd && exportType_ != etMakeDvdFolder)
        return;
    std::error_code ec;
    if (!exportDvdFolder_.isEmpty()) {
        for (const char* sub : {"/VIDEO_TS", "/AUDIO_TS"}) {
            const QString path = exportDvdFolder_ + QLatin1String(sub);
            if (std::filesystem::exists(path.toStdString(), ec))
                DeleteFolder(path);
        }
        DeleteFolder(exportDvdFolder_);
        exportDvdFolder_.clear();
    }
    if (!ExportIsoFile.isEmpty()) {
        std::filesystem::remove(ExportIsoFile.toStdString(), ec);
        ExportIsoFile.clear();
    }
}

void TForm1::ShowPhotoDropMarker(int p)
{
    const int n = ImageEnMView2->count();
    if (p < 0 || p > n || n == 0) {
        if (PhotoDropMarker)
            PhotoDropMarker->hide();
        return;
    }
    if (!PhotoDropMarker) {
        PhotoDropMarker = new QFrame(ImageEnMView2->viewport());
        PhotoDropMarker->setObjectName(QStringLiteral("PhotoDropMarker"));
        PhotoDropMarker->setStyleSheet(QStringLiteral("background: #d02020;"));
        PhotoDropMarker->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // A bar in the gap before photo p, or after the last photo.
    const QRect r = ImageEnMView2->visualItemRect(ImageEnMView2->item(p < n ? p : n - 1));
    const int spacing = std::max(0, ImageEnMView2->gridSize().width() - r.width());
    const int x = p < n ? r.left() - spacing / 2 - 2 : r.right() + spacing / 2 - 1;
    PhotoDropMarker->setGeometry(x, r.top(), 4, r.height());
    PhotoDropMarker->show();
    PhotoDropMarker->raise();
}
