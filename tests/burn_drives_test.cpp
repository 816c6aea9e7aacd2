// Real drives, with a scripted libburn below the burn library: the drive scan, grabs that fail,
// writes that fail or will not stop, eject and load, and the main window's drive list over them.
#include "burn/burn_drives.h"
#include "burn/pseudo_drives.h"
#include "burn/writing_control.h"
#include "tests/form_fixture.h"
#include "tests/scripted_libburn.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

using namespace burn; // libburn.h puts its C API into this namespace for C++
using fltest::ScriptedDrive;
using fltest::ScriptedLibburn;

namespace {

// A reader at /dev/sr0, then a DVD writer with a blank DVD-R at /dev/sr1.
void ReaderThenWriter(ScriptedLibburn& lib)
{
    ScriptedDrive& reader = lib.Add("/dev/sr0");
    reader.product = "DVD-ROM";
    reader.writer = false;
    reader.profile = 0x10;
    reader.disc = BURN_DISC_FULL;
    reader.profiles = {0x08, 0x10};
    ScriptedDrive& writer = lib.Add("/dev/sr1");
    writer.product = "DVDRW";
    writer.writeSpeeds = {3324, 22160};
}

TEST(BurnDrives, ScanAsksUntilLibburnsScanHasEnded)
{
    ScriptedLibburn lib;
    ReaderThenWriter(lib);
    lib.scanPolls = 3;
    std::string why;
    ASSERT_TRUE(StartLibburn(why)) << why;
    std::vector<TScannedDrive> drives;
    ASSERT_TRUE(ScanDrives(drives, why)) << why;
    EXPECT_EQ(lib.scansStarted, 1);
    EXPECT_FALSE(lib.scanPointersMoved) << "the scan fills the pointers of its first call";
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].address, "/dev/sr0");
    EXPECT_FALSE(drives[0].writer);
    EXPECT_EQ(drives[1].address, "/dev/sr1");
    EXPECT_TRUE(drives[1].writer);
    EXPECT_EQ(drives[1].vendor, "VENDOR");
    EXPECT_EQ(lib.liveInfoArrays, 0) << "the list is freed: a later scan would be refused";

    // A scan that outlasts the wait is taken up by the next call, not started again.
    lib.scanPolls = 1000000;
    EXPECT_FALSE(ScanDrives(drives, why, 50));
    EXPECT_TRUE(drives.empty());
    lib.scanPolls = 0;
    lib.Drive(0).product = "changed";
    ASSERT_TRUE(ScanDrives(drives, why)) << why;
    EXPECT_EQ(lib.scansStarted, 2);
    EXPECT_FALSE(lib.scanPointersMoved);
    EXPECT_EQ(drives.size(), 2u);
    EXPECT_EQ(lib.liveInfoArrays, 0);
}

TEST(BurnDrives, ProfilesGiveMediaKinds)
{
    const std::pair<int, int> cases[] = {
        {0, mtNOT_LOADED}, {0x08, mtCDROM}, {0x09, mtCDR},  {0x0a, mtCDRW},  {0x10, mtDVDROM},
        {0x11, mtDVDR},    {0x12, mtDVDRAM}, {0x13, mtDVDRW}, {0x14, mtDVDRW}, {0x15, mtDVDR_DUAL},
        {0x1a, mtDVDPRW},  {0x1b, mtDVDPR},  {0x2b, mtDVDPR_DUAL}, {0x40, mtBDROM}, {0x41, mtBDR},
        {0x43, mtBDRE},    {0x51, mtHDDVDR}, {0x52, mtHDDVDRAM}, {0x50, mtHDDVDROM}, {0x02, -1}};
    for (const auto& [profile, kind] : cases)
        EXPECT_EQ(MediaKindOfProfile(profile), kind) << std::hex << profile;
    EXPECT_EQ(WriteFeatureOfProfile(0x11), dfWriteDVDR);
    EXPECT_EQ(WriteFeatureOfProfile(0x1b), dfWriteDVDPR);
    EXPECT_EQ(WriteFeatureOfProfile(0x10), 0);
}

// The writing control over the scripted drives, with a data image and every report collected.
class RealDrives : public ::testing::Test {
protected:
    void SetUp() override { unsetenv(kPseudoDrivesEnv); }

