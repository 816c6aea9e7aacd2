// The "Burn Disk" page and the export window, driven as a user would: pick an export type, press
// Start, watch the rows, answer the boxes, close the window. Builds run for real (encoder,
// spumux, dvdauthor, genisoimage) on tiny photos and one-second slides.
#include "app/export_form.h"
#include "app/form1.h"
#include "app/settings_form.h"
#include "engine/program_paths.h"
#include "platform/image_loader.h"
#include "platform/message_box.h"
#include "tests/dvd_player.h"
#include "tests/form_fixture.h"
#include "tests/test_util.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <limits>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Export : public fltest::FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        ASSERT_TRUE(fs::exists(fltest::dataDir() + "/Music/a1.mp3")) << "the program data is built";
        form = std::make_unique<TForm1>();
        work = form->Builder->WorkFolder;
        ASSERT_EQ(work, dir.file("Slidedisc"));
    }
    void TearDown() override
    {
        if (form && form->Builder && form->Builder->Busy()) {
            form->Builder->DetachOnDone();
            form->Builder->Cancel();
            while (form->Builder->Busy())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        form.reset();
        FormTest::TearDown();
    }

    // "Do you want to cancel?" answers from cancelAnswers (then Yes); a box with No gets No.
    int OnMessage(const TMessageRequest& r) override
    {
        messages.push_back(r);
        if (r.text == QStringLiteral("Do you want to cancel?")) {
            if (onCancelQuestion)
                return onCancelQuestion();
            const int a = cancelAnswers.empty() ? mbYes : cancelAnswers.front();
            if (!cancelAnswers.empty())
                cancelAnswers.erase(cancelAnswers.begin());
            return a;
        }
        if (r.buttons & mbNo)
            return int(mbNo);
        return int(mbOK);
    }

    // `count` albums of one or two tiny photos each, one-second slides, a short menu.
    void FillAlbums(int count, int photos = 1, int menuSeconds = 2, int photoSeconds = 1)
    {
        const std::string music = dir.file("menu.wav");
        if (!fs::exists(music)) {
            ASSERT_TRUE(fltest::ffmpegSine(music, menuSeconds));
        }
        TSlidedisc& job = *form->Builder;
        job.MenuAudio = {music};
        const QColor colours[3] = {Qt::red, Qt::green, Qt::blue};
        for (int i = 0; i < count; ++i) {
            TSlideLists& a = *job.Albums[i];
            for (int k = 0; k < photos; ++k) {
                const std::string photo = dir.file("p" + std::to_string(i) + "_" + std::to_string(k) + ".png");
                QImage img = fltest::quadrants(64, 48);
                if (k == 0)
                    img.fill(colours[i % 3]);
                ASSERT_TRUE(img.save(QString::fromStdString(photo)));
                a.Photos.push_back(photo);
                a.Effects.push_back("5");
                a.Adjusts.AddDefault();
            }
            a.PhotoDuration = photoSeconds;
            a.TransDuration = 1;
        }
    }

    void SelectType(int type) { form->ComboBoxEx1->setCurrentIndex(type); }

    // Presses Start. While the export window is up, `closeWhen` is asked every 10 ms; once it
    // holds (or after limitMs) the window is closed as by its close box.
    void RunExport(const std::function<bool()>& closeWhen, int limitMs = 120000)
    {
        if (fltest::RunExportUntil(*form, closeWhen, limitMs))
            timedOut = true;
    }

    // Closes the window once the export has finished with "All Done!" (or a failure box) and
    // the job is idle.
    void RunToEnd()
    {
        RunExport([this] { return Finished() && !form->Builder->Busy(); });
        EXPECT_FALSE(timedOut);
        EXPECT_FALSE(form->ExportForm->isVisible());
    }

    bool Finished() const
    {
        for (const auto& m : messages)
            if (m.text.startsWith(QStringLiteral("All Done!")) || m.title == QStringLiteral("Error"))
                return true;
        return false;
    }

    int Count(const QString& text) const
    {
        return int(std::count_if(messages.begin(), messages.end(), [&](const TMessageRequest& m) { return m.text == text; }));
    }

    std::vector<QString> Rows() const
    {
        std::vector<QString> rows;
        for (QLabel* l : form->ProgressLabels)
            if (l)
                rows.push_back(l->text());
        return rows;
    }

    void ExpectAllDone()
    {
        ASSERT_EQ(Count(QStringLiteral("All Done!")), 1);
        const auto it = std::find_if(messages.begin(), messages.end(),
                                     [](const TMessageRequest& m) { return m.text == QStringLiteral("All Done!"); });
        EXPECT_EQ(it->title, QStringLiteral("Congratulation"));
        EXPECT_EQ(it->buttons, int(mbOK));
        EXPECT_EQ(it->icon, TMsgIcon::Warning);
        EXPECT_EQ(form->ExportForm->Button1->text(), QStringLiteral("Close"));
        EXPECT_TRUE(form->ExportForm->Button2->isEnabled());
        EXPECT_FALSE(form->ExportForm->Timer1->isActive());
        EXPECT_EQ(Count(QStringLiteral("Do you want to cancel?")), 0) << "a finished export closes without asking";
    }

    std::unique_ptr<TForm1> form;
    std::string work;
    std::vector<int> cancelAnswers;
    std::function<int()> onCancelQuestion; // when set, answers "Do you want to cancel?"
    bool timedOut = false;
};

