// The drive layer over the real libburn: pseudo-drives described in a file, written through
// libburn's stdio: drives on their backing files.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

#include "burn/burn_drives.h"
#include "burn/burner.h"
#include "burn/drive_access.h"
#include "burn/pseudo_drives.h"
#include "tests/fake_drive_library.h"
#include "tests/scripted_libburn.h"
#include "tests/test_util.h"

using namespace fltest;

namespace {

bool WaitFor(const std::function<bool()>& done, int ms = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

class LibburnTest : public testing::Test {
protected:
    void SetUp() override
    {
        SetDriveLibrary(nullptr);
        Devices.clear();
    }
    void TearDown() override
    {
        Devices.clear();
        unsetenv(kPseudoDrivesEnv);
    }

    // A device search. libburn's own scan of the machine's drives runs first; a scan that
    // outlasts the search's wait (a loaded machine) would hold every later grab of a pseudo-drive
    // until it ends: the test waits for that end, the event itself, not for a while.
    void Search()
    {
        CDevice::FindASPIDevices();
        std::vector<TScannedDrive> drives;
        std::string why;
        ScanDrives(drives, why, 10 * 60 * 1000);
    }

    // A DVD+RW writer (drive 0) and a reader (drive 1).
    void Describe(const std::string& extra = "")
    {
        dir.write("drives.ini", "[Drive0]\nName=Pseudo DVD writer\nWriter=1\nMediaKind=5\nOpen=1\nErasable=1\n"
                                "Features=23\nWriteSpeeds=5540,11080\nMaxWriteSpeed=11080\nBackingFile=disc.iso\n" +
                                    extra + "\n[Drive1]\nName=Pseudo reader\nWriter=0\nMediaKind=1\n");
        setenv(kPseudoDrivesEnv, dir.file("drives.ini").c_str(), 1);
    }

    // An ISO image of a few files with the given volume label.
    std::string MakeIso(const std::string& label, int megabytes = 1)
    {
        std::filesystem::create_directories(dir.file("src"));
        dir.write("src/readme.txt", "frameloom\n");
        dir.write("src/filler.bin", std::string(size_t(megabytes) * 1024 * 1024, 'x'));
        const std::string iso = dir.file("image.iso");
        EXPECT_TRUE(spawn({"/usr/bin/genisoimage", "-quiet", "-V", label, "-o", iso, dir.file("src")}));
        return iso;
    }

    // A one-second PAL DVD-Video folder.
    std::string MakeDvdFolder()
    {
        setenv("VIDEO_FORMAT", "PAL", 1);
        const std::string mpg = dir.file("t.mpg"), out = dir.file("DVD1");
        EXPECT_TRUE(spawn({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=720x576:rate=25", "-t",
                           "1", "-target", "pal-dvd", "-y", mpg}));
        EXPECT_TRUE(spawn({"/usr/bin/dvdauthor", "-o", out, "-t", mpg}));
        EXPECT_TRUE(spawn({"/usr/bin/dvdauthor", "-o", out, "-T"}));
        return out;
    }

    TempDir dir;
};

TBurnOptions Options()
{
    TBurnOptions o;
    o.Speed = TSpeed{11080, "8.0x"};
    return o;
}

} // namespace

TEST_F(LibburnTest, PseudoDriveIsFoundIdentifiedAndProbed)
{
    Describe();
    Search();
    ASSERT_EQ(Devices.size(), 2u);
    CDevice& writer = Devices[0];
    ASSERT_NE(writer.GetGrabber(), 0u);
    ASSERT_TRUE(writer.RefreshDeviceInfo());
    EXPECT_EQ(writer.GetProduct(), "Pseudo DVD writer");
    std::array<bool, 16> caps{};
    writer.GetCapabilities(caps);
    EXPECT_TRUE(caps[15]);
    Devices[1].RefreshDeviceInfo();
    Devices[1].GetCapabilities(caps);
    EXPECT_FALSE(caps[8] || caps[9] || caps[13] || caps[14] || caps[15]);

    EXPECT_TRUE(writer.Refresh());
    EXPECT_EQ(writer.GetMediaType(), 9); // DVD+RW
    EXPECT_TRUE(writer.IsDiscBlank());
    EXPECT_EQ(writer.GetMediaSize(), 0);
    EXPECT_GT(writer.GetFreeSize(), 4e9);

    TSpeeds speeds;
    writer.GetSpeeds(speeds);
    ASSERT_EQ(speeds.size(), 2u);
    EXPECT_EQ(speeds[0].KBps, 5540u);
    EXPECT_STREQ(speeds[0].Name, "4.0x");
    EXPECT_EQ(speeds[1].KBps, 11080u);
    EXPECT_STREQ(speeds[1].Name, "8.0x");

    // Copies share the one libburn grab; dropping a copy leaves the drive usable.
    {
        CDevice copy(writer);
        EXPECT_NE(copy.GetGrabber(), 0u);
        EXPECT_TRUE(copy.IsDiscBlank());
    }
    EXPECT_TRUE(writer.IsDiscBlank());

    EXPECT_TRUE(writer.Eject());
    EXPECT_TRUE(writer.RefreshMediaType());
    EXPECT_EQ(writer.GetMediaType(), 14);
}

TEST_F(LibburnTest, ImageIsWrittenByteForByteAndItsLabelRead)
{
    Describe();
    const std::string iso = MakeIso("FL_TEST_LABEL");
    Search();
    ASSERT_EQ(Devices.size(), 2u);
    CDevice& writer = Devices[0];
    ASSERT_TRUE(writer.Refresh());
    LogCapture log;
    TBurnOptions o = Options();
    ASSERT_TRUE(writer.BurnDiscFromImage(o, iso, "DVDImage", "CD-Text")) << testing::PrintToString(log.Lines(0));
    EXPECT_EQ(log.Lines(1).back(), "Burning Complete");
    EXPECT_EQ(writer.GetProgress(), 100);
    const std::string written = readFile(dir.file("disc.iso"));
    const std::string image = readFile(iso);
    ASSERT_GE(written.size(), image.size());
    EXPECT_TRUE(written.compare(0, image.size(), image) == 0);
    EXPECT_TRUE(writer.Refresh());
    EXPECT_EQ(writer.GetVolumeLabel(), "FL_TEST_LABEL");
}

TEST_F(LibburnTest, DvdVideoBurnThroughTheBurnerComponent)
{
    Describe();
    const std::string folder = MakeDvdFolder();
    TBurn burn;
    int scanned = 0, done = 0;
    QStringList devices;
    burn.OnBurnGetDeviceDone = [&](QObject*, const QStringList& l) {
        devices = l;
        ++scanned;
    };
    burn.OnBurnDone = [&](QObject*) { ++done; };
    ASSERT_TRUE(burn.BurnerGetDevice());
    ASSERT_TRUE(WaitFor([&] { return scanned == 1; }));
    ASSERT_EQ(devices.size(), 1); // the reader is not listed
    EXPECT_TRUE(devices[0].startsWith("Pseudo DVD writer  Frameloom  1.0  DVD+RW  Blank"));
    LogCapture log;
    burn.BurnerSetLabel("SLIDESHOW");
    burn.BurnerSetDVDFolder(QString::fromStdString(folder));
    ASSERT_TRUE(burn.BurnerNow(0));
    ASSERT_TRUE(WaitFor([&] { return done == 1; }));
    EXPECT_EQ(log.Lines(1).back(), "Burning Complete!") << testing::PrintToString(log.Lines(0));
    CDevice* d = burn.ActiveDevice();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetProgress(), 100);
    EXPECT_TRUE(d->Refresh());
    EXPECT_EQ(d->GetVolumeLabel(), "SLIDESHOW");
    EXPECT_TRUE(std::filesystem::exists(dir.file("disc.iso")));
}