    void Start()
    {
        engine = std::make_unique<TDVDEngineX>();
        QObject::connect(engine.get(), &TDVDEngineX::OnWriteStatus,
                         [this](int, int p, int s) { writes.push_back({s, p}); });
        QObject::connect(engine.get(), &TDVDEngineX::OnEraseStatus,
                         [this](int, int s, int p) { erases.push_back({s, p}); });
        ASSERT_TRUE(engine->Initialize(false)) << engine->InitError();
        image = engine->CreateDataImage();
    }

    // An image file of n sectors, each filled with its number.
    std::string Image(int n)
    {
        const std::string path = dir.file("in.iso");
        std::ofstream f(path, std::ios::binary);
        for (int s = 0; s < n; ++s)
            f << std::string(2048, char('a' + s % 26));
        return path;
    }

    static bool Final(int s) { return s == wsWriteSuccess || s == wsWriteCancelled || s == wsWriteError; }
    bool Ended() const
    {
        return std::any_of(writes.begin(), writes.end(), [](const std::pair<int, int>& r) { return Final(r.first); });
    }
    void RunUntil(const std::function<bool()>& done, int limitMs = 60000)
    {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < limitMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_TRUE(done()) << "timed out";
    }

    fltest::TempDir dir;
    ScriptedLibburn lib; // outlives the engine
    std::unique_ptr<TDVDEngineX> engine;
    IDataImageX* image = nullptr;
    std::vector<std::pair<int, int>> writes, erases; // status, percent
};

TEST_F(RealDrives, ListedAfterTheAsynchronousScan)
{
    ReaderThenWriter(lib);
    Start();
    ASSERT_EQ(engine->GetDeviceCount(), 2);
    EXPECT_FALSE(engine->GetDevice(0)->IsWriter());
    const auto writer = engine->GetDevice(1);
    EXPECT_TRUE(writer->IsWriter());
    EXPECT_EQ(writer->GetDeviceString(), "VENDOR DVDRW 1.00");
    writer->Refresh(false);
    EXPECT_EQ(writer->GetDiscInfo().GetMediaType(), mtDVDR);
    EXPECT_TRUE(writer->GetDiscInfo().IsOpen());
    EXPECT_TRUE(writer->IsFeatureSupported(dfWriteDVDR));
    EXPECT_TRUE(writer->IsFeatureSupported(dfWriteDVDPR));
    EXPECT_FALSE(writer->IsFeatureSupported(dfWriteBDR));
    ASSERT_EQ(writer->GetWriteSpeedCount(), 2);
    EXPECT_EQ(writer->GetWriteSpeedValue(1), 22160);
    EXPECT_FALSE(lib.scanPointersMoved);
    EXPECT_EQ(lib.liveInfoArrays, 0) << "every grab was released";
}

TEST_F(RealDrives, OnlyLoadLoads)
{
    ReaderThenWriter(lib);
    Start();
    ASSERT_EQ(engine->GetDeviceCount(), 2);
    const auto writer = engine->GetDevice(1);
    ScriptedDrive& drive = lib.Drive(1);
    EXPECT_TRUE(writer->Eject());
    EXPECT_TRUE(drive.trayOpen);
    // A refresh, a new drive list and a write attempt leave the opened tray open.
    writer->Refresh(false);
    EXPECT_EQ(writer->GetDiscInfo().GetMediaType(), mtNOT_LOADED);
    ASSERT_EQ(engine->GetDeviceCount(), 2);
    engine->GetDevice(1)->Refresh(false);
    ASSERT_TRUE(image->WriteDiscFromImageFile(Image(10), engine->GetDevice(1)));
    RunUntil([&] { return Ended(); });
    EXPECT_EQ(writes.back().first, wsWriteError);
    EXPECT_TRUE(drive.trayOpen);
    EXPECT_EQ(drive.loads, 0);
    EXPECT_TRUE(std::none_of(lib.grabLoads.begin(), lib.grabLoads.end(), [](int l) { return l != 0; }));

    EXPECT_TRUE(engine->GetDevice(1)->Load());
    EXPECT_FALSE(drive.trayOpen);
    EXPECT_EQ(drive.loads, 1);
    engine->GetDevice(1)->Refresh(false);
    EXPECT_EQ(engine->GetDevice(1)->GetDiscInfo().GetMediaType(), mtDVDR);
}