TEST_F(Export, PageOffersTheFourTypes)
{
    ASSERT_EQ(form->ComboBoxEx1->count(), 4);
    const QString texts[4] = {QStringLiteral("  Burn Video DVD"), QStringLiteral("  Make DVD Folder or ISO"),
                              QStringLiteral("  Make Mpeg File"), QStringLiteral("  Burn DVD Folder or ISO")};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(form->ComboBoxEx1->itemText(i), texts[i]);
    EXPECT_EQ(form->ComboBoxEx1->currentIndex(), 0);
    EXPECT_EQ(form->PageControl2->currentIndex(), 0);
    EXPECT_TRUE(form->CheckBox1->isChecked());
    EXPECT_EQ(form->CheckBox1->text(), QStringLiteral("Save ISO file"));
    EXPECT_TRUE(form->SnEdit2->isReadOnly());
    EXPECT_TRUE(form->SnEdit3->isReadOnly());
    EXPECT_TRUE(form->SnRadioButton1->isChecked());
    EXPECT_EQ(form->ComboBox2->count(), 1);
    EXPECT_EQ(form->ComboBox2->itemText(0), QStringLiteral("Max"));

    // Each type shows its own options; the drive section follows the two burn types.
    SelectType(3);
    EXPECT_EQ(form->PageControl2->currentIndex(), 3);
    EXPECT_EQ(form->Panel2->parentWidget(), form->TabSheet7);
    EXPECT_FALSE(form->Panel4->isHidden());
    SelectType(0);
    EXPECT_EQ(form->Panel2->parentWidget(), form->TabSheet4);
    EXPECT_TRUE(form->Panel4->isHidden());

    // Types 1 and 2 show the work folder as it is now.
    form->Builder->WorkFolder = dir.file("elsewhere");
    SelectType(1);
    EXPECT_EQ(form->SnEdit2->text().toStdString(), dir.file("elsewhere"));
    SelectType(2);
    EXPECT_EQ(form->SnEdit3->text().toStdString(), dir.file("elsewhere"));
    EXPECT_TRUE(messages.empty());

    // The contact link is blue, red while the mouse is over it.
    QLabel* link = form->SnURLLabel1;
    EXPECT_TRUE(link->text().contains(QStringLiteral("color: blue")));
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(link, &enter);
    EXPECT_TRUE(link->text().contains(QStringLiteral("color: red")));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(link, &leave);
    EXPECT_TRUE(link->text().contains(QStringLiteral("color: blue")));
    // The Export box stands in line with the fields below it.
    const QPoint field = form->SnEdit2->mapTo(form->TabSheet3, QPoint(0, 0));
    EXPECT_EQ(form->ComboBoxEx1->geometry().left(), field.x());
}

TEST_F(Export, RowsAndElapsedTime)
{
    form->CreateProgressRows(12);
    const int top = form->ExportForm->ProgressBar->geometry().top();
    for (int i = 0; i < 12; ++i) {
        ASSERT_NE(form->ProgressBars[i], nullptr);
        EXPECT_EQ(form->ProgressBars[i]->geometry().top(), top + 20 * i);
        EXPECT_EQ(form->ProgressLabels[i]->geometry().top(), form->ExportForm->Label->geometry().top() + 20 * i);
        EXPECT_EQ(form->ProgressBars[i]->geometry().left(), form->ExportForm->ProgressBar->geometry().left());
    }
    EXPECT_EQ(form->ProgressBars[11]->geometry().top(), top + 220);

    // Reports come from worker threads and are applied on the GUI thread, in order.
    std::thread worker([&] {
        form->BuilderMenuProgress(form->Builder.get(), 42);
        form->BuilderAlbumProgress(nullptr, 1, 7);
        form->BuilderMenuProgress(form->Builder.get(), 100);
    });
    worker.join();
    EXPECT_TRUE(form->ProgressLabels[0]->text().isEmpty()) << "nothing is touched off the GUI thread";
    QCoreApplication::processEvents();
    EXPECT_EQ(form->ProgressLabels[0]->text(), QStringLiteral("Make Menu... Done"));
    EXPECT_EQ(form->ProgressBars[0]->value(), 100);
    EXPECT_EQ(form->ProgressLabels[2]->text(), QStringLiteral("Make Album 2... 7%"));
    EXPECT_EQ(form->ProgressBars[2]->value(), 7);

    // Reports still on their way when new rows are made belong to the old export.
    form->BuilderMenuProgress(form->Builder.get(), 30);
    form->CreateProgressRows(2);
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->ProgressLabels[0]->text().isEmpty());
    EXPECT_EQ(form->ProgressBars[2], nullptr);

    form->ExportStartTime = QTime::currentTime().addSecs(-3725);
    EXPECT_EQ(form->ElapsedTimeText(), QStringLiteral("01:02:05"));
}

