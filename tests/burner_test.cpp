// The burner component over the scripted drive library: lists, jobs, watchers, cancel.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <algorithm>
#include <future>

#include "burn/burner.h"
#include "tests/fake_drive_library.h"

using namespace fltest;

namespace {

// Spins the Qt event loop in 20 ms slices so that events posted to this thread are delivered while
// waiting, and checks the condition once more after the time limit so that a last-moment change
// still counts.
bool WaitFor(const std::function<bool()>& done, int ms = 15000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Builds a writable drive that the fake library reports with a blank disc and a valid next
// writable address; vendor and revision are fixed, so the expected device lines differ only in
// product and media.
FakeDrive Writer(const std::string& product, std::uint8_t media = 5)
{
    FakeDrive d;
    d.product = product;
    d.vendor = "V";
    d.revision = "R";
    d.mediaType = media;
    d.discStatus = 0; // blank
    d.track.NextWritableAddressValid = 1;
    return d;
}

// A disc with 1234.5 MB recorded.
FakeDrive Recorded(const std::string& product, std::uint8_t media)
{
    // Starts from a writable drive and overrides its disc state, contents and label.
    FakeDrive d = Writer(product, media);
    d.discStatus = 2;
    d.toc.IsValid = true;
    d.toc.NumberOfTracks = 2;
    // The last entry's address, 632064, is what the expected "1,234.50 MB" in the device line is
    // computed from.
    d.toc.Entries = {TTocEntry{0}, TTocEntry{632064}};
    d.track.NextWritableAddressValid = 0;
    d.volumeLabel = "ALBUMS";
    return d;
}

// Collects the list that a scan reports and counts how many times the scan callback fired.
struct Scanned {
    QStringList devices;
    int done = 0;
};

// The callback keeps a reference to s after this returns, so s must outlive any later scan on
// burn; an ASSERT failure here only returns from this helper, not from the calling test.
void Scan(TBurn& burn, Scanned& s)
{
    burn.OnBurnGetDeviceDone = [&](QObject*, const QStringList& l) {
        s.devices = l;
        ++s.done;
    };
    ASSERT_TRUE(burn.BurnerGetDevice());
    // Exactly one callback is expected per scan.
    ASSERT_TRUE(WaitFor([&] { return s.done == 1; }));
}

class BurnerTest : public testing::Test {
protected:
    // An English locale makes the grouped numbers in the expected lines, such as "1,234.50 MB",
    // independent of the machine's locale; TearDown puts the system locale back.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

} // namespace

TEST_F(BurnerTest, WritersAreListedAndTheLastIsActive)
{
    FakeDriveLibrary lib;
    FakeDrive reader = Writer("B");
    // A non-writing drive is left out of the list but still takes a slot in Devices.
    reader.writer = false;
    lib.drives = {Writer("A"), reader, Writer("C")};
    TBurn burn;
    Scanned s;
    Scan(burn, s);
    ASSERT_EQ(s.devices.size(), 2);
    EXPECT_TRUE(s.devices[0].startsWith("A  "));
    EXPECT_TRUE(s.devices[1].startsWith("C  "));
    // DeviceIndex counts listed writers while Devices holds every drive: list entry 1 is drive C,
    // which is Devices[2] because the reader sits between A and C.
    EXPECT_EQ(burn.DeviceIndex(), 1);
    EXPECT_EQ(burn.ActiveDevice(), &Devices[2]);
    EXPECT_EQ(burn.SpeedIndex(), burn.SpeedTexts().size() - 1);
    EXPECT_EQ(burn.SpeedTexts().back(), "16.0x (22160 KBps)");

    int setDone = 0;
    burn.OnBurnSetDeviceDone = [&](QObject*) { ++setDone; };
    // The argument is a list index; entry 0 is drive A, which is also Devices[0].
    ASSERT_TRUE(burn.BurnerSetDevice(0));
    ASSERT_TRUE(WaitFor([&] { return setDone == 1; }));
    EXPECT_EQ(burn.ActiveDevice(), &Devices[0]);
}

TEST_F(BurnerTest, DeviceLinesAndSpeedLines)
{
    FakeDriveLibrary lib;
    FakeDrive cd = Writer("CDW", 2);
    // The speed list is cut at this rate, so the last speed text is 8.0x at 1400 KBps.
    cd.maxWrite = 1400;
    lib.drives = {Recorded("P", 5), Writer("Q", 13), Writer("E", 14), cd};
    TBurn burn;
    Scanned s;
    Scan(burn, s);
    // Fields are joined by two spaces; a blank disc shows "Blank" and an empty label, and "Empty"
    // ends its line after the media field.
    EXPECT_EQ(s.devices, (QStringList{"P  V  R  DVD-R  1,234.50 MB  ALBUMS", "Q  V  R  DVD+R  Blank  ",
                                      "E  V  R  Empty", "CDW  V  R  CD-R  Blank  "}));
    // The speed texts are those of the active drive, the last listed writer, here the CD writer.
    EXPECT_EQ(burn.SpeedTexts(), (QStringList{"1.0x (176 KBps)", "2.0x (353 KBps)", "2.2x (387 KBps)", "3.0x (528 KBps)",
                                              "4.0x (706 KBps)", "8.0x (1400 KBps)"}));
    EXPECT_EQ(TBurn::SpeedLine(TSpeed{22160, "16.0x"}), "16.0x (22160 KBps)");
}

TEST_F(BurnerTest, RewritableDvdIsErasedBeforeTheBurnAndDvdRIsNot)
{
    struct Case {
        std::uint8_t media;
        int mode;
        int blanks;
        const char* write;
    };
    // Mode 0 writes the folder tree and mode 1 the ISO image, as the checks at the end of the loop
    // show; the blanks column is the number of erase calls expected before the write.
    for (const Case& c : {Case{7, 0, 1, "writeTree"}, Case{5, 0, 0, "writeTree"}, Case{9, 1, 1, "writeTao"}}) {
        SCOPED_TRACE(int(c.media));
        FakeDriveLibrary lib;
        lib.drives = {Recorded("W", c.media)};
        TBurn burn;
        Scanned s;
        Scan(burn, s);
        burn.BurnerSetDVDFolder("/tmp/DVD1");
        burn.BurnerSetDVDISO("/tmp/a.iso");
        burn.BurnerSetWriteSpeed(0);
        // The job is held in its write, so it is surely still running when asked.
        std::promise<void> release;
        auto releaseFuture = release.get_future().share();
        // exchange lets only the first matching call block; held is atomic because the burn thread
        // sets it while the main thread reads it.
        std::atomic<bool> armed{true}, held{false};
        lib.onCall = [&](const std::string& op) {
            if (op == c.write && armed.exchange(false)) {
                held = true;
                releaseFuture.wait();
            }
        };
        int done = 0;
        burn.OnBurnDone = [&](QObject*) { ++done; };
        ASSERT_TRUE(burn.BurnerNow(c.mode));
        // Waiting for either outcome makes a write that is never reached fail at the next check
        // instead of waiting out the full timeout.
        EXPECT_TRUE(WaitFor([&] { return held || done == 1; }));
        EXPECT_TRUE(held);
        EXPECT_TRUE(burn.GetRun());
        // The job stays blocked in its write until this is set, so done can only arrive
        // afterwards.
        release.set_value();
        ASSERT_TRUE(WaitFor([&] { return done == 1; }));
        EXPECT_FALSE(burn.GetRun());
        // burn is destroyed after the lambda's captured locals, so the hook is cleared to keep any
        // later library call from touching them.
        lib.onCall = nullptr;
        EXPECT_EQ(lib.Count("blank"), c.blanks);
        EXPECT_EQ(lib.Count(c.write), 1);
        EXPECT_EQ(lib.requests.back(), 1385u); // the first speed entry
        if (c.mode == 0) {
            EXPECT_EQ(lib.treeFolder, "/tmp/DVD1");
        } else {
            EXPECT_EQ(lib.written, "/tmp/a.iso");
            EXPECT_EQ(lib.cdText, "DVDImage|CD-Text");
        }
    }
}

TEST_F(BurnerTest, CancelBeforeTheEraseOrBurnSkipsThem)
{
    FakeDriveLibrary lib;
    lib.drives = {Recorded("W", 7)};
    TBurn burn;
    Scanned s;
    Scan(burn, s);
    std::promise<void> reached, release;
    auto releaseFuture = release.get_future().share();
    std::atomic<bool> armed{true};
    lib.onCall = [&](const std::string& op) {
        // The burn thread is held in the blank-disc query, before any erase or write.
        if (op == "discInfo" && armed.exchange(false)) {
            reached.set_value();
            releaseFuture.wait();
        }
    };
    int done = 0;
    burn.OnBurnDone = [&](QObject*) { ++done; };
    ASSERT_TRUE(burn.BurnerNow(0));
    reached.get_future().wait(); // the burn thread is asking whether the disc is blank
    // The cancel is issued while the burn thread is still blocked, so the job must see it once
    // released.
    burn.BurnerCancel();
    release.set_value();
    // A cancelled job still raises its done event exactly once.
    ASSERT_TRUE(WaitFor([&] { return done == 1; }));
    EXPECT_FALSE(burn.GetRun());
    EXPECT_EQ(lib.Count("blank"), 0);
    EXPECT_EQ(lib.Count("writeTree"), 0);
    EXPECT_EQ(lib.Count("dvdCreate"), 0);
    lib.onCall = nullptr;
}

// The drive is closed and opened again for the write; a cancel in between still stops it.
TEST_F(BurnerTest, CancelWhileTheDriveIsReopenedStopsTheWrite)
{
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        FakeDriveLibrary lib;
        lib.drives = {Writer("W", 5)};
        TBurn burn;
        Scanned s;
        Scan(burn, s);
        burn.BurnerSetDVDFolder("/tmp/DVD1");
        burn.BurnerSetDVDISO("/tmp/a.iso");
        std::promise<void> reached, release;
        auto releaseFuture = release.get_future().share();
        std::atomic<bool> armed{true};
        lib.onCall = [&](const std::string& op) {
            if (op == "createForBurn" && armed.exchange(false)) {
                reached.set_value();
                releaseFuture.wait();
            }
        };
        int done = 0;
        burn.OnBurnDone = [&](QObject*) { ++done; };
        ASSERT_TRUE(burn.BurnerNow(mode));
        // The pause sits between closing the drive and opening it again for the write.
        reached.get_future().wait(); // the old handle is released, the new one not yet there
        burn.BurnerCancel();
        release.set_value();
        ASSERT_TRUE(WaitFor([&] { return done == 1; }));
        lib.onCall = nullptr;
        EXPECT_EQ(lib.Count("writeTree"), 0);
        EXPECT_EQ(lib.Count("writeTao"), 0);
        // Besides no write call being counted, the library never recorded a write as started.
        EXPECT_FALSE(lib.writeStarted.load());
        // The reopened drive is left idle after the cancel.
        EXPECT_EQ(Devices.at(0).GetState(), CDevice::StateIdle);
    }
}

TEST_F(BurnerTest, WatchersReportOnceASecondAndStopWithTheirJob)
{
    FakeDriveLibrary lib;
    FakeDrive d = Writer("W", 5);
    d.writeMillis = 2500;
    d.progress = {{12, 100, 30}};
    lib.drives = {d};
    TBurn burn;
    Scanned s;
    Scan(burn, s);
    std::vector<std::pair<qint64, int>> reports;
    QElapsedTimer clock;
    clock.start();
    int done = 0;
    // Each report is timestamped so that the spacing and the number of reports can be checked.
    burn.OnBurnProcee = [&](QObject* sender, int percent) {
        EXPECT_EQ(done, 0) << "a report after the done event";
        // Reports come from the watcher object, not from the burner itself.
        EXPECT_NE(sender, &burn);
        reports.push_back({clock.elapsed(), percent});
    };
    burn.OnBurnDone = [&](QObject*) { ++done; };
    ASSERT_TRUE(burn.BurnerNow(0));
    ASSERT_TRUE(WaitFor([&] { return done == 1; }));
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front().second, 30);
    EXPECT_EQ(reports.back().second, 100);
    const size_t count = reports.size();
    // Queued reports may arrive together, but their watcher made them a second apart: at most
    // one per started second of writing, plus the last.
    EXPECT_LE(count, 5u);
    // Waiting longer than a second lets a watcher that outlived its job show itself with another
    // report.
    WaitFor([] { return false; }, 1300);
    EXPECT_EQ(reports.size(), count);

