// The drive access layer and the write-speed probe over the scripted drive library.
#include <gtest/gtest.h>

#include "burn/drive_access.h"
#include "tests/fake_drive_library.h"

using namespace fltest;

namespace {

// One scanned drive with its grabber open.
CDevice& ScanOne(FakeDriveLibrary& lib, FakeDrive d = FakeDrive())
{
    // Replacing the scripted drive list before the search makes the drive just described the first
    // entry of Devices; a drive whose grab fails still stays listed, with grabber 0.
    lib.drives = {d};
    CDevice::FindASPIDevices();
    return Devices.at(0);
}

} // namespace

TEST(DriveAccess, SearchWithoutDrivesLogsZero)
{
    // With no scripted drives the search still logs a count of zero. The expected text keeps the
    // trailing space and the "\r\n" exactly as they are logged.
    FakeDriveLibrary lib;
    LogCapture log;
    CDevice::FindASPIDevices();
    EXPECT_TRUE(Devices.empty());
    EXPECT_TRUE(log.Has(0, "CDevice::FindASPIDevices(): found 0 devices \r\n"));
}

TEST(DriveAccess, SearchListsDrivesEachWithItsOwnGrabber)
{
    FakeDriveLibrary lib;
    LogCapture log;
    lib.drives = {FakeDrive(), FakeDrive(), FakeDrive()};
    lib.drives[1].codes["create"] = 4; // this one cannot be opened, but stays listed
    CDevice::FindASPIDevices();
    // All three drives are listed even though the second one's create call fails. openGrabbers
    // counts only the grabbers that are open, so it is 2.
    ASSERT_EQ(Devices.size(), 3u);
    // The third drive, index 2, gets address 1:0:2:0, which is the same address named in the probe
    // log line checked below.
    EXPECT_EQ(Devices[2].Address, (std::array<std::uint8_t, 4>{1, 0, 2, 0}));
    EXPECT_NE(Devices[0].GetGrabber(), 0u);
    EXPECT_EQ(Devices[1].GetGrabber(), 0u);
    EXPECT_EQ(lib.openGrabbers, 2);
    EXPECT_TRUE(log.Has(0, "\nCDevice::FindDeviceCallback): Probing SCSI address 1:0:2:0 for CD/DVD device... "));
    EXPECT_TRUE(log.Contains(0, "StarBurn_CdvdBurnerGrabber_Create() failed, exception 4, status 2, text 'cannot open'"));
    EXPECT_TRUE(log.Has(0, "CDevice::FindASPIDevices(): found 3 devices \r\n"));
    // A drive that could not be opened makes its operations fail without library calls.
    EXPECT_FALSE(Devices[1].RefreshDeviceInfo());
    EXPECT_FALSE(Devices[1].IsDiscBlank());
    // The discInfo count stays at zero because, with grabber 0, these operations return false
    // before any library call is made.
    EXPECT_EQ(lib.Count("discInfo"), 0);
}

TEST(DriveAccess, CopiesHoldTheirOwnGrabberAndSelfAssignmentKeepsIt)
{
    FakeDriveLibrary lib;
    // A copy opens its own grabber, so openGrabbers rises to 2, and that grabber closes when the
    // copy goes out of scope. Self-assignment keeps the grabber it had. Assignment from another
    // device moves the grabber across, so the count stays at 1.
    CDevice& first = ScanOne(lib);
    const TGrabber g = first.GetGrabber();
    {
        CDevice copy(first);
        EXPECT_NE(copy.GetGrabber(), 0u);
        EXPECT_NE(copy.GetGrabber(), g);
        EXPECT_EQ(lib.openGrabbers, 2);
    }
    EXPECT_EQ(first.GetGrabber(), g);
    EXPECT_EQ(lib.openGrabbers, 1);

    CDevice& self = first;
    first = self;
    EXPECT_EQ(first.GetGrabber(), g);
    EXPECT_EQ(lib.openGrabbers, 1);

    TProbeRecord probe;
    // A device built from a bare probe record has no grabber, so after the assignment the one open
    // grabber is the target's.
    CDevice target(probe);
    target = first; // the source gives its grabber up
    EXPECT_EQ(first.GetGrabber(), 0u);
    EXPECT_NE(target.GetGrabber(), 0u);
    EXPECT_EQ(lib.openGrabbers, 1);
}

