// The main window's two further disc writers: created and bound with the window, never started,
// and what their bound handlers do when the events come.
#include "app/export_form.h"
#include "app/form1.h"
#include "tests/form_fixture.h"
#include "tests/fake_drive_library.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Fixture that builds a fresh main window for each test on top of the shared form fixture.
class Writers : public fltest::FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        form = std::make_unique<TForm1>();
    }
    void TearDown() override
    {
        // Destroys the window before the base fixture tears down, the reverse of the order in
        // SetUp.
        form.reset();
        FormTest::TearDown();
    }
    std::unique_ptr<TForm1> form;
};

} // namespace

// Both writers exist with every handler bound except OnBurnSetDeviceDone and OnGetTextDone, yet
// neither is busy or running and no copies are queued.
TEST_F(Writers, CreatedBoundAndNeverStarted)
{
    ASSERT_NE(form->Burner1, nullptr);
    ASSERT_NE(form->CDDVDBurner1, nullptr);
    EXPECT_TRUE(form->Burner1->OnBurnProcee && form->Burner1->OnBurnDone && form->Burner1->OnBurnEraseProcee &&
                form->Burner1->OnBurnEraseDone && form->Burner1->OnBurnGetDeviceDone &&
                form->Burner1->OnBurnGetDeviceSpeedDone);
    EXPECT_FALSE(form->Burner1->OnBurnSetDeviceDone);
    EXPECT_TRUE(form->CDDVDBurner1->OnGetDeviceDone && form->CDDVDBurner1->OnGetBurnDone);
    EXPECT_FALSE(form->CDDVDBurner1->OnGetTextDone);
    EXPECT_FALSE(form->Burner1->Busy());
    EXPECT_FALSE(form->Burner1->GetRun());
    EXPECT_FALSE(form->CDDVDBurner1->Busy());
    EXPECT_EQ(form->Burner1->Copies, 0);
}

TEST_F(Writers, DriveListHandlers)
{
    fltest::FakeDriveLibrary lib; // the speed job the handler starts finds no drive
    // Two drive lines fill the drive box and select the last one, and the speed box shows a single
    // placeholder until speeds arrive.
    form->Burner1BurnGetDeviceDone(nullptr, {"A  V  R  DVD-R  Blank  ", "C  V  R  DVD+RW  Blank  "});
    EXPECT_EQ(form->ComboBox1->count(), 2);
    EXPECT_EQ(form->ComboBox1->currentIndex(), 1);
    EXPECT_EQ(form->ComboBox2->count(), 1);
    EXPECT_EQ(form->ComboBox2->currentText(), QStringLiteral("Please Waiting..."));
    EXPECT_TRUE(form->SnButton7->isEnabled());
    // The speed list replaces the placeholder and the last, fastest entry is picked.
    form->Burner1BurnGetDeviceSpeedDone(nullptr, {"1.0x (1385 KBps)", "2.0x (2770 KBps)"});
    EXPECT_EQ(form->ComboBox2->currentText(), QStringLiteral("2.0x (2770 KBps)"));
    // Spins the event loop in slices of up to 10 ms until the speed job the drive handler started
    // has ended, so the window is not torn down mid-job.
    while (form->Burner1->Busy())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    // Unlike Burner1's list, this writer's device list selects the first drive.
    form->CDDVDBurner1GetDeviceDone(nullptr, {"HL-DT-ST DVDRAM GH24NSD1  LG00", "ACME Writer 1.0"});
    EXPECT_EQ(form->ComboBox1->count(), 2);
    EXPECT_EQ(form->ComboBox1->currentIndex(), 0);
    // An empty list clears the drive box.
    form->CDDVDBurner1GetDeviceDone(nullptr, {});
    EXPECT_EQ(form->ComboBox1->count(), 0);
}

TEST_F(Writers, BurnProgressAndDoneHandlers)
{
    form->CreateProgressRows(3); // no albums: the burn row is row 2
    form->SnEdit4->setText("2");
    // With two discs asked for and two copies left, the label counts disc 1 of 2.
    form->Burner1->Copies = 2;
    form->Burner1BurnProcee(nullptr, 40);
    EXPECT_EQ(form->ProgressLabels[2]->text(), QStringLiteral("Burn DVD Disk 1/2 ... 40%"));
    EXPECT_EQ(form->ProgressBars[2]->value(), 40);
    // At 100 the percentage gives way to Done.
    form->Burner1BurnProcee(nullptr, 100);
    EXPECT_EQ(form->ProgressLabels[2]->text(), QStringLiteral("Burn DVD Disk 1/2 ... Done"));

    // Declining the blank-disc prompt ends the run after one disc.
    answer = mbNo; // no second disc
    // The done handler drops Copies from 2 to 1, asks for a blank disc, then reports completion.
    form->Burner1BurnDone(nullptr);
    EXPECT_EQ(form->Burner1->Copies, 1);
    ASSERT_EQ(Texts(), (std::vector<QString>{"Please insert a blank disc", "All Done!"}));
    EXPECT_EQ(messages[0].title, QStringLiteral("Note"));
    EXPECT_EQ(messages[1].title, QStringLiteral("Congratulation"));
    // Finishing turns the export window's button into Close and stops its timer.
    EXPECT_EQ(form->ExportForm->Button1->text(), QStringLiteral("Close"));
    EXPECT_FALSE(form->ExportForm->Timer1->isActive());

    messages.clear();
    // This writer's done handler leaves the row as it was and shows only the completion message.
    form->CDDVDBurner1GetBurnDone(nullptr, {"Please Insert a blank DVD disc."});
    EXPECT_EQ(form->ProgressLabels[2]->text(), QStringLiteral("Burn DVD Disk 1/2 ... Done"));
    EXPECT_EQ(Texts(), (std::vector<QString>{"All Done!"}));

    // Without the row the handlers leave the rows alone.
    form->CreateProgressRows(1);
    messages.clear();
    // With one row, index 2 is out of range, so no label or bar is written.
    form->Burner1BurnProcee(nullptr, 10);
    form->CDDVDBurner1GetBurnDone(nullptr, {"Done."});
    EXPECT_EQ(Texts(), (std::vector<QString>{"All Done!"}));
}