    // A burn that fails before writing: the watcher ends with it and reports nothing.
    reports.clear();
    done = 0;
    // The same burner and library are reused; a failing probe ends the second job before it
    // writes.
    lib.drives[0].codes["probe"] = 1;
    ASSERT_TRUE(burn.BurnerNow(0));
    ASSERT_TRUE(WaitFor([&] { return done == 1; }));
    WaitFor([] { return false; }, 1300);
    EXPECT_TRUE(reports.empty());
}

TEST_F(BurnerTest, EraseJobWithItsWatcher)
{
    FakeDriveLibrary lib;
    FakeDrive d = Recorded("W", 8);
    d.blankMillis = 1500;
    lib.drives = {d};
    TBurn burn;
    Scanned s;
    Scan(burn, s);
    std::vector<int> reports;
    int done = 0;
    burn.OnBurnEraseProcee = [&](QObject*, int p) { reports.push_back(p); };
    burn.OnBurnEraseDone = [&](QObject*) { ++done; };
    ASSERT_TRUE(burn.BurnerEraseNow());
    ASSERT_TRUE(WaitFor([&] { return done == 1; }));
    // The erase runs in the mode the library records as 1.
    EXPECT_EQ(lib.blankMode, 1);
    ASSERT_FALSE(reports.empty());
    // The last erase report is the full 100.
    EXPECT_EQ(reports.back(), 100);
}