TEST(DriveAccess, DeviceInfoAndLetter)
{
    FakeDriveLibrary lib;
    LogCapture log;
    FakeDrive d;
    d.vendor = "HL-DT-ST";
    d.product = "DVDRAM GH24";
    d.revision = "LG00";
    // The expected vendor and log line contain "%s%n" literally, which shows that the library text
    // is passed as an argument and not used as the format.
    d.vendor += "%s%n"; // library text is never a format
    CDevice& dev = ScanOne(lib, d);
    ASSERT_TRUE(dev.RefreshDeviceInfo());
    EXPECT_EQ(dev.GetVendor(), "HL-DT-ST%s%n");
    EXPECT_EQ(dev.GetDeviceLetter(), "E:");
    std::array<bool, 16> caps{};
    dev.GetCapabilities(caps);
    EXPECT_TRUE(caps[13]);
    EXPECT_TRUE(log.Has(0, "OK!\nCDevice::RefreshDeviceInfo()): Found CD/DVD device 'HL-DT-ST%s%n' 'DVDRAM GH24' 'LG00'\n"));
    // The cache size is logged in bytes: 2097152 = 2 * 1024 * 1024.
    EXPECT_TRUE(log.Has(0, "CDevice::RefreshDeviceInfo(): With 2097152 UCHAR(s) of cache\n"));

    // When the device name query fails, RefreshDeviceLetter returns false and leaves its output
    // parameter alone, as "kept" shows.
    lib.drives[0].codes["deviceName"] = 9;
    std::string letter = "kept";
    EXPECT_FALSE(dev.RefreshDeviceLetter(letter));
    EXPECT_EQ(letter, "kept");
    EXPECT_TRUE(log.Has(0, "\n\nCDevice::RefreshDeviceLetter: StarBurn_GetDeviceNameByDeviceAddress() failed, exception 9 \n"));
}

