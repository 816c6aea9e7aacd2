// The start-up wizard: when it shows at start, its check box and setting, New and Open with the
// save question, and the burn page that borrows the main window's burn options and runs Start.
#include "app/export_form.h"
#include "app/form1.h"
#include "app/wizard_form.h"
#include "engine/slide_lists.h"
#include "platform/ini_file.h"
#include "platform/single_instance.h"
#include "platform/ui/vorelt_button.h"
#include "tests/form_fixture.h"
#include "tests/test_util.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

using fltest::RunUntil;


class Wizard : public fltest::FormTest {
protected:
    void WriteConfig(const std::string& settings) { dir.write("Config.ini", "[Settings]\n" + settings); }
    std::string ShowWizardKey() const
    {
        return TIniFile(dir.file("Config.ini")).ReadString("Settings", "ShowWizard", "missing");
    }

    // One album with one photo, shown in the album list.
    void AddAlbum(TForm1& form)
    {
        TSlideLists& album = *form.Builder->Albums[0];
        album.Photos.push_back(SolidPhoto("photo.png", Qt::red));
        album.Effects.push_back("9");
        album.Adjusts.AddDefault();
        form.RebuildAlbumViews();
    }

    // Runs `inside` once the wizard is up in its own modal loop, then makes sure it closes.
    void WhileShown(TWizardForm& wizard, std::function<void()> inside)
    {
        QTimer::singleShot(0, [&wizard, inside] {
            inside();
            if (wizard.isVisible())
                wizard.reject();
        });
    }
};

TEST_F(Wizard, NoSettingShowsNoWizardAndWritesZero)
{
    TForm1 form;
    TWizardForm wizard(&form);
    EXPECT_FALSE(form.Timer4->isActive());
    EXPECT_FALSE(wizard.CheckBox1->isChecked());
    EXPECT_EQ(ShowWizardKey(), "0");
}

TEST_F(Wizard, ShownAfterStartUntilUnticked)
{
    WriteConfig("ShowWizard=1\n");
    {
        TForm1 form;
        TWizardForm wizard(&form);
        EXPECT_EQ(WizardForm, &wizard);
        EXPECT_TRUE(wizard.CheckBox1->isChecked());
        EXPECT_EQ(ShowWizardKey(), "1");
        form.show();
        bool shown = false;
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (!wizard.isVisible() || shown)
                return;
            shown = true;
            EXPECT_TRUE(form.isVisible());
            EXPECT_EQ(QApplication::activeModalWidget(), &wizard);
            EXPECT_EQ(wizard.PageControl1->currentIndex(), 0);
            // Unticking writes the setting at once.
            wizard.CheckBox1->click();
            EXPECT_EQ(ShowWizardKey(), "0");
            wizard.Image11Click(wizard.Image11);
        });
        probe.start(5);
        ASSERT_TRUE(RunUntil([&] { return shown && !wizard.isVisible(); }, 5000));
        EXPECT_FALSE(form.Timer4->isActive());
        form.close();
    }
    // The main window's close keeps the key it did not write.
    EXPECT_EQ(ShowWizardKey(), "0");
    TForm1 next;
    EXPECT_FALSE(next.Timer4->isActive());
}

TEST_F(Wizard, ProjectOnTheCommandLineShowsNoWizard)
{
    WriteConfig("ShowWizard=1\n");
    dir.write("p.sdz", "[Slides]\nCount=0\n");
    struct Restore {
        QString saved = CommandLine;
        ~Restore() { CommandLine = saved; }
    } restore;
    CommandLine = QStringLiteral("\"") + QString::fromStdString(dir.file("p.sdz")) + QStringLiteral("\"");
    TForm1 form;
    TWizardForm wizard(&form);
    form.show();
    bool everShown = false;
    ASSERT_TRUE(RunUntil(
        [&] {
            everShown = everShown || wizard.isVisible();
            return form.OpenDialog2FileName == QString::fromStdString(dir.file("p.sdz"));
        },
        5000));
    RunUntil([&] { return everShown = everShown || wizard.isVisible(); }, 100);
    EXPECT_FALSE(everShown);
}

