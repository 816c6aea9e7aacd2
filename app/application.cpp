#include "app/application.h"

#include "platform/message_box.h"
#include "platform/single_instance.h"

#include <QScreen>
#include <QString>
#include <QWidget>
#include <stdexcept>

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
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
    QScreen* screen = window->isVisible() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    window->move(area.left() + (area.width() - frame.width()) / 2, area.top() + (area.height() - frame.height()) / 2);
}

void HoldHandOvers(TSingleInstance& instance)
{
    instance.SetBusyCheck([] { return true; });
}