// Recorded bytes by disc status, media type, TOC and track 255.
TEST(DriveAccess, MediaSizeTable)
{
    // The expected size is in bytes, that is sectors times 2048. For an incomplete DVD-R with
    // entries {100, 200, 300}, entry n-2 gives 200 * 2048 = 409600. A CD-R takes entry n-1, giving
    // 300 * 2048 = 614400. A value of -1 means the preset 12345 was left as it was.
    struct Case {
        const char* what;
        std::uint8_t status, type;
        bool tocOk;
        std::vector<std::int32_t> entries;
        bool trackOk;
        std::uint8_t nwaValid;
        std::uint32_t nwa;
        double expected; // -1: left as it was
    };
    // Status 0 and an NWA of 0 both give 0 even when a TOC is present. A DVD-R with a single TOC
    // entry falls back to its NWA: 700 * 2048 = 1433600.
    const std::vector<Case> cases = {
        {"empty disc", 0, 5, true, {100, 200}, true, 1, 500, 0},
        {"incomplete, NWA 0", 1, 5, true, {100, 200}, true, 1, 0, 0},
        {"incomplete DVD-R takes entry n-2", 1, 5, true, {100, 200, 300}, true, 1, 900, 200 * 2048.0},
        {"incomplete DVD+R takes entry n-2", 1, 13, true, {100, 200, 300}, true, 1, 900, 200 * 2048.0},
        {"incomplete CD-R takes entry n-1", 1, 2, true, {100, 200, 300}, true, 1, 900, 300 * 2048.0},
        {"complete DVD-RW is read like incomplete", 2, 7, true, {100, 200}, true, 1, 900, 200 * 2048.0},
        {"incomplete without TOC takes the NWA", 1, 5, false, {}, true, 1, 900, 900 * 2048.0},
        {"incomplete without TOC and track", 1, 5, false, {}, false, 0, 0, -1},
        {"complete takes entry n-1", 2, 5, true, {100, 200, 300}, true, 0, 0, 300 * 2048.0},
        {"complete without TOC", 2, 5, false, {}, true, 0, 0, -1},
        {"status 3", 3, 5, true, {100}, true, 0, 0, -1},
        {"DVD-R with one TOC entry falls back to the NWA", 1, 5, true, {100}, true, 1, 700, 700 * 2048.0},
        {"complete with an empty TOC", 2, 5, true, {}, true, 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDriveLibrary lib;
        FakeDrive d;
        d.discStatus = c.status;
        d.mediaType = c.type;
        if (!c.tocOk)
            d.codes["toc"] = 5;
        if (!c.trackOk)
            d.codes["track"] = 5;
        // IsValid is always set, so only codes["toc"] decides whether the TOC read fails.
        d.toc.IsValid = true;
        d.toc.NumberOfTracks = std::uint32_t(c.entries.size());
        for (auto a : c.entries)
            d.toc.Entries.push_back(TTocEntry{a});
        d.track.NextWritableAddressValid = c.nwaValid;
        d.track.NextWritableAddress = c.nwa;
        CDevice& dev = ScanOne(lib, d);
        // A nonzero preset size makes the cases that leave the size untouched visible.
        // RefreshMediaSize returns true in every row, including those rows.
        dev.SetMediaForTest(c.type, 12345.0, 0);
        EXPECT_TRUE(dev.RefreshMediaSize());
        EXPECT_EQ(dev.GetMediaSize(), c.expected < 0 ? 12345.0 : c.expected);
    }
}

TEST(DriveAccess, MediaSizeFailuresGiveZero)
{
    FakeDriveLibrary lib;
    LogCapture log;
    FakeDrive d;
    d.codes["discInfo"] = 7;
    CDevice& dev = ScanOne(lib, d);
    // When the disc information read fails, the call returns false and the size drops from the
    // preset 999 to 0 instead of being kept.
    dev.SetMediaForTest(5, 999, 0);
    EXPECT_FALSE(dev.RefreshMediaSize());
    EXPECT_EQ(dev.GetMediaSize(), 0);
    EXPECT_TRUE(log.Has(0, "\nRefreshMediaSize(): StarBurn_CdvdBurnerGrabber_GetDiscInformation() failed, exception 7, "
                           "status 2, text 'discInfo failed'\n"));
    // The discInfo code is still set, and now unitReady fails as well. Setting the preset 999
    // again before the call shows that this 0 comes from the second call.
    lib.drives[0].codes["unitReady"] = 2;
    dev.SetMediaForTest(5, 999, 0);
    EXPECT_FALSE(dev.RefreshMediaSize());
    EXPECT_EQ(dev.GetMediaSize(), 0);
}

TEST(DriveAccess, IsDiscBlank)
{
    struct Case {
        std::uint8_t status;
        bool trackOk;
        std::uint8_t nwaValid;
        std::uint32_t nwa;
        bool blank;
    };
    // A disc is blank for status 0 whatever the track read returns, and for status 1 or 2 when a
    // valid NWA is 0. It is not blank for a nonzero NWA, an invalid NWA, or a failed track read.
    const std::vector<Case> cases = {
        {0, true, 0, 50, true},  {0, false, 0, 0, true}, {1, true, 1, 0, true},
        {2, true, 1, 0, true},   {1, true, 1, 10, false}, {1, true, 0, 0, false}, {1, false, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.status) << " " << c.trackOk << " " << int(c.nwaValid) << " " << c.nwa);
        FakeDriveLibrary lib;
        LogCapture log;
        FakeDrive d;
        d.discStatus = c.status;
        if (!c.trackOk)
            d.codes["track"] = 1;
        d.track.NextWritableAddressValid = c.nwaValid;
        d.track.NextWritableAddress = c.nwa;
        d.track.FreeBlocks = 77;
        EXPECT_EQ(ScanOne(lib, d).IsDiscBlank(), c.blank);
        if (c.trackOk) {
            // The track log line is written whenever the track read succeeds, even for status 0.
            EXPECT_TRUE(log.Contains(0, "\nRefreshMediaSize(): Track blank: No, NWA valid: "));
        }
    }
    FakeDriveLibrary lib;
    FakeDrive d;
    // When the disc information read fails, the disc counts as not blank.
    d.codes["discInfo"] = 1;
    EXPECT_FALSE(ScanOne(lib, d).IsDiscBlank());
}

TEST(DriveAccess, RefreshOrderVolumeLabelAndFreeSize)
{
    FakeDriveLibrary lib;
    FakeDrive d;
    // Media type 14 is the no-disc case. Refresh still succeeds, the label stays empty and the
    // label is never queried.
    d.mediaType = 14;
    d.volumeLabel = "SHOULD_NOT_BE_ASKED";
    CDevice& dev = ScanOne(lib, d);
    EXPECT_TRUE(dev.Refresh());
    EXPECT_EQ(dev.GetVolumeLabel(), "");
    EXPECT_EQ(lib.Count("volumeLabel"), 0); // no disc: no query

    lib.drives[0].mediaType = 5;
    lib.drives[0].volumeLabel = "MY_ALBUMS";
    lib.drives[0].track.FreeBlocks = 1000;
    EXPECT_TRUE(dev.Refresh());
    EXPECT_EQ(dev.GetVolumeLabel(), "MY_ALBUMS");
    // The free size is free blocks times 2048: 1000 * 2048 = 2048000.
    EXPECT_EQ(dev.GetFreeSize(), 1000 * 2048.0);

    // A failing size read stops the refresh before the free size.
    lib.drives[0].codes["discInfo"] = 3;
    // The refresh fails at the size read, so the free size keeps 2048000 instead of becoming 5 *
    // 2048 = 10240.
    lib.drives[0].track.FreeBlocks = 5;
    EXPECT_FALSE(dev.Refresh());
    EXPECT_EQ(dev.GetFreeSize(), 1000 * 2048.0);
}

