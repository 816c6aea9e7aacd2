// The writing control on pseudo-drives: the bytes really go through libburn's stdio: drive into
// the backing file, with real progress, throttle, cancel and the drive model around them.
#include "burn/burn_drives.h"
#include "burn/pseudo_drives.h"
#include "burn/writing_control.h"
#include "tests/dvd_player.h"
#include "tests/test_util.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace fs = std::filesystem;
using fltest::TempDir;

namespace {

struct Report {
    int status;
    int progress;
};

class WritingControl : public ::testing::Test {
protected:
    void SetUp() override { setenv(kPseudoDrivesEnv, dir.file("drives.ini").c_str(), 1); }
    void TearDown() override
    {
        engine.reset();
        unsetenv(kPseudoDrivesEnv);
    }

    // One drive with the given extra keys (a blank DVD-R writer by default).
    void Start(const std::string& keys)
    {
        // The first key of a name wins: keys goes first.
        dir.write("drives.ini", "[Drive0]\n" + keys + "Name=W\nWriter=1\nMediaKind=3\nOpen=1\nFeatures=18\nBackingFile=disc.iso\n");
        engine = std::make_unique<TDVDEngineX>();
        QObject::connect(engine.get(), &TDVDEngineX::OnWriteStatus,
                         [this](int, int p, int s) { writes.push_back({s, p}); });
        QObject::connect(engine.get(), &TDVDEngineX::OnEraseStatus,
                         [this](int, int s, int p) { erases.push_back({s, p}); });
        ASSERT_TRUE(engine->Initialize(false)) << engine->InitError();
        ASSERT_EQ(engine->GetDeviceCount(), 1);
        device = engine->GetDevice(0);
        image = engine->CreateDataImage();
    }

    static bool Final(int s) { return s == wsWriteSuccess || s == wsWriteCancelled || s == wsWriteError; }

    // Runs events until a final write status arrived (then a little longer, to catch strays).
    void WaitForWriteEnd(int limitMs = 60000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < limitMs && std::none_of(writes.begin(), writes.end(), [](const Report& r) { return Final(r.status); }))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        Settle();
    }
    void Settle()
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 200)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // The one final status, which must be the last report.
    int FinalStatus() const
    {
        const auto n = std::count_if(writes.begin(), writes.end(), [](const Report& r) { return Final(r.status); });
        EXPECT_EQ(n, 1);
        EXPECT_FALSE(writes.empty());
        return writes.empty() || !Final(writes.back().status) ? -1 : writes.back().status;
    }

    // An ISO image of mb megabytes of random data.
    std::string MakeIso(int mb)
    {
        fs::create_directories(dir.file("src"));
        std::mt19937 rng(7);
        std::ofstream f(dir.file("src/data.bin"), std::ios::binary);
        std::vector<uint32_t> block(256 * 1024);
        for (int i = 0; i < mb * 4; ++i) {
            for (auto& v : block)
                v = rng();
            f.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 4));
        }
        f.close();
        const std::string iso = dir.file("in.iso");
        EXPECT_TRUE(fltest::spawn({"genisoimage", "-quiet", "-o", iso, dir.file("src")}));
        return iso;
    }

    static bool SamePrefix(const std::string& a, const std::string& b)
    {
        const std::string x = fltest::readFile(a), y = fltest::readFile(b);
        return x.size() <= y.size() && y.compare(0, x.size(), x) == 0;
    }

    TempDir dir;
    std::unique_ptr<TDVDEngineX> engine;
    std::shared_ptr<IDeviceX> device;
    IDataImageX* image = nullptr;
    std::vector<Report> writes, erases;
};

TEST_F(WritingControl, ImageWriteFillsTheBackingFileAndClosesTheDisc)
{
    Start("");
    const std::string iso = MakeIso(4);
    ASSERT_TRUE(image->WriteDiscFromImageFile(iso, device));
    EXPECT_TRUE(device->Busy());
    WaitForWriteEnd();
    EXPECT_EQ(FinalStatus(), wsWriteSuccess);
    EXPECT_EQ(writes.back().progress, 100);
    EXPECT_TRUE(SamePrefix(iso, dir.file("disc.iso")));
    for (size_t i = 1; i < writes.size(); ++i) {
        if (writes[i].status == wsWriting && writes[i - 1].status == wsWriting) {
            EXPECT_GE(writes[i].progress, writes[i - 1].progress);
        }
    }
    EXPECT_FALSE(device->Busy());
    // A DVD-R takes one write: now it is closed and the next write does not start or report.
    EXPECT_FALSE(device->GetDiscInfo().IsOpen());
    writes.clear();
    EXPECT_FALSE(image->WriteDiscFromImageFile(iso, device));
    Settle();
    EXPECT_TRUE(writes.empty());
}

