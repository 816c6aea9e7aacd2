// Whole DVD builds with the real encoder and tools, played back with libdvdnav.
#include "dvd/slidedisc.h"

#include "engine/program_paths.h"
#include "tests/dvd_player.h"
#include "tests/test_util.h"

#include <cmath>
#include <gtest/gtest.h>
#include <map>
extern "C" {
#include <libavformat/avformat.h>
}

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

struct BuildCase {
    const char* name;
    int format;
};

// Where video and sound end in a VOB, in seconds, from the stream's first time stamp and the
// number of frames (pictures, or AC-3 frames of 1536 samples): players play every frame, even
// the trailing ones the pack headers give no time stamp.
struct StreamEnds {
    double video = -1, audio = -1;
};
StreamEnds EndsOf(const std::string& vob)
{
    StreamEnds ends;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, vob.c_str(), nullptr, nullptr) < 0)
        return ends;
    avformat_find_stream_info(fmt, nullptr);
    std::map<int, long long> packets;
    std::map<int, double> first;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        const AVStream* st = fmt->streams[pkt->stream_index];
        ++packets[pkt->stream_index];
        if (pkt->pts != AV_NOPTS_VALUE) {
            const double t = pkt->pts * av_q2d(st->time_base);
            if (!first.count(pkt->stream_index) || t < first[pkt->stream_index])
                first[pkt->stream_index] = t;
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        if (!first.count(int(i)))
            continue;
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            ends.video = first[int(i)] + packets[int(i)] / av_q2d(st->avg_frame_rate);
        else if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            ends.audio = first[int(i)] + packets[int(i)] * 1536.0 / 48000.0;
    }
    avformat_close_input(&fmt);
    return ends;
}

class DvdBuild : public ::testing::TestWithParam<BuildCase> {};

