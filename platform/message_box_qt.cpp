#include "platform/message_box.h"
#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <algorithm>
#include <mutex>
#include <vector>

namespace {

// Width of a title bar besides its title: window icon, close, minimize and maximize buttons.
constexpr int kTitleBarRoom = 120;

std::mutex g_handlerMutex;
TMessageHandler g_handler;
// Boxes open on the GUI thread (only that thread touches the list).
std::vector<QPointer<QMessageBox>> g_openBoxes;

// The window a message belongs to: the modal window on top, else the active window, else the
// program's visible main window. Qt centres a box on its parent.
QWidget* OwnerWindow()
{
    if (QWidget* w = QApplication::activeModalWidget())
        return w;
    if (QWidget* w = QApplication::activeWindow())
        return w;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->isWindow() && !(w->windowFlags() & Qt::Popup) && !w->parentWidget() &&
            !qobject_cast<QMessageBox*>(w))
            return w;
    }
    return nullptr;
}

int ShowOnGuiThread(const TMessageRequest& r)
{
    // On the heap: the owner may be destroyed while the box waits, and takes the box with it.
    QPointer<QMessageBox> box = new QMessageBox(OwnerWindow());
    box->setWindowTitle(r.title.isEmpty() ? QApplication::applicationName() : r.title);
    box->setText(r.text);
    switch (r.icon) {
    case TMsgIcon::Information: box->setIcon(QMessageBox::Information); break;
    case TMsgIcon::Warning: box->setIcon(QMessageBox::Warning); break;
    case TMsgIcon::Question: box->setIcon(QMessageBox::Question); break;
    case TMsgIcon::Error: box->setIcon(QMessageBox::Critical); break;
    case TMsgIcon::None: break;
    }
    QMessageBox::StandardButtons buttons;
    if (r.buttons & mbOK) buttons |= QMessageBox::Ok;
    if (r.buttons & mbYes) buttons |= QMessageBox::Yes;
    if (r.buttons & mbNo) buttons |= QMessageBox::No;
    if (r.buttons & mbCancel) buttons |= QMessageBox::Cancel;
    if (!buttons) buttons = QMessageBox::Ok;
    box->setStandardButtons(buttons);
    // A box sizes itself to its text and buttons only: a short text under a longer title left the
    // title cut in the title bar. Room for the title in the bar's bold font, its icon and buttons.
    QFont titleFont = box->font();
    titleFont.setBold(true);
    const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(box->windowTitle()) + kTitleBarRoom;
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0,
                      1, grid->columnCount());
    g_openBoxes.push_back(box);
    const int answer = box->exec();
    g_openBoxes.erase(std::remove_if(g_openBoxes.begin(), g_openBoxes.end(),
                                     [&](const QPointer<QMessageBox>& b) { return !b || b == box; }),
                      g_openBoxes.end());
    delete box.data();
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

void DismissMessageBoxes()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return;
    for (const QPointer<QMessageBox>& box : std::vector<QPointer<QMessageBox>>(g_openBoxes)) {
        if (box)
            box->done(0); // no button: counted as the close box
    }
}

void SetMessageHandler(TMessageHandler handler)
{
    std::lock_guard lock(g_handlerMutex);
    g_handler = std::move(handler);
}