TEST_F(Export, VideoTsFolderTest)
{
    const std::string m = dir.file("M");
    fs::create_directories(m + "/VIDEO_TS");
    std::ofstream(m + "/VIDEO_TS/VTS_01_1.VOB").close();
    const std::string direct = dir.file("direct");
    fs::create_directories(direct);
    std::ofstream(direct + "/a.vob").close();
    const std::string hidden = dir.file("hidden");
    fs::create_directories(hidden + "/b.vob"); // a folder, not a file
    std::ofstream(hidden + "/.c.vob").close(); // hidden
    std::ofstream(hidden + "/d.ifo").close();
    const struct {
        std::string folder;
        std::string expected;
    } cases[] = {
        {m, m + "/VIDEO_TS"},
        {m + "/VIDEO_TS", m + "/VIDEO_TS"},
        {direct, direct},
        {hidden, "0"},
        {dir.file("missing"), "0"},
        {"", "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TForm1::CheckVideoTsFolder(QString::fromStdString(c.folder)).toStdString(), c.expected) << c.folder;
    EXPECT_EQ(TForm1::MakeIsoPath(QStringLiteral("/w/DVD3")), QStringLiteral("/w/DVD3.iso"));
}

// "Make DVD Folder or ISO": the next free DVD<n> with its ISO image beside it, every row done,
// "All Done!", and a DVD that plays from its menu.
TEST_F(Export, DvdFolderAndIsoPlay)
{
    FillAlbums(2);
    form->DvdNumber = 3;
    std::ofstream(work + "/DVD4.iso") << "someone's image"; // taken, though DVD4 is not there
    fs::create_directory(work + "/DVD5"); // taken: the export goes on to DVD6
    SelectType(1);
    ASSERT_TRUE(form->CheckBox1->isChecked());
    RunToEnd();

    ExpectAllDone();
    EXPECT_EQ(form->DvdNumber, 6);
    const std::string out = work + "/DVD6";
    EXPECT_EQ(form->Builder->DvdFolder, out);
    EXPECT_EQ(form->Builder->IsoFile, out + ".iso");
    EXPECT_EQ(Rows(), (std::vector<QString>{QStringLiteral("Make Menu... Done"), QStringLiteral("Make Album 1... Done"),
                                            QStringLiteral("Make Album 2... Done"),
                                            QStringLiteral("Make DVD Folder... Done")}));
    for (QProgressBar* bar : form->ProgressBars) {
        if (bar) {
            EXPECT_EQ(bar->value(), 100);
        }
    }
    // The outputs, and nothing of the build left behind.
    EXPECT_EQ(Names(work), (std::vector<std::string>{"DVD4.iso", "DVD5", "DVD6", "DVD6.iso"}));
    EXPECT_EQ(fltest::readFile(work + "/DVD4.iso"), "someone's image");
    EXPECT_GT(fs::file_size(out + ".iso"), 65536u);

    for (const std::string& source : {out, out + ".iso"}) {
        fltest::DvdPlayer p;
        ASSERT_TRUE(p.OpenFolder(source)) << source;
        ASSERT_EQ(p.RunUntilMenu(), 2) << p.Log();
        for (int k = 1; k <= 2; ++k) {
            EXPECT_EQ(p.ActivateButton(k), k) << p.Log();
            EXPECT_TRUE(p.RunTitleToEnd()) << p.Log();
        }
    }

    // Without "Save ISO file" the next export takes DVD7 and leaves its ISO file empty.
    messages.clear();
    form->CheckBox1->setChecked(false);
    RunToEnd();
    ExpectAllDone();
    EXPECT_EQ(form->DvdNumber, 7);
    EXPECT_TRUE(fs::exists(work + "/DVD7/VIDEO_TS/VIDEO_TS.IFO"));
    EXPECT_EQ(fs::file_size(work + "/DVD7.iso"), 0u);
}

// "Make Mpeg File": one MPEG file per album in the output folder, rows counted from the first album.
TEST_F(Export, MpegFiles)
{
    FillAlbums(2);
    SelectType(2);
    ASSERT_EQ(form->SnEdit3->text().toStdString(), work);
    RunToEnd();

    ExpectAllDone();
    EXPECT_EQ(Rows(), (std::vector<QString>{QStringLiteral("Make Album 1... Done"), QStringLiteral("Make Album 2... Done")}));
    EXPECT_EQ(Names(work), (std::vector<std::string>{"album0.mpg", "album1.mpg"}));
    for (int i = 0; i < 2; ++i)
        EXPECT_GT(fs::file_size(form->Builder->Albums[i]->VideoFile), 2048u);
    EXPECT_EQ(form->DvdNumber, 0) << "no output folder is numbered";

    // With the first album empty there is nothing to make: no rows, and done at once.
    messages.clear();
    form->Builder->Albums[0]->Photos.clear();
    RunToEnd();
    ExpectAllDone();
    EXPECT_TRUE(Rows().empty());
}

// A failed step says which step failed, in its row and in a box with the tool's own words, and
// the export never claims "All Done!".
TEST_F(Export, FailedStepIsShown)
{
    // An album file that cannot be written.
    FillAlbums(1);
    SelectType(2);
    form->SnEdit3->setText(QString::fromStdString(dir.file("no/such/folder")));
    RunToEnd();
    EXPECT_EQ(Count(QStringLiteral("All Done!")), 0);
    EXPECT_EQ(Rows(), std::vector<QString>{QStringLiteral("Make Album 1... Failed")});
    const TJobResult r = form->Builder->LastResult();
    ASSERT_FALSE(r.Error.empty());
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().title, QStringLiteral("Error"));
    EXPECT_EQ(messages.back().icon, TMsgIcon::Error);
    EXPECT_TRUE(messages.back().text.startsWith(QStringLiteral("Make Album 1 failed.")));
    EXPECT_TRUE(messages.back().text.contains(QString::fromStdString(r.Error)));
    EXPECT_EQ(form->ExportForm->Button1->text(), QStringLiteral("Close"));

    // A dvdauthor that refuses the job.
    messages.clear();
    const std::string tools = dir.file("tools");
    fs::create_directories(tools);
    for (const char* t : {"spumux", "genisoimage"})
        fs::create_symlink(std::string("/usr/bin/") + t, tools + "/" + t);
    {
        std::ofstream s(tools + "/dvdauthor");
        s << "#!/bin/sh\necho 'dvdauthor says no' >&2\nexit 3\n";
    }
    fs::permissions(tools + "/dvdauthor", fs::perms::owner_all);
    form->Builder->ToolFolder = tools;
    form->Builder->WorkFolder = work;
    SelectType(1);
    RunToEnd();
    EXPECT_EQ(Count(QStringLiteral("All Done!")), 0);
    ASSERT_EQ(Rows().size(), 3u);
    EXPECT_EQ(Rows()[0], QStringLiteral("Make Menu... Done"));
    EXPECT_EQ(Rows()[2], QStringLiteral("Make DVD Folder... Failed"));
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().title, QStringLiteral("Error"));
    EXPECT_TRUE(messages.back().text.startsWith(QStringLiteral("Make DVD Folder failed.")));
    EXPECT_TRUE(messages.back().text.contains(QStringLiteral("dvdauthor says no"))) << messages.back().text.toStdString();
    // Nothing of the failed build stays: neither its folder nor its ISO file.
    for (const std::string& name : Names(work))
        EXPECT_NE(name.rfind("DVD", 0), 0u) << name;
}