TEST_F(LibburnTest, ThrottledWriteIsCancelled)
{
    Describe("ThrottleKBps=1000");
    const std::string iso = MakeIso("SLOW", 8);
    Search();
    CDevice& writer = Devices.at(0);
    ASSERT_TRUE(writer.Refresh());
    bool result = false;
    std::thread job([&] {
        TBurnOptions o = Options();
        result = writer.BurnDiscFromImage(o, iso, "a", "b");
    });
    QElapsedTimer t;
    t.start();
    while (writer.GetProgress() < 5 && t.elapsed() < 30000)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    writer.Cancel();
    job.join();
    EXPECT_TRUE(result); // a cancel is no failure
    EXPECT_LT(writer.GetProgress(), 100);
    EXPECT_EQ(writer.GetState(), 0);
}

// A backing file that became a FIFO after the scan: nothing waits on it for good.
TEST_F(LibburnTest, FifoBackingFileNeverBlocks)
{
    Describe();
    const std::string iso = MakeIso("FIFO");
    Search();
    ASSERT_EQ(Devices.size(), 2u);
    CDevice& writer = Devices[0];
    ASSERT_EQ(::mkfifo(dir.file("disc.iso").c_str(), 0600), 0);
    writer.Refresh();
    EXPECT_EQ(writer.GetVolumeLabel(), "");
    TEraseOptions erase;
    EXPECT_FALSE(writer.Erase(erase));
    TBurnOptions o = Options();
    EXPECT_FALSE(writer.BurnDiscFromImage(o, iso, "a", "b"));
    EXPECT_LT(writer.GetProgress(), 100);
}

