// The video manager's header after dvdauthor, mended on discs built with the real encoder,
// spumux, dvdauthor and genisoimage, and played back with libdvdnav.
#include "dvd/dvd_tools.h"
#include "dvd/manager_ifo.h"
#include "platform/mpeg_encoder.h"
#include "tests/dvd_player.h"
#include "tests/test_util.h"

#include <QColor>
#include <QImage>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

unsigned Byte(const std::string& b, size_t at) { return static_cast<unsigned char>(b[at]); }
unsigned U32(const std::string& b, size_t at)
{
    return (Byte(b, at) << 24) | (Byte(b, at + 1) << 16) | (Byte(b, at + 2) << 8) | Byte(b, at + 3);
}

// A short video of one colour through the program's encoder.
bool EncodeClip(const std::string& path, bool pal, QColor colour, std::string* err)
{
    QImage img(pal ? 720 : 640, pal ? 540 : 480, QImage::Format_RGB32);
    img.fill(colour);
    int sent = 0;
    TMpegEncoder enc;
    enc.SetVideoCallback([&](TMpegEncoder& e) {
        e.PushVideoFrame(img);
        if (++sent == 12)
            e.EndOfStream();
    });
    enc.SetOutputFile(path);
    enc.SetTvStandard(pal ? 0 : 1);
    return enc.Run(err);
}

struct Disc {
    TDvdSetup setup;
    std::string videoTs;
};

// A disc of one album with its menu, as the DVD job authors it (before the header is mended).
void Author1(const fltest::TempDir& dir, int format, Disc& disc)
{
    TDvdSetup& s = disc.setup;
    s.VideoFormat = format;
    s.CanvasWidth = format ? 720 : 640;
    s.CanvasHeight = format ? 540 : 480;
    s.Buttons = {{113, 65, 100, 80}};
    s.WorkFolder = dir.path();
    s.DvdFolder = dir.file("DVD1");
    s.IsoFile = dir.file("DVD1.iso");
    s.MenuVideoFile = dir.file("menu.mpg");
    s.AlbumVideos = {dir.file("album0.mpg")};
    fs::create_directories(s.DvdFolder);
    std::ofstream(s.IsoFile).close();
    std::string err;
    ASSERT_TRUE(EncodeClip(dir.file("dvdmenutemp.mpg"), format != 0, QColor(30, 60, 120), &err)) << err;
    ASSERT_TRUE(EncodeClip(s.AlbumVideos[0], format != 0, QColor(200, 40, 40), &err)) << err;
    ASSERT_TRUE(WriteSpumuxXml(s, dir.file("menu.xml"), &err)) << err;
    TToolStep r = RunSpumux(s, dir.file("menu.xml"), dir.file("dvdmenutemp.mpg"), s.MenuVideoFile);
    ASSERT_TRUE(r.Ok) << r.Error;
    r = Author(s);
    ASSERT_TRUE(r.Ok) << r.Error;
    disc.videoTs = s.DvdFolder + "/VIDEO_TS/";
}

class ManagerHeader : public ::testing::TestWithParam<int> {};