TEST_F(WritingControl, WritesThatDoNotStartReportNothing)
{
    const struct {
        const char* keys;
        bool image; // an existing image (else a missing one)
    } cases[] = {
        {"RefuseStart=1\n", true},
        {"MediaKind=0\n", true},
        {"Open=0\n", true},
        {"Writer=0\n", true},
        {"", false},
    };
    for (const auto& c : cases) {
        writes.clear();
        Start(c.keys);
        const std::string iso = c.image ? MakeIso(1) : dir.file("missing.iso");
        EXPECT_FALSE(image->WriteDiscFromImageFile(iso, device)) << c.keys;
        EXPECT_FALSE(image->WriteDisc(device)) << "an empty layout";
        Settle();
        EXPECT_TRUE(writes.empty()) << c.keys;
        EXPECT_FALSE(device->Busy());
    }
}

TEST_F(WritingControl, ThrottledWriteCancelsAndInjectedFailureErrs)
{
    Start("ThrottleKBps=2000\n");
    const std::string iso = MakeIso(8);
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(image->WriteDiscFromImageFile(iso, device));
    EXPECT_FALSE(image->WriteDiscFromImageFile(iso, device)) << "one write at a time";
    while (t.elapsed() < 30000 && std::none_of(writes.begin(), writes.end(), [](const Report& r) { return r.status == wsWriting && r.progress > 5; }))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_GT(t.elapsed(), 100) << "the throttle slows the write";
    image->CancelWrite();
    WaitForWriteEnd();
    EXPECT_EQ(FinalStatus(), wsWriteCancelled);
    EXPECT_TRUE(device->GetDiscInfo().IsOpen()) << "a cancelled write leaves the disc open";

    writes.clear();
    Start("FailAtPercent=30\n");
    ASSERT_TRUE(image->WriteDiscFromImageFile(iso, device));
    WaitForWriteEnd();
    EXPECT_EQ(FinalStatus(), wsWriteError);
    for (const auto& r : writes) {
        if (r.status == wsWriting) {
            EXPECT_LT(r.progress, 30);
        }
    }
}

