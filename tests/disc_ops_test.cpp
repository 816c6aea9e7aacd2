// Erasing and burning through the drive layer over the scripted drive library.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "burn/drive_access.h"
#include "tests/fake_drive_library.h"

using namespace fltest;
using Lines = std::vector<std::string>;

namespace {

// Gives the library a single scripted drive, rescans, and returns the first entry of the global
// Devices list. at(0) throws if the scan found nothing, and the reference stays valid only until
// the next scan refills Devices.
CDevice& ScanOne(FakeDriveLibrary& lib, FakeDrive d = FakeDrive())
{
    lib.drives = {d};
    CDevice::FindASPIDevices();
    return Devices.at(0);
}

// These are the four BUP lines a successful image or DVD-Video burn logs between the unit check
// and setting the speed.
const Lines kBup = {"Getting BUP (Buffer Underrun Protection) support...", "Getting BUP successfully!",
                    "Enabling BUP (Buffer Underrun Protection)...", "Enabling BUP successfully!"};

// Concatenates the parts in order to build expected log sequences.
Lines Join(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Sets the burn options used throughout: 5540 KBps labelled "4.0x", with the write mode, test
// write and OPC chosen per test.
TBurnOptions Options(std::uint8_t mode = 0, bool test = false, bool opc = false)
{
    TBurnOptions o;
    o.OPC = opc;
    o.Speed = TSpeed{5540, "4.0x"};
    o.WriteMode = mode;
    o.TestWrite = test;
    return o;
}

} // namespace

TEST(Erase, Estimates)
{
    struct Case {
        std::uint8_t media;
        std::uint32_t blankMode, kbps;
        double size;
        std::uint32_t seconds;
    };
    // For a CD-RW (media 3 or 12), the estimate fits 51200 divided by the speed and truncated:
    // 51200 / 1400 = 36.57 gives 36. The size plays no part, since both CD-RW cases agree. DVD-R
    // has no estimate, and a speed of 0 also gives 0 instead of dividing by zero.
    const std::vector<Case> cases = {
        {3, 1, 1400, 700e6, 36},           // quick CD-RW
        {12, 0, 1400, 0, 36},              // full CD-RW of nothing
        {7, 0, 2770, 4.7e9, 258},          // DVD-RW, BlankMode 0
        {9, 1, 5540, 4700000000.0, 957},   // DVD+RW, BlankMode 1
        {5, 1, 5540, 4.7e9, 0},            // DVD-R: no estimate
        {9, 1, 0, 4.7e9, 0},               // a drive that takes speed 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.media) << " " << c.kbps);
        // Each case gets a fresh library and device, so codes and media do not carry over between
        // cases.
        FakeDriveLibrary lib;
        CDevice& dev = ScanOne(lib);
        dev.SetMediaForTest(c.media, c.size, 0);
        TEraseOptions o{c.blankMode, TSpeed{c.kbps, "x"}};
        EXPECT_EQ(dev.GetTotalTimeErasing(o), c.seconds);
    }
    FakeDriveLibrary lib;
    FakeDrive d;
    // A unit that is not ready gets no estimate, even for a quick CD-RW erase that the first case
    // estimates at 36.
    d.codes["unitReady"] = 2;
    CDevice& dev = ScanOne(lib, d);
    dev.SetMediaForTest(3, 0, 0);
    TEraseOptions o{1, TSpeed{1400, "8.0x"}};
    EXPECT_EQ(dev.GetTotalTimeErasing(o), 0u);
}

TEST(Erase, MessagesStateAndProgress)
{
    FakeDriveLibrary lib;
    LogCapture log;
    CDevice& dev = ScanOne(lib);
    dev.SetMediaForTest(5, 0, 0); // DVD-R: estimate 0, the display jumps to 100 at the end
    EXPECT_TRUE(dev.Erase(TEraseOptions{1, TSpeed{1400, "8.0x"}}));
    EXPECT_EQ(log.Lines(1), (Lines{"Srarted.", "Testing unit ready...", "Unit ready.", "Setting speed 8.0x (1400 KBps)... ",
                                   "Setting speed 8.0x (1400 KBps) successfully!", "Erasing...", "Erasing Complete"}));
    // Without an estimate the progress does not move during the blank; it is set to 100 only when
    // the erase finishes.
    EXPECT_EQ(dev.GetProgress(), 100);
    EXPECT_EQ(dev.GetState(), 0);
    EXPECT_EQ(lib.blankMode, 1);

    log.Clear();
    // A failing speed step is logged, and the erase still goes on to the blank. The blank's
    // failure makes Erase return false, puts the exception code in the level-0 log, and resets
    // progress from the 3 set before to 0.
    lib.drives[0].codes["blank"] = 4;
    lib.drives[0].codes["setSpeeds"] = 1;
    dev.SetProgress(3);
    EXPECT_FALSE(dev.Erase(TEraseOptions{0x100, TSpeed{1400, "8.0x"}}));
    EXPECT_EQ(lib.blankMode, 0); // only the low byte goes to the library
    EXPECT_EQ(log.Lines(1), (Lines{"Srarted.", "Testing unit ready...", "Unit ready.", "Setting speed 8.0x (1400 KBps)... ",
                                   "Setting speed failed!", "Erasing..."}));
    EXPECT_TRUE(log.Contains(0, "StarBurn_CdvdBurnerGrabber_Blank() failed, exception 4"));
    EXPECT_EQ(dev.GetState(), 0);
    EXPECT_EQ(dev.GetProgress(), 0);

    log.Clear();
    // Replacing the whole codes map leaves only the unit-ready failure. The erase stops right
    // after the unit check, and the blank count stays at the two from the earlier calls.
    lib.drives[0].codes = {{"unitReady", 2}};
    EXPECT_FALSE(dev.Erase(TEraseOptions{1, TSpeed{1400, "8.0x"}}));
    EXPECT_EQ(log.Lines(1), (Lines{"Srarted.", "Testing unit ready...", "Unit is not ready!"}));
    EXPECT_EQ(lib.Count("blank"), 2);
}

TEST(Erase, TimedProgressTicksWhileTheBlankRuns)
{
    FakeDriveLibrary lib;
    FakeDrive d;
    d.mediaType = 3;
    d.takes = [](std::uint32_t) { return 2560u; }; // estimate 51200 / 2560 = 20 s: a tick of 5 a second
    CDevice& dev = ScanOne(lib, d);
    dev.SetMediaForTest(3, 0, 0);
    std::mutex m;
    std::condition_variable ticked;
    std::vector<int> seen;
    std::atomic<bool> done{false};
    // Samples the progress every 20 ms and records each change. After every sample it wakes the
    // blocked blank so that the blank can recheck.
    std::thread watch([&] {
        while (!done) {
            const int p = dev.GetProgress();
            {
                std::lock_guard lock(m);
                if (seen.empty() || seen.back() != p)
                    seen.push_back(p);
            }
            ticked.notify_all();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // The blank lasts until the watch has seen the progress move, however long that takes.
    lib.onCall = [&](const std::string& op) {
        if (op != "blank")
            return;
        std::unique_lock lock(m);
        // The predicate reads seen under the same mutex the watch holds while appending, so it
        // never sees a half-made push.
        ticked.wait(lock, [&] { return !seen.empty() && seen.back() > 0; });
    };
    EXPECT_TRUE(dev.Erase(TEraseOptions{1, TSpeed{2560, "x"}}));
    done = true;
    watch.join();
    // Each tick adds 5, so a first change below 100 that is a multiple of 5 shows a timed tick
    // rather than the final jump to 100.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front(), 0);
    EXPECT_GT(seen[1], 0);
    EXPECT_LT(seen[1], 100) << testing::PrintToString(seen);
    EXPECT_EQ(seen[1] % 5, 0) << testing::PrintToString(seen);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(dev.GetProgress(), 100);
}

TEST(Burn, ImageBurnMessages)
{
    FakeDriveLibrary lib;
    LogCapture log;
    FakeDrive d;
    // Scripted callback events, each a code and two numbers, reach the burn callback during the
    // write. The last event reports 1000 of 1000.
    d.progress = {{6, 2000, 0}, {7, 0, 0}, {12, 1000, 500}, {12, 1000, 1000}};
    CDevice& dev = ScanOne(lib, d);
    TBurnOptions o = Options();
    // The path, with its space and '&', reaches the library unchanged. The two text arguments are
    // joined with '|' into the CD-Text passed to the library.
    EXPECT_TRUE(dev.BurnDiscFromImage(o, "/tmp/a b&c.iso", "DVDImage", "CD-Text"));
    EXPECT_EQ(log.Lines(1),
              Join({{"Started", "Probing supported write modes...", "Check is supported selected mode for burning",
                     "Testing unit ready...", "Unit is ready!"},
                    kBup,
                    {"Setting speed 4.0x (5540 KBps)... ", "Setting speed 4.0x (5540 KBps) successfully!",
                     "Waiting for cache full not more then 2000 ms... ", "Cache is Full.", "Burning...",
                     "Closing session...", "Session closed", "Burning Complete"}}));
    EXPECT_EQ(lib.written, "/tmp/a b&c.iso");
    EXPECT_EQ(lib.cdText, "DVDImage|CD-Text");
    EXPECT_EQ(dev.GetProgress(), 100);
    // The library's burner object is created once for the whole job.
    EXPECT_EQ(lib.Count("createForBurn"), 1);
    // Besides the step messages, level 0 holds the probed mode support and the callback event
    // names as exact entries.
    EXPECT_TRUE(log.Has(0, "OK!\nCDevice::BurnDiscFromImage(): Track-At-Once: Yes, Session-At-Once: Yes, Disc-At-Once PQ: "
                           "Yes, Disc-At-Once raw P-W: Yes\n"));
    EXPECT_TRUE(log.Has(0, "CDevice::BurnCallback(): WAIT_CACHE_FULL_BEGIN\n"));
    EXPECT_TRUE(log.Has(0, "OK!\nCDevice::BurnCallback(): WAIT_CACHE_FULL_END\n"));
}

TEST(Burn, ImageBurnModesOpcAndTestWrite)
{
    {
        FakeDriveLibrary lib;
        LogCapture log;
        CDevice& dev = ScanOne(lib);
        // Mode 2 writes Disc-At-Once PQ, and with OPC on, a calibration is sent before the write
        // and the file being processed is logged.
        TBurnOptions o = Options(2, false, true);
        EXPECT_TRUE(dev.BurnDiscFromImage(o, "/x.iso", "a", "b"));
        const Lines l = log.Lines(1);
        EXPECT_NE(std::find(l.begin(), l.end(), "Processing file </x.iso>"), l.end());
        EXPECT_NE(std::find(l.begin(), l.end(), "Sending OPC successfully."), l.end());
        EXPECT_EQ(l.back(), "Burning Complete");
        EXPECT_EQ(lib.Count("writeDaoPq"), 1);
        EXPECT_EQ(lib.Count("close"), 0); // modes 1 to 3 never close the session
    }
    {
        FakeDriveLibrary lib;
        CDevice& dev = ScanOne(lib);
        // A test write uses the test form of the Track-At-Once write and skips closing. OPC stays
        // off because Options defaults it to false.
        TBurnOptions o = Options(0, true);
        EXPECT_TRUE(dev.BurnDiscFromImage(o, "/x.iso", "a", "b"));
        EXPECT_EQ(lib.Count("writeTao(test)"), 1);
        EXPECT_EQ(lib.Count("close"), 0);
        EXPECT_EQ(lib.Count("opc"), 0);
    }
    {
        FakeDriveLibrary lib;
        CDevice& dev = ScanOne(lib);
        // Mode 4 performs neither a Track-At-Once nor a Session-At-Once write, yet
        // BurnDiscFromImage still returns true.
        TBurnOptions o = Options(4);
        EXPECT_TRUE(dev.BurnDiscFromImage(o, "/x.iso", "a", "b")); // nothing to write
        EXPECT_EQ(lib.Count("writeTao") + lib.Count("writeSao"), 0);
    }
}

TEST(Burn, UnsupportedWriteModes)
{
    struct Case {
        std::uint8_t mode;
        const char* line;
    };
    // On a drive that supports no mode, each mode check fails with its own message at level 3. It
    // fails before the unit-ready test, since unitReady is never called.
    for (const Case& c : {Case{0, "Mode Track-At-Once is unsupported!!!"}, Case{1, "Mode Session-At-Once is unsupported!!!"},
                          Case{2, "Disc-At-Once PQ not supported!"}, Case{3, "Disc-At-Once raw P-W  not supported!"}}) {
        SCOPED_TRACE(c.line);
        FakeDriveLibrary lib;
        LogCapture log;
        FakeDrive d;
        d.tao = d.sao = d.daoPq = d.daoRaw = false;
        CDevice& dev = ScanOne(lib, d);
        TBurnOptions o = Options(c.mode);
        EXPECT_FALSE(dev.BurnDiscFromImage(o, "/x.iso", "a", "b"));
        EXPECT_EQ(log.Lines(1).back(), c.line);
        EXPECT_EQ(log.Levels(1).back(), 3);
        EXPECT_EQ(lib.Count("unitReady"), 0);
    }
}

TEST(Burn, ImageBurnFailures)
{
    struct Case {
        const char* code;
        Lines tail;
        bool result;
    };
    // Most failures stop the burn and return false. A failed BUP enable is only logged: the burn
    // goes on to the speed step and succeeds. A failed CD-Text step ends right after the speed
    // message, with no line of its own.
    const std::vector<Case> cases = {
        {"createForBurn", {"Started", "Started Error!"}, false},
        {"probe", {"Started", "Probing supported write modes...", "Probing supported write modes Error!"}, false},
        {"getBup", {"Getting BUP (Buffer Underrun Protection) support...", "Getting BUP failed!"}, false},
        {"setBup", {"Enabling BUP failed!", "Setting speed 4.0x (5540 KBps)... "}, true},
        {"cdText", {"Setting speed 4.0x (5540 KBps) successfully!"}, false},
        {"write", {"Setting speed 4.0x (5540 KBps) successfully!", "Burning Error!"}, false},
        {"close", {"Closing session...", "Could not close session"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        FakeDriveLibrary lib;
        LogCapture log;
        FakeDrive d;
        CDevice& dev = ScanOne(lib, d);
        // Each case makes one library step fail with code 3; the createForBurn case sets the
        // library's "create" code.
        lib.drives[0].codes[std::string(c.code) == "createForBurn" ? "create" : c.code] = 3;
        TBurnOptions o = Options();
        EXPECT_EQ(dev.BurnDiscFromImage(o, "/x.iso", "a", "b"), c.result);
        const Lines l = log.Lines(1);
        bool found = false;
        // Looks for the expected tail as a contiguous run anywhere in the log. Writing the test as
        // i + size <= l.size() keeps the unsigned arithmetic from wrapping when the log is shorter
        // than the tail.
        for (size_t i = 0; i + c.tail.size() <= l.size(); ++i)
            found |= Lines(l.begin() + i, l.begin() + i + c.tail.size()) == c.tail;
        EXPECT_TRUE(found) << testing::PrintToString(l);
        if (!c.result) {
            EXPECT_EQ(std::count(l.begin(), l.end(), "Burning Complete"), 0);
        }
    }
}

TEST(Burn, DvdVideoMessages)
{
    FakeDriveLibrary lib;
    LogCapture log;
    FakeDrive d;
    // Unlike the image burn, the DVD-Video order tests the unit before probing write modes, checks
    // only Track-At-Once, and ends with "Burning Complete!".
    d.progress = {{26, 2000, 16}, {27, 0, 0}, {12, 4, 4}};
    CDevice& dev = ScanOne(lib, d);
    // The label set beforehand becomes the file-system label. The folder name, leading '-'
    // included, reaches the library unchanged.
    dev.SetBurnLabel("MY DVD");
    TBurnOptions o = Options(0, false, true);
    EXPECT_TRUE(dev.BurnDVDVideo(o, "/tmp/-DVD1"));
    EXPECT_EQ(log.Lines(1), Join({{"Started", "Testing unit ready...", "Unit is ready!", "Probing supported write modes...",
                                   "Track-At-Once is supported!"},
                                  kBup,
                                  {"Setting speed 4.0x (5540 KBps)... ", "Setting speed 4.0x (5540 KBps) successfully!",
                                   "Sending OPC (Optimum Power Calibration)...", "Sending OPC successfully.",
                                   "Closing session...", "Closing session success!", "Burning Complete!"}}));
    EXPECT_EQ(lib.treeFolder, "/tmp/-DVD1");
    EXPECT_EQ(lib.treeLabel, "MY DVD");
    // No tree the burn opened is left open afterwards.
    EXPECT_EQ(lib.openTrees, 0);
    // The debug log records the 4096 UCHARs of image and the sizes from the first scripted event,
    // 2000 and 16 logical blocks.
    EXPECT_TRUE(log.Has(0, "CDevice::BurnDVDVideo(): Burning 4096 UCHARs of DVD-Video image\n"));
    EXPECT_TRUE(log.Has(0, "CDevice::DVDVideoBurnCallback(): Target file size in LBs 2000, track padding size in LBs 16\n"));
    EXPECT_TRUE(log.Has(0, "CDevice::DVDVideoBurnCallback(): DVD_MEDIA_PADDING_BEGIN\n"));
}

TEST(Burn, DvdVideoFailuresAndTestWrite)
{
    {
        FakeDriveLibrary lib;
        LogCapture log;
        FakeDrive d;
        // Without Track-At-Once the DVD-Video burn stops before writing and leaves no tree open.
        d.tao = false;
        CDevice& dev = ScanOne(lib, d);
        TBurnOptions o = Options();
        EXPECT_FALSE(dev.BurnDVDVideo(o, "/f"));
        EXPECT_EQ(log.Lines(1).back(), "Track-At-Once is unsupported!");
        EXPECT_EQ(lib.Count("writeTree"), 0);
        EXPECT_EQ(lib.openTrees, 0);
    }
    {
        FakeDriveLibrary lib;
        LogCapture log;
        FakeDrive d;
        // A failed file-system creation stops right after "Started", before the unit test. The
        // debug log carries the library's exception code, status and text.
        d.codes["dvdCreate"] = 1;
        CDevice& dev = ScanOne(lib, d);
        TBurnOptions o = Options();
        EXPECT_FALSE(dev.BurnDVDVideo(o, "/f"));
        EXPECT_EQ(log.Lines(1), (Lines{"Started", "Creating DVD-Video file system failed!"}));
        EXPECT_TRUE(log.Has(0, "\n\nCDevice::BurnDVDVideo(): StarBurn_DVDVideo_Create(), exception 1, status 0, text "
                               "'cannot read folder'\n"));
    }
    {
        FakeDriveLibrary lib;
        LogCapture log;
        CDevice& dev = ScanOne(lib);
        // A DVD-Video test write uses the test form of the tree write, skips closing, and still
        // ends with its completion message.
        TBurnOptions o = Options(0, true);
        EXPECT_TRUE(dev.BurnDVDVideo(o, "/f"));
        EXPECT_EQ(lib.Count("writeTree(test)"), 1);
        EXPECT_EQ(lib.Count("close"), 0);
        EXPECT_EQ(log.Lines(1).back(), "Burning Complete!");
    }
    {
        FakeDriveLibrary lib;
        LogCapture log;
        FakeDrive d;
        // A failed close makes the DVD-Video burn return false with its own error line, where the
        // image burn logs "Could not close session".
        d.codes["close"] = 2;
        CDevice& dev = ScanOne(lib, d);
        TBurnOptions o = Options();
        EXPECT_FALSE(dev.BurnDVDVideo(o, "/f"));
        EXPECT_EQ(log.Lines(1).back(), "Close Session Error!");
    }
}

TEST(Burn, CancelDuringTheWrite)
{
    for (bool dvdVideo : {false, true}) {
        SCOPED_TRACE(dvdVideo);
        FakeDriveLibrary lib;
        LogCapture log;
        FakeDrive d;
        // blockWriteUntilCancel holds the write inside lib until Cancel is called, so state and
        // progress can be read mid-write from this thread.
        d.blockWriteUntilCancel = true;
        d.progress = {{12, 100, 40}};
        CDevice& dev = ScanOne(lib, d);
        bool result = false;
        // The burn runs on its own thread because the write blocks; the main thread polls
        // writeStarted every 5 ms.
        std::thread job([&] {
            TBurnOptions o = Options();
            result = dvdVideo ? dev.BurnDVDVideo(o, "/f") : dev.BurnDiscFromImage(o, "/x.iso", "a", "b");
        });
        while (!lib.writeStarted)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(dev.GetState(), CDevice::StateWriting);
        dev.Cancel();
        job.join();
        // A cancelled write returns true, does not close the session, and logs neither completion
        // nor error. It keeps the last reported progress: 40 of 100 gives 40.
        EXPECT_TRUE(result);
        EXPECT_EQ(dev.GetState(), 0);
        EXPECT_EQ(dev.GetProgress(), 40);
        EXPECT_EQ(lib.Count("close"), 0);
        const Lines l = log.Lines(1);
        EXPECT_EQ(std::count(l.begin(), l.end(), "Burning Complete") + std::count(l.begin(), l.end(), "Burning Complete!"), 0);
        EXPECT_EQ(std::count(l.begin(), l.end(), "Burning Error!"), 0);
    }
}

TEST(Burn, ProgressCallbackPercent)
{
    FakeDriveLibrary lib;
    LogCapture log;
    FakeDrive d;
    // Two equal events at 370 of 1000 give 37 percent. The later event with 0 as its second number
    // and the one with code 99 both leave the progress at 37.
    d.progress = {{12, 1000, 370}, {12, 1000, 370}, {12, 0, 5}, {99, 1, 1}};
    d.codes["write"] = 1; // stop before the 100 of success
    CDevice& dev = ScanOne(lib, d);
    TBurnOptions o = Options();
    EXPECT_FALSE(dev.BurnDiscFromImage(o, "/x.iso", "a", "b"));
    EXPECT_EQ(dev.GetProgress(), 37);
    const Lines l = log.Lines(0);
    // Two events reported 37 but "37% " appears only once at level 0, so an unchanged percent is
    // not logged again.
    EXPECT_EQ(std::count(l.begin(), l.end(), "37% "), 1);
}

TEST(Burn, ACancelBeforeTheWriteIsNotLost)
{
    for (const char* job : {"image", "dvdVideo", "erase"}) {
        SCOPED_TRACE(job);
        FakeDriveLibrary lib;
        LogCapture log;
        CDevice& dev = ScanOne(lib);
        // Media 9 gives the erase job an estimate, as in the DVD+RW estimate case.
        dev.SetMediaForTest(9, 0, 0);
        // The cancel comes while the job is still preparing, before its write or blank.
        lib.onCall = [&](const std::string& op) {
            if (op == "setSpeeds")
                dev.Cancel();
        };
        TBurnOptions o = Options();
        const std::string name = job;
        const bool result = name == "image"      ? dev.BurnDiscFromImage(o, "/x.iso", "a", "b")
                            : name == "dvdVideo" ? dev.BurnDVDVideo(o, "/f")
                                                 : dev.Erase(TEraseOptions{1, TSpeed{5540, "4.0x"}});
        // The hook is removed so that the second burn's setSpeeds does not cancel again.
        lib.onCall = nullptr;
        EXPECT_EQ(result, name != "erase"); // a cancelled burn is no failure; the erase did not blank
        EXPECT_EQ(lib.Count("writeTao") + lib.Count("writeTree") + lib.Count("blank"), 0);
        EXPECT_EQ(dev.GetState(), 0);
        const Lines l = log.Lines(1);
        EXPECT_EQ(std::count(l.begin(), l.end(), "Burning Complete") + std::count(l.begin(), l.end(), "Burning Complete!"), 0);
        // The next job, with the cancel forgotten, runs.
        dev.ClearCancel();
        TBurnOptions again = Options();
        // The cancelled burn wrote nothing, so this single writeTao is the second burn's.
        EXPECT_TRUE(dev.BurnDiscFromImage(again, "/x.iso", "a", "b"));
        EXPECT_EQ(lib.Count("writeTao"), 1);
    }
}
