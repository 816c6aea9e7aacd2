// Disc writing from the main window on pseudo-drives: the drive section, the disc checks, the
// write of a built DVD, a DVD folder or an ISO image, its reports and prompts, the erase window.
#include "app/erase_form.h"
#include "app/export_form.h"
#include "app/form1.h"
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
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

const QString kInsert = QStringLiteral("Please insert a writable disc.");

// Fixture for the burn tests: each test writes a drive description into the fixture folder, builds
// a TForm1 and records every message box the window raises, answering it from a queue instead of
// showing it.
class Burn : public fltest::FormTest {
protected:
    void TearDown() override
    {
        // The window is released before FormTest::TearDown runs, so it is gone before the base
        // class's own cleanup.
        form.reset();
        FormTest::TearDown();
    }

    // Replaces the drive description, then makes the main window.
    void MakeForm(const std::string& drives)
    {
        // An empty string leaves any drives.ini already in the folder as it is, so a test can
        // write the file itself and then call MakeForm("").
        if (!drives.empty())
            dir.write("drives.ini", drives);
        // With unique_ptr assignment the new window is constructed before the previous one is
        // destroyed, so a repeated MakeForm briefly has two windows alive.
        form = std::make_unique<TForm1>();
    }

    // Yes/No boxes take the answers in turn, then No; "Do you want to cancel?" gets Yes.
    int OnMessage(const TMessageRequest& r) override
    {
        // Every request is stored before it is answered, including the cancel question, so Count
        // and Texts see the full sequence in order.
        messages.push_back(r);
        // The observer runs before the answer is chosen, so it can change drive lines or device
        // state that the next disc check will read.
        if (onMessage)
            onMessage(r);
        // The cancel question is matched first and always gets Yes without taking an entry from
        // answers.
        if (r.text == QStringLiteral("Do you want to cancel?"))
            return mbYes;
        // Any box that offers No takes the next queued answer. With answers = {mbYes}, the first
        // such box gets Yes and the second gets No.
        if (r.buttons & mbNo) {
            if (answers.empty())
                return mbNo;
            const int a = answers.front();
            answers.erase(answers.begin());
            return a;
        }
        // Boxes without a No button are treated as plain notices and acknowledged with OK.
        return mbOK;
    }

    int Count(const QString& text) const
    {
        // Counts only exact text matches. Tests use this to check that a report such as "All
        // Done!" appears exactly once.
        return int(std::count_if(messages.begin(), messages.end(), [&](const TMessageRequest& m) { return m.text == text; }));
    }

    // Presses Start; the export window closes as by its close box once closeWhen holds.
    void RunExport(const std::function<bool()>& closeWhen, int limitMs = 120000)
    {
        // Once set, timedOut is never reset within the test, so a later successful run does not
        // hide an earlier timeout.
        if (fltest::RunExportUntil(*form, closeWhen, limitMs))
            timedOut = true;
    }
    void RunToEnd()
    {
        // All three conditions are required: export over, engine idle and builder idle. A build
        // followed by a write is therefore not taken as finished between its two stages.
        RunExport([this] { return form->ExportOver() && !form->EngineWriting && !form->Builder->Busy(); });
        EXPECT_FALSE(timedOut);
        EXPECT_FALSE(form->ExportForm->isVisible());
    }

    void WaitFor(const std::function<bool()>& done, int limitMs = 30000)
    {
        QElapsedTimer t;
        t.start();
        // Pumps the event loop in slices of up to 20 ms until done holds or the limit passes. done
        // is then evaluated once more so the expectation reports the final state.
        while (!done() && t.elapsed() < limitMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_TRUE(done()) << "timed out";
    }

    // An ISO image holding mb megabytes of noise.
    std::string MakeIso(int mb)
    {
        fs::create_directories(dir.file("src"));
        // The fixed seed makes the noise, and so the image, the same on every run.
        std::mt19937 rng(3);
        std::ofstream f(dir.file("src/data.bin"), std::ios::binary);
        // 256 × 1024 values of 4 bytes each is 1,048,576 bytes, so each loop pass adds exactly 1
        // MiB. For example, MakeIso(8) yields an 8 MiB data.bin.
        std::vector<uint32_t> block(256 * 1024);
        for (int i = 0; i < mb; ++i) {
            for (auto& v : block)
                v = rng();
            f.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 4));
        }
        f.close();
        // Every call rewrites src/data.bin and in.iso, so a second MakeIso in the same test
        // replaces the first image.
        const std::string iso = dir.file("in.iso");
        // EXPECT rather than ASSERT lets the helper still return the path when genisoimage fails,
        // and the test goes on to fail on its own checks.
        EXPECT_TRUE(fltest::spawn({"genisoimage", "-quiet", "-o", iso, dir.file("src")}));
        return iso;
    }

    // One album of one tiny photo, one-second slides and a short menu.
    void FillAlbum()
    {
        const std::string music = dir.file("menu.wav");
        // An ASSERT failure here only returns from FillAlbum; the calling test keeps running with
        // an incomplete album.
        ASSERT_TRUE(fltest::ffmpegSine(music, 2));
        TSlidedisc& job = *form->Builder;
        job.MenuAudio = {music};
        // This assumes the builder already holds at least one album; Albums[0] is dereferenced
        // without a check.
        TSlideLists& a = *job.Albums[0];
        a.Photos.push_back(SolidPhoto("p.png", Qt::red));
        a.Effects.push_back("5");
        a.Adjusts.AddDefault();
        a.PhotoDuration = 1;
        a.TransDuration = 1;
    }

    static bool StartsWith(const std::string& disc, const std::string& image)
    {
        const std::string d = fltest::readFile(disc), i = fltest::readFile(image);
        // An empty image read counts as false, so two missing files cannot pass as a match. The
        // disc may be longer than the image, because a backing file can hold more than what was
        // written.
        return !i.empty() && d.size() >= i.size() && d.compare(0, i.size(), i) == 0;
    }

    std::unique_ptr<TForm1> form;
    // Answers are taken front first by OnMessage, one per box that offers No.
    std::vector<int> answers;
    std::function<void(const TMessageRequest&)> onMessage;
    bool timedOut = false;
};