// New asks the save question when albums exist; only a go-ahead empties the project.
TEST_F(Wizard, NewProjectAsksAndKeepsTheProjectUnlessAllowed)
{
    TForm1 form;
    TWizardForm wizard(&form);
    AddAlbum(form);
    form.SaveDialog1FileName.clear();
    form.OpenDialog2FileName.clear();

    const struct {
        int answer;
        bool cleared;
    } cases[] = {
        {mbCancel, false},
        // Yes, and the Save As dialog cancelled (the fixture's dialog): nothing was saved, so the
        // project stays and so does the wizard.
        {mbYes, false},
        {mbNo, true},
    };
    for (const auto& c : cases) {
        messages.clear();
        answer = c.answer;
        bool visibleAfter = true;
        WhileShown(wizard, [&] {
            wizard.SnButton1->click();
            visibleAfter = wizard.isVisible();
        });
        wizard.exec();
        ASSERT_EQ(messages.size(), 1u) << c.answer;
        EXPECT_EQ(messages[0].text, QStringLiteral("The project has changed.\nDo you want to save the changes?"));
        EXPECT_EQ(messages[0].title, QStringLiteral("Confirm"));
        EXPECT_EQ(messages[0].buttons, mbYes | mbNo | mbCancel);
        EXPECT_EQ(visibleAfter, !c.cleared) << c.answer;
        EXPECT_EQ(form.Builder->Albums[0]->Photos.empty(), c.cleared) << c.answer;
        EXPECT_EQ(form.AlbumListCount(), c.cleared ? 0 : 1) << c.answer;
    }

    // Without albums: no question, the wizard closes.
    messages.clear();
    bool visibleAfter = true;
    WhileShown(wizard, [&] {
        wizard.SnButton1->click();
        visibleAfter = wizard.isVisible();
    });
    wizard.exec();
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(visibleAfter);
}

TEST_F(Wizard, OpenProjectCancelKeepsTheWizardAndNewUsable)
{
    TForm1 form;
    TWizardForm wizard(&form);
    AddAlbum(form);

    // Cancel in the save question.
    answer = mbCancel;
    bool visibleAfter = false, newEnabled = false;
    WhileShown(wizard, [&] {
        wizard.SnButton2->click();
        visibleAfter = wizard.isVisible();
        newEnabled = wizard.SnButton1->isEnabled();
    });
    wizard.exec();
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_TRUE(visibleAfter);
    EXPECT_TRUE(newEnabled);
    EXPECT_EQ(form.AlbumListCount(), 1);

    // No, then a file chosen: the wizard closes and the project is opened.
    const std::string other = dir.file("other.sdz");
    dir.write("other.sdz", "[Slides]\nCount=0\n");
    TForm1::ProjectDialogHook = [&](bool save, const QString&) {
        EXPECT_FALSE(save);
        EXPECT_FALSE(wizard.SnButton1->isEnabled()); // while the dialog runs
        return QString::fromStdString(other);
    };
    answer = mbNo;
    WhileShown(wizard, [&] {
        wizard.SnButton2->click();
        visibleAfter = wizard.isVisible();
    });
    wizard.exec();
    EXPECT_FALSE(visibleAfter);
    EXPECT_TRUE(wizard.SnButton1->isEnabled());
    EXPECT_EQ(form.OpenDialog2FileName, QString::fromStdString(other));
    EXPECT_EQ(form.AlbumListCount(), 0);
}

// "Burn ISO File or DVD Folder" borrows the burn options; every close gives them back.
TEST_F(Wizard, BurnPageBorrowsTheBurnOptionsAndGivesThemBack)
{
    TForm1 form;
    TWizardForm wizard(&form);
    const QRect sourcePlace = form.Panel4->geometry();

    WhileShown(wizard, [&] {
        wizard.SnButton3->click();
        EXPECT_EQ(wizard.PageControl1->currentIndex(), 1);
        EXPECT_EQ(form.ComboBoxEx1->currentIndex(), int(TForm1::etBurnDvdFolder));
        EXPECT_EQ(form.PageControl2->currentWidget(), form.TabSheet7);
        EXPECT_EQ(form.Panel2->parentWidget(), wizard.SnGroupBox1);
        EXPECT_EQ(form.Panel2->pos(), QPoint(30, 15));
        EXPECT_EQ(form.Panel4->parentWidget(), wizard.SnGroupBox1);
        EXPECT_TRUE(form.Panel2->isVisible());
        EXPECT_TRUE(form.Panel4->isVisible());
        wizard.SnButton4->click();
        EXPECT_EQ(wizard.PageControl1->currentIndex(), 0);
        EXPECT_EQ(form.Panel2->parentWidget(), wizard.SnGroupBox1); // stays until the close
        wizard.Image11Click(wizard.Image11);
    });
    wizard.exec();
    EXPECT_EQ(form.Panel2->parentWidget(), form.TabSheet7);
    EXPECT_EQ(form.Panel2->pos(), QPoint(56, 0));
    EXPECT_EQ(form.Panel4->parentWidget(), form.TabSheet7);
    EXPECT_EQ(form.Panel4->geometry(), sourcePlace);
    EXPECT_FALSE(form.Panel4->isHidden());

    // The next showing begins on page 0.
    int page = -1;
    WhileShown(wizard, [&] { page = wizard.PageControl1->currentIndex(); });
    wizard.exec();
    EXPECT_EQ(page, 0);

    // A wizard closed without burning leaves the options where they are: with "Make DVD Folder"
    // chosen they stay on the "Burn Video DVD" page and do not land on the folder page.
    form.ComboBoxEx1->setCurrentIndex(TForm1::etBurnVideoDvd);
    form.ComboBoxEx1->setCurrentIndex(TForm1::etMakeDvdFolder);
    ASSERT_EQ(form.Panel2->parentWidget(), form.TabSheet4);
    WhileShown(wizard, [] {});
    wizard.exec();
    EXPECT_EQ(form.Panel2->parentWidget(), form.TabSheet4);

    // The options survive a wizard that goes away while holding them.
    {
        TWizardForm second(&form);
        second.SnButton3Click(second.SnButton3);
        EXPECT_EQ(form.Panel2->parentWidget(), second.SnGroupBox1);
    }
    EXPECT_EQ(form.Panel2->parentWidget(), form.TabSheet7);
    EXPECT_EQ(form.Panel4->parentWidget(), form.TabSheet7);
}

