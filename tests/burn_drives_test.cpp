// Real drives, with a scripted libburn below the burn library: the drive scan, grabs that fail,
// writes that fail or will not stop, eject and load, and the main window's drive list over them.
// What libburn does with stdio: drives here (scans refused while a drive is held, cancels at the
// start of a write) runs on the real libburn and on the scripted one alike, which checks the
// script against the library.
#include "burn/burn_drives.h"
#include "burn/pseudo_drives.h"
#include "burn/writing_control.h"
#include "tests/form_fixture.h"
#include "tests/held_close.h"
#include "tests/scripted_libburn.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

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

// Ends the test program when a step has not returned within its time: a hang fails the test
// instead of stalling the run.
class HangGuard {
public:
    HangGuard(int seconds, std::string what)
        : thread_([this, seconds, what = std::move(what)] {
              std::unique_lock lock(mutex_);
              if (!done_.wait_for(lock, std::chrono::seconds(seconds), [this] { return finished_; })) {
                  std::fprintf(stderr, "hang: %s did not return within %d s\n", what.c_str(), seconds);
                  std::_Exit(1);
              }
          })
    {
    }
    ~HangGuard()
    {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

// ---- the real libburn and the scripted one, on the same stdio: drive ------------------------

// A source of `sectors` sectors, each filled with its number, that hands out a sector every
// pauseMicros: a write of it takes a while, so a cancel that is lost shows.
struct TSlowImage {
    int sectors = 0;
    int pauseMicros = 0;
    int done = 0;
};

int SlowRead(burn_source* source, unsigned char* buffer, int size)
{
    auto* s = static_cast<TSlowImage*>(source->data);
    int got = 0;
    while (got + 2048 <= size && s->done < s->sectors) {
        if (s->pauseMicros > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(s->pauseMicros));
        std::memset(buffer + got, 'a' + s->done % 26, 2048);
        got += 2048;
        ++s->done;
    }
    return got;
}
off_t SlowSize(burn_source* source) { return off_t(static_cast<TSlowImage*>(source->data)->sectors) * 2048; }
int SlowSetSize(burn_source*, off_t) { return 0; }
void SlowFree(burn_source* source) { delete static_cast<TSlowImage*>(source->data); }

burn_source* SlowImage(int sectors, int pauseMicros)
{
    auto* source = static_cast<burn_source*>(std::calloc(1, sizeof(burn_source)));
    source->refcount = 1;
    source->read = SlowRead;
    source->get_size = SlowSize;
    source->set_size = SlowSetSize;
    source->free_data = SlowFree;
    source->data = new TSlowImage{sectors, pauseMicros, 0};
    return source;
}

// The system's libburn: a stdio: drive on a file. Its close at the end of a write, once the file
// holds minBytes, can be held (as a disc's close takes its time).
class SystemLibburnDrive {
public:
    explicit SystemLibburnDrive(const std::string& path) : path_(path) { SetLibburn(nullptr); }
    ~SystemLibburnDrive() { fl_release_close(); }
    std::string Address() const { return "stdio:" + path_; }
    size_t Written() const
    {
        std::error_code ec;
        const auto size = std::filesystem::file_size(path_, ec);
        return ec ? 0 : size_t(size);
    }
    void HoldClose(size_t minBytes) { fl_hold_close(path_.c_str(), (long long)minBytes); }
    void WaitCloseHeld() { fl_wait_close_held(); }
    void ReleaseClose() { fl_release_close(); }
    int CancelCalls() const { return -1; } // not told
    // The drive stops answering once the file holds minBytes (a write to it waits).
    void Hang(size_t minBytes) { fl_hold_write(path_.c_str(), (long long)minBytes); }
    bool Hung() const { return fl_held() != 0; }
    void Answer() { fl_release_close(); }

private:
    std::string path_;
};

// The scripted libburn with a drive at the same address.
class ScriptedLibburnDrive {
public:
    explicit ScriptedLibburnDrive(const std::string& path) : drive_(lib_.Add("stdio:" + path)) {}
    std::string Address() const { return drive_.address; }
    size_t Written() const { return drive_.Written().size(); }
    void HoldClose(size_t) { drive_.close.Hold(); }
    void WaitCloseHeld() { drive_.close.WaitReached(); }
    void ReleaseClose() { drive_.close.Release(); }
    int CancelCalls() const { return drive_.cancelCalls; }
    void Hang(size_t minBytes)
    {
        drive_.hangAfterSectors = int(minBytes / 2048);
        drive_.hang.Hold();
    }
    bool Hung() const { return drive_.hang.Reached(); }
    void Answer() { drive_.hang.Release(); }

private:
    ScriptedLibburn lib_;
    ScriptedDrive& drive_;
};

template <class Libburn> class BothLibburns : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(StartLibburn(why)) << why;
    }
    fltest::TempDir dir;
    Libburn drive{dir.file("disc.iso")};
};
using Libburns = ::testing::Types<SystemLibburnDrive, ScriptedLibburnDrive>;
TYPED_TEST_SUITE(BothLibburns, Libburns);