// Closing during a build asks first; No changes nothing, Yes ends the job and removes only the
// output folder that this export made.
TEST_F(Export, CancelDuringBuild)
{
    FillAlbums(1, 1, 60); // a one-minute menu: the cancel lands in the menu step
    fs::create_directory(work + "/DVD1");
    std::ofstream(work + "/DVD1/keep.txt") << "earlier export";
    std::ofstream(work + "/notes.txt") << "mine";
    SelectType(1);
    cancelAnswers = {mbNo, mbYes};
    bool sawNo = false;
    RunExport([&] {
        TSlidedisc& job = *form->Builder;
        if (job.FramesSent() == 0)
            return false;
        if (!sawNo && Count(QStringLiteral("Do you want to cancel?")) == 1) {
            // After No: still running, still "Cancel", the clock still going.
            sawNo = true;
            EXPECT_TRUE(job.Busy());
            EXPECT_EQ(form->ExportForm->Button1->text(), QStringLiteral("Cancel"));
            EXPECT_TRUE(form->ExportForm->Timer1->isActive());
            EXPECT_TRUE(form->ExportForm->isVisible());
        }
        return true;
    });
    EXPECT_FALSE(timedOut);
    EXPECT_TRUE(sawNo);
    EXPECT_EQ(Count(QStringLiteral("Do you want to cancel?")), 2);
    const auto q = std::find_if(messages.begin(), messages.end(),
                                [](const TMessageRequest& m) { return m.text == QStringLiteral("Do you want to cancel?"); });
    EXPECT_EQ(q->title, QStringLiteral("Note"));
    EXPECT_EQ(q->buttons, mbYes | mbNo);
    EXPECT_EQ(q->icon, TMsgIcon::Question);
    EXPECT_FALSE(form->ExportForm->isVisible());
    EXPECT_FALSE(form->Builder->Busy());
    EXPECT_TRUE(form->Builder->LastResult().Cancelled);
    EXPECT_TRUE(form->Builder->LastResult().StepSeconds.empty()) << "cancelled in the menu step";
    EXPECT_EQ(Count(QStringLiteral("All Done!")), 0);
    EXPECT_EQ(form->ExportForm->Button1->text(), QStringLiteral("Close"));
    // DVD2 (this export's) is gone with its contents and its ISO file; the earlier DVD1 and the
    // work folder's other files stay.
    EXPECT_EQ(form->DvdNumber, 2);
    EXPECT_EQ(Names(work), (std::vector<std::string>{"DVD1", "notes.txt"}));
    EXPECT_TRUE(fs::exists(work + "/DVD1/keep.txt"));

    // A cancelled MPEG export deletes nothing: the album files made so far stay.
    messages.clear();
    form->Builder->Albums[0]->PhotoDuration = 30;
    SelectType(2);
    RunExport([&] { return form->ProgressBars[0] && form->ProgressBars[0]->value() > 0; });
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(Count(QStringLiteral("Do you want to cancel?")), 1);
    EXPECT_FALSE(form->Builder->Busy());
    EXPECT_EQ(Count(QStringLiteral("All Done!")), 0);
    EXPECT_TRUE(fs::exists(work + "/DVD1/keep.txt"));
    EXPECT_TRUE(fs::exists(work + "/notes.txt"));
    EXPECT_TRUE(fs::is_directory(work));
}