// Any order of "Burn ISO File or DVD Folder", "Previous" and the close picture, up to five
// presses, leaves the burn options in the wizard while its burn page shows and gives them back
// to the export page when it closes. A closed wizard is shown again by the next press, as the
// "Wizard" button does; a button whose page is not showing cannot be pressed.
TEST_F(Wizard, EveryPressSequenceGivesTheBurnOptionsBack)
{
    TForm1 form;
    TWizardForm wizard(&form);
    const QRect sourcePlace(56, 120, 650, 120);
    ASSERT_EQ(form.Panel4->geometry(), sourcePlace);
    enum Press { Burn, Previous, Close };
    const char* const names[] = {"Burn", "Previous", "Close"};

    auto expectGivenBack = [&](const std::string& trace) {
        EXPECT_EQ(form.Panel4->parentWidget(), form.TabSheet7) << trace;
        EXPECT_EQ(form.Panel4->geometry(), sourcePlace) << trace;
        EXPECT_FALSE(form.Panel4->isHidden()) << trace;
        EXPECT_NE(form.Panel2->parentWidget(), wizard.SnGroupBox1) << trace;
        EXPECT_FALSE(form.Panel2->isHidden()) << trace;
    };
    for (int length = 1; length <= 5; ++length) {
        int count = 1;
        for (int k = 0; k < length; ++k)
            count *= 3;
        for (int code = 0; code < count; ++code) {
            std::string trace;
            for (int k = 0, rest = code; k < length; ++k, rest /= 3) {
                const Press press = Press(rest % 3);
                trace += std::string(trace.empty() ? "" : ", ") + names[press];
                if (!wizard.isVisible())
                    wizard.open();
                ASSERT_TRUE(wizard.isVisible()) << trace;
                if (press == Burn && wizard.SnButton3->isVisible())
                    wizard.SnButton3->click();
                else if (press == Previous && wizard.SnButton4->isVisible())
                    wizard.SnButton4->click();
                else if (press == Close)
                    wizard.Image11Click(wizard.Image11);

                if (!wizard.isVisible()) {
                    expectGivenBack(trace);
                } else if (wizard.PageControl1->currentIndex() == 1) {
                    EXPECT_EQ(form.Panel2->parentWidget(), wizard.SnGroupBox1) << trace;
                    EXPECT_EQ(form.Panel4->parentWidget(), wizard.SnGroupBox1) << trace;
                    EXPECT_TRUE(form.Panel4->isVisible()) << trace;
                }
            }
            if (wizard.isVisible())
                wizard.Image11Click(wizard.Image11);
            expectGivenBack(trace + " (closed)");
            if (HasFailure())
                return; // the first sequence that fails says enough
        }
    }
}

