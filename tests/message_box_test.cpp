// The real message box: it stands over the window it belongs to, and a question whose subject
// has gone can be closed from the program, answering as its close box would.
#include "platform/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

TEST(MessageBoxReal, CentredOnItsWindowAndDismissedAsByTheCloseBox)
{
    SetMessageHandler(nullptr);
    QWidget window;
    window.setGeometry(200, 150, 600, 400);
    window.show();
    window.activateWindow();
    QApplication::processEvents();

    QWidget* parent = nullptr;
    QPoint boxCentre;
    bool seen = false;
    QTimer::singleShot(100, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                seen = true;
                parent = box->parentWidget();
                boxCentre = box->frameGeometry().center();
            }
        }
        DismissMessageBoxes();
    });
    const int answer = MessageBox(QStringLiteral("Do you want to cancel?"), QStringLiteral("Note"), mbYes | mbNo,
                                  TMsgIcon::Question);
    EXPECT_TRUE(seen);
    EXPECT_EQ(answer, int(mbNo));
    EXPECT_EQ(parent, &window);
    const QPoint windowCentre = window.frameGeometry().center();
    EXPECT_LE((boxCentre - windowCentre).manhattanLength(), 4) << boxCentre.x() << "," << boxCentre.y();
}

} // namespace