// A new device search keeps what a pseudo-drive's disc went through while the drive's lines
// stay as they were: a DVD-R written once stays closed. Other lines are another disc.
TEST_F(LibburnTest, WrittenDiscStaysClosedAcrossSearches)
{
    const std::string lines = "[Drive0]\nName=W\nWriter=1\nMediaKind=3\nFeatures=18\nBackingFile=";
    dir.write("drives.ini", lines + "disc.iso\n");
    setenv(kPseudoDrivesEnv, dir.file("drives.ini").c_str(), 1);
    const std::string iso = MakeIso("FIRST");
    Search();
    ASSERT_EQ(Devices.size(), 1u);
    TBurnOptions o = Options();
    ASSERT_TRUE(Devices[0].BurnDiscFromImage(o, iso, "a", "b"));
    const std::string first = readFile(dir.file("disc.iso"));
    const std::string second = MakeIso("SECOND");
    for (int search = 1; search <= 2; ++search) {
        SCOPED_TRACE(search);
        Search();
        ASSERT_EQ(Devices.size(), 1u);
        CDevice& writer = Devices[0];
        writer.Refresh();
        EXPECT_EQ(writer.GetMediaType(), 5);
        EXPECT_FALSE(writer.IsDiscBlank());
        EXPECT_EQ(writer.GetFreeSize(), 0);
        o = Options();
        EXPECT_FALSE(writer.BurnDiscFromImage(o, second, "a", "b"));
        EXPECT_EQ(readFile(dir.file("disc.iso")), first) << "the closed disc was written over";
    }
    dir.write("drives.ini", lines + "disc2.iso\n");
    Search();
    ASSERT_EQ(Devices.size(), 1u);
    Devices[0].Refresh();
    EXPECT_TRUE(Devices[0].IsDiscBlank());
    o = Options();
    EXPECT_TRUE(Devices[0].BurnDiscFromImage(o, second, "a", "b"));
}

TEST_F(LibburnTest, ErrorsAreReportedNotThrown)
{
    dir.write("drives.ini", "[Drive0]\nName=No file\nWriter=1\nMediaKind=3\n");
    setenv(kPseudoDrivesEnv, dir.file("drives.ini").c_str(), 1);
    LogCapture log;
    Search();
    ASSERT_EQ(Devices.size(), 1u);
    EXPECT_EQ(Devices[0].GetGrabber(), 0u);
    EXPECT_FALSE(Devices[0].Refresh());
    EXPECT_TRUE(log.Contains(0, "StarBurn_CdvdBurnerGrabber_Create() failed"));

    dir.write("drives.ini", "[Drive0]\nWriter=x\n");
    Search(); // an unreadable description gives no pseudo-drives
    EXPECT_TRUE(Devices.empty());
}

// Real drives through the drive layer, with a scripted libburn below the burn library.
class RealDriveLayer : public LibburnTest {
protected:
    void SetUp() override
    {
        LibburnTest::SetUp();
        unsetenv(kPseudoDrivesEnv);
        fltest::ScriptedDrive& reader = lib.Add("/dev/sr0");
        reader.writer = false;
        reader.profile = 0x10;
        reader.disc = burn::BURN_DISC_FULL;
        fltest::ScriptedDrive& writer = lib.Add("/dev/sr1");
        writer.writeSpeeds = {11080};
    }
    void TearDown() override
    {
        Devices.clear(); // releases the grabs while the scripted libburn is there
        LibburnTest::TearDown();
    }
    fltest::ScriptedLibburn lib;
};

TEST_F(RealDriveLayer, DrivesAreFoundAndOpenedWithoutLoading)
{
    CDevice::FindASPIDevices();
    EXPECT_FALSE(lib.scanPointersMoved);
    ASSERT_EQ(Devices.size(), 2u);
    CDevice& writer = Devices[1];
    ASSERT_NE(writer.GetGrabber(), 0u);
    ASSERT_TRUE(writer.RefreshDeviceInfo());
    EXPECT_EQ(writer.GetProduct(), "DVDRW");
    ASSERT_TRUE(writer.Refresh());
    EXPECT_EQ(writer.GetMediaType(), 5); // DVD-R
    EXPECT_TRUE(writer.IsDiscBlank());
    ASSERT_TRUE(Devices[0].Refresh());
    EXPECT_EQ(Devices[0].GetMediaType(), 4); // DVD-ROM

    EXPECT_TRUE(writer.Eject());
    EXPECT_TRUE(lib.Drive(1).trayOpen);
    EXPECT_NE(writer.GetGrabber(), 0u) << "the drive stays open for use";
    EXPECT_TRUE(writer.RefreshMediaType());
    EXPECT_EQ(writer.GetMediaType(), 14); // no disc
    CDevice::FindASPIDevices();
    EXPECT_TRUE(lib.Drive(1).trayOpen) << "opening a drive does not load it";
    EXPECT_TRUE(std::none_of(lib.grabLoads.begin(), lib.grabLoads.end(), [](int l) { return l != 0; }));
}