TEST_F(RealDrives, GrabsThatFail)
{
    ReaderThenWriter(lib);
    Start();
    ASSERT_EQ(engine->GetDeviceCount(), 2);
    const auto writer = engine->GetDevice(1);
    const std::string iso = Image(10);
    struct Case {
        const char* what;
        std::function<void()> fault;
    };
    const Case cases[] = {
        {"a grab that fails", [&] { lib.Drive(1).grabFails = true; }},
        {"a drive gone between scan and grab", [&] { lib.Remove("/dev/sr1"); }},
    };
    for (const Case& c : cases) {
        writes.clear();
        c.fault();
        writer->Refresh(false);
        EXPECT_EQ(writer->GetDiscInfo().GetMediaType(), mtNOT_LOADED) << c.what;
        EXPECT_EQ(writer->GetWriteSpeedCount(), 0) << c.what;
        EXPECT_FALSE(writer->Eject()) << c.what;
        EXPECT_FALSE(writer->Load()) << c.what;
        ASSERT_TRUE(image->WriteDiscFromImageFile(iso, writer)) << c.what;
        RunUntil([&] { return Ended(); });
        EXPECT_EQ(writes.back().first, wsWriteError) << c.what;
        EXPECT_EQ(lib.Drive(1).jobs, 0) << c.what;
        EXPECT_FALSE(writer->Busy());
    }
    // The drive that left is not listed again.
    EXPECT_EQ(engine->GetDeviceCount(), 1);
    EXPECT_EQ(lib.liveInfoArrays, 0);
}

TEST_F(RealDrives, WriteReportsItsSectorsThenFails)
{
    ReaderThenWriter(lib);
    ScriptedDrive& drive = lib.Drive(1);
    drive.failAfterSectors = 300;
    drive.sectorMicros = 1000;
    Start();
    ASSERT_EQ(engine->GetDeviceCount(), 2);
    const auto writer = engine->GetDevice(1);
    ASSERT_TRUE(image->WriteDiscFromImageFile(Image(500), writer));
    RunUntil([&] { return Ended(); });
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back().first, wsWriteError);
    int lastWriting = -1;
    for (const auto& [status, percent] : writes) {
        if (status != wsWriting)
            continue;
        EXPECT_GE(percent, lastWriting) << "progress never goes back";
        EXPECT_LE(percent, 60);
        lastWriting = percent;
    }
    EXPECT_GT(lastWriting, 10) << "the sectors written were reported";
    EXPECT_EQ(drive.written.size(), 300u * 2048);
    EXPECT_EQ(drive.disc, BURN_DISC_BLANK) << "the failed write did not close the disc";

    // The same drive without the fault: the bytes of the image, and a closed disc.
    writes.clear();
    drive.failAfterSectors = -1;
    drive.sectorMicros = 0;
    ASSERT_TRUE(image->WriteDiscFromImageFile(Image(500), writer));
    RunUntil([&] { return Ended(); });
    EXPECT_EQ(writes.back(), std::make_pair(int(wsWriteSuccess), 100));
    std::ifstream in(dir.file("in.iso"), std::ios::binary);
    EXPECT_EQ(drive.written, std::string(std::istreambuf_iterator<char>(in), {}));
    EXPECT_EQ(drive.disc, BURN_DISC_FULL);
}