// No output folder can be made at all: Start says so and stops instead of counting for ever.
TEST_F(Export, OutputFolderThatCannotBeMade)
{
    FillAlbums(1);
    std::ofstream(dir.file("plain")) << "a file";
    form->Builder->WorkFolder = dir.file("plain") + "/work";
    form->DvdNumber = 3;
    SelectType(1);
    form->SnButton7Click(form->SnButton7); // returns at once: no window is shown
    EXPECT_FALSE(form->ExportForm->isVisible());
    EXPECT_FALSE(form->Builder->Busy());
    EXPECT_EQ(form->DvdNumber, 3);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].text.startsWith(QString::fromStdString("Cannot create the folder " + dir.file("plain") +
                                                                   "/work/DVD4")))
        << messages[0].text.toStdString();
}

// A work folder the DVD tools cannot be handed is refused at Start, naming it, before anything
// is made or a disc is asked for.
TEST_F(Export, WorkFolderTheToolsCannotTakeIsRefusedAtStart)
{
    FillAlbums(1);
    // Long enough that the build's own files would pass the file system's path limit, though
    // its DVD folder could still be made.
    const std::string longWork = fltest::deepFolder(dir.path(), PATH_MAX - 30, "work");
    for (int type : {1, 0}) {
        SCOPED_TRACE(type);
        messages.clear();
        form->Builder->WorkFolder = longWork;
        form->DvdNumber = 3;
        SelectType(type);
        form->SnButton7Click(form->SnButton7);
        EXPECT_FALSE(form->ExportForm->isVisible());
        EXPECT_FALSE(form->Builder->Busy());
        EXPECT_EQ(form->DvdNumber, 3);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(messages[0].text.startsWith(QStringLiteral("The path of the work folder is too long")))
            << messages[0].text.toStdString();
        EXPECT_TRUE(messages[0].text.endsWith(QString::fromStdString(longWork)));
        EXPECT_TRUE(fs::is_empty(longWork));
    }
}

// A long work folder whose name holds a line feed and a tab: the export builds a disc that plays.
TEST_F(Export, LongOddWorkFolderMakesADiscThatPlays)
{
    FillAlbums(2);
    const std::string odd = fltest::deepFolder(dir.path(), 1500, "line\nfeed\ttab \"q\" \xe5\x86\x99");
    form->Builder->WorkFolder = odd;
    form->DvdNumber = 0;
    SelectType(1);
    const auto before = fltest::treeState(dir.path(), odd);
    RunToEnd();
    ExpectAllDone();
    EXPECT_EQ(Names(odd), (std::vector<std::string>{"DVD1", "DVD1.iso"}));
    EXPECT_EQ(fltest::treeState(dir.path(), odd), before);
    for (const std::string& source : {odd + "/DVD1", odd + "/DVD1.iso"}) {
        fltest::DvdPlayer p;
        ASSERT_TRUE(p.OpenFolder(source));
        ASSERT_EQ(p.RunUntilMenu(), 2) << p.Log();
        EXPECT_EQ(p.ActivateButton(2), 2) << p.Log();
    }
}

