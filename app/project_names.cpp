/*
 * Filters the photo and music paths that the one-line project file cannot hold, and builds the
 * text the user sees about them. RefuseUnsavablePaths sorts the list with ProjectCanHoldPath and
 * names the refused paths in one warning, whose list comes from ShortFileList over DisplayPath.
 */
#include "app/project_names.h"

#include "platform/message_box.h"

#include <QByteArray>
#include <QFile>
#include <algorithm>

// A carriage return on its own counts as a break, as well as a line feed.
bool ProjectCanHoldPath(const std::string& path) { return path.find_first_of("\r\n") == std::string::npos; }

QString DisplayPath(const std::string& path)
{
    // decodeName turns the file system's bytes into text the way Qt decodes local file names.
    QString shown = QFile::decodeName(QByteArray::fromStdString(path));
    // The breaks are the point of the message: shown as the escapes a user can read.
    shown.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    shown.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    return shown;
}

QString ShortFileList(size_t count, const std::function<QString(size_t)>& line)
{
    constexpr size_t kShown = 15;
    QString text;
    for (size_t i = 0; i < count && i < kShown; ++i)
        text += QStringLiteral("\n") + line(i);
    if (count > kShown)
        text += QStringLiteral("\n... and ") + QString::number(count - kShown) + QStringLiteral(" more");
    return text;
}

void RefuseUnsavablePaths(std::vector<std::string>& files, const QString& what)
{
    std::vector<std::string> refused;
    std::vector<std::string> kept;
    kept.reserve(files.size());
    for (std::string& f : files)
        (ProjectCanHoldPath(f) ? kept : refused).push_back(std::move(f));
    files = std::move(kept);
    if (refused.empty())
        return;
    const QString text = QStringLiteral("These ") + what +
                         QStringLiteral(" have a line break in their names, which a project file cannot hold, "
                                        "and are not added:\n") +
                         ShortFileList(refused.size(), [&](size_t i) { return DisplayPath(refused[i]); });
    MessageBox(text, QStringLiteral("Note"), mbOK, TMsgIcon::Warning);
}