// libburn refuses to scan while it knows a drive; once the drive is let go it scans again.
TYPED_TEST(BothLibburns, NoScanWhileADriveIsHeld)
{
    // libburn's own scan takes seconds under the sanitizers: the waits here are generous.
    constexpr int kWaitMs = 60000;
    std::vector<TScannedDrive> drives;
    std::string why;
    ASSERT_TRUE(ScanDrives(drives, why, kWaitMs)) << why;
    {
        const auto held = TBurnDrive::Grab(this->drive.Address(), why);
        ASSERT_TRUE(held) << why;
        EXPECT_FALSE(ScanDrives(drives, why, kWaitMs));
        EXPECT_NE(why.find("A drive operation is still going on"), std::string::npos) << why;
    }
    EXPECT_TRUE(ScanDrives(drives, why, kWaitMs)) << why;
}

// A cancel in the first moments of a write ends it: libburn's write thread clears the cancel as
// it starts, so one asked once at the first poll is lost. Nothing more is written after the
// cancel, and the same drive then takes the whole image.
TYPED_TEST(BothLibburns, CancelAsTheWriteStarts)
{
    constexpr int kSectors = 4096; // about 8 s at a sector every 2 ms
    struct Case {
        const char* what;
        bool fromAnotherThread;
    };
    for (const Case c : {Case{"stop asked at the first poll", false}, Case{"Cancel from another thread", true}}) {
        std::string why;
        auto drive = TBurnDrive::Grab(this->drive.Address(), why);
        ASSERT_TRUE(drive) << why;
        burn_source* source = SlowImage(kSectors, 2000);
        int stops = 0;
        std::atomic<bool> polled{false}, returned{false};
        std::thread canceller;
        if (c.fromAnotherThread)
            canceller = std::thread([&] {
                while (!polled && !returned)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                drive->Cancel();
            });
        TDriveOutcome outcome;
        {
            HangGuard guard(60, c.what);
            outcome = drive->Write(
                source, TLibburnTrackWrite{}, nullptr,
                [&] {
                    // The first call comes before the write starts, the next at its first poll.
                    polled = ++stops >= 2;
                    return !c.fromAnotherThread && polled;
                },
                why);
            returned = true;
        }
        if (canceller.joinable())
            canceller.join();
        FreeSource(source);
        EXPECT_EQ(outcome, TDriveOutcome::Cancelled) << c.what << ": " << why;
        const size_t written = this->drive.Written();
        EXPECT_LT(written, size_t(kSectors) * 2048) << c.what;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(this->drive.Written(), written) << c.what << ": the drive went on writing";
        drive.reset();

        // The same drive, the whole image.
        drive = TBurnDrive::Grab(this->drive.Address(), why);
        ASSERT_TRUE(drive) << why;
        source = SlowImage(64, 0);
        {
            HangGuard guard(60, "a write after a cancel");
            outcome = drive->Write(source, TLibburnTrackWrite{}, nullptr, nullptr, why);
        }
        FreeSource(source);
        EXPECT_EQ(outcome, TDriveOutcome::Done) << c.what << ": " << why;
    }
}