// A drive of the test's own whose disc and features the test sets and whose feature queries it
// records; its writes go to a stdio: file like a pseudo-drive's.
class TScriptedDevice : public IDeviceX {
public:
    // Starts with writes allowed and an empty disc description; a test sets disc and features
    // before use.
    TScriptedDevice(std::string backing) : IDeviceX(nullptr, 0), backing_(std::move(backing)) {}
    std::string GetDeviceString() const override { return "scripted"; }
    bool IsWriter() const override { return true; }
    void Refresh(bool) override
    {
        // Lets a test change the disc at a chosen refresh, for example on the third refresh
        // counted by a captured counter.
        if (onRefresh)
            onRefresh();
    }
    IDiscInfoX GetDiscInfo() const override { return disc; }
    bool IsFeatureSupported(int feature) const override
    {
        // Each query is logged, hits included, so a test can compare both the order and the number
        // of questions asked. The log is mutable because the query is const.
        asked.push_back(feature);
        return std::find(features.begin(), features.end(), feature) != features.end();
    }
    // Reports no write speeds at all, unlike a pseudo-drive given WriteSpeeds.
    int GetWriteSpeedCount() const override { return 0; }
    int GetWriteSpeedValue(int) const override { return 0; }
    int GetMaxWriteSpeed() const override { return 0; }
    bool Eject() override { return true; }
    bool Load() override { return true; }
    bool PrepareWrite(TWriteTarget& target) override
    {
        // The target is set even when startWrites is false, so a refused start still names the
        // backing file.
        target.address = "stdio:" + backing_;
        return startWrites;
    }
    IDiscInfoX disc;
    std::vector<int> features;
    mutable std::vector<int> asked;
    bool startWrites = true;
    std::function<void()> onRefresh;

protected:
    // Erasing is always refused on this device, both the pre-check and the run.
    bool CanStartErase() override { return false; }
    bool RunErase(bool, int, const std::function<void(int)>&, const std::atomic<bool>&) override { return false; }

private:
    std::string backing_;
};

// Builds a disc description of the given media kind; open defaults to true.
IDiscInfoX Disc(int media, bool open = true)
{
    IDiscInfoX d;
    d.mediaType = media;
    d.open = open;
    return d;
}

TEST_F(Burn, MediaNamesAndSpeedTexts)
{
    const std::pair<int, const char*> names[] = {
        {0, "No Media"}, {1, "DVD-ROM"}, {2, "DVD-RAM"}, {3, "DVD-R"}, {4, "DVD-R/W"}, {5, "DVD+R/W"},
        {6, "DVD+R"}, {7, "DVD-R Dual Layer"}, {8, "DVD+R Dual Layer"}, {9, "CD-R/W"}, {10, "CD-R"},
        {11, "Unknown"}, {12, "Unknown"}, {13, "Unknown"}, {14, "BD-R(Blu-Ray)"}, {15, "BD-RE(Blu-Ray)"},
        {16, "BD-ROM(Blu-Ray)"}, {17, "Unknown"}, {-1, "Unknown"}, {255, "CDROM"}};
    // Kinds 11 to 13, 17 and -1 all fall back to "Unknown", while 255 has its own "CDROM" name.
    for (const auto& [kind, text] : names)
        EXPECT_EQ(TForm1::MediaName(kind), QString::fromLatin1(text)) << kind;
    // The factors round to the nearest whole number, with halves going up: 2.4 gives 2, 2.5 gives
    // 3, 0.5 gives 1 and 8.49 gives 8.
    const std::pair<double, const char*> speeds[] = {{2.4, "2 X"}, {16.0, "16 X"}, {2.5, "3 X"}, {0.5, "1 X"}, {8.49, "8 X"}};
    for (const auto& [factor, text] : speeds)
        EXPECT_EQ(TForm1::SpeedText(factor), QString::fromLatin1(text)) << factor;
}

TEST_F(Burn, DriveListShowsWritersOnly)
{
    // Drive0 has Writer=0, so only Drive1 to Drive3 are listed. Combo line n therefore maps to
    // device n+1.
    MakeForm("[Drive0]\nName=Reader\nWriter=0\nMediaKind=1\n"
             "[Drive1]\nName=Writer A\nMediaKind=3\nFeatures=18\nWriteSpeeds=3324,22160\nBackingFile=a.iso\n"
             "[Drive2]\nName=Writer B\nMediaKind=0\nBackingFile=b.iso\n"
             "[Drive3]\nName=Writer C\nMediaKind=11\nBackingFile=c.iso\n");
    EXPECT_TRUE(messages.empty());
    ASSERT_EQ(form->ComboBox1->count(), 3);
    EXPECT_EQ(form->ComboBox1->itemText(0), QStringLiteral("Writer A"));
    EXPECT_EQ(form->ComboBox1->itemText(2), QStringLiteral("Writer C"));
    EXPECT_EQ(form->CurrentDevice, form->DVDEngineX1->GetDevice(1)) << "line 0 is the first writer, not device 0";
    EXPECT_EQ(form->MediaLabel->text(), QStringLiteral("DVD-R"));
    ASSERT_EQ(form->ComboBox2->count(), 2);
    EXPECT_EQ(form->ComboBox2->itemText(0), QStringLiteral("2 X"));
    EXPECT_EQ(form->ComboBox2->itemText(1), QStringLiteral("16 X"));
    // The first listed speed is the one selected.
    EXPECT_EQ(form->ComboBox2->currentIndex(), 0);

    // Eject and Load toggle the tray of the current drive, the writer.
    form->SpeedButton1->click();
    EXPECT_EQ(form->SpeedButton1->text(), QStringLiteral("Load"));
    // Only the current drive's tray moves; device 0, the reader, still reports its DVD-ROM.
    EXPECT_EQ(form->DVDEngineX1->GetDevice(1)->GetDiscInfo().GetMediaType(), mtNOT_LOADED);
    EXPECT_EQ(form->DVDEngineX1->GetDevice(0)->GetDiscInfo().GetMediaType(), mtDVDROM);
    form->SpeedButton1->click();
    EXPECT_EQ(form->SpeedButton1->text(), QStringLiteral("Eject"));
    EXPECT_EQ(form->DVDEngineX1->GetDevice(1)->GetDiscInfo().GetMediaType(), mtDVDR);

    // Lines 1 and 2: no disc and no speeds gives "Max"; an HD DVD kind is "Unknown".
    form->ComboBox1->setCurrentIndex(1);
    // The change handler is called by hand after setCurrentIndex; the test does not rely on a
    // signal connection to run it.
    form->ComboBox1Change(form->ComboBox1);
    EXPECT_EQ(form->CurrentDevice, form->DVDEngineX1->GetDevice(2));
    EXPECT_EQ(form->MediaLabel->text(), QStringLiteral("No Media"));
    ASSERT_EQ(form->ComboBox2->count(), 1);
    EXPECT_EQ(form->ComboBox2->itemText(0), QStringLiteral("Max"));
    form->ComboBox1->setCurrentIndex(2);
    form->ComboBox1Change(form->ComboBox1);
    EXPECT_EQ(form->MediaLabel->text(), QStringLiteral("Unknown"));

    // Refresh selects line 0 again.
    form->SpeedButton25->click();
    EXPECT_EQ(form->ComboBox1->currentIndex(), 0);
    EXPECT_EQ(form->CurrentDevice, form->DVDEngineX1->GetDevice(1));
    EXPECT_TRUE(messages.empty());
}