TEST_F(BurnerTest, RefusalsWithoutDriveOrSpeedsAndDuringAJob)
{
    FakeDriveLibrary lib;
    {
        // Each query without an active drive answers false, and a cancel with no job running has
        // nothing to stop.
        TBurn burn; // never scanned: no active drive
        EXPECT_FALSE(burn.BurnerEject());
        EXPECT_FALSE(burn.BurnerIsDVDErase());
        EXPECT_FALSE(burn.BurnerIsDVDBlack());
        burn.BurnerCancel();
        // The watcher ends at once without a drive, while its job still waits for it. Each
        // watcher is held until it has ended before its job starts; it must outlive its job.
        struct Counts {
            int done = 0, erased = 0;
            int goneEarly = 0; // watchers deleted before their job's done event
        };
        // The counts live in a shared pointer because the destroyed hook can run after this
        // block's locals are gone.
        auto counts = std::make_shared<Counts>();
        burn.OnBurnDone = [counts](QObject*) { ++counts->done; };
        burn.OnBurnEraseDone = [counts](QObject*) { ++counts->erased; };
        burn.OnWorkerStarted = [counts](TBurnWorker* w) {
            // Only watcher workers are checked; other workers pass through untouched.
            if (!w->objectName().startsWith(QStringLiteral("CDiscWriteProgress")))
                return;
            ASSERT_TRUE(w->wait(5000));
            // A snapshot of the finished jobs; if no done event has arrived by the time the
            // watcher is destroyed, it went away before its job ended.
            const int ended = counts->done + counts->erased;
            QObject::connect(w, &QObject::destroyed, [counts, ended] {
                if (counts->done + counts->erased == ended)
                    ++counts->goneEarly;
            });
        };
        for (int round = 1; round <= 3; ++round) {
            // round % 2 alternates the modes 1, 0, 1.
            ASSERT_TRUE(burn.BurnerNow(round % 2));
            ASSERT_TRUE(WaitFor([&] { return counts->done == round; }));
            EXPECT_FALSE(burn.GetRun());
            ASSERT_TRUE(burn.BurnerEraseNow());
            ASSERT_TRUE(WaitFor([&] { return counts->erased == round; }));
            EXPECT_FALSE(burn.GetRun());
        }
        EXPECT_EQ(counts->goneEarly, 0);
    }
    {
        // With no speed list, SpeedIndex reports -1.
        lib.drives = {Writer("U", 0)}; // unknown media: no speeds
        TBurn burn;
        Scanned s;
        Scan(burn, s);
        EXPECT_TRUE(burn.SpeedTexts().isEmpty());
        EXPECT_EQ(burn.SpeedIndex(), -1);
        // The write blocks until a cancel, so the refusals below are checked while a job is surely
        // running.
        lib.drives[0].blockWriteUntilCancel = true;
        int done = 0;
        burn.OnBurnDone = [&](QObject*) { ++done; };
        ASSERT_TRUE(burn.BurnerNow(1));
        ASSERT_TRUE(WaitFor([&] { return lib.writeStarted.load(); }));
        EXPECT_EQ(lib.requests.back(), 22160u); // no list: the fastest DVD speed
        EXPECT_FALSE(burn.BurnerGetDevice());    // no scan under a running burn
        EXPECT_FALSE(burn.BurnerNow(0));
        EXPECT_FALSE(burn.BurnerEraseNow());
        EXPECT_FALSE(burn.BurnerEject());
        // The refused scan leaves the device table as it was.
        EXPECT_EQ(Devices.size(), 1u);
        // Cancel releases the blocked write so that the done event can follow.
        burn.BurnerCancel();
        ASSERT_TRUE(WaitFor([&] { return done == 1; }));
    }
}