TEST_F(WritingControl, FolderWriteIsAPlayableUdfDisc)
{
    Start("");
    // A one-second DVD made with the tools themselves.
    const std::string mpg = dir.file("a.mpg");
    ASSERT_TRUE(fltest::spawn({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                               "testsrc=duration=1:size=720x480:rate=30000/1001", "-target", "ntsc-dvd", mpg}));
    const std::string dvd = dir.file("DVD");
    setenv("VIDEO_FORMAT", "NTSC", 1);
    ASSERT_TRUE(fltest::spawn({"dvdauthor", "-o", dvd, "-t", mpg}));
    ASSERT_TRUE(fltest::spawn({"dvdauthor", "-o", dvd, "-T"}));
    // A layout added earlier is replaced by the new one.
    EXPECT_FALSE(image->GetFileLayout()->AddDVDVideoLayout(dir.file("nothing/VIDEO_TS")));
    ASSERT_TRUE(image->GetFileLayout()->AddDVDVideoLayout(dvd + "/VIDEO_TS"));
    // The pipe goes into a temporary folder of this test's own: tests running beside it make theirs.
    const std::string tmp = dir.file("tmp");
    fs::create_directories(tmp);
    struct RestoreTmpdir {
        const bool had = std::getenv("TMPDIR") != nullptr;
        const std::string saved = had ? std::getenv("TMPDIR") : "";
        ~RestoreTmpdir() { had ? setenv("TMPDIR", saved.c_str(), 1) : unsetenv("TMPDIR"); }
    } restore;
    setenv("TMPDIR", tmp.c_str(), 1);
    ASSERT_TRUE(image->WriteDisc(device));
    WaitForWriteEnd();
    ASSERT_EQ(FinalStatus(), wsWriteSuccess);
    EXPECT_EQ(writes.front().status, wsPreparingImage);
    const std::string disc = dir.file("disc.iso");
    std::string out = dir.file("info.txt");
    ASSERT_TRUE(fltest::spawn({"sh", "-c", "isoinfo -d -i '" + disc + "' > '" + out + "'; isoinfo -f -i '" + disc + "' >> '" + out + "'"}));
    const std::string info = fltest::readFile(out);
    // UDF's volume recognition sequence follows the ISO 9660 descriptors.
    const std::string bytes = fltest::readFile(disc).substr(0, 64 * 2048);
    EXPECT_NE(bytes.find("BEA01"), std::string::npos);
    EXPECT_TRUE(bytes.find("NSR02") != std::string::npos || bytes.find("NSR03") != std::string::npos);
    EXPECT_NE(info.find("/VIDEO_TS/VIDEO_TS.IFO;1"), std::string::npos) << info;
    fltest::DvdPlayer player;
    ASSERT_TRUE(player.OpenFolder(disc));
    EXPECT_GE(player.Title(), 0);
    // The image went through a pipe that is gone now.
    for (const auto& e : fs::directory_iterator(tmp))
        ADD_FAILURE() << "left behind: " << e.path();

    // A throttled folder write cancelled half-way: genisoimage, waiting on the pipe, is ended too.
    writes.clear();
    Start("ThrottleKBps=300\n");
    ASSERT_TRUE(image->GetFileLayout()->AddDVDVideoLayout(dvd + "/VIDEO_TS"));
    ASSERT_TRUE(image->WriteDisc(device));
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000 && std::none_of(writes.begin(), writes.end(), [](const Report& r) { return r.status == wsWriting && r.progress > 0; }))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    image->CancelWrite();
    WaitForWriteEnd();
    EXPECT_EQ(FinalStatus(), wsWriteCancelled);
}

TEST_F(WritingControl, EraseBlanksAndReopens)
{
    Start("MediaKind=4\nOpen=0\nErasable=1\nFeatures=19\nFailAtPercent=0\n");
    std::ofstream(dir.file("disc.iso")) << std::string(256 * 1024, 'x');
    ASSERT_FALSE(device->GetDiscInfo().IsOpen());
    ASSERT_TRUE(device->EraseDisc(true, 0));
    EXPECT_FALSE(device->EraseDisc(true, 0)) << "one erase at a time";
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 20000 && (erases.empty() || erases.back().status < esEraseSuccess))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    Settle();
    ASSERT_FALSE(erases.empty());
    EXPECT_EQ(erases.front().status, esEraseStart);
    EXPECT_EQ(erases.back().status, esEraseSuccess);
    const std::string disc = fltest::readFile(dir.file("disc.iso"));
    ASSERT_EQ(disc.size(), 256u * 1024);
    EXPECT_EQ(disc.find_first_not_of('\0'), 64u * 1024) << "a quick erase clears the first 64 KiB";
    EXPECT_TRUE(device->GetDiscInfo().IsOpen());
}

TEST_F(WritingControl, LibburnLeavesTheSignalHandlersAlone)
{
    struct sigaction mine {};
    mine.sa_handler = [](int) {};
    struct sigaction old {};
    sigaction(SIGINT, &mine, &old);
    Start("");
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, mine.sa_handler);
    sigaction(SIGINT, &old, nullptr);
}

// Fills a stretch of stack below the caller's frame, waits, and tells whether anything wrote
// into it meanwhile.
__attribute__((noinline)) bool StackStaysUntouched()
{
    volatile unsigned char area[64 * 1024];
    for (auto& b : area)
        b = 0xAA;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (auto& b : area)
        if (b != 0xAA)
            return false;
    return true;
}

// libburn scans on a thread of its own and writes the result through the pointers it was given,
// which lie in the scanning function's frame: the scan must have ended when that function
// returns, or libburn's thread writes into whatever the stack holds by then (it put a NUL into
// a project file being read at start).
TEST(WritingControlScan, RealDriveScanHasEndedWhenItReturns)
{
    unsetenv(kPseudoDrivesEnv);
    std::string why;
    ASSERT_TRUE(StartLibburn(why)) << why;
    TDVDEngineX engine;
    const auto devices = ScanLibburnDevices(&engine);
    EXPECT_TRUE(StackStaysUntouched());
}

} // namespace
