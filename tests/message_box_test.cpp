// The real message box: it stands over the window it belongs to, and a question whose subject
// has gone can be closed from the program, answering as its close box would.
#include "platform/message_box.h"

#include <QApplication>
#include <QFontMetrics>
#include <QScreen>
#include <cstdlib>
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

// A short message under a longer title: the box is wide enough for the whole title in a bold
// title bar font with the bar's icon and buttons beside it.
TEST(MessageBoxReal, WideEnoughForItsTitle)
{
    SetMessageHandler(nullptr);
    QApplication::setApplicationName(QStringLiteral("Slidedisc Studio"));
    const struct {
        const char* text;
        const char* title;
    } cases[] = {{"All Done!", "Congratulation"}, {"Ok", ""}, {"Max 9 slideshow", "Note"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        int width = -1;
        QString shownTitle;
        QTimer::singleShot(std::getenv("FL_SHOTS") ? 1000 : 100, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    width = box->width();
                    shownTitle = box->windowTitle();
                    if (const char* shots = std::getenv("FL_SHOTS"))
                        QApplication::primaryScreen()
                            ->grabWindow(0)
                            .copy(box->frameGeometry().adjusted(-20, -20, 20, 20))
                            .save(QString::fromLatin1(shots) + "/box-" + shownTitle + ".png");
                }
            DismissMessageBoxes();
        });
        MessageBox(QString::fromLatin1(c.text), QString::fromLatin1(c.title), mbOK, TMsgIcon::Warning);
        QFont bold = QApplication::font();
        bold.setBold(true);
        EXPECT_GE(width, QFontMetrics(bold).horizontalAdvance(shownTitle) + 96) << shownTitle.toStdString();
    }
}

} // namespace
