/*
 * Catches every exception that escapes event dispatch and shows its message through ShowException,
 * so the program keeps running. Also centres windows, holds hand-overs from later copies, and runs
 * a later copy's side of the single-instance hand-over. Before passing the command line on, that
 * side checks the project path, and each failure is reported on standard error with exit code 1.
 */
#include "app/application.h"

#include "platform/message_box.h"
#include "platform/single_instance.h"

#include <QFile>
#include <QFileInfo>
#include <QScreen>
#include <QString>
#include <QWidget>
#include <cstdio>
#include <stdexcept>

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // With no argument, ShowException picks up the exception being caught here; returning
        // false tells Qt the event was not handled.
        ShowException();
        return false;
    }
}

void ShowException(std::exception_ptr error)
{
    QString text;
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        // Not one of ours: shown without a message.
    }
    ShowMessage(text);
}

void CentreOnScreen(QWidget* window)
{
    if (!window)
        return;
    // Before the window is shown, the primary screen is used.
    QScreen* screen = window->isVisible() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    // For example, an available area of 0,0 1920×1040 and an 800×600 frame move the window to
    // (560, 220).
    window->move(area.left() + (area.width() - frame.width()) / 2, area.top() + (area.height() - frame.height()) / 2);
}

void HoldHandOvers(TSingleInstance& instance)
{
    // The check answers busy on every call, so no hand-over is passed on while it is in place.
    instance.SetBusyCheck([] { return true; });
}

namespace {

void Complain(const QString& text)
{
    // encodeName gives the text in the local 8-bit file-name encoding used on the console.
    std::fprintf(stderr, "frameloom: %s\n", QFile::encodeName(text).constData());
}

} // namespace

int HandOverToRunningCopy(const QString& commandLine, const char* typed, const QString& instanceName)
{
    // Nothing to hand over counts as success: exit code 0 and no message.
    if (!ShouldHandOver(commandLine))
        return 0;
    // This copy makes no window, so what went wrong is told here, where the command was given.
    const QString path = ProjectPathFromCommandLine(commandLine);
    // Decoding then re-encoding gives back the same bytes only for a name the local encoding can
    // hold; any other name would reach the running copy altered.
    if (typed && QFile::encodeName(QFile::decodeName(typed)) != QByteArray(typed)) {
        Complain(QStringLiteral("%1: a project file whose name is not valid UTF-8 cannot be opened").arg(path));
        return 1;
    }
    if (!QFileInfo(path).isFile()) {
        Complain(QStringLiteral("%1: no such project file").arg(path));
        return 1;
    }
    if (!TSingleInstance::HandOver(commandLine, instanceName)) {
        Complain(QStringLiteral("%1: the running copy of the program did not take the project").arg(path));
        return 1;
    }
    return 0;
}