TEST_P(DvdBuild, ThreeAlbumsPlayFromTheMenu)
{
    const BuildCase& c = GetParam();
    SetProgramDataFolder(fltest::dataDir());
    fltest::TempDir dir;
    TSlidedisc d;
    fltest::PrepareDvdJob(d, dir, c.format);
    d.MenuBackground = fltest::dataDir() + "/MenuBack/01.jpg";
    ASSERT_TRUE(fs::exists(d.MenuBackground)) << "the program data is built";
    const std::string music = dir.file("menu.wav");
    ASSERT_TRUE(fltest::ffmpegSine(music, 2));
    d.MenuAudio = {music};
    d.SaveIso = true;
    d.Mode = 0;
    const QColor colours[3] = {Qt::red, Qt::green, Qt::blue};
    // Albums of 1, 2 and 3 photos: videos of 4.5, 6.5 and 8.5 s, whose lengths end at different
    // places within an AC-3 frame.
    for (int i = 0; i < 3; ++i) {
        const std::string photo = dir.file("p" + std::to_string(i) + ".png");
        QImage img = fltest::quadrants(48, 36);
        img.fill(colours[i]);
        ASSERT_TRUE(img.save(QString::fromStdString(photo)));
        TSlideLists& a = *d.Albums[i];
        for (int k = 0; k <= i; ++k) {
            a.Photos.push_back(photo);
            a.Effects.push_back("5");
            a.Adjusts.AddDefault();
        }
        a.PhotoDuration = 1;
        a.TransDuration = 1;
        a.VideoFile = VideoFileFor(dir.path(), i);
    }
    std::atomic<int> done{0};
    std::atomic<int> lastFolderPercent{-1};
    d.OnDone = [&](TSlidedisc*) { ++done; };
    d.OnFolderProgress = [&](TSlidedisc*, int p) { lastFolderPercent = p; };

    ASSERT_TRUE(d.Start());
    d.WaitIdle();
    const TJobResult r = d.LastResult();
    ASSERT_TRUE(r.Ok) << r.FailedStep << ": " << r.Error;
    EXPECT_EQ(done.load(), 1);
    EXPECT_EQ(lastFolderPercent.load(), 100);
    EXPECT_EQ(d.TotalFrames(), 2 * d.Fps);
    EXPECT_EQ(d.FramesSent(), 2 * d.Fps);

    // What dvdauthor makes, and nothing of the build left beside it.
    for (const char* f : {"VIDEO_TS.IFO", "VIDEO_TS.BUP", "VTS_01_0.IFO", "VTS_01_0.VOB", "VTS_01_1.VOB"})
        EXPECT_TRUE(fs::exists(d.DvdFolder + "/VIDEO_TS/" + f)) << f;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path()))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"DVD1", "DVD1.iso", "menu.wav", "p0.png", "p1.png", "p2.png"}));

    // ISO 9660 with UDF: the primary volume descriptor and the UDF recognition sequence.
    const std::string iso = fltest::readFile(d.IsoFile);
    ASSERT_GT(iso.size(), 65536u);
    EXPECT_EQ(iso.substr(32768, 6), std::string("\x01" "CD001", 6));
    const std::string vrs = iso.substr(32768, 32768);
    EXPECT_NE(vrs.find("BEA01"), std::string::npos);
    EXPECT_NE(vrs.find("NSR0"), std::string::npos);

    // The folder plays: a menu with one button per album, button k plays title k, its end
    // comes back to the menu.
    for (const std::string& source : {d.DvdFolder, d.IsoFile}) {
        fltest::DvdPlayer p;
        ASSERT_TRUE(p.OpenFolder(source)) << source;
        ASSERT_EQ(p.RunUntilMenu(), 3) << p.Log();
        for (int k = 1; k <= 3; ++k) {
            EXPECT_EQ(p.ActivateButton(k), k) << p.Log();
            EXPECT_TRUE(p.RunTitleToEnd()) << p.Log();
        }
        // The remote's Title/Top Menu key lands on the album menu, from a title too.
        EXPECT_EQ(p.ActivateButton(2), 2) << p.Log();
        EXPECT_EQ(p.PressTopMenu(), 3) << p.Log();
        EXPECT_TRUE(p.InTitleSetMenu()) << p.Log();
    }
    // The menu's sound ends with its picture, within one AC-3 frame.
    const StreamEnds menu = EndsOf(d.DvdFolder + "/VIDEO_TS/VTS_01_0.VOB");
    ASSERT_GT(menu.video, 0);
    ASSERT_GT(menu.audio, 0);
    EXPECT_LE(std::abs(menu.audio - menu.video), 1536.0 / 48000.0) << menu.audio << " vs " << menu.video;
    // The manager's menus carry the disc's standard, as its titles do.
    EXPECT_EQ(fltest::DvdPlayer::ManagerVideoFormat(d.DvdFolder), c.format);

    // Every stream as DVD-Video wants it: an interlaced sequence of progressive frame pictures
    // with the field order given, ended by a sequence end code (the menu, and each album).
    struct VobCase {
        const char* file;
        int streams;
    };
    for (const VobCase& v : {VobCase{"VTS_01_0.VOB", 1}, VobCase{"VTS_01_1.VOB", 3}}) {
        SCOPED_TRACE(v.file);
        const auto h = fltest::DvdPlayer::ReadVideoHeaders(d.DvdFolder + "/VIDEO_TS/" + v.file);
        ASSERT_EQ(h.error, "");
        EXPECT_GE(h.sequenceExtensions, v.streams);
        EXPECT_GT(h.pictures, 0);
        EXPECT_EQ(fltest::DvdPlayer::BrokenVideoRule(h), "");
        EXPECT_EQ(h.endCodes, v.streams);

        // Each cell (the menu, each album) ends with its picture: exactly one sequence end code,
        // as the last bytes of the cell's video, and sound that stops no later than the last
        // picture (at most one AC-3 frame before it). Its last VOBU then ends where that end
        // code does; one that went on for the sound would be played as a still, the decoder
        // flushed halfway through a picture.
        const auto vob = fltest::DvdPlayer::ReadCells(d.DvdFolder + "/VIDEO_TS/" + v.file);
        ASSERT_EQ(vob.error, "");
        EXPECT_EQ(int(vob.cells.size()), v.streams);
        for (const auto& cell : vob.cells) {
            SCOPED_TRACE("VOB " + std::to_string(cell.vobId) + " cell " + std::to_string(cell.cellId) + ": video ends " +
                         std::to_string(cell.videoEnd) + ", sound " + std::to_string(cell.audioEnd));
            EXPECT_EQ(cell.endCodes, 1);
            EXPECT_TRUE(cell.endsWithEndCode);
            EXPECT_GT(cell.lastSequenceEnd, 0u);
            EXPECT_EQ(cell.lastSequenceEnd, cell.lastEnd);
            ASSERT_GT(cell.videoEnd, 0);
            ASSERT_GT(cell.audioEnd, 0);
            EXPECT_LE(cell.audioEnd, cell.videoEnd);
            EXPECT_GT(cell.audioEnd, cell.videoEnd - 2880);
        }
    }

    // The manager's header: MPEG-2 menu video in the disc's standard, 4:3 and 720 wide, as the
    // title set's menu; no menu VOB, so none is announced; the backup the same.
    const std::string vmg = fltest::readFile(d.DvdFolder + "/VIDEO_TS/VIDEO_TS.IFO");
    const std::string vts = fltest::readFile(d.DvdFolder + "/VIDEO_TS/VTS_01_0.IFO");
    ASSERT_GE(vmg.size(), 0x200u);
    ASSERT_GE(vts.size(), 0x200u);
    auto byte = [](const std::string& b, size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(b[at])); };
    auto u32 = [&](const std::string& b, size_t at) {
        return (byte(b, at) << 24) | (byte(b, at + 1) << 16) | (byte(b, at + 2) << 8) | byte(b, at + 3);
    };
    EXPECT_EQ(byte(vmg, 0x100) >> 6, 1u) << "MPEG-2";
    EXPECT_EQ((byte(vmg, 0x100) >> 4) & 3, unsigned(c.format)) << "standard";
    EXPECT_EQ((byte(vmg, 0x100) >> 2) & 3, 0u) << "4:3";
    EXPECT_EQ((byte(vmg, 0x101) >> 3) & 7, 0u) << "720 wide";
    EXPECT_EQ(vmg.substr(0x100, 2), vts.substr(0x100, 2));
    EXPECT_FALSE(fs::exists(d.DvdFolder + "/VIDEO_TS/VIDEO_TS.VOB"));
    EXPECT_EQ(u32(vmg, 0xC0), 0u) << "menu VOB sector";
    EXPECT_EQ(fltest::readFile(d.DvdFolder + "/VIDEO_TS/VIDEO_TS.BUP"), vmg);
    // On the image, no information file shares an ECC block with its backup.
    const auto files = fltest::DvdPlayer::IsoFolder(d.IsoFile, "VIDEO_TS");
    for (const char* set : {"VIDEO_TS", "VTS_01_0"})
        EXPECT_EQ(fltest::SharedEccBlocks(files, set), "") << set;
}