// "Start" runs the main window's Start for "Burn DVD Folder or ISO" with the source chosen in
// the wizard; the export window opens above the wizard.
TEST_F(Wizard, StartRunsTheBurnOfTheChosenSource)
{
    TForm1 form;
    TWizardForm wizard(&form);
    const std::string m = dir.file("M");
    fs::create_directories(m + "/VIDEO_TS");
    std::ofstream(m + "/VIDEO_TS/VTS_01_1.VOB").close();
    answer = mbNo; // no disc will come

    bool exportShown = false;
    QTimer closeExport;
    QObject::connect(&closeExport, &QTimer::timeout, [&] {
        TExportForm* w = form.ExportForm;
        if (w->isVisible() && form.ExportOver()) {
            exportShown = true;
            EXPECT_EQ(QApplication::activeModalWidget(), w);
            w->close();
        }
    });
    closeExport.start(10);
    WhileShown(wizard, [&] {
        wizard.SnButton3->click();
        form.SnRadioButton1->setChecked(true);
        form.SnEdit5->setText(QString::fromStdString(m));
        wizard.SnButton7->click();
        EXPECT_TRUE(wizard.isVisible()); // the wizard stays under the export window
    });
    wizard.exec();
    closeExport.stop();
    EXPECT_TRUE(exportShown);
    EXPECT_EQ(form.ExportType(), int(TForm1::etBurnDvdFolder));
    EXPECT_EQ(form.SnEdit5->text().toStdString(), m + "/VIDEO_TS");
    EXPECT_EQ(form.Builder->DvdFolder, m);
    ASSERT_NE(form.ProgressLabels[0], nullptr);
    EXPECT_TRUE(form.ProgressLabels[0]->text().startsWith(QStringLiteral("Burn DVD Disk")));
    EXPECT_EQ(form.Panel2->parentWidget(), form.TabSheet7);
}

// Every frame piece drags the window with the left button held; the close picture closes it.
TEST_F(Wizard, FrameDragsAndClosePictureCloses)
{
    TForm1 form;
    TWizardForm wizard(&form);
    wizard.show();
    for (QLabel* piece : {wizard.Frame[0], wizard.Frame[4], wizard.Frame[8]}) {
        const QPoint start = wizard.pos();
        auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
            QMouseEvent e(type, QPointF(at), QPointF(piece->mapToGlobal(at)), button, held, Qt::NoModifier);
            QApplication::sendEvent(piece, &e);
        };
        send(QEvent::MouseButtonPress, QPoint(2, 2), Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, QPoint(12, -3), Qt::NoButton, Qt::LeftButton);
        EXPECT_EQ(wizard.pos(), start + QPoint(10, -5));
        send(QEvent::MouseButtonRelease, QPoint(12, -3), Qt::LeftButton, Qt::NoButton);
        send(QEvent::MouseMove, QPoint(40, 40), Qt::NoButton, Qt::NoButton);
        EXPECT_EQ(wizard.pos(), start + QPoint(10, -5));
    }
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(wizard.Image11->mapToGlobal(QPoint(5, 5))),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(wizard.Image11, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(wizard.Image11->mapToGlobal(QPoint(5, 5))),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(wizard.Image11, &release);
    EXPECT_FALSE(wizard.isVisible());
}

// The "Wizard" button shows the wizard made at start.
TEST_F(Wizard, WizardButtonShowsIt)
{
    TForm1 form;
    TWizardForm wizard(&form);
    bool shown = false;
    WhileShown(wizard, [&] { shown = wizard.isVisible(); });
    form.SnButton17->click();
    EXPECT_TRUE(shown);
}

// ---- The "Wizard" button -------------------------------------------------------------------

// The button shows the one wizard made at start, modally,
// with the check box as the setting says; closing it leaves it hidden and the setting alone.
TEST_F(Wizard, WizardButtonShowsTheStartWizardModally)
{
    const struct {
        const char* setting;
        bool checked;
        const char* keyAfter;
    } cases[] = {{"", false, "0"}, {"ShowWizard=0\n", false, "0"}, {"ShowWizard=1\n", true, "1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        WriteConfig(c.setting);
        TForm1 form;
        TWizardForm wizard(&form);
        form.Timer4->stop(); // the showing at start is another test's
        ASSERT_EQ(WizardForm, &wizard);
        EXPECT_FALSE(wizard.isVisible());
        bool shown = false, modal = false, checked = !c.checked;
        int wizards = 0;
        WhileShown(wizard, [&] {
            shown = wizard.isVisible();
            modal = QApplication::activeModalWidget() == &wizard;
            checked = wizard.CheckBox1->isChecked();
            for (QWidget* w : QApplication::topLevelWidgets())
                wizards += qobject_cast<TWizardForm*>(w) && w->isVisible();
        });
        form.SnButton17->click();
        EXPECT_TRUE(shown);
        EXPECT_TRUE(modal);
        EXPECT_EQ(wizards, 1);
        EXPECT_EQ(checked, c.checked);
        EXPECT_FALSE(wizard.isVisible());
        EXPECT_EQ(ShowWizardKey(), c.keyAfter);
    }
}

} // namespace