TEST_P(ManagerHeader, MendedHeaderMatchesTheDiscAndStillPlays)
{
    const int format = GetParam();
    fltest::TempDir dir;
    Disc disc;
    ASSERT_NO_FATAL_FAILURE(Author1(dir, format, disc));
    const std::string before = fltest::readFile(disc.videoTs + "VIDEO_TS.IFO");

    std::string err;
    ASSERT_TRUE(FixManagerHeader(disc.setup.DvdFolder, &err)) << err;
    const std::string vmg = fltest::readFile(disc.videoTs + "VIDEO_TS.IFO");
    const std::string vts = fltest::readFile(disc.videoTs + "VTS_01_0.IFO");
    ASSERT_EQ(vmg.size(), before.size());
    // The menu video attributes: MPEG-2, the disc's standard, 4:3, as the album menu has them.
    EXPECT_EQ(Byte(vmg, 0x100) >> 6, 1u);
    EXPECT_EQ((Byte(vmg, 0x100) >> 4) & 3, unsigned(format));
    EXPECT_EQ((Byte(vmg, 0x100) >> 2) & 3, 0u);
    EXPECT_EQ(vmg.substr(0x100, 2), vts.substr(0x100, 2));
    // No VIDEO_TS.VOB: no menu VOB sector. The manager keeps the size dvdauthor gave it, two ECC
    // blocks of 16 sectors, and the title set stays where the titles place it, right after.
    ASSERT_FALSE(fs::exists(disc.videoTs + "VIDEO_TS.VOB"));
    EXPECT_EQ(U32(vmg, 0xC0), 0u);
    EXPECT_EQ(U32(vmg, 0x0C), U32(before, 0x0C));
    EXPECT_EQ((U32(vmg, 0x1C) + 1) * 2048, vmg.size());
    const size_t table = size_t(U32(vmg, 0xC4)) * 2048;
    const unsigned titles = (Byte(vmg, table) << 8) | Byte(vmg, table + 1);
    ASSERT_EQ(titles, 1u);
    EXPECT_EQ(U32(vmg, table + 8 + 8), U32(vmg, 0x0C) + 1);
    // Nothing else changes.
    for (size_t i = 0; i < vmg.size(); ++i) {
        const bool mended = (i >= 0xC0 && i < 0xC4) || i == 0x100 || i == 0x101;
        if (!mended && vmg[i] != before[i])
            ADD_FAILURE() << "byte " << std::hex << i << " changed";
    }
    EXPECT_EQ(fltest::readFile(disc.videoTs + "VIDEO_TS.BUP"), vmg);
    // A second run finds nothing to do.
    ASSERT_TRUE(FixManagerHeader(disc.setup.DvdFolder, &err)) << err;
    EXPECT_EQ(fltest::readFile(disc.videoTs + "VIDEO_TS.IFO"), vmg);

    // genisoimage lays the files out by the header: the title set starts where the titles say,
    // and each information file lies in other ECC blocks than its backup.
    TToolStep iso = MakeIso(disc.setup);
    ASSERT_TRUE(iso.Ok) << iso.Error;
    const auto files = fltest::DvdPlayer::IsoFolder(disc.setup.IsoFile, "VIDEO_TS");
    ASSERT_TRUE(files.count("VIDEO_TS.IFO") && files.count("VTS_01_0.IFO")) << iso.Log;
    EXPECT_EQ(files.at("VTS_01_0.IFO").sector, files.at("VIDEO_TS.IFO").sector + U32(vmg, table + 8 + 8));
    for (const char* set : {"VIDEO_TS", "VTS_01_0"})
        EXPECT_EQ(fltest::SharedEccBlocks(files, set), "") << set;

    for (const std::string& source : {disc.setup.DvdFolder, disc.setup.IsoFile}) {
        SCOPED_TRACE(source);
        EXPECT_EQ(fltest::DvdPlayer::ManagerVideoFormat(source), format);
        fltest::DvdPlayer p;
        ASSERT_TRUE(p.OpenFolder(source));
        ASSERT_EQ(p.RunUntilMenu(), 1) << p.Log();
        EXPECT_EQ(p.ActivateButton(1), 1) << p.Log();
        EXPECT_EQ(p.PressTopMenu(), 1) << p.Log();
        EXPECT_TRUE(p.InTitleSetMenu()) << p.Log();
    }
}

INSTANTIATE_TEST_SUITE_P(ManagerHeader, ManagerHeader, ::testing::Values(0, 1),
                         [](const auto& info) { return std::string(info.param ? "PAL" : "NTSC"); });