// A cancel ends the write, and the engine can go, even when the drive goes on regardless.
TEST_F(RealDrives, CancelEndsTheWriteWhateverTheDriveDoes)
{
    ReaderThenWriter(lib);
    ScriptedDrive& drive = lib.Drive(1);
    drive.sectorMicros = 2000;
    Start();
    ASSERT_EQ(engine->GetDeviceCount(), 2);
    const std::string iso = Image(5000);
    for (const bool ignores : {false, true}) {
        writes.clear();
        drive.ignoresCancel = ignores;
        drive.grabbed = false; // a drive left to itself keeps its grab
        ASSERT_EQ(engine->GetDeviceCount(), 2);
        const auto writer = engine->GetDevice(1);
        const int before = drive.jobs;
        ASSERT_TRUE(image->WriteDiscFromImageFile(iso, writer));
        RunUntil([&] { return drive.jobs > before && drive.sector > 20; });
        image->CancelWrite();
        RunUntil([&] { return Ended(); });
        EXPECT_EQ(writes.back().first, wsWriteCancelled) << ignores;
        EXPECT_FALSE(writer->Busy());
        EXPECT_TRUE(drive.cancelled);
    }
    EXPECT_EQ(drive.status, BURN_DRIVE_WRITING) << "the drive went on";

    // Closing the program during such a write ends it too.
    writes.clear();
    lib.Add("/dev/sr2").sectorMicros = 2000;
    lib.Drive(2).ignoresCancel = true;
    ASSERT_EQ(engine->GetDeviceCount(), 3);
    ASSERT_TRUE(image->WriteDiscFromImageFile(iso, engine->GetDevice(2)));
    RunUntil([&] { return lib.Drive(2).sector > 20; });
    engine.reset();
    EXPECT_TRUE(lib.Drive(2).cancelled);
}

TEST_F(RealDrives, EraseEndsAndStops)
{
    ReaderThenWriter(lib);
    ScriptedDrive& drive = lib.Drive(1);
    drive.profile = 0x14;
    drive.disc = BURN_DISC_FULL;
    drive.erasable = true;
    Start();
    ASSERT_EQ(engine->GetDeviceCount(), 2);
    const auto writer = engine->GetDevice(1);
    writer->Refresh(false);
    EXPECT_TRUE(writer->GetDiscInfo().IsErasable());
    ASSERT_TRUE(writer->EraseDisc(true, 0));
    RunUntil([&] { return !erases.empty() && erases.back().first >= esEraseSuccess; });
    EXPECT_EQ(erases.back().first, esEraseSuccess);
    EXPECT_EQ(drive.disc, BURN_DISC_BLANK);

    // An erase that will not end: the program closes regardless.
    drive.disc = BURN_DISC_FULL;
    drive.sectorMicros = 100000;
    drive.ignoresCancel = true;
    ASSERT_TRUE(writer->EraseDisc(false, 0));
    RunUntil([&] { return drive.jobs == 2 && drive.sector > 0; });
    engine.reset();
    EXPECT_TRUE(drive.cancelled);
}

// The main window's drive list over real drives.
class RealDriveList : public fltest::FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        unsetenv(kPseudoDrivesEnv);
    }
    void TearDown() override
    {
        form.reset();
        FormTest::TearDown();
    }
    ScriptedLibburn lib;
    std::unique_ptr<TForm1> form;
};

TEST_F(RealDriveList, ShowsTheWritersTheirMediaAndSpeeds)
{
    ReaderThenWriter(lib);
    ScriptedDrive& empty = lib.Add("/dev/sr2");
    empty.product = "EMPTY";
    empty.profile = 0;
    ScriptedDrive& hd = lib.Add("/dev/sr3");
    hd.product = "HDDVD";
    hd.profile = 0x51;
    form = std::make_unique<TForm1>();
    EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
    ASSERT_EQ(form->ComboBox1->count(), 3);
    EXPECT_EQ(form->ComboBox1->itemText(0), QStringLiteral("VENDOR DVDRW 1.00"));
    EXPECT_EQ(form->CurrentDevice, form->DVDEngineX1->GetDevice(1)) << "the reader takes no line";
    EXPECT_EQ(form->MediaLabel->text(), QStringLiteral("DVD-R"));
    ASSERT_EQ(form->ComboBox2->count(), 2);
    EXPECT_EQ(form->ComboBox2->itemText(0), QStringLiteral("2 X"));
    EXPECT_EQ(form->ComboBox2->itemText(1), QStringLiteral("16 X"));

    // "Eject" opens the writer's tray; nothing but "Load" closes it again.
    form->SpeedButton1->click();
    EXPECT_EQ(form->SpeedButton1->text(), QStringLiteral("Load"));
    EXPECT_TRUE(lib.Drive(1).trayOpen);
    EXPECT_FALSE(lib.Drive(0).trayOpen);
    form->SpeedButton25->click();
    form->ComboBox1->setCurrentIndex(1);
    form->ComboBox1Change(form->ComboBox1);
    EXPECT_EQ(form->MediaLabel->text(), QStringLiteral("No Media"));
    ASSERT_EQ(form->ComboBox2->count(), 1);
    EXPECT_EQ(form->ComboBox2->itemText(0), QStringLiteral("Max"));
    form->ComboBox1->setCurrentIndex(2);
    form->ComboBox1Change(form->ComboBox1);
    EXPECT_EQ(form->MediaLabel->text(), QStringLiteral("Unknown"));
    form->SpeedButton25->click();
    EXPECT_EQ(form->ComboBox1->currentIndex(), 0);
    EXPECT_EQ(form->MediaLabel->text(), QStringLiteral("No Media"));
    EXPECT_TRUE(lib.Drive(1).trayOpen) << "a refresh does not close the tray";
    form->SpeedButton1->click();
    EXPECT_EQ(form->SpeedButton1->text(), QStringLiteral("Eject"));
    EXPECT_FALSE(lib.Drive(1).trayOpen);
    EXPECT_EQ(lib.Drive(1).loads, 1);
    form->SpeedButton25->click();
    EXPECT_EQ(form->MediaLabel->text(), QStringLiteral("DVD-R"));
    EXPECT_TRUE(messages.empty());
}