TEST_F(Burn, WithoutAWriterEverythingRefuses)
{
    // The left-out message names the full path of drives.ini and the section, and comes before
    // "Not support this device" when the window starts.
    const QString unusable = QStringLiteral("Pseudo-drive file ") + QString::fromStdString(dir.file("drives.ini")) +
                             QStringLiteral(", drive [Drive0]: MediaKind=seven is not a whole number. The drive is left out.");
    const QString none = QStringLiteral("Not support this device");
    const struct {
        const char* drives;
        std::vector<QString> atStart;
        QString text;
    } cases[] = {
        {"[Drive0]\nMediaKind=seven\n", {unusable, none}, none},
        {"[Drive0]\nName=Reader\nWriter=0\n", {none}, none},
    };
    for (const auto& c : cases) {
        messages.clear();
        MakeForm(c.drives);
        // Bad MediaKind case: the window opens with two messages, the left-out drive and then no
        // device. Reader-only case: only the no-device message.
        EXPECT_EQ(Texts(), c.atStart) << "at start";
        EXPECT_EQ(form->ComboBox1->count(), 0);
        // Even with no drive, the speed box keeps a single "Max" line.
        EXPECT_EQ(form->ComboBox2->itemText(0), QStringLiteral("Max"));
        EXPECT_FALSE(form->CurrentDevice);
        // Start of both burn types, Erase, Eject: each says so and does nothing else.
        messages.clear();
        form->ComboBoxEx1->setCurrentIndex(0);
        form->SnButton7Click(form->SnButton7);
        form->ComboBoxEx1->setCurrentIndex(3);
        form->SnRadioButton2->setChecked(true);
        form->SnEdit5->setText(QString::fromStdString(MakeIso(1)));
        form->SnButton7Click(form->SnButton7);
        form->SpeedButton35->click();
        form->SpeedButton1->click();
        // Exactly four identical messages: one each for Start of type 0, Start of type 3, Erase
        // and Eject.
        EXPECT_EQ(Texts(), std::vector<QString>(4, c.text));
        EXPECT_EQ(form->SpeedButton1->text(), QStringLiteral("Eject"));
        // No DVD1 folder under the work folder shows that Start of type 0 built nothing.
        EXPECT_FALSE(fs::exists(form->Builder->WorkFolder + "/DVD1"));
        EXPECT_FALSE(form->ExportForm->isVisible());
        EXPECT_FALSE(form->EraseForm->isVisible());
    }

    // A writer that disappears: Refresh leaves no current drive behind.
    messages.clear();
    MakeForm("[Drive0]\nName=W\nMediaKind=3\nFeatures=18\nBackingFile=d.iso\n");
    ASSERT_TRUE(form->CurrentDevice);
    // The description is rewritten under the open window; Refresh rereads it.
    dir.write("drives.ini", "[Drive0]\nName=Reader\nWriter=0\n");
    form->SpeedButton25->click();
    EXPECT_FALSE(form->CurrentDevice);
    form->ComboBoxEx1->setCurrentIndex(3);
    form->SnRadioButton2->setChecked(true);
    form->SnEdit5->setText(QString::fromStdString(MakeIso(1)));
    form->SnButton7Click(form->SnButton7);
    // Two messages: one from Refresh finding no writer, one from Start.
    EXPECT_EQ(Texts(), std::vector<QString>(2, QStringLiteral("Not support this device")));
}