TEST_F(RealDriveLayer, GrabThatFailsIsReported)
{
    lib.Drive(1).grabFails = true;
    LogCapture log;
    CDevice::FindASPIDevices();
    ASSERT_EQ(Devices.size(), 2u);
    EXPECT_EQ(Devices[1].GetGrabber(), 0u);
    EXPECT_FALSE(Devices[1].Refresh());
    EXPECT_TRUE(log.Contains(0, "StarBurn_CdvdBurnerGrabber_Create() failed"));
}

// libburn's blanking takes no cancel: a cancel during an erase lets it run to its end, and the
// erase reports that end rather than a cancel that did not happen.
TEST_F(RealDriveLayer, CancelDuringAnEraseLetsItFinish)
{
    fltest::ScriptedDrive& drive = lib.Drive(1);
    drive.profile = 0x14; // DVD-RW
    drive.disc = burn::BURN_DISC_FULL;
    drive.erasable = true;
    drive.sectorMicros = 25000; // 200 sectors: longer than the drive is given to stop after a cancel
    CDevice::FindASPIDevices();
    ASSERT_EQ(Devices.size(), 2u);
    CDevice& writer = Devices[1];
    ASSERT_TRUE(writer.Refresh());
    std::thread canceller([&] {
        while (drive.status != burn::BURN_DRIVE_ERASING)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        writer.Cancel();
    });
    EXPECT_TRUE(writer.Erase(TEraseOptions{1, TSpeed{11080, "8.0x"}}));
    canceller.join();
    EXPECT_EQ(drive.disc, burn::BURN_DISC_BLANK);
    EXPECT_EQ(drive.sector, drive.sectors) << "the erase ran to its end";
    EXPECT_EQ(drive.cancelCalls, 0);
}

// A cancel that comes once the drive has every sector cannot keep the disc from being written:
// the write ends as written, and libburn is not asked to cancel it, however long the close takes.
TEST_F(RealDriveLayer, ACancelTooLateEndsWritten)
{
    fltest::ScriptedDrive& drive = lib.Drive(1);
    drive.close.Hold();
    const std::string iso = MakeIso("LATE", 1);
    CDevice::FindASPIDevices();
    ASSERT_EQ(Devices.size(), 2u);
    CDevice& writer = Devices[1];
    ASSERT_TRUE(writer.Refresh());
    std::atomic<bool> returned{false};
    std::thread canceller([&] {
        drive.close.WaitReached();
        writer.Cancel();
        // Held until the drive has been polled past the time a cancelling stop is given (or the
        // write has ended, which is the fault).
        const auto pastTheGrace =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kDriveStopGraceMs + 200);
        int asks = -1;
        while (!returned && (asks < 0 || drive.statusAsks <= asks)) {
            if (asks < 0 && std::chrono::steady_clock::now() > pastTheGrace)
                asks = drive.statusAsks;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        drive.close.Release();
    });
    TBurnOptions o = Options();
    EXPECT_TRUE(writer.BurnDiscFromImage(o, iso, "a", "b"));
    returned = true;
    canceller.join();
    EXPECT_EQ(drive.cancelCalls, 0);
    EXPECT_EQ(drive.disc, burn::BURN_DISC_FULL);
}

TEST_F(RealDriveLayer, WriteReportsItsSectorsThenFails)
{
    fltest::ScriptedDrive& drive = lib.Drive(1);
    drive.failAfterSectors = 256;
    // The write stands halfway until the poll has asked for the status there, however slowly the
    // poll comes round.
    drive.hangAfterSectors = 128;
    drive.hang.Hold();
    const std::string iso = MakeIso("FAILS", 1);
    CDevice::FindASPIDevices();
    ASSERT_EQ(Devices.size(), 2u);
    CDevice& writer = Devices[1];
    ASSERT_TRUE(writer.Refresh());
    std::thread releaser([&] {
        drive.hang.WaitReached();
        const int asks = drive.statusAsks;
        while (drive.statusAsks < asks + 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        drive.hang.Release();
    });
    TBurnOptions o = Options();
    EXPECT_FALSE(writer.BurnDiscFromImage(o, iso, "a", "b"));
    releaser.join();
    EXPECT_GT(writer.GetProgress(), 0);
    EXPECT_LT(writer.GetProgress(), 100);
    EXPECT_EQ(lib.Drive(1).Written().size(), 256u * 2048);
}