TEST(DriveAccess, EjectLinesAndCancel)
{
    FakeDriveLibrary lib;
    LogCapture log;
    CDevice& dev = ScanOne(lib);
    EXPECT_TRUE(dev.Eject());
    // On success, channel 1 gets the single line "Eject" and the state returns to 0. On failure,
    // it gets "Ejecting Error!" at level 3, and channel 0 gets the full library error.
    EXPECT_EQ(log.Lines(1), std::vector<std::string>{"Eject"});
    EXPECT_EQ(dev.GetState(), 0);
    log.Clear();
    lib.drives[0].codes["eject"] = 6;
    EXPECT_FALSE(dev.Eject());
    EXPECT_EQ(log.Lines(1), std::vector<std::string>{"Ejecting Error!"});
    EXPECT_EQ(log.Levels(1), std::vector<int>{3});
    EXPECT_TRUE(log.Has(0, "\n\nCDevice::Eject()): StarBurn_CdvdBurnerGrabber_Eject() failed, exception 6, status 2, "
                           "text 'eject failed'\n"));

    // Without an open grabber the cancel is kept for the job that opens one, and the library is
    // not asked.
    TProbeRecord probe;
    CDevice loose(probe);
    loose.Cancel();
    EXPECT_EQ(loose.GetState(), CDevice::StateCancelled);
    EXPECT_EQ(lib.Count("cancel"), 0);
    loose.ClearCancel();
    EXPECT_EQ(loose.GetState(), 0);
    // With an open grabber, the cancel is passed to the library exactly once and the state is set
    // as well.
    dev.Cancel();
    EXPECT_EQ(dev.GetState(), CDevice::StateCancelled);
    EXPECT_EQ(lib.Count("cancel"), 1);
}

TEST(DriveAccess, LogSinksGetOnlyTheirChannel)
{
    std::vector<std::string> one;
    // The sinks are cleared before and after the checks so that no other sink is involved and the
    // lambda, which captures the local vector, is not called later.
    ClearLogSinks();
    AddLogSink(TLogImp{[&](std::uint8_t, const std::string& t) { one.push_back(t); }, 1});
    LogPrint(0, 0, "technical %d", 1);
    // Only the channel-1 message reaches this sink. Its argument is substituted once, so "%d"
    // appears literally.
    LogPrint(1, 0, "user %s", "%d");
    ClearLogSinks();
    EXPECT_EQ(one, std::vector<std::string>{"user %d"});
}

// ---- write speeds ------------------------------------------------------------------------

namespace {
// Builds one drive with the media type, a function that maps each requested speed to the speed the
// drive answers, and the maximum write speed. It then returns the list that GetSpeeds builds.
TSpeeds Probe(FakeDriveLibrary& lib, std::uint8_t media, std::function<std::uint32_t(std::uint32_t)> takes,
              std::uint32_t maxWrite)
{
    FakeDrive d;
    d.mediaType = media;
    d.takes = std::move(takes);
    d.maxWrite = maxWrite;
    CDevice& dev = ScanOne(lib, d);
    dev.SetMediaForTest(media, 0, 0);
    TSpeeds s;
    dev.GetSpeeds(s);
    return s;
}
// Turns each speed into a "KBps Name" string so that whole lists can be compared in one check.
std::vector<std::string> Names(const TSpeeds& s)
{
    std::vector<std::string> n;
    for (const auto& x : s)
        n.push_back(std::to_string(x.KBps) + " " + x.Name);
    return n;
}
} // namespace

TEST(WriteSpeeds, ExactCdAnswersUpToTheMaximum)
{
    FakeDriveLibrary lib;
    // When every request is answered as asked, all 13 rows of CdSpeedTable come back in order, and
    // the probing stops at 7040, the maximum.
    const TSpeeds s = Probe(lib, 2, [](std::uint32_t k) { return k; }, 7040);
    ASSERT_EQ(s.size(), 13u);
    for (size_t i = 0; i < s.size(); ++i) {
        EXPECT_EQ(s[i].KBps, CdSpeedTable[i].KBps);
        EXPECT_STREQ(s[i].Name, CdSpeedTable[i].Name);
    }
    // The pass stops at the row equal to the maximum.
    EXPECT_EQ(lib.requests.back(), 7040u);
}