// One unusable drive is left out with a message that names it; the others keep their discs.
TEST_F(Burn, AnUnusableDriveIsLeftOutAndTheOthersKeepTheirDiscs)
{
    const std::string iso = MakeIso(1);
    // The FIFO is used later as a backing file that is not a regular file.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const std::string a = "[Drive0]\nName=A\nMediaKind=3\nFeatures=18\nBackingFile=a.iso\n";
    // Drive1 is split into b and a tail, so each case can swap only the tail and leave Drive0
    // alone.
    const std::string b = "[Drive1]\nName=\nMediaKind=3\n";
    const std::string usable = "Features=18\nBackingFile=b.iso\n";
    MakeForm(a + b + usable);
    ASSERT_EQ(form->ComboBox1->count(), 2);
    // With an empty Name, the drive falls back to "Pseudo drive" plus its section index.
    EXPECT_EQ(form->ComboBox1->itemText(1), QStringLiteral("Pseudo drive 1")) << "an empty name";
    const auto first = form->CurrentDevice;
    form->ComboBoxEx1->setCurrentIndex(3);
    form->SnRadioButton2->setChecked(true);
    form->SnEdit5->setText(QString::fromStdString(iso));
    RunToEnd();
    ASSERT_EQ(Count(QStringLiteral("All Done!")), 1);
    // The whole write closes the DVD-R. The loop below checks that this closed state survives each
    // refresh.
    ASSERT_FALSE(first->GetDiscInfo().IsOpen()) << "the DVD-R is closed";

    const QString file = QString::fromStdString(dir.file("drives.ini"));
    const struct {
        const char* line;
        QString problem;
    } cases[] = {
        {"Writer=yes\nFeatures=18\nBackingFile=b.iso\n", QStringLiteral("Writer=yes is not a whole number")},
        {"Features=18,,x\nBackingFile=b.iso\n", QStringLiteral("Features=18,,x is not a list of whole numbers")},
        {"Features=18\nBackingFile=fifo\n", QStringLiteral("BackingFile=fifo is not a regular file (it is a FIFO)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        dir.write("drives.ini", a + b + c.line);
        messages.clear();
        // Each refresh with a bad tail drops Drive1 alone with one message. Drive0 stays the
        // current drive and keeps its closed disc.
        form->SpeedButton25->click();
        EXPECT_EQ(Texts(), std::vector<QString>{QStringLiteral("Pseudo-drive file ") + file +
                                                QStringLiteral(", drive [Drive1]: ") + c.problem +
                                                QStringLiteral(". The drive is left out.")});
        ASSERT_EQ(form->ComboBox1->count(), 1);
        EXPECT_EQ(form->CurrentDevice, first);
        EXPECT_FALSE(first->GetDiscInfo().IsOpen());
    }
    dir.write("drives.ini", a + b + usable);
    messages.clear();
    form->SpeedButton25->click();
    // Restoring the good tail brings Drive1 back silently, and the selection stays on Drive0.
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(form->ComboBox1->count(), 2);
    EXPECT_EQ(form->CurrentDevice, first);
    // Still closed: the next write asks for another disc instead of writing over this one.
    const auto before = fs::last_write_time(dir.file("a.iso"));
    form->SnButton7Click(form->SnButton7);
    EXPECT_EQ(Texts(), std::vector<QString>{kInsert});
    EXPECT_EQ(fs::last_write_time(dir.file("a.iso")), before);
}

// A drive whose lines or backing file turned bad after the drive list was made: Start names the
// drive and the reason, in the form the drive list uses.
TEST_F(Burn, StartNamesTheDriveAndWhatWentWrong)
{
    const std::string iso = MakeIso(1);
    // The backing file sits in sub so one case can take its folder away.
    const std::string good = "[Drive0]\nName=W\nMediaKind=3\nFeatures=18\nBackingFile=sub/disc.iso\n";
    const QString drive0 =
        QStringLiteral("Pseudo-drive file ") + QString::fromStdString(dir.file("drives.ini")) + QStringLiteral(", drive [Drive0]: ");
    const QString notStarted = QStringLiteral("Disc Write could not be started.\n\n");
    const struct {
        const char* what;
        std::function<void()> spoil;
        QString text;
    } cases[] = {
        {"a line that cannot be used", [&] { dir.write("drives.ini", "[Drive0]\nName=W\nMediaKind=seven\n"); },
         drive0 + "MediaKind=seven is not a whole number.\n\n" + kInsert},
        {"the lines gone", [&] { dir.write("drives.ini", "[Drive1]\nName=W\n"); },
         drive0 + "the drive is no longer in the file.\n\n" + kInsert},
        {"the description unreadable",
         [&] {
             fs::remove(dir.file("drives.ini"));
             // A directory at the path of drives.ini makes the file unreadable without the path
             // vanishing.
             fs::create_directory(dir.file("drives.ini"));
         },
         drive0 + "the file cannot be read.\n\n" + kInsert},
        {"the backing file a FIFO", [&] { ASSERT_EQ(::mkfifo(dir.file("sub/disc.iso").c_str(), 0600), 0); },
         drive0 + "BackingFile=sub/disc.iso is not a regular file (it is a FIFO).\n\n" + kInsert},
        {"the backing file's folder gone", [&] { fs::remove_all(dir.file("sub")); },
         notStarted + drive0 + "the folder of " + QString::fromStdString(dir.file("sub/disc.iso")) +
             " does not exist.\n\n" + kInsert},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all also clears a drives.ini that an earlier case turned into a directory.
        fs::remove_all(dir.file("drives.ini"));
        fs::remove_all(dir.file("sub"));
        fs::create_directories(dir.file("sub"));
        MakeForm(good);
        ASSERT_TRUE(form->CurrentDevice);
        form->ComboBoxEx1->setCurrentIndex(3);
        form->SnRadioButton2->setChecked(true);
        form->SnEdit5->setText(QString::fromStdString(iso));
        // Each spoil happens after the window has read the good lines and the source is set, so
        // only Start's own recheck can see it.
        c.spoil();
        messages.clear();
        // The window is closed at the first poll; only the first message matters here.
        RunExport([] { return true; });
        ASSERT_FALSE(messages.empty());
        // Comparing as std::string makes a mismatch print both texts in full.
        EXPECT_EQ(messages.front().text.toStdString(), c.text.toStdString());
        // Passes when the backing path is absent, is not a regular file (the FIFO case) or is
        // empty.
        EXPECT_TRUE(!fs::is_regular_file(dir.file("sub/disc.iso")) || fs::file_size(dir.file("sub/disc.iso")) == 0)
            << "nothing is written";
    }
}

// The disc in a pseudo-drive is changed by changing its lines: answering the prompt for another
// disc with Yes after that writes to it.
TEST_F(Burn, ChangingTheDriveLinesInsertsAnotherDiscAtThePrompt)
{
    const std::string open = "[Drive0]\nName=W\nMediaKind=3\nOpen=1\nFeatures=18\nBackingFile=disc.iso\n";
    const std::string closed = "[Drive0]\nName=W\nMediaKind=3\nOpen=0\nFeatures=18\nBackingFile=disc.iso\n";
    MakeForm(open);
    FillAlbum();
    form->ComboBoxEx1->setCurrentIndex(0);
    // While the DVD is built, the blank DVD-R is swapped for a closed one.
    bool swapped = false;
    auto swapWhileBuilding = [&] {
        // The closed disc goes in on the first poll that finds the builder busy, and only once, so
        // the disc check after the build sees it.
        if (!swapped && form->Builder->Busy()) {
            dir.write("drives.ini", closed);
            swapped = true;
        }
        return form->ExportOver() && !form->EngineWriting && !form->Builder->Busy();
    };
    onMessage = [&](const TMessageRequest& r) {
        // Rewriting the lines inside the prompt, before the Yes is returned, means the recheck
        // after Yes reads a blank DVD-R.
        if (r.buttons == (mbYes | mbNo))
            dir.write("drives.ini", open); // a blank DVD-R goes in
    };
    answers = {mbYes};
    RunExport(swapWhileBuilding);
    EXPECT_FALSE(timedOut);
    ASSERT_TRUE(swapped);
    std::vector<QString> prompts;
    for (const auto& m : messages)
        if (m.buttons == (mbYes | mbNo))
            prompts.push_back(m.text);
    // Exactly one prompt for another disc: the closed disc triggered it, and the blank one
    // satisfied the recheck.
    EXPECT_EQ(prompts, std::vector<QString>{kInsert});
    EXPECT_EQ(Count(QStringLiteral("All Done!")), 1);
    fltest::DvdPlayer player;
    ASSERT_TRUE(player.OpenFolder(dir.file("disc.iso")));
    EXPECT_EQ(player.RunUntilMenu(), 1) << player.Log();
}

TEST_F(Burn, SourceRow)
{
    MakeForm("");
    form->ComboBoxEx1->setCurrentIndex(3);
    // The folder is set before the radio clicks; choosing the DVD folder source copies it into the
    // edit.
    form->Builder->DvdFolder = dir.file("DVD3");
    form->SnRadioButton2->click();
    EXPECT_TRUE(form->Label10->isHidden());
    form->SnRadioButton1->click();
    EXPECT_FALSE(form->Label10->isHidden());
    EXPECT_EQ(form->SnEdit5->text().toStdString(), dir.file("DVD3"));
    // "DVD ISO" keeps the folder until Browse picks a file.
    form->SnRadioButton2->click();
    EXPECT_EQ(form->SnEdit5->text().toStdString(), dir.file("DVD3"));
    EXPECT_GT(form->SnEdit5->y(), 60) << "the edit moves to the ISO row";
    std::vector<std::pair<bool, QString>> asked;
    // The hook stands in for the file dialog. The flag says whether a folder is wanted, and start
    // is the edit's current text.
    TForm1::BurnSourceDialogHook = [&](bool folder, const QString& start) {
        asked.emplace_back(folder, start);
        return QStringLiteral("/discs/a.iso");
    };
    form->SnButton21->click();
    // The hook is static, so it is cleared at once to keep it from reaching later tests.
    TForm1::BurnSourceDialogHook = nullptr;
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_FALSE(asked[0].first);
    EXPECT_EQ(asked[0].second.toStdString(), dir.file("DVD3"));
    EXPECT_EQ(form->SnEdit5->text(), QStringLiteral("/discs/a.iso"));
}

TEST_F(Burn, WritabilityCheck)
{
    MakeForm("");
    auto device = std::make_shared<TScriptedDevice>(dir.file("s.iso"));
    form->CurrentDevice = device;
    // The order in which the check is expected to ask about these feature numbers. It is compared
    // only for refusals, where every number gets asked.
    const std::vector<int> all = {22, 18, 19, 23, 24, 26, 27};
    const struct {
        const char* what;
        int media;
        std::vector<int> features;
        bool writable;
    } cases[] = {
        {"blank DVD-R, writes DVD-R", mtDVDR, {18}, true},
        {"DVD-RAM without 22", mtDVDRAM, {18, 19}, false},
        {"DVD-RAM with 22", mtDVDRAM, {22}, true},
        {"DVD+R dual layer", mtDVDPR_DUAL, {24, 18, 22, 23}, false},
        {"BD-RE with 27", mtBDRE, {27}, true},
        {"CD-R", mtCDR, {18, 19, 22, 23, 24, 26, 27}, false},
        {"no disc", mtNOT_LOADED, {18, 19, 22, 23, 24, 26, 27}, false},
    };
    for (const auto& c : cases) {
        device->disc = Disc(c.media);
        device->features = c.features;
        device->asked.clear();
        EXPECT_EQ(form->IsDiscWritable(), c.writable) << c.what;
        if (!c.writable) {
            EXPECT_EQ(device->asked, all) << c.what;
        }
    }
    form->CurrentDevice.reset();
    // With no current drive, the check answers false.
    EXPECT_FALSE(form->IsDiscWritable());
}

TEST_F(Burn, StartChecksTheDiscBeforeBuilding)
{
    const std::string iso = MakeIso(1);
    const struct {
        const char* drive;
        QString type0, type3;
    } cases[] = {
        {"MediaKind=0\n", kInsert, kInsert},
        {"MediaKind=3\nOpen=0\n", kInsert, kInsert},
        {"MediaKind=10\n", QStringLiteral("Not support the disc.\n\n") + kInsert, QStringLiteral("Not Support the Disc.\n\n") + kInsert},
        {"MediaKind=8\nFeatures=18,24\n", QStringLiteral("Not support the disc.\n\n") + kInsert, QStringLiteral("Not Support the Disc.\n\n") + kInsert},
    };
    for (const auto& c : cases) {
        MakeForm(std::string("[Drive0]\n") + c.drive + "Name=W\nFeatures=18\nBackingFile=disc.iso\n");
        messages.clear();
        form->ComboBoxEx1->setCurrentIndex(0);
        form->SnButton7Click(form->SnButton7);
        form->ComboBoxEx1->setCurrentIndex(3);
        form->SnRadioButton2->setChecked(true);
        form->SnEdit5->setText(QString::fromStdString(iso));
        form->SnButton7Click(form->SnButton7);
        EXPECT_EQ(Texts(), (std::vector<QString>{c.type0, c.type3})) << c.drive;
        // Type 0's check uses a box without a title.
        EXPECT_TRUE(messages[0].title.isEmpty()) << "a plain message window";
        // DvdNumber still 0 and no disc.iso file: the check ran before any build or write.
        EXPECT_EQ(form->DvdNumber, 0) << "nothing was built";
        EXPECT_FALSE(fs::exists(dir.file("disc.iso")));
        EXPECT_FALSE(form->ExportForm->isVisible());
    }
}

TEST_F(Burn, PromptsUntilAWriteStarts)
{
    const std::string iso = MakeIso(1);
    MakeForm("");
    auto device = std::make_shared<TScriptedDevice>(dir.file("s.iso"));
    device->disc = Disc(mtDVDR);
    device->features = {18};
    form->CurrentDevice = device;
    // Start's check sees a blank DVD-R (two refreshes: its own and the writability check's);
    // then the disc is gone, a CD-R comes, then a DVD-R that will not start, then one that does.
    device->onRefresh = [&, n = 0]() mutable {
        // Refreshes 1 and 2 belong to Start's check and the writability check. Refresh 3, on the
        // way to writing, finds the drive empty.
        if (++n == 3)
            device->disc = Disc(mtNOT_LOADED);
    };
    int prompt = 0;
    // Only Yes/No prompts advance the script. Prompt 1 brings a CD-R, prompt 2 a DVD-R whose write
    // will not start, and later prompts let the write start.
    onMessage = [&](const TMessageRequest& r) {
        if (r.buttons != (mbYes | mbNo))
            return;
        ++prompt;
        if (prompt == 1) {
            device->disc = Disc(mtCDR);
        } else if (prompt == 2) {
            device->disc = Disc(mtDVDR);
            device->startWrites = false;
        } else {
            device->startWrites = true;
        }
    };
    answers = {mbYes, mbYes, mbYes};
    form->ComboBoxEx1->setCurrentIndex(3);
    form->SnRadioButton2->setChecked(true);
    form->SnEdit5->setText(QString::fromStdString(iso));
    RunExport([this] { return form->ExportOver() && !form->EngineWriting; });
    ASSERT_FALSE(timedOut);
    std::vector<TMessageRequest> prompts;
    for (const auto& m : messages)
        if (m.buttons == (mbYes | mbNo))
            prompts.push_back(m);
    // At least three prompts are required: an empty drive, an unsupported disc and a failed start,
    // in that order.
    ASSERT_GE(prompts.size(), 3u);
    EXPECT_EQ(prompts[0].text, kInsert);
    EXPECT_EQ(prompts[1].text, QStringLiteral("Not Support the Disc.\n\n") + kInsert);
    EXPECT_EQ(prompts[2].text, QStringLiteral("Disc Write could not be started.\n\n") + kInsert);
    for (const auto& p : prompts) {
        EXPECT_EQ(p.title, QStringLiteral("Note"));
        EXPECT_EQ(p.icon, TMsgIcon::Question);
    }
    EXPECT_EQ(Count(QStringLiteral("All Done!")), 1);
    // The backing file of the scripted drive must begin with the image's bytes.
    EXPECT_TRUE(StartsWith(dir.file("s.iso"), iso));
    // The properties every write sets.
    const IDataImageX& image = *form->DataImage;
    EXPECT_EQ(image.ImageID, 1);
    EXPECT_FALSE(image.VerifyData || image.CacheMode || image.TestMode || image.CloseDisc || image.BufferProtect);
    EXPECT_EQ(image.DataWriteMode, dmDAO);
    EXPECT_EQ(image.VolumeType, vtISO9660_UDF);
    EXPECT_EQ(image.ISOLevel, 1);
    EXPECT_FALSE(image.UseFileDates);
}

TEST_F(Burn, ImageAndFolderWritesAndTheirReports)
{
    const std::string iso = MakeIso(2);
    MakeForm("");
    form->ComboBoxEx1->setCurrentIndex(3);
    form->SnRadioButton2->setChecked(true);
    form->SnEdit5->setText(QString::fromStdString(iso));
    RunToEnd();
    EXPECT_EQ(Count(QStringLiteral("All Done!")), 1);
    EXPECT_TRUE(StartsWith(dir.file("disc.iso"), iso));
    ASSERT_TRUE(form->ProgressLabels[0]);
    // The type 3 write reports in row 0, and the finished row shows Done at 100.
    EXPECT_EQ(form->ProgressLabels[0]->text(), QStringLiteral("Burn DVD Disk 1/1 ... Done"));
    EXPECT_EQ(form->ProgressBars[0]->value(), 100);

    // The closed DVD-R takes no second write.
    messages.clear();
    form->SnButton7Click(form->SnButton7);
    EXPECT_EQ(Texts(), std::vector<QString>{kInsert});

    // Reports straight to the handler: which change the burn row (type 3 keeps the percentage at
    // 100 until the end, the close shows as such), and the two failures.
    form->ProgressLabels[0]->setText(QStringLiteral("before"));
    // These raw status values are expected to leave the burn row untouched.
    for (int status : {0, 1, 2, 6, 7, 8, 12}) {
        form->DVDEngineX1WriteStatus(1, 50, status);
        EXPECT_EQ(form->ProgressLabels[0]->text(), QStringLiteral("before")) << status;
    }
    form->DVDEngineX1WriteStatus(1, 100, wsClosingTrack);
    // The closing status shows as Closing, and the bar stays at the percentage already reached.
    EXPECT_EQ(form->ProgressLabels[0]->text(), QStringLiteral("Burn DVD Disk 1/1 ... Closing"));
    EXPECT_EQ(form->ProgressBars[0]->value(), 100);
    // The label is wide enough to show the whole of its text and ends left of the bar.
    EXPECT_GE(form->ProgressLabels[0]->width(), form->ProgressLabels[0]->sizeHint().width()) << "the whole word shows";
    EXPECT_LT(form->ProgressLabels[0]->geometry().right(), form->ProgressBars[0]->x()) << "left of the bar";
    form->DVDEngineX1WriteStatus(1, 37, wsWriting);
    EXPECT_EQ(form->ProgressLabels[0]->text(), QStringLiteral("Burn DVD Disk 1/1 ... 37%"));
    EXPECT_EQ(form->ProgressBars[0]->value(), 37);
    // The lead-in status shows the percentage it is given.
    form->DVDEngineX1WriteStatus(1, 100, wsWritingLeadIn);
    EXPECT_EQ(form->ProgressLabels[0]->text(), QStringLiteral("Burn DVD Disk 1/1 ... 100%"));
    messages.clear();
    for (int status : {wsWriteCancelled, wsWriteError}) {
        // The writing state and the buttons are set by hand before each failure. This checks that
        // a cancel and an error each reset them and stop the export window's timer.
        form->EngineWriting = true;
        form->ExportForm->Button1->setText(QStringLiteral("Cancel"));
        form->ExportForm->Button2->setEnabled(false);
        form->DVDEngineX1WriteStatus(1, 40, status);
        EXPECT_FALSE(form->EngineWriting);
        EXPECT_EQ(form->ExportForm->Button1->text(), QStringLiteral("Close"));
        EXPECT_TRUE(form->ExportForm->Button2->isEnabled());
        EXPECT_FALSE(form->ExportForm->Timer1->isActive());
    }
    EXPECT_EQ(Texts(), (std::vector<QString>{QStringLiteral("Write Cancelled!"), QStringLiteral("Write Error!")}));
    // A second success while "All Done!" is open is ignored.
    messages.clear();
    form->EngineWriting = true;
    onMessage = [&](const TMessageRequest& r) {
        if (r.text == QStringLiteral("All Done!")) {
            EXPECT_TRUE(form->EngineWriting) << "until the box is closed";
            // A success arriving while "All Done!" is open is ignored. EngineWriting stays true
            // until that box returns, then becomes false.
            form->DVDEngineX1WriteStatus(1, 100, wsWriteSuccess);
        }
    };
    form->DVDEngineX1WriteStatus(1, 100, wsWriteSuccess);
    EXPECT_EQ(Count(QStringLiteral("All Done!")), 1);
    EXPECT_FALSE(form->EngineWriting);
    onMessage = nullptr;

    // A DVD folder onto a fresh disc.
    messages.clear();
    MakeForm("[Drive0]\nName=W\nMediaKind=3\nFeatures=18\nBackingFile=folder.iso\n");
    const std::string mpg = dir.file("a.mpg");
    // A one-second NTSC DVD-target MPEG is made, then authored into the DVD folder F as a title
    // set and its table of contents.
    ASSERT_TRUE(fltest::spawn({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                               "testsrc=duration=1:size=720x480:rate=30000/1001", "-target", "ntsc-dvd", mpg}));
    // dvdauthor reads VIDEO_FORMAT from the environment. setenv lasts for the rest of the test
    // process.
    setenv("VIDEO_FORMAT", "NTSC", 1);
    ASSERT_TRUE(fltest::spawn({"dvdauthor", "-o", dir.file("F"), "-t", mpg}));
    ASSERT_TRUE(fltest::spawn({"dvdauthor", "-o", dir.file("F"), "-T"}));
    form->ComboBoxEx1->setCurrentIndex(3);
    form->SnRadioButton1->setChecked(true);
    form->SnEdit5->setText(QString::fromStdString(dir.file("F")));
    RunToEnd();
    EXPECT_EQ(Count(QStringLiteral("All Done!")), 1);
    fltest::DvdPlayer player;
    EXPECT_TRUE(player.OpenFolder(dir.file("folder.iso")));
}

TEST_F(Burn, VideoDvdIsBuiltThenWritten)
{
    MakeForm("");
    FillAlbum();
    form->ComboBoxEx1->setCurrentIndex(0);
    RunToEnd();
    EXPECT_EQ(Count(QStringLiteral("All Done!")), 1);
    ASSERT_TRUE(form->ProgressLabels[3]);
    // The type 0 write reports in row 3.
    EXPECT_EQ(form->ProgressLabels[3]->text(), QStringLiteral("Burn DVD Disk 1/1 ... Done"));
    const std::string disc = dir.file("disc.iso");
    fltest::DvdPlayer player;
    ASSERT_TRUE(player.OpenFolder(disc));
    EXPECT_EQ(player.RunUntilMenu(), 1) << player.Log();
    EXPECT_EQ(player.ActivateButton(1), 1) << player.Log();
    const std::string out = dir.file("files.txt");
    // The paths are passed as $0 and $1 to sh, so they need no quoting inside the command string.
    ASSERT_TRUE(fltest::spawn({"sh", "-c", "isoinfo -f -i \"$0\" > \"$1\"", disc, out}));
    EXPECT_NE(fltest::readFile(out).find("/VIDEO_TS/VIDEO_TS.IFO;1"), std::string::npos);
    // The first 64 sectors of 2048 bytes are searched.
    const std::string head = fltest::readFile(disc).substr(0, 64 * 2048);
    EXPECT_NE(head.find("NSR0"), std::string::npos) << "UDF";

    // The DVD-R is closed now: the next Start asks for another disc before building anything.
    messages.clear();
    const int number = form->DvdNumber;
    form->SnButton7Click(form->SnButton7);
    EXPECT_EQ(Texts(), std::vector<QString>{kInsert});
    // An unchanged DvdNumber shows that the refusal came before a new build began.
    EXPECT_EQ(form->DvdNumber, number);
}

TEST_F(Burn, ClosingTheWindowCancelsAThrottledWrite)
{
    const std::string iso = MakeIso(8);
    // The throttle keeps the write running long enough for the window to be closed while it is
    // still in progress.
    MakeForm("[Drive0]\nName=W\nMediaKind=3\nFeatures=18\nBackingFile=disc.iso\nThrottleKBps=1000\n");
    form->ComboBoxEx1->setCurrentIndex(3);
    form->SnRadioButton2->setChecked(true);
    form->SnEdit5->setText(QString::fromStdString(iso));
    bool visibleAtCancelledBox = false;
    onMessage = [&](const TMessageRequest& r) {
        if (r.text == QStringLiteral("Write Cancelled!"))
            visibleAtCancelledBox = form->ExportForm->isVisible();
    };
    // The window is closed at the first visible progress. OnMessage says Yes to the cancel
    // question, and the write ends as cancelled.
    RunExport([this] { return form->ProgressBars[0] && form->ProgressBars[0]->value() > 0; });
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(Texts(), (std::vector<QString>{QStringLiteral("Do you want to cancel?"), QStringLiteral("Write Cancelled!")}));
    EXPECT_TRUE(visibleAtCancelledBox) << "the window waits for the write's end";
    EXPECT_FALSE(form->ExportForm->isVisible());
    EXPECT_FALSE(form->EngineWriting);
    // A cancelled write leaves the DVD-R open.
    EXPECT_TRUE(form->CurrentDevice->GetDiscInfo().IsOpen());
}

TEST_F(Burn, EraseWindow)
{
    // The case lines come before rw. The expected refusals rely on a key in the case lines, such
    // as MediaKind=0, winning over the same key later in rw.
    const std::string rw = "Name=RW\nMediaKind=4\nOpen=0\nErasable=1\nFeatures=19\nBackingFile=disc.iso\nMaxWriteSpeed=5540\n";
    const struct {
        std::string drive;
        QString text;
    } refused[] = {
        {"MediaKind=0\n", QStringLiteral("No disc in this driver.")},
        {"MediaKind=3\nErasable=0\n", QStringLiteral("The current disc is not re-writable.")},
        {"MediaKind=5\nFeatures=19,22\n", QStringLiteral("Selected drive does not support re-writable discs of this format.")},
        {"RefuseStart=1\n", QStringLiteral("Can't Erase the Disc!")},
    };
    for (const auto& c : refused) {
        MakeForm("[Drive0]\n" + c.drive + rw);
        messages.clear();
        TEraseForm& w = *form->EraseForm;
        w.show();
        w.SnButton1->click();
        EXPECT_EQ(Texts(), std::vector<QString>{c.text}) << c.drive;
        // After a refusal, all controls are enabled again and Close still works.
        EXPECT_TRUE(w.SnButton1->isEnabled() && w.SnButton2->isEnabled() && w.CheckBox1->isEnabled());
        w.SnButton2->click();
        EXPECT_FALSE(w.isVisible());
    }

    for (bool quick : {true, false}) {
        // Quick erase runs unthrottled. The full erase is slowed so its progress and the blocked
        // close can be seen.
        MakeForm("[Drive0]\nThrottleKBps=" + std::string(quick ? "0" : "400") + "\n" + rw);
        // The backing file is filled with 512 KiB of 'x' so the erase has bytes to clear.
        std::ofstream(dir.file("disc.iso")) << std::string(512 * 1024, 'x');
        messages.clear();
        TEraseForm& w = *form->EraseForm;
        w.show();
        EXPECT_EQ(w.windowTitle(), QStringLiteral("Erase Disc"));
        w.CheckBox1->setChecked(quick);
        w.SnButton1->click();
        EXPECT_FALSE(w.SnButton1->isEnabled() || w.SnButton2->isEnabled() || w.CheckBox1->isEnabled());
        if (!quick) {
            WaitFor([&] { return w.SnProgressBar1->value() > 0; });
            w.close();
            EXPECT_TRUE(w.isVisible()) << "no closing while erasing";
            EXPECT_EQ(Count(QStringLiteral("An erase cannot be stopped. Please wait until it has ended.")), 1)
                << "the window says why";
            EXPECT_EQ(w.windowTitle(), QStringLiteral("Erase Disc... Please Wait..."));
        }
        WaitFor([&] { return Count(QStringLiteral("Erase Completed!")) == 1; });
        EXPECT_TRUE(w.SnButton1->isEnabled() && w.SnButton2->isEnabled() && w.CheckBox1->isEnabled());
        const std::string bytes = fltest::readFile(dir.file("disc.iso"));
        // A quick erase clears only the first 64 KiB, so the first nonzero byte is at offset
        // 65536. A full erase clears the whole file, so there is no nonzero byte and
        // find_first_not_of returns npos.
        EXPECT_EQ(bytes.find_first_not_of('\0'), quick ? 64u * 1024 : std::string::npos);
        // A successful erase leaves the disc reported as open.
        EXPECT_TRUE(form->CurrentDevice->GetDiscInfo().IsOpen());
        w.close();
        EXPECT_FALSE(w.isVisible());
    }

    // The erase is made to fail halfway; the 1 MiB file gives it enough data to reach that point.
    MakeForm("[Drive0]\nFailAtPercent=50\n" + rw);
    std::ofstream(dir.file("disc.iso")) << std::string(1024 * 1024, 'x');
    messages.clear();
    TEraseForm& w = *form->EraseForm;
    w.show();
    w.CheckBox1->setChecked(false);
    w.SnButton1->click();
    WaitFor([&] { return Count(QStringLiteral("Error Erasing Disc!")) == 1; });
    EXPECT_TRUE(w.SnButton1->isEnabled() && w.SnButton2->isEnabled() && w.CheckBox1->isEnabled());
    // After the failed erase the disc is not reported as open.
    EXPECT_FALSE(form->CurrentDevice->GetDiscInfo().IsOpen());
    w.close();
}

} // namespace