// Start-up lists the drives with one scan. A scan that never ends holds the window for one short
// wait at start and at each Refresh, not for a minute at each of two scans.
TEST_F(RealDriveList, StartUpScansOnceAndANeverEndingScanHoldsNothingLong)
{
    ReaderThenWriter(lib);
    form = std::make_unique<TForm1>();
    EXPECT_EQ(lib.scansStarted, 1);
    EXPECT_EQ(form->ComboBox1->count(), 1);
    form.reset();

    lib.scanPolls = 1 << 30;
    QElapsedTimer t;
    t.start();
    form = std::make_unique<TForm1>();
    EXPECT_LT(t.elapsed(), 30000) << "start-up waited too long";
    EXPECT_EQ(form->ComboBox1->count(), 0);
    t.restart();
    form->SpeedButton25->click();
    EXPECT_LT(t.elapsed(), 30000) << "Refresh waited too long";
    // Once the scan ends, the next Refresh takes it up.
    lib.scanPolls = 0;
    form->SpeedButton25->click();
    EXPECT_EQ(form->ComboBox1->count(), 1);
    EXPECT_FALSE(lib.scanPointersMoved);
}

// A writer that cannot be grabbed: the drive list and Start name it and the reason, beside
// "No Media".
TEST_F(RealDriveList, AGrabThatFailsIsNamed)
{
    ReaderThenWriter(lib);
    lib.Drive(1).grabFails = true;
    form = std::make_unique<TForm1>();
    const QString problem = QStringLiteral(
        "Drive VENDOR DVDRW 1.00: Cannot open the drive /dev/sr1: Cannot open busy or missing drive /dev/sr1.");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text.toStdString(), problem.toStdString());
    EXPECT_EQ(form->MediaLabel->text(), QStringLiteral("No Media"));
    messages.clear();
    dir.write("in.iso", std::string(2048, 'x'));
    form->ComboBoxEx1->setCurrentIndex(3);
    form->SnRadioButton2->setChecked(true);
    form->SnEdit5->setText(QString::fromStdString(dir.file("in.iso")));
    form->SnButton7Click(form->SnButton7);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text.toStdString(), problem.toStdString() + "\n\nPlease insert a writable disc.");
    // Once the drive can be grabbed, the list says nothing more.
    lib.Drive(1).grabFails = false;
    messages.clear();
    form->SpeedButton25->click();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(form->MediaLabel->text(), QStringLiteral("DVD-R"));
}

TEST_F(RealDriveList, NoWriterIsNotSupported)
{
    ScriptedDrive& reader = lib.Add("/dev/sr0");
    reader.writer = false;
    form = std::make_unique<TForm1>();
    EXPECT_EQ(form->ComboBox1->count(), 0);
    EXPECT_EQ(Texts(), std::vector<QString>{QStringLiteral("Not support this device")});
}

} // namespace