TEST_F(BurnerTest, DriveStateQueries)
{
    FakeDriveLibrary lib;
    lib.drives = {Writer("W", 7)};
    TBurn burn;
    Scanned s;
    Scan(burn, s);
    EXPECT_TRUE(burn.BurnerIsDVDErase());
    EXPECT_TRUE(burn.BurnerIsDVDBlack());
    // The queries read the current media from the library on each call rather than keeping what
    // the scan saw, so changing the media after the scan changes their answers.
    lib.drives[0].mediaType = 5;
    EXPECT_FALSE(burn.BurnerIsDVDErase());
    EXPECT_TRUE(burn.BurnerIsDVDBlack());
    lib.drives[0].mediaType = 4;
    EXPECT_FALSE(burn.BurnerIsDVDBlack());
    // Eject is accepted with an active drive and no job running.
    EXPECT_TRUE(burn.BurnerEject());
}

TEST_F(BurnerTest, DestructorWaitsForItsWorkers)
{
    FakeDriveLibrary lib;
    FakeDrive d = Writer("W", 5);
    d.blockWriteUntilCancel = true;
    lib.drives = {d};
    // Allocated on the heap so that it can be deleted while its write is still blocked.
    auto* burn = new TBurn;
    Scanned s;
    Scan(*burn, s);
    ASSERT_TRUE(burn->BurnerNow(0));
    ASSERT_TRUE(WaitFor([&] { return lib.writeStarted.load(); }));
    delete burn; // cancels the write and waits for the burn thread and its watcher
    EXPECT_EQ(Devices.at(0).GetState(), 0);
    // Every tree opened for the write has been closed by the time the destructor returns.
    EXPECT_EQ(lib.openTrees, 0);
}