// A stop that comes once the drive has every sector, while it closes for longer than a stop that
// cancels is given: libburn has set its sector count back to zero by then and is still busy. No
// cancel is asked, the close is waited for and shown, and the write ends as written, whole.
TYPED_TEST(BothLibburns, AStopDuringALongCloseEndsWritten)
{
    constexpr int kSectors = 64;
    std::string why;
    auto drive = TBurnDrive::Grab(this->drive.Address(), why);
    ASSERT_TRUE(drive) << why;
    this->drive.HoldClose(size_t(kSectors) * 2048);
    burn_source* source = SlowImage(kSectors, 0);
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> stopNow{false}, returned{false}, closingShown{false};
    std::atomic<Clock::rep> stoppedAt{0};
    std::atomic<int> pollsPastTheGrace{0};
    TDriveOutcome outcome = TDriveOutcome::Error;
    HangGuard guard(120, "a stop during a long close");
    std::thread writer([&] {
        outcome = drive->Write(
            source, TLibburnTrackWrite{},
            [&](TDrivePhase phase, int sector, int sectors) {
                if (phase == TDrivePhase::Closing && sectors == kSectors && sector == sectors)
                    closingShown = true;
                const auto since = Clock::now().time_since_epoch().count() - stoppedAt.load();
                if (stopNow && std::chrono::steady_clock::duration(since) >
                                   std::chrono::milliseconds(kDriveStopGraceMs + 200))
                    ++pollsPastTheGrace;
            },
            [&] { return stopNow.load(); }, why);
        returned = true;
    });
    this->drive.WaitCloseHeld();
    stoppedAt = Clock::now().time_since_epoch().count();
    stopNow = true;
    // The close is held until the write has been polled past the time a cancelling stop is given
    // (or it has ended, which is the fault).
    while (!returned && pollsPastTheGrace == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    this->drive.ReleaseClose();
    writer.join();
    FreeSource(source);
    EXPECT_EQ(outcome, TDriveOutcome::Done) << why;
    EXPECT_TRUE(closingShown);
    EXPECT_EQ(this->drive.Written(), size_t(kSectors) * 2048);
    EXPECT_LE(this->drive.CancelCalls(), 0);
}

// libburn blanks no stdio: file: the erase does not start, and says so.
TYPED_TEST(BothLibburns, AStdioDriveIsNotErased)
{
    std::string why;
    auto drive = TBurnDrive::Grab(this->drive.Address(), why);
    ASSERT_TRUE(drive) << why;
    HangGuard guard(60, "an erase of a stdio: drive");
    EXPECT_EQ(drive->Erase(true, nullptr, nullptr, why), TDriveOutcome::Error);
    EXPECT_FALSE(why.empty());
}

// A drive that stops answering in the middle of a write does not stop after a stop: it is left to
// its job once the stop's grace has passed, the write ends as failed, and the drive is named busy
// to the next grab. What libburn's thread may still read of the job is kept to the end of the
// program (the program may end first): nothing of it leaks.
TYPED_TEST(BothLibburns, ADriveThatDoesNotStopIsLeftToItsJob)
{
    constexpr int kSectors = 2048;
    std::string why;
    auto drive = TBurnDrive::Grab(this->drive.Address(), why);
    ASSERT_TRUE(drive) << why;
    this->drive.Hang(size_t(kSectors / 2) * 2048);
    burn_source* source = SlowImage(kSectors, 500);
    {
        HangGuard guard(60, "a write on a drive that does not answer");
        EXPECT_EQ(drive->Write(source, TLibburnTrackWrite{}, nullptr, [&] { return this->drive.Hung(); }, why),
                  TDriveOutcome::Error);
    }
    FreeSource(source);
    EXPECT_NE(why.find("did not stop"), std::string::npos) << why;
    drive.reset();
    EXPECT_FALSE(TBurnDrive::Grab(this->drive.Address(), why));
    EXPECT_NE(why.find("is busy"), std::string::npos) << why;
    this->drive.Answer();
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

// A drive scan that does not end holds nobody for long: the wait gives up after a few seconds,
// and once the scan has ended a write need not wait for another scan.
TEST(BurnDrives, AScanThatDoesNotEndHoldsNobody)
{
    ScriptedLibburn lib;
    ReaderThenWriter(lib);
    std::string why;
    ASSERT_TRUE(StartLibburn(why)) << why;
    lib.scanPolls = 1000000000;
    std::vector<TScannedDrive> drives;
    {
        HangGuard guard(30, "a scan that does not end");
        EXPECT_FALSE(ScanDrives(drives, why));
    }
    EXPECT_NE(why.find("did not end"), std::string::npos) << why;
    {
        // Nothing else may reach libburn until its scan has ended.
        HangGuard guard(30, "a grab during a scan that does not end");
        EXPECT_FALSE(TBurnDrive::Grab("/dev/sr1", why));
        EXPECT_FALSE(LoadDrive("/dev/sr1"));
    }
    EXPECT_NE(why.find("scan is still going on"), std::string::npos) << why;
    EXPECT_EQ(lib.callsDuringScan, 0);
    lib.scanPolls = 0; // the scan ends
    {
        const auto drive = TBurnDrive::Grab("/dev/sr1", why);
        ASSERT_TRUE(drive) << why;
        burn_source* source = SlowImage(16, 0);
        HangGuard guard(60, "a write after the scan");
        EXPECT_EQ(drive->Write(source, TLibburnTrackWrite{}, nullptr, nullptr, why), TDriveOutcome::Done) << why;
        FreeSource(source);
    }
    EXPECT_EQ(lib.scansStarted, 1);
    EXPECT_EQ(lib.liveInfoArrays, 0) << "the scan's list was freed";
}

// A short write can be over, the drive idle again, before anyone looks: it is done, not refused,
// and never started a second time on a source that has been read.
TEST(BurnDrives, AWriteOverBeforeItIsSeenIsDone)
{
    ScriptedLibburn lib;
    ReaderThenWriter(lib);
    std::string why;
    ASSERT_TRUE(StartLibburn(why)) << why;
    const auto drive = TBurnDrive::Grab("/dev/sr1", why);
    ASSERT_TRUE(drive) << why;
    lib.Drive(1).endsBeforeReturn = true;
    burn_source* source = SlowImage(16, 0);
    {
        HangGuard guard(30, "a write that is over at once");
        EXPECT_EQ(drive->Write(source, TLibburnTrackWrite{}, nullptr, nullptr, why), TDriveOutcome::Done) << why;
    }
    FreeSource(source);
    EXPECT_EQ(lib.Drive(1).Written().size(), 16u * 2048);
    EXPECT_EQ(lib.Drive(1).jobs, 1);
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
    std::string Image(int n, const std::string& name = "in.iso")
    {
        const std::string path = dir.file(name);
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
    EXPECT_EQ(drive.Written().size(), 300u * 2048);
    EXPECT_EQ(drive.disc, BURN_DISC_BLANK) << "the failed write did not close the disc";

    // The same drive without the fault: the bytes of the image, and a closed disc.
    writes.clear();
    drive.failAfterSectors = -1;
    drive.sectorMicros = 0;
    ASSERT_TRUE(image->WriteDiscFromImageFile(Image(500), writer));
    RunUntil([&] { return Ended(); });
    EXPECT_EQ(writes.back(), std::make_pair(int(wsWriteSuccess), 100));
    std::ifstream in(dir.file("in.iso"), std::ios::binary);
    EXPECT_EQ(drive.Written(), std::string(std::istreambuf_iterator<char>(in), {}));
    EXPECT_EQ(drive.disc, BURN_DISC_FULL);
}

// Every drive stays listed whatever was done with one of them: libburn's grab of a device
// narrows its later scans to that drive until the list is widened again.
TEST_F(RealDrives, EveryDriveStaysListed)
{
    ReaderThenWriter(lib);
    lib.Add("/dev/sr2").product = "SECOND";
    Start();
    const std::string iso = Image(10);
    struct Case {
        const char* what;
        std::function<void()> action;
    };
    const Case cases[] = {
        {"start", [] {}},
        {"a refresh of the first writer", [&] { engine->GetDevice(1)->Refresh(false); }},
        {"a refresh of the second writer", [&] { engine->GetDevice(2)->Refresh(false); }},
        {"a write on the second writer",
         [&] {
             writes.clear();
             ASSERT_TRUE(image->WriteDiscFromImageFile(iso, engine->GetDevice(2)));
             RunUntil([&] { return Ended(); });
             EXPECT_EQ(writes.back().first, wsWriteSuccess);
         }},
        {"an eject and a load of the first writer",
         [&] {
             EXPECT_TRUE(engine->GetDevice(1)->Eject());
             EXPECT_TRUE(engine->GetDevice(1)->Load());
         }},
    };
    for (const Case& c : cases) {
        c.action();
        ASSERT_EQ(engine->GetDeviceCount(), 3) << "after " << c.what;
        EXPECT_EQ(engine->GetDevice(1)->GetDeviceString(), "VENDOR DVDRW 1.00") << "after " << c.what;
        EXPECT_EQ(engine->GetDevice(2)->GetDeviceString(), "VENDOR SECOND 1.00") << "after " << c.what;
    }
}

// A cancel ends the write with what the drive did, and the engine can go, even when the drive
// goes on regardless; such a drive is listed again once it has stopped.
TEST_F(RealDrives, CancelEndsTheWriteWhateverTheDriveDoes)
{
    ReaderThenWriter(lib);
    ScriptedDrive& drive = lib.Drive(1);
    drive.sectorMicros = 2000;
    Start();
    ASSERT_EQ(engine->GetDeviceCount(), 2);
    const std::string iso = Image(5000);

    // A drive that stops: cancelled, and nothing more is written.
    ASSERT_TRUE(image->WriteDiscFromImageFile(iso, engine->GetDevice(1)));
    RunUntil([&] { return drive.jobs == 1 && drive.sector > 20; });
    image->CancelWrite();
    RunUntil([&] { return Ended(); });
    EXPECT_EQ(writes.back().first, wsWriteCancelled);
    EXPECT_EQ(drive.status, BURN_DRIVE_IDLE);
    EXPECT_LT(drive.Written().size(), 5000u * 2048);
    EXPECT_FALSE(engine->GetDevice(1)->Busy());
    ASSERT_EQ(engine->GetDeviceCount(), 2);

    // A drive that goes on: the write ends as an error (the disc is whatever the drive makes of
    // it), not as a cancel; the drive comes back once it has stopped.
    writes.clear();
    drive.ignoresCancel = true;
    ASSERT_TRUE(image->WriteDiscFromImageFile(iso, engine->GetDevice(1)));
    RunUntil([&] { return drive.jobs == 2 && drive.sector > 20; });
    image->CancelWrite();
    RunUntil([&] { return Ended(); });
    EXPECT_EQ(writes.back().first, wsWriteError);
    EXPECT_GT(drive.cancelCalls, 0);
    EXPECT_EQ(drive.status, BURN_DRIVE_WRITING) << "the drive went on";
    drive.ignoresCancel = false;
    RunUntil([&] { return drive.status == BURN_DRIVE_IDLE; });
    ASSERT_EQ(engine->GetDeviceCount(), 2) << "listed again once it stopped";
    writes.clear();
    drive.sectorMicros = 0;
    ASSERT_TRUE(image->WriteDiscFromImageFile(Image(10, "small.iso"), engine->GetDevice(1)));
    RunUntil([&] { return Ended(); });
    EXPECT_EQ(writes.back().first, wsWriteSuccess) << "and it writes again";

    // Closing the program during such a write ends it too.
    writes.clear();
    lib.Add("/dev/sr2").sectorMicros = 2000;
    lib.Drive(2).ignoresCancel = true;
    ASSERT_EQ(engine->GetDeviceCount(), 3);
    ASSERT_TRUE(image->WriteDiscFromImageFile(iso, engine->GetDevice(2)));
    RunUntil([&] { return lib.Drive(2).sector > 20; });
    {
        HangGuard guard(30, "closing during a write that will not stop");
        engine.reset();
    }
    EXPECT_GT(lib.Drive(2).cancelCalls, 0);
}

// A cancel that comes once the drive has every sector cannot keep the disc from being written:
// the write ends as written, and libburn is not asked to cancel it, however long the drive then
// takes to close the disc. The window shows the close meanwhile.
TEST_F(RealDrives, ACancelTooLateEndsWritten)
{
    ReaderThenWriter(lib);
    ScriptedDrive& drive = lib.Drive(1);
    drive.close.Hold();
    Start();
    ASSERT_EQ(engine->GetDeviceCount(), 2);
    ASSERT_TRUE(image->WriteDiscFromImageFile(Image(50), engine->GetDevice(1)));
    drive.close.WaitReached();
    EXPECT_EQ(drive.status, BURN_DRIVE_CLOSING_SESSION);
    EXPECT_EQ(drive.sectors, 0) << "libburn's count goes back to zero as it closes";
    image->CancelWrite();
    // The close is held until the drive has been polled past the time a cancelling stop is
    // given (or the write has ended, which is the fault).
    QElapsedTimer sinceCancel;
    sinceCancel.start();
    int asksPastTheGrace = -1;
    RunUntil([&] {
        if (asksPastTheGrace < 0 && sinceCancel.elapsed() > kDriveStopGraceMs + 200)
            asksPastTheGrace = drive.statusAsks;
        return Ended() || (asksPastTheGrace >= 0 && drive.statusAsks > asksPastTheGrace);
    });
    EXPECT_FALSE(Ended()) << "the write ended while the drive was still closing";
    EXPECT_TRUE(std::any_of(writes.begin(), writes.end(), [](const std::pair<int, int>& r) {
        return r == std::make_pair(int(wsClosingTrack), 100);
    })) << "the close is shown";
    drive.close.Release();
    RunUntil([&] { return Ended(); });
    EXPECT_EQ(writes.back().first, wsWriteSuccess);
    EXPECT_EQ(drive.cancelCalls, 0);
    EXPECT_EQ(drive.disc, BURN_DISC_FULL);
    EXPECT_EQ(drive.Written().size(), 50u * 2048);
}

// A drive left to a write that would not stop. While it is busy, and while its job's thread is
// still ending (libburn refuses to scan meanwhile), a new drive list comes at once with every
// drive in it, that one named busy, and the others can be used. Once the thread has ended the
// drives are scanned again and that one writes again.
TEST_F(RealDrives, ADriveStillBusyLeavesTheOthersListed)
{
    ReaderThenWriter(lib);
    lib.Add("/dev/sr2").product = "SECOND";
    ScriptedDrive& drive = lib.Drive(1);
    drive.sectorMicros = 2000;
    drive.ignoresCancel = true;
    drive.linger.Hold();
    Start();
    ASSERT_EQ(engine->GetDeviceCount(), 3);
    ASSERT_TRUE(image->WriteDiscFromImageFile(Image(5000), engine->GetDevice(1)));
    RunUntil([&] { return drive.jobs == 1 && drive.sector > 20; });
    image->CancelWrite();
    RunUntil([&] { return Ended(); });
    ASSERT_EQ(writes.back().first, wsWriteError);
    ASSERT_EQ(drive.status, BURN_DRIVE_WRITING) << "the drive goes on";

    auto everyDrive = [&](const char* when, const std::string& first) {
        HangGuard guard(30, when);
        ASSERT_EQ(engine->GetDeviceCount(), 3) << when;
        EXPECT_EQ(engine->GetDevice(1)->GetDeviceString(), first) << when;
        EXPECT_EQ(engine->GetDevice(2)->GetDeviceString(), "VENDOR SECOND 1.00") << when;
    };
    everyDrive("while the drive is busy", "VENDOR DVDRW 1.00 (busy)");
    engine->GetDevice(1)->Refresh(false);
    EXPECT_NE(engine->GetDevice(1)->Problem().find("is busy"), std::string::npos) << engine->GetDevice(1)->Problem();
    writes.clear();
    ASSERT_TRUE(image->WriteDiscFromImageFile(Image(10, "small.iso"), engine->GetDevice(2)));
    RunUntil([&] { return Ended(); });
    EXPECT_EQ(writes.back().first, wsWriteSuccess) << "the other drive writes";
    everyDrive("after a write on the other drive", "VENDOR DVDRW 1.00 (busy)");

    // The drive stops; its job's thread lingers.
    drive.ignoresCancel = false;
    drive.linger.WaitReached();
    const int refused = lib.scansRefused;
    everyDrive("while the job's thread ends", "VENDOR DVDRW 1.00");
    EXPECT_GT(lib.scansRefused, refused);
    drive.linger.Release();
    RunUntil([&] { return !drive.worker && !lib.Drive(2).worker; });
    const int scans = lib.scansStarted;
    everyDrive("once the thread has ended", "VENDOR DVDRW 1.00");
    EXPECT_EQ(lib.scansStarted, scans + 1);
    writes.clear();
    drive.sectorMicros = 0;
    ASSERT_TRUE(image->WriteDiscFromImageFile(Image(10, "small.iso"), engine->GetDevice(1)));
    RunUntil([&] { return Ended(); });
    EXPECT_EQ(writes.back().first, wsWriteSuccess) << "and it writes again";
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

    // Closing the program during a long erase: libburn's erase takes no cancel, so none is asked
    // and the erase goes on, but the program does not wait for its end.
    drive.disc = BURN_DISC_FULL;
    drive.sectorMicros = 100000;
    ASSERT_TRUE(writer->EraseDisc(false, 0));
    RunUntil([&] { return drive.jobs == 2 && drive.sector > 0; });
    {
        HangGuard guard(30, "closing during an erase");
        engine.reset();
    }
    EXPECT_EQ(drive.cancelCalls, 0);
    EXPECT_EQ(drive.status, BURN_DRIVE_ERASING);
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

// The media name shown for the disc in the writer, as the user inserts one disc after another.
TEST_F(RealDriveList, MediaNamesOfTheDiscs)
{
    ReaderThenWriter(lib);
    form = std::make_unique<TForm1>();
    ASSERT_EQ(form->ComboBox1->count(), 1);
    const std::pair<int, QString> discs[] = {
        {0x11, QStringLiteral("DVD-R")},          {0x14, QStringLiteral("DVD-R/W")},
        {0x1a, QStringLiteral("DVD+R/W")},        {0x1b, QStringLiteral("DVD+R")},
        {0x12, QStringLiteral("DVD-RAM")},        {0x15, QStringLiteral("DVD-R Dual Layer")},
        {0x2b, QStringLiteral("DVD+R Dual Layer")}, {0x09, QStringLiteral("CD-R")},
        {0x0a, QStringLiteral("CD-R/W")},         {0x08, QStringLiteral("CDROM")},
        {0x10, QStringLiteral("DVD-ROM")},        {0x41, QStringLiteral("BD-R(Blu-Ray)")},
        {0x43, QStringLiteral("BD-RE(Blu-Ray)")}, {0x40, QStringLiteral("BD-ROM(Blu-Ray)")},
        {0x51, QStringLiteral("Unknown")},        {0x02, QStringLiteral("Unknown")},
        {0, QStringLiteral("No Media")},
    };
    for (const auto& [profile, name] : discs) {
        lib.Drive(1).profile = profile;
        form->ComboBox1Change(form->ComboBox1);
        EXPECT_EQ(form->MediaLabel->text(), name) << std::hex << profile;
    }
}

// "Refresh" lists every writer again, also after the current one was used.
TEST_F(RealDriveList, RefreshKeepsEveryWriter)
{
    ReaderThenWriter(lib);
    lib.Add("/dev/sr2").product = "SECOND";
    form = std::make_unique<TForm1>();
    ASSERT_EQ(form->ComboBox1->count(), 2);
    for (int i = 0; i < 2; ++i) {
        form->SpeedButton25->click();
        ASSERT_EQ(form->ComboBox1->count(), 2) << "refresh " << i;
        EXPECT_EQ(form->ComboBox1->itemText(1), QStringLiteral("VENDOR SECOND 1.00"));
    }
    EXPECT_TRUE(messages.empty());
}

// "Refresh" while a drive is left to a write that would not stop: both writers stay listed at once,
// that one named busy.
TEST_F(RealDriveList, ABusyDriveIsNamedAndTheOtherStaysListed)
{
    ReaderThenWriter(lib);
    lib.Add("/dev/sr2").product = "SECOND";
    ScriptedDrive& busy = lib.Drive(1);
    busy.sectorMicros = 2000;
    busy.ignoresCancel = true;
    form = std::make_unique<TForm1>();
    ASSERT_EQ(form->ComboBox1->count(), 2);
    {
        std::string why;
        auto drive = TBurnDrive::Grab("/dev/sr1", why);
        ASSERT_TRUE(drive) << why;
        burn_source* source = SlowImage(5000, 0);
        EXPECT_EQ(drive->Write(source, TLibburnTrackWrite{}, nullptr, [&] { return busy.sector > 20; }, why),
                  TDriveOutcome::Error);
        FreeSource(source);
    }
    ASSERT_EQ(busy.status, BURN_DRIVE_WRITING);
    messages.clear();
    {
        HangGuard guard(30, "Refresh while a drive is busy");
        form->SpeedButton25->click();
    }
    ASSERT_EQ(form->ComboBox1->count(), 2);
    EXPECT_EQ(form->ComboBox1->itemText(0), QStringLiteral("VENDOR DVDRW 1.00 (busy)"));
    EXPECT_EQ(form->ComboBox1->itemText(1), QStringLiteral("VENDOR SECOND 1.00"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text.toStdString(),
              "Drive VENDOR DVDRW 1.00: The drive /dev/sr1 is busy: it has not yet ended its last job.");
    busy.ignoresCancel = false;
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