TEST(WriteSpeeds, ADriveCappedAt4224)
{
    FakeDriveLibrary lib;
    // With answers capped at 4224, 11 distinct speeds are listed, and the last one is named after
    // the 24.0x row.
    const TSpeeds s = Probe(lib, 3, [](std::uint32_t k) { return std::min<std::uint32_t>(k, 4224); }, 9152);
    ASSERT_EQ(s.size(), 11u);
    EXPECT_EQ(s.back().KBps, 4224u);
    EXPECT_STREQ(s.back().Name, "24.0x");
}

TEST(WriteSpeeds, NamesOfSpeedsBetweenRows)
{
    struct Case {
        std::uint32_t answer;
        const char* name;
    };
    // When every request gets the same answer, one entry is listed, named after the nearest row.
    // 3025 sits exactly between the rows for 3000 and 3030 and takes the lower name.
    for (const Case& c : {Case{3000, "16.0x"}, Case{3030, "20.0x"}, Case{3025, "16.0x"} /* midpoint: lower */}) {
        SCOPED_TRACE(c.answer);
        FakeDriveLibrary lib;
        const TSpeeds s = Probe(lib, 2, [&](std::uint32_t) { return c.answer; }, 9152);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].KBps, c.answer);
        EXPECT_STREQ(s[0].Name, c.name);
    }
}

TEST(WriteSpeeds, ASpeedSeenEarlierIsNotListedTwice)
{
    FakeDriveLibrary lib;
    // 1400 for the low requests, 2112 for the middle ones, then 1400 again.
    const TSpeeds s = Probe(
        lib, 2, [](std::uint32_t k) { return k <= 1400 ? 1400u : k <= 2800 ? 2112u : 1400u; }, 9152);
    // The later 1400 answers are not added a second time, so the list keeps the order in which
    // speeds were first seen.
    EXPECT_EQ(Names(s), (std::vector<std::string>{"1400 8.0x", "2112 12.0x"}));
}

TEST(WriteSpeeds, DvdPassNoDiscAndUnknownMedia)
{
    {
        FakeDriveLibrary lib;
        const TSpeeds s = Probe(lib, 5, [](std::uint32_t k) { return std::min<std::uint32_t>(k, 8310); }, 8310);
        EXPECT_EQ(s.size(), 7u);
        EXPECT_EQ(Names(s).back(), "8310 6.0x");
        // Media 5 capped at 8310 gives 7 distinct speeds from 10 requests.
        EXPECT_EQ(lib.requests.size(), 10u); // no early stop: every row is asked
    }
    {
        FakeDriveLibrary lib;
        const TSpeeds s = Probe(lib, 14, [](std::uint32_t k) { return k; }, 7040);
        ASSERT_EQ(s.size(), 13u);
        EXPECT_STREQ(s.back().Name, "40.0x");
        // With no disc (14), the 13 CD rows are listed without asking the drive at all.
        EXPECT_TRUE(lib.requests.empty());
    }
    for (std::uint8_t media : {0, 1, 4}) {
        FakeDriveLibrary lib;
        EXPECT_TRUE(Probe(lib, media, [](std::uint32_t k) { return k; }, 7040).empty());
        TSpeeds again;
        // Media 0, 1 and 4 give an empty list, and an empty list is not kept, so the second
        // GetSpeeds queries the library again.
        Devices[0].GetSpeeds(again); // an empty list is probed again
        EXPECT_EQ(lib.Count("getSpeeds"), 2);
    }
}

TEST(WriteSpeeds, FailingQueriesAndRequests)
{
    FakeDriveLibrary lib;
    LogCapture log;
    FakeDrive d;
    d.mediaType = 2;
    d.codes["getSpeeds"] = 8;
    CDevice& dev = ScanOne(lib, d);
    dev.SetMediaForTest(2, 0, 0);
    EXPECT_FALSE(GetWriteSpeeds(dev));
    EXPECT_TRUE(log.Has(0, "\n\nGetWriteSpeeds(): StarBurn_CdvdBurnerGrabber_GetSpeeds() failed, exception 8, status 2, "
                           "text 'getSpeeds failed'\n"));
    lib.drives[0].codes.clear();
    lib.drives[0].codes["setSpeeds"] = 1;
    // When setting speeds fails, GetWriteSpeeds still returns true but no speeds are listed, and a
    // failed SetSpeed leaves the speed passed in unchanged.
    EXPECT_TRUE(GetWriteSpeeds(dev));
    TSpeeds s;
    dev.GetSpeeds(s);
    EXPECT_TRUE(s.empty());
    TSpeed speed{1400, "8.0x"};
    EXPECT_FALSE(dev.SetSpeed(speed));
    EXPECT_EQ(speed.KBps, 1400u);
}
