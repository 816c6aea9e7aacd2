#include "platform/message_box.h"
#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>
#include <mutex>

namespace {

std::mutex g_handlerMutex;
TMessageHandler g_handler;

int ShowOnGuiThread(const TMessageRequest& r)
{
    QMessageBox box;
    box.setWindowTitle(r.title.isEmpty() ? QApplication::applicationName() : r.title);
    box.setText(r.text);
    switch (r.icon) {
    case TMsgIcon::Information: box.setIcon(QMessageBox::Information); break;
    case TMsgIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case TMsgIcon::Question: box.setIcon(QMessageBox::Question); break;
    case TMsgIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case TMsgIcon::None: break;
    }
    QMessageBox::StandardButtons buttons;
    if (r.buttons & mbOK) buttons |= QMessageBox::Ok;
    if (r.buttons & mbYes) buttons |= QMessageBox::Yes;
    if (r.buttons & mbNo) buttons |= QMessageBox::No;
    if (r.buttons & mbCancel) buttons |= QMessageBox::Cancel;
    if (!buttons) buttons = QMessageBox::Ok;
    box.setStandardButtons(buttons);
    const int answer = box.exec();
    switch (answer) {
    case QMessageBox::Ok: return mbOK;
    case QMessageBox::Yes: return mbYes;
    case QMessageBox::No: return mbNo;
    case QMessageBox::Cancel: return mbCancel;
    default:
        if (r.buttons & mbCancel) return mbCancel;
        if (r.buttons & mbNo) return mbNo;
        return mbOK;
    }
}

} // namespace

int MessageBox(const QString& text, const QString& title, int buttons, TMsgIcon icon)
{
    const TMessageRequest request{title, text, buttons, icon};
    {
        std::lock_guard lock(g_handlerMutex);
        if (g_handler)
            return g_handler(request);
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return (buttons & mbCancel) ? mbCancel : (buttons & mbNo) ? mbNo : mbOK;
    if (QThread::currentThread() == app->thread())
        return ShowOnGuiThread(request);
    int answer = mbCancel;
    QMetaObject::invokeMethod(app, [&] { answer = ShowOnGuiThread(request); }, Qt::BlockingQueuedConnection);
    return answer;
}

void ShowMessage(const QString& text) { MessageBox(text, QString(), mbOK, TMsgIcon::None); }

void SetMessageHandler(TMessageHandler handler)
{
    std::lock_guard lock(g_handlerMutex);
    g_handler = std::move(handler);
}