// One unreadable ECC block under VIDEO_TS.IFO: players fall back on VIDEO_TS.BUP.
TEST(ManagerHeaderOnDisc, DiscOpensWithTheManagersEccBlockUnreadable)
{
    fltest::TempDir dir;
    Disc disc;
    ASSERT_NO_FATAL_FAILURE(Author1(dir, 0, disc));
    std::string err;
    ASSERT_TRUE(FixManagerHeader(disc.setup.DvdFolder, &err)) << err;
    TToolStep iso = MakeIso(disc.setup);
    ASSERT_TRUE(iso.Ok) << iso.Error;
    const auto files = fltest::DvdPlayer::IsoFolder(disc.setup.IsoFile, "VIDEO_TS");
    ASSERT_TRUE(files.count("VIDEO_TS.IFO"));
    const fltest::DvdPlayer::Extent ifo = files.at("VIDEO_TS.IFO");
    ASSERT_GT(ifo.bytes, 0u);

    std::string image = fltest::readFile(disc.setup.IsoFile);
    const size_t first = ifo.sector / 16 * 16, last = (ifo.sector + (ifo.bytes - 1) / 2048) / 16 * 16 + 15;
    ASSERT_LE((last + 1) * 2048, image.size());
    std::fill(image.begin() + long(first * 2048), image.begin() + long((last + 1) * 2048), '\0');
    const std::string damaged = dir.file("damaged.iso");
    std::ofstream(damaged, std::ios::binary) << image;

    fltest::DvdPlayer p;
    ASSERT_TRUE(p.OpenFolder(damaged)) << p.Log();
    ASSERT_EQ(p.RunUntilMenu(), 1) << p.Log();
    EXPECT_EQ(p.ActivateButton(1), 1) << p.Log();
}

// A manager that has menu video of its own keeps the header's place for it.
TEST(ManagerHeaderWithMenuVob, VobPlaceStays)
{
    fltest::TempDir dir;
    Disc disc;
    ASSERT_NO_FATAL_FAILURE(Author1(dir, 0, disc));
    const std::string before = fltest::readFile(disc.videoTs + "VIDEO_TS.IFO");
    std::ofstream(disc.videoTs + "VIDEO_TS.VOB").close();
    std::string err;
    ASSERT_TRUE(FixManagerHeader(disc.setup.DvdFolder, &err)) << err;
    const std::string vmg = fltest::readFile(disc.videoTs + "VIDEO_TS.IFO");
    EXPECT_EQ(U32(vmg, 0xC0), U32(before, 0xC0));
    EXPECT_EQ(U32(vmg, 0x0C), U32(before, 0x0C));
    EXPECT_EQ(Byte(vmg, 0x100) >> 6, 1u);
}

// What cannot be read as a manager and a title set fails with a reason and is left as it was.
TEST(ManagerHeaderErrors, UnreadableFoldersFailAndStayUntouched)
{
    fltest::TempDir dir;
    Disc disc;
    ASSERT_NO_FATAL_FAILURE(Author1(dir, 1, disc));
    const std::string vmg = fltest::readFile(disc.videoTs + "VIDEO_TS.IFO");
    const std::string vts = fltest::readFile(disc.videoTs + "VTS_01_0.IFO");

    struct Case {
        const char* name;
        std::string ifo;  // VIDEO_TS.IFO's content
        bool titleSet;    // VTS_01_0.IFO there
        const char* error;
    };
    std::string notManager = vmg;
    notManager.replace(0, 12, "DVDVIDEO-VTS");
    const Case cases[] = {
        {"not a manager", notManager, true, "no video manager"},
        {"cut short", vmg.substr(0, vmg.size() - 2048), true, "does not match"},
        {"too short for a header", vmg.substr(0, 0x100), true, "no video manager"},
        {"no title set", vmg, false, "no title set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.file(std::string("case ") + c.name);
        fs::create_directories(folder + "/VIDEO_TS");
        std::ofstream(folder + "/VIDEO_TS/VIDEO_TS.IFO", std::ios::binary) << c.ifo;
        std::ofstream(folder + "/VIDEO_TS/VIDEO_TS.BUP", std::ios::binary) << c.ifo;
        if (c.titleSet)
            std::ofstream(folder + "/VIDEO_TS/VTS_01_0.IFO", std::ios::binary) << vts;
        std::string err;
        EXPECT_FALSE(FixManagerHeader(folder, &err));
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
        EXPECT_EQ(fltest::readFile(folder + "/VIDEO_TS/VIDEO_TS.IFO"), c.ifo);
        EXPECT_EQ(fltest::readFile(folder + "/VIDEO_TS/VIDEO_TS.BUP"), c.ifo);
    }
    std::string err;
    EXPECT_FALSE(FixManagerHeader(dir.file("no such folder"), &err));
    EXPECT_NE(err.find("no video manager"), std::string::npos) << err;
}

} // namespace