// The two burn types reach their disc step; with no drive it keeps asking for a disc until the
// user answers No, which ends the export with "All Done!".
TEST_F(Export, BurnTypesCheckTheirSource)
{
    // "Burn DVD Folder or ISO" with a folder whose VIDEO_TS holds VOB files but no IFO: the source
    // passes the Start's test, the write refuses it before anything is written.
    const std::string m = dir.file("M");
    fs::create_directories(m + "/VIDEO_TS");
    std::ofstream(m + "/VIDEO_TS/VTS_01_1.VOB").close();
    SelectType(3);
    form->SnEdit5->setText(QString::fromStdString(m));
    RunExport([this] { return form->ExportOver(); });
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(form->SnEdit5->text().toStdString(), m + "/VIDEO_TS");
    EXPECT_EQ(form->Builder->DvdFolder, m);
    EXPECT_EQ(Rows(), std::vector<QString>{QStringLiteral("Burn DVD Disk")});
    EXPECT_EQ(Texts(), std::vector<QString>{QStringLiteral("The DVD Folder is not usable\nPlease select VIDEO_TS directory")});
    EXPECT_FALSE(form->EngineWriting);
    EXPECT_FALSE(fs::exists(dir.file("disc.iso")));
    EXPECT_TRUE(fs::exists(m + "/VIDEO_TS/VTS_01_1.VOB"));

    // Sources that cannot be written stop before the window opens.
    const struct {
        bool folder;
        std::string source;
        QString text;
    } refused[] = {
        {true, dir.file("empty"), QStringLiteral("The DVD Folder is not usable\nPlease select VIDEO_TS directory")},
        {false, dir.file("none.iso"), QStringLiteral("The DVD ISO is not usable\nPlease select a ISO file")},
        {false, m, QStringLiteral("The DVD ISO is not usable\nPlease select a ISO file")},
    };
    fs::create_directories(dir.file("empty"));
    for (const auto& c : refused) {
        messages.clear();
        (c.folder ? form->SnRadioButton1 : form->SnRadioButton2)->setChecked(true);
        form->SnEdit5->setText(QString::fromStdString(c.source));
        form->SnButton7Click(form->SnButton7);
        ASSERT_EQ(messages.size(), 1u) << c.source;
        EXPECT_EQ(messages[0].text, c.text);
        EXPECT_EQ(messages[0].title, QStringLiteral("Note"));
        EXPECT_EQ(messages[0].icon, TMsgIcon::Warning);
        EXPECT_FALSE(form->ExportForm->isVisible());
    }
}

// Every row shows its whole text and its bar, for one to nine albums and all four types, as the
// window's 513 x 394 layout places them.
TEST_F(Export, RowsShowTheirWholeLabelAndBar)
{
    TExportForm& w = *form->ExportForm;
    w.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.size(), QSize(513, 394));
    for (int type = 0; type < 4; ++type) {
        for (int albums = 1; albums <= 9; ++albums) {
            SCOPED_TRACE("type " + std::to_string(type) + ", albums " + std::to_string(albums));
            std::vector<QString> texts;
            auto both = [&](const QString& prefix) {
                for (const char* end : {"99%", "Done", "Failed"})
                    texts.push_back(prefix + QLatin1String(end));
            };
            int rows = 1;
            if (type == 3) {
                texts.push_back(QStringLiteral("Burn DVD Disk"));
            } else {
                rows = type == 2 ? albums : albums + (type == 0 ? 3 : 2);
                if (type != 2)
                    both(QStringLiteral("Make Menu... "));
                for (int k = 1; k <= albums; ++k)
                    both(QStringLiteral("Make Album ") + QString::number(k) + QStringLiteral("... "));
                if (type != 2)
                    both(QStringLiteral("Make DVD Folder... "));
            }
            form->CreateProgressRows(rows);
            QCoreApplication::processEvents();
            const QWidget* box = w.RowsBox;
            for (int i = 0; i < rows; ++i) {
                QLabel* label = form->ProgressLabels[i];
                QProgressBar* bar = form->ProgressBars[i];
                ASSERT_TRUE(label && bar);
                EXPECT_TRUE(bar->isVisible());
                EXPECT_LE(label->geometry().right(), bar->geometry().left());
                EXPECT_LE(bar->geometry().right(), box->width()) << "the bar lies inside its box";
                EXPECT_GE(box->height(), bar->geometry().bottom());
                for (const QString& t : texts)
                    EXPECT_LE(label->fontMetrics().horizontalAdvance(t), label->width()) << t.toStdString();
            }
            // The rows' box is as wide as the scroll box shows it.
            EXPECT_EQ(box->width(), w.ScrollBox1->viewport()->width());
        }
    }
    w.hide();
}