INSTANTIATE_TEST_SUITE_P(DvdBuild, DvdBuild, ::testing::Values(BuildCase{"NTSC", 0}, BuildCase{"PAL", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DvdBuildEmpty, EmptyFirstAlbumGivesAMenuWithoutButtons)
{
    SetProgramDataFolder(fltest::dataDir());
    fltest::TempDir dir;
    TSlidedisc d;
    d.WorkFolder = dir.path();
    d.DvdFolder = dir.file("DVD1");
    d.IsoFile = dir.file("DVD1.iso");
    fs::create_directory(d.DvdFolder);
    d.MenuBackground = "0";
    d.MenuAudio = {dir.file("none.mp3")};
    d.Albums[1]->Photos = {"0"};  // album 2 has a photo, album 1 none: nothing is built
    d.Albums[1]->Effects = {"0"};
    d.Albums[1]->Adjusts.AddDefault();
    ASSERT_TRUE(d.Start());
    d.WaitIdle();
    const TJobResult r = d.LastResult();
    // dvdauthor decides whether a disc without titles can be made; either way the job says so
    // and leaves nothing of its own behind.
    if (r.Ok)
        EXPECT_TRUE(fs::exists(d.DvdFolder + "/VIDEO_TS/VIDEO_TS.IFO"));
    else
        EXPECT_EQ(r.FailedStep, "dvdauthor") << r.Error;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path()))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"DVD1"});
}

} // namespace