// The export ends while "Do you want to cancel?" is open: the question does not outlive the job.
// "All Done!" comes after it, not on top of it, and the late Yes neither closes the window nor
// removes the finished folder.
TEST_F(Export, CancelQuestionLeftOpenWhileTheExportEnds)
{
    FillAlbums(1);
    SelectType(1);
    int doneWhileAsking = -1;
    onCancelQuestion = [&] {
        // The user looks away; the job ends meanwhile.
        QElapsedTimer clock;
        clock.start();
        while (form->Builder->Busy() && clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::processEvents();
        doneWhileAsking = Count(QStringLiteral("All Done!"));
        return int(mbYes);
    };
    bool asked = false;
    RunExport([&] {
        if (!asked) {
            asked = form->Builder->FramesSent() > 0;
            return asked;
        }
        // After the question: the window stays until the test closes the finished export.
        EXPECT_TRUE(form->ExportForm->isVisible());
        return Finished() && !form->Builder->Busy();
    });
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(doneWhileAsking, 0);
    EXPECT_EQ(Count(QStringLiteral("Do you want to cancel?")), 1);
    ASSERT_EQ(Count(QStringLiteral("All Done!")), 1);
    EXPECT_EQ(messages.back().text, QStringLiteral("All Done!"));
    EXPECT_FALSE(form->Builder->LastResult().Cancelled);
    EXPECT_TRUE(fs::exists(work + "/DVD1/VIDEO_TS/VIDEO_TS.IFO"));
    EXPECT_TRUE(fs::exists(work + "/DVD1.iso"));
}

// An export that went on without some photos or menu music says which, instead of a plain
// "All Done!".
TEST_F(Export, UnreadableInputsAreNamedAtTheEnd)
{
    FillAlbums(1, 2);
    const std::string broken = form->Builder->Albums[0]->Photos[1];
    std::ofstream(broken, std::ios::trunc) << "not a picture";
    const std::string music = dir.file("noise.mp3");
    std::ofstream(music) << "not music either";
    form->Builder->MenuAudio = {music};
    SelectType(1);
    RunToEnd();
    ASSERT_FALSE(messages.empty());
    const TMessageRequest& end = messages.back();
    EXPECT_TRUE(end.text.startsWith(QStringLiteral("All Done!\n\n"))) << end.text.toStdString();
    EXPECT_TRUE(end.text.contains(QString::fromStdString(broken))) << end.text.toStdString();
    EXPECT_TRUE(end.text.contains(QString::fromStdString(music))) << end.text.toStdString();
    EXPECT_FALSE(end.text.contains(QString::fromStdString(form->Builder->Albums[0]->Photos[0])));
    EXPECT_EQ(end.title, QStringLiteral("Note"));
    // The disc still plays: a menu of at least a second with its button.
    fltest::DvdPlayer p;
    ASSERT_TRUE(p.OpenFolder(work + "/DVD1"));
    EXPECT_EQ(p.RunUntilMenu(), 1) << p.Log();
}

// A work folder changed in Settings while "Make Mpeg File" is shown: the page shows it, the
// export writes there, and the work folder stays the one chosen.
TEST_F(Export, MpegFilesGoToTheFolderChosenInSettings)
{
    FillAlbums(1);
    SelectType(2);
    const std::string chosen = dir.file("chosen");
    fs::create_directories(chosen);
    {
        TSettingForm settings(form.get());
        settings.FormShow(&settings);
        settings.Edit1->setText(QString::fromStdString(chosen));
        settings.Button1Click(settings.Button1);
    }
    EXPECT_EQ(form->SnEdit3->text().toStdString(), chosen);
    RunToEnd();
    ExpectAllDone();
    EXPECT_EQ(Names(chosen), std::vector<std::string>{"album0.mpg"});
    EXPECT_FALSE(fs::exists(work + "/album0.mpg"));
    EXPECT_EQ(form->Builder->WorkFolder, chosen);
    EXPECT_EQ(form->Builder->Albums[0]->VideoFile, chosen + "/album0.mpg");
}

// ------------------------------------------------------------------------------------------------
// MPEG export over an earlier one: the earlier set of files is replaced only by a complete set.

TEST_F(Export, MpegFilesReplaceTheEarlierOnesOnlyWhenComplete)
{
    FillAlbums(3);
    SelectType(2);
    const auto earlier = [](int i) { return "earlier export " + std::to_string(i); };
    struct Case {
        const char* name;
        int seconds[3];   // photo duration of each album (0: no length)
        int cancelIn;     // closed as soon as this album is encoding; -1: run to the end
        bool replaced;    // whether all three files hold a new video afterwards (else none)
    } cases[] = {
        {"cancelled in album 1", {30, 1, 1}, 0, false},
        {"cancelled in album 2", {1, 30, 1}, 1, false},
        {"cancelled in album 3", {1, 1, 30}, 2, false},
        {"album 1 has no length", {0, 1, 1}, -1, false},
        {"album 3 has no length", {1, 1, 0}, -1, false},
        {"all complete", {1, 1, 1}, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(work);
        for (int i = 0; i < 3; ++i) {
            std::ofstream(work + "/album" + std::to_string(i) + ".mpg", std::ios::trunc) << earlier(i);
            form->Builder->Albums[size_t(i)]->PhotoDuration = c.seconds[i];
            form->Builder->Albums[size_t(i)]->TransDuration = c.seconds[i] == 0 ? 0 : 1;
        }
        messages.clear();
        if (c.cancelIn >= 0) {
            const size_t bar = size_t(c.cancelIn);
            RunExport([&] { return form->ProgressBars.size() > bar && form->ProgressBars[bar] &&
                                   form->ProgressBars[bar]->value() > 0; });
            EXPECT_EQ(Count(QStringLiteral("Do you want to cancel?")), 1);
        } else {
            RunToEnd();
        }
        EXPECT_FALSE(timedOut);
        EXPECT_FALSE(form->Builder->Busy());
        EXPECT_EQ(Count(QStringLiteral("All Done!")), c.replaced ? 1 : 0);
        // No half-written or unused new file is left beside them.
        EXPECT_EQ(Names(work), (std::vector<std::string>{"album0.mpg", "album1.mpg", "album2.mpg"}));
        for (int i = 0; i < 3; ++i) {
            const std::string file = work + "/album" + std::to_string(i) + ".mpg";
            const bool kept = fltest::readFile(file) == earlier(i);
            EXPECT_EQ(kept, !c.replaced) << file;
            if (c.replaced) {
                EXPECT_GT(fs::file_size(file), 2048u) << file;
            }
        }
    }
}

} // namespace

// ---- What a failed or lacking export tells the user ---------------------------------------------

namespace {

class ExportOutcome : public Export {};

// A failed row's bar does not stand full and green as if its step were done.
TEST_F(ExportOutcome, FailedRowBarDoesNotSayDone)
{
    FillAlbums(1);
    SelectType(2);
    form->SnEdit3->setText(QString::fromStdString(dir.file("no/such/folder")));
    RunToEnd();
    ASSERT_EQ(Rows(), std::vector<QString>{QStringLiteral("Make Album 1... Failed")});
    QProgressBar* bar = form->ProgressBars[0];
    ASSERT_NE(bar, nullptr);
    const QImage shown = bar->grab().toImage();
    int green = 0, red = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QColor c = shown.pixelColor(x, y);
            green += c == QColor(0, 128, 0);
            red += c == QColor(192, 0, 0);
        }
    EXPECT_EQ(green, 0);
    EXPECT_GT(red, 0);
    if (const char* shots = std::getenv("FL_SHOTS"))
        form->ExportForm->grab().save(QString::fromLatin1(shots) + "/export-failed.png");
}

// Photos that the video goes without are named at the end, each with why, whatever kept them
// out: gone, not a picture, readable when added but cut short since (its header whole), or too
// slow to draw.
TEST_F(ExportOutcome, EveryPhotoLeftOutIsNamed)
{
    FillAlbums(1, 5);
    auto& photos = form->Builder->Albums[0]->Photos;
    const std::string cut = dir.file("cut.jpg");
    photos[1] = cut;
    const std::string gone = photos[2], notPicture = photos[3];
    const std::string slow = dir.file("slow.wmf");
    photos[4] = slow;
    dir.write("slow.wmf", fltest::slowPolylineWmf(5'000'000));
    ASSERT_TRUE(fltest::quadrants(320, 240).save(QString::fromStdString(cut), "JPEG"));
    const std::string bytes = fltest::readFile(cut);
    {
        std::ofstream(cut, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() / 2);
        int w = 0, h = 0;
        ASSERT_TRUE(ProbeImageSize(cut, w, h)) << "the header stays readable";
    }
    fs::remove(gone);
    std::ofstream(notPicture, std::ios::trunc) << "not a picture";
    SelectType(2);
    RunToEnd();
    ASSERT_FALSE(messages.empty());
    const TMessageRequest& end = messages.back();
    EXPECT_TRUE(end.text.startsWith(QStringLiteral("All Done!\n\n"))) << end.text.toStdString();
    const std::pair<std::string, const char*> why[] = {
        {cut, "damaged"}, {gone, "could not be found"}, {notPicture, "no picture"}, {slow, "too long"}};
    const QStringList lines = end.text.split(QLatin1Char('\n'));
    for (const auto& [p, reason] : why) {
        const QString start = QString::fromStdString(p) + QStringLiteral(": ");
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(start); });
        ASSERT_NE(line, lines.end()) << p << "\n" << end.text.toStdString();
        EXPECT_TRUE(line->contains(QLatin1String(reason))) << line->toStdString();
    }
    EXPECT_FALSE(end.text.contains(QString::fromStdString(photos[0])));
    EXPECT_EQ(end.title, QStringLiteral("Note"));
}

// Durations that add up to no time end in words about the album, not in the encoder's.
TEST_F(ExportOutcome, AlbumOfNoLengthIsSaidSo)
{
    const struct {
        int photo, trans;
    } cases[] = {{0, 0}, {-2, 1}, {std::numeric_limits<int>::min(), -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.photo) + " s and " + std::to_string(c.trans) + " s");
        form->Builder->Albums[0]->Photos.clear();
        form->Builder->Albums[0]->Effects.clear();
        form->Builder->Albums[0]->Adjusts.Clear();
        FillAlbums(1);
        form->Builder->Albums[0]->PhotoDuration = c.photo;
        form->Builder->Albums[0]->TransDuration = c.trans;
        messages.clear();
        SelectType(2);
        RunToEnd();
        ASSERT_FALSE(messages.empty());
        const TMessageRequest& end = messages.back();
        EXPECT_EQ(end.title, QStringLiteral("Error"));
        EXPECT_TRUE(end.text.contains(QStringLiteral("Album 1 has no length"))) << end.text.toStdString();
        EXPECT_FALSE(end.text.contains(QStringLiteral("frame"))) << end.text.toStdString();
        EXPECT_EQ(Rows(), std::vector<QString>{QStringLiteral("Make Album 1... Failed")});
    }
}

} // namespace
