// The DVD build job: its state, menu layout, video formats, previews, menu length, failures,
// cancels in every step and clean-up. Builds with the real tools run in tests/dvd_build_test.cpp.
#include "dvd/slidedisc.h"

#include "dvd/build_folder.h"
#include "engine/program_paths.h"
#include "platform/audio_stream.h"
#include "tests/dvd_player.h"
#include "tests/test_util.h"

#include <gtest/gtest.h>

#include <QImage>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Silence of an exact length, as WAV.
std::string MakeWav(const fltest::TempDir& dir, const std::string& name, double seconds)
{
    const std::string path = dir.file(name);
    EXPECT_TRUE(fltest::spawn({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                               "anullsrc=r=44100:cl=stereo", "-t", std::to_string(seconds), path}));
    return path;
}

std::string MakePhoto(const fltest::TempDir& dir, const std::string& name)
{
    const std::string path = dir.file(name);
    EXPECT_TRUE(fltest::quadrants(64, 48).save(QString::fromStdString(path), "JPG"));
    return path;
}

void AddPhoto(TSlideLists& a, const std::string& path)
{
    a.Photos.push_back(path);
    a.Effects.push_back("5");
    a.Adjusts.AddDefault();
}

// A job with n one-photo albums of 1 s photo and 1 s transition, into dir.
void SetUpJob(TSlidedisc& d, const fltest::TempDir& dir, int albums, int format)
{
    SetProgramDataFolder(fltest::dataDir());
    fltest::PrepareDvdJob(d, dir, format);
    d.MenuBackground = "0";
    const std::string photo = MakePhoto(dir, "p.jpg");
    for (int i = 0; i < albums; ++i) {
        TSlideLists& a = *d.Albums[i];
        AddPhoto(a, photo);
        a.PhotoDuration = 1;
        a.TransDuration = 1;
        a.VideoFile = VideoFileFor(dir.path(), i);
    }
}

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Waits until cond holds or the job has ended, however long the machine takes; cond's value.
bool WaitWhileBusy(const TSlidedisc& d, const std::function<bool()>& cond)
{
    while (!cond() && d.Busy())
        std::this_thread::sleep_for(5ms);
    return cond();
}

std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A child of ours that was reaped: the runner reaps its tool before the step ends.
bool Reaped(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

pid_t ReadPid(const std::string& path)
{
    std::ifstream f(path);
    long pid = -1;
    f >> pid;
    return static_cast<pid_t>(pid);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// State

TEST(Slidedisc, StartsWithNineTitledAlbumsInTheDefaultLayout)
{
    TSlidedisc d;
    for (int i = 0; i < TSlidedisc::kAlbums; ++i) {
        EXPECT_EQ(d.Albums[i]->ThumbText, "Album" + std::to_string(i + 1));
        EXPECT_EQ(d.Albums[i]->ThumbW, 100);
        EXPECT_EQ(d.Albums[i]->ThumbH, 80);
    }
    EXPECT_FALSE(d.Busy());
    EXPECT_EQ(d.KeepTempFiles, 0);
    EXPECT_EQ(d.ToolFolder, "/usr/bin");
    EXPECT_TRUE(d.MenuAdjust == TAdjust());
}

TEST(Slidedisc, LayoutMenuButtonsForBothCanvases)
{
    struct Case {
        int format;
        int xs[3];
        int ys[3];
    } cases[] = {{0, {113, 270, 426}, {65, 210, 355}}, {1, {140, 310, 480}, {75, 240, 405}}};
    for (const Case& c : cases) {
        TSlidedisc d;
        d.SetVideoFormat(c.format);
        d.LayoutMenuButtons();
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(d.Albums[i]->ThumbX, c.xs[i % 3]) << "format " << c.format << " album " << i + 1;
            EXPECT_EQ(d.Albums[i]->ThumbY, c.ys[i / 3]) << "format " << c.format << " album " << i + 1;
            EXPECT_EQ(d.Albums[i]->ThumbW, 100);
            EXPECT_EQ(d.Albums[i]->ThumbH, 80);
        }
    }
}

TEST(Slidedisc, LayoutUsesTheFirstAlbumsButtonSizeAndKeepsTheSizes)
{
    TSlidedisc d;
    d.Albums[0]->ThumbW = 120;
    d.Albums[0]->ThumbH = 90;
    d.Albums[4]->ThumbW = 10;
    d.LayoutMenuButtons();
    // 640x480: c 160, d 35; columns 213-120, 320-60, 426; rows 70-35+25, 230-35+10, 390-35-5.
    EXPECT_EQ(d.Albums[0]->ThumbX, 93);
    EXPECT_EQ(d.Albums[4]->ThumbX, 260);
    EXPECT_EQ(d.Albums[8]->ThumbX, 426);
    EXPECT_EQ(d.Albums[0]->ThumbY, 60);
    EXPECT_EQ(d.Albums[4]->ThumbY, 205);
    EXPECT_EQ(d.Albums[8]->ThumbY, 350);
    EXPECT_EQ(d.Albums[4]->ThumbW, 10);
}

TEST(Slidedisc, VideoFormatTable)
{
    TSlidedisc d;
    d.SetVideoFormat(1);
    EXPECT_EQ(d.CanvasWidth, 720);
    EXPECT_EQ(d.CanvasHeight, 540);
    EXPECT_EQ(d.Fps, 25);
    EXPECT_EQ(VideoFormatInfo(1).DvdHeight, 576);
    EXPECT_EQ(VideoFormatInfo(1).TvStandard, 0);
    d.SetVideoFormat(0);
    EXPECT_EQ(d.CanvasWidth, 640);
    EXPECT_EQ(d.CanvasHeight, 480);
    EXPECT_EQ(d.Fps, 30);
    EXPECT_EQ(VideoFormatInfo(0).DvdHeight, 480);
    EXPECT_EQ(VideoFormatInfo(0).TvStandard, 1);
    // An unknown format keeps the canvas and rate but is remembered.
    d.SetVideoFormat(2);
    EXPECT_EQ(d.CanvasWidth, 640);
    EXPECT_EQ(d.CanvasHeight, 480);
    EXPECT_EQ(d.Fps, 30);
    EXPECT_EQ(d.GetVideoFormat(), 2);
}

TEST(Slidedisc, AlbumCountIsTheLeadingAlbumsWithPhotos)
{
    TSlidedisc d;
    EXPECT_EQ(d.AlbumCount(), 0);
    AddPhoto(*d.Albums[1], "x.jpg");
    AddPhoto(*d.Albums[2], "x.jpg");
    EXPECT_EQ(d.AlbumCount(), 0) << "an empty album 1 hides the later ones";
    EXPECT_TRUE(d.IsAlbumEmpty(0));
    AddPhoto(*d.Albums[0], "x.jpg");
    EXPECT_EQ(d.AlbumCount(), 3);
    for (int i = 3; i < 9; ++i)
        AddPhoto(*d.Albums[i], "x.jpg");
    EXPECT_EQ(d.AlbumCount(), 9);
}

// ---------------------------------------------------------------------------------------------
// Previews

TEST(Slidedisc, MenuPreviewIsHalfSizeAndTakesTheSidecar)
{
    fltest::TempDir dir;
    const std::string back = MakePhoto(dir, "back.jpg");
    const std::string plain = MakePhoto(dir, "plain.jpg");
    TAdjust side;
    side.Brightness = 10;
    side.Texts[0].Caption = "Holiday";
    side.Texts[1].Caption = "2024";
    side.SaveIni(back);

    for (int format : {0, 1}) {
        TSlidedisc d;
        d.SetVideoFormat(format);
        d.MenuBackground = back;
        QImage img;
        d.RenderMenuPreview(img);
        EXPECT_EQ(img.width(), format == 0 ? 320 : 360);
        EXPECT_EQ(img.height(), format == 0 ? 240 : 270);
        EXPECT_TRUE(d.MenuAdjust == side);

        // A background without a sidecar clears what the previous one left.
        d.MenuBackground = plain;
        d.RenderMenuPreview(img);
        EXPECT_TRUE(d.MenuAdjust == TAdjust());
    }
}

TEST(Slidedisc, AlbumThumbAndPhotoSizes)
{
    fltest::TempDir dir;
    TSlidedisc d;
    d.SetVideoFormat(1);
    AddPhoto(*d.Albums[0], MakePhoto(dir, "a.jpg"));
    d.Albums[0]->Adjusts.Get(0).Rotate = 1;
    QImage thumb;
    d.RenderAlbumThumb(thumb, 0);
    EXPECT_EQ(thumb.size(), QSize(50, 40));
    QImage photo;
    d.RenderAlbumPhoto(photo, 0, 0);
    EXPECT_EQ(photo.size(), QSize(720, 540));
    // Out of range: the target stays as it was.
    QImage untouched(7, 7, QImage::Format_RGB32);
    d.RenderAlbumPhoto(untouched, 0, 5);
    d.RenderAlbumThumb(untouched, 3);
    d.RenderAlbumThumb(untouched, 12);
    EXPECT_EQ(untouched.size(), QSize(7, 7));
}

TEST(Slidedisc, MenuPageHasWhiteButtonFramesOverTheBackground)
{
    fltest::TempDir dir;
    TSlidedisc d;
    d.BackColor = 0x000080;  // dark red
    d.MenuBackground = "0";
    AddPhoto(*d.Albums[0], MakePhoto(dir, "a.jpg"));
    const QImage page = d.MenuPage();
    ASSERT_EQ(page.size(), QSize(640, 480));
    const TSlideLists& a = *d.Albums[0];
    // The 5-pixel white frame around the button (113, 65, 100 x 80).
    EXPECT_EQ(page.pixel(a.ThumbX - 5, a.ThumbY - 5), qRgb(255, 255, 255));
    EXPECT_EQ(page.pixel(a.ThumbX - 1, a.ThumbY + 40), qRgb(255, 255, 255));
    EXPECT_EQ(page.pixel(a.ThumbX + a.ThumbW + 4, a.ThumbY + a.ThumbH + 4), qRgb(255, 255, 255));
    EXPECT_EQ(page.pixel(a.ThumbX + a.ThumbW + 5, a.ThumbY), qRgb(128, 0, 0));
    // No button for album 2, which is empty.
    EXPECT_EQ(page.pixel(d.Albums[1]->ThumbX, d.Albums[1]->ThumbY), qRgb(128, 0, 0));
    // The photo inside the frame is not white.
    EXPECT_NE(page.pixel(a.ThumbX + 50, a.ThumbY + 40), qRgb(255, 255, 255));
}

// ---------------------------------------------------------------------------------------------
// The folder pseudo-progress

TEST(Slidedisc, FolderPressCreepsThenCountsToHundred)
{
    std::vector<int> reports;
    std::mutex m;
    {
        TDVDFolderPress press([&](int p) {
                                  std::lock_guard<std::mutex> lock(m);
                                  reports.push_back(p);
                              },
                              2ms);
        // The creep has begun before the end is called.
        WaitFor(
            [&] {
                std::lock_guard<std::mutex> lock(m);
                return !reports.empty();
            },
            60s);
        press.Join();
        std::lock_guard<std::mutex> lock(m);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.front(), 0);
        EXPECT_EQ(reports.back(), 100);
        EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
        // 99 quick steps and the final 100 follow the creeping zeros.
        EXPECT_EQ(std::count(reports.begin(), reports.end(), 100), 2);
    }
}

// ---------------------------------------------------------------------------------------------
// The job

TEST(Slidedisc, UnknownModeRunsNoStepButRaisesDone)
{
    fltest::TempDir dir;
    TSlidedisc d;
    SetUpJob(d, dir, 1, 0);
    d.Mode = 2;
    std::atomic<int> done{0};
    std::atomic<bool> busyInDone{false};
    d.OnDone = [&](TSlidedisc* s) {
        busyInDone = s->Busy();
        ++done;
    };
    ASSERT_TRUE(d.Start());
    d.WaitIdle();
    EXPECT_EQ(done.load(), 1);
    EXPECT_TRUE(busyInDone.load());
    EXPECT_FALSE(d.Busy());
    EXPECT_TRUE(d.LastResult().Ok);
    EXPECT_TRUE(d.LastResult().StepSeconds.empty());
    EXPECT_FALSE(fs::exists(d.Albums[0]->VideoFile));
    // And a second job in a row works the same.
    ASSERT_TRUE(d.Start());
    d.WaitIdle();
    EXPECT_EQ(done.load(), 2);
}

TEST(Slidedisc, MenuLastsTheRoundedSumOfItsMusic)
{
    fltest::TempDir dir;
    const std::string a = MakeWav(dir, "a.wav", 61.5);
    const std::string b = MakeWav(dir, "b.wav", 30.4);
    const std::string c = MakeWav(dir, "c.wav", 2.5);
    const std::int64_t blank = AudioFileSeconds(fltest::dataDir() + "/Music/blank.mp3");
    ASSERT_GT(blank, 0) << "the program data is built";
    struct Case {
        int format;
        std::vector<std::string> music;
        int frames;
    } cases[] = {
        {0, {a, b}, 2760},                           // 62 + 30 s at 30
        {1, {a, b}, 2300},                           // at 25
        {0, {c}, 60},                                // 2.5 s rounds to the even 2
        {0, {dir.file("missing.mp3"), c}, 60},       // a missing file counts for nothing
        {0, {}, int(blank) * 30},                    // the silent track
        {0, {MakeWav(dir, "d.wav", 0.4)}, 30},       // under a second: at least one second
    };
    for (const Case& cs : cases) {
        TSlidedisc d;
        SetUpJob(d, dir, 0, cs.format);
        d.MenuAudio = cs.music;
        ASSERT_TRUE(d.Start());
        // Read the count as soon as the encoding runs, then stop the job.
        WaitWhileBusy(d, [&] { return d.FramesSent() > 0; });
        EXPECT_EQ(d.TotalFrames(), cs.frames) << "format " << cs.format;
        d.Cancel();
        d.WaitIdle();
        EXPECT_EQ(d.MenuAudio, cs.music) << "the project's list is not changed";
    }
}

// A menu whose music is gone or cannot be read still lasts one second (players show nothing of a
// single frame), and the job names the music it could not read.
TEST(Slidedisc, MenuWithoutReadableMusicLastsOneSecond)
{
    fltest::TempDir dir;
    TSlidedisc d;
    SetUpJob(d, dir, 1, 0);
    dir.write("noise.mp3", "not music");
    d.MenuAudio = {dir.file("gone.mp3"), dir.file("noise.mp3")};
    d.KeepTempFiles = 1;
    ASSERT_TRUE(d.Start());
    d.WaitIdle();
    const TJobResult r = d.LastResult();
    EXPECT_TRUE(r.Ok) << r.FailedStep << ": " << r.Error;
    EXPECT_EQ(d.TotalFrames(), 30);
    EXPECT_EQ(d.FramesSent(), 30);
    EXPECT_EQ(r.UnreadableMenuMusic, std::vector<std::string>{dir.file("noise.mp3")});
    // The intermediate files were kept in the build's own folder.
    bool found = false;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind(".dvdbuild-", 0) == 0) {
            found = true;
            EXPECT_TRUE(fs::exists(e.path() / "dvdmenutemp.mpg"));
            EXPECT_TRUE(fs::exists(e.path() / "menu.png"));
            EXPECT_TRUE(fs::exists(e.path() / "dvd.xml"));
        }
    EXPECT_TRUE(found);
}

TEST(Slidedisc, MpegOnlyJobWritesTheAlbumFilesAndReportsProgress)
{
    fltest::TempDir dir;
    TSlidedisc d;
    SetUpJob(d, dir, 2, 1);
    d.Mode = 1;
    std::mutex m;
    std::vector<std::pair<int, int>> hundreds;
    d.OnAlbumProgress = [&](void* sender, int album, int percent) {
        std::lock_guard<std::mutex> lock(m);
        if (sender == &d)
            hundreds.emplace_back(album, percent);
    };
    ASSERT_TRUE(d.Start());
    d.WaitIdle();
    EXPECT_TRUE(d.LastResult().Ok) << d.LastResult().Error;
    EXPECT_GT(fs::file_size(d.Albums[0]->VideoFile), 0u);
    EXPECT_GT(fs::file_size(d.Albums[1]->VideoFile), 0u);
    EXPECT_FALSE(fs::exists(d.Albums[2]->VideoFile));
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(hundreds, (std::vector<std::pair<int, int>>{{0, 100}, {1, 100}}));
}

TEST(Slidedisc, FailedAlbumEncodingEndsTheJobAsFailed)
{
    fltest::TempDir dir;
    TSlidedisc d;
    SetUpJob(d, dir, 2, 0);
    d.Mode = 1;
    d.Albums[0]->VideoFile = dir.file("no/such/folder/album0.mpg");
    ASSERT_TRUE(d.Start());
    d.WaitIdle();
    const TJobResult r = d.LastResult();
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.FailedStep, "album1");
    EXPECT_FALSE(r.Error.empty());
    EXPECT_FALSE(fs::exists(d.Albums[1]->VideoFile)) << "no album after a failed one";
}

// A tool folder whose tools run the real ones, except `slow`, which notes its process ids and
// sleeps with a child, and `failing`, which complains and exits with status 3.
std::string MakeToolFolder(const fltest::TempDir& dir, const std::string& slow, const std::string& failing = "")
{
    const std::string tools = dir.file("tools");
    fs::create_directory(tools);
    for (const std::string t : {"spumux", "dvdauthor", "genisoimage"}) {
        std::string body;
        if (t == slow)
            body = "#!/bin/sh\nsleep 60 &\necho $! > '" + dir.file("child.pid") + "'\necho $$ > '" +
                   dir.file("tool.pid") + "'\nwait\n";
        else if (t == failing)
            body = "#!/bin/sh\necho \"" + t + ": the disc layout is broken\" >&2\nexit 3\n";
        else
            body = "#!/bin/sh\nexec /usr/bin/" + t + " \"$@\"\n";
        const std::string path = tools + "/" + t;
        std::ofstream(path) << body;
        fs::permissions(path, fs::perms::owner_all);
    }
    return tools;
}

TEST(Slidedisc, FailedToolEndsTheJobWithItsOwnWords)
{
    for (const std::string tool : {"spumux", "dvdauthor", "genisoimage"}) {
        fltest::TempDir dir;
        TSlidedisc d;
        SetUpJob(d, dir, 1, 0);
        d.MenuAudio = {dir.file("none.mp3")};
        d.SaveIso = true;
        d.ToolFolder = MakeToolFolder(dir, "", tool);
        std::atomic<int> done{0};
        d.OnDone = [&](TSlidedisc*) { ++done; };
        ASSERT_TRUE(d.Start());
        d.WaitIdle();
        const TJobResult r = d.LastResult();
        EXPECT_FALSE(r.Ok) << tool;
        EXPECT_FALSE(r.Cancelled);
        EXPECT_EQ(r.FailedStep, tool == "genisoimage" ? "iso" : tool);
        EXPECT_NE(r.Error.find("the disc layout is broken"), std::string::npos) << r.Error;
        EXPECT_EQ(done.load(), 1);
        if (tool == "spumux") {
            EXPECT_FALSE(fs::exists(dir.file("album0.mpg")));
        }
        EXPECT_EQ(fs::file_size(d.IsoFile), 0u);
        // Clean-up ran after the failure too.
        EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"DVD1", "DVD1.iso", "p.jpg", "tools"})) << tool;
    }
}

TEST(Slidedisc, CleanUpLeavesFilesItDidNotMake)
{
    fltest::TempDir dir;
    TSlidedisc d;
    SetUpJob(d, dir, 2, 0);
    d.MenuAudio = {dir.file("none.mp3")};
    // The outputs of an earlier MPEG export in the same work folder.
    dir.write("album0.mpg", "earlier export 0");
    dir.write("album1.mpg", "earlier export 1");
    dir.write("menu.mpg", "mine");
    ASSERT_TRUE(d.Start());
    d.WaitIdle();
    EXPECT_TRUE(d.LastResult().Ok) << d.LastResult().Error;
    EXPECT_EQ(fltest::readFile(dir.file("album0.mpg")), "earlier export 0");
    EXPECT_EQ(fltest::readFile(dir.file("album1.mpg")), "earlier export 1");
    EXPECT_EQ(fltest::readFile(dir.file("menu.mpg")), "mine");
    EXPECT_EQ(Entries(dir.path()),
              (std::vector<std::string>{"DVD1", "DVD1.iso", "album0.mpg", "album1.mpg", "menu.mpg", "p.jpg"}));
    EXPECT_TRUE(fs::exists(d.DvdFolder + "/VIDEO_TS/VIDEO_TS.IFO"));
    EXPECT_EQ(fs::file_size(d.IsoFile), 0u) << "no ISO without SaveIso";
}

TEST(Slidedisc, AnyWorkFolderNameBuildsADiscAndTouchesNothingOutside)
{
    struct Case {
        const char* name;
        std::string folder;
        size_t minLength; // of the whole path
    } cases[] = {
        {"line feed, tab, byte that is not UTF-8", "a\nb\tc\xe9", 0},
        {"quotes, dash, CJK", "-\"q\" 'a' & \xe5\x86\x99\xe7\x9c\x9f", 0},
        {"path over a thousand", "long\nfolder", 1500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fltest::TempDir root;
        std::shared_ptr<void> removeAll(nullptr, [&](void*) { // QTemporaryDir cannot remove non-UTF-8 names
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(root.path(), ec))
                fs::remove_all(e.path(), ec);
        });
        TSlidedisc d;
        SetUpJob(d, root, 2, 1);
        const std::string work = c.minLength ? fltest::deepFolder(root.path(), c.minLength, c.folder)
                                             : root.file(c.folder);
        fs::create_directories(work);
        fs::remove(d.DvdFolder);
        fs::remove(d.IsoFile);
        d.WorkFolder = work;
        d.MenuVideoFile = work + "/menu.mpg";
        d.DvdFolder = work + "/DVD1";
        d.IsoFile = work + "/DVD1.iso";
        d.SaveIso = true;
        fs::create_directory(d.DvdFolder);
        std::ofstream(d.IsoFile).close();
        // dvdauthor used to write to its destination's path cut at 999 characters.
        const std::string cut = (d.DvdFolder + "/VIDEO_TS/VTS_01_0.IFO").substr(0, 999);
        if (c.minLength > 999)
            std::ofstream(cut) << "someone else's file";
        const auto before = fltest::treeState(root.path(), work);
        EXPECT_EQ(d.ToolPathProblem(), "");

        ASSERT_TRUE(d.Start());
        d.WaitIdle();
        const TJobResult r = d.LastResult();
        ASSERT_TRUE(r.Ok) << r.FailedStep << ": " << r.Error;
        EXPECT_EQ(fltest::treeState(root.path(), work), before);
        EXPECT_EQ(Entries(work), (std::vector<std::string>{"DVD1", "DVD1.iso"}));
        for (const std::string& disc : {d.DvdFolder, d.IsoFile}) {
            fltest::DvdPlayer player;
            ASSERT_TRUE(player.OpenFolder(disc));
            ASSERT_EQ(player.RunUntilMenu(), 2) << player.Log();
            EXPECT_EQ(player.ActivateButton(2), 2) << player.Log();
        }
    }
}

TEST(Slidedisc, PathsTheToolsCannotTakeAreRefusedBeforeEncoding)
{
    fltest::TempDir root;
    const std::string longWork = fltest::deepFolder(root.path(), PATH_MAX - 30, "w");
    struct Case {
        const char* name;
        std::string work;      // "" keeps the prepared one
        std::string dvdFolder; // below the test's folder
        std::string want;
    } cases[] = {
        {"DVD folder elsewhere with a control byte", "", "elsewhere/DVD\x01", "DVD folder"},
        {"DVD folder elsewhere, not UTF-8", "", "elsewhere/caf\xe9", "not UTF-8"},
        {"work folder path too long", longWork, "", "work folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fltest::TempDir dir;
        TSlidedisc d;
        SetUpJob(d, dir, 1, 0);
        if (!c.work.empty())
            d.WorkFolder = c.work;
        if (!c.dvdFolder.empty()) {
            d.DvdFolder = root.file(c.dvdFolder);
            fs::create_directories(d.DvdFolder);
        }
        const std::string why = d.ToolPathProblem();
        EXPECT_NE(why.find(c.want), std::string::npos) << why;
        const auto before = fltest::treeState(dir.path(), "");
        ASSERT_TRUE(d.Start());
        d.WaitIdle();
        const TJobResult r = d.LastResult();
        EXPECT_FALSE(r.Ok);
        EXPECT_EQ(r.FailedStep, "menu");
        EXPECT_EQ(r.Error, why);
        EXPECT_TRUE(r.StepSeconds.empty()) << "nothing was encoded";
        EXPECT_EQ(fltest::treeState(dir.path(), ""), before);
        EXPECT_TRUE(fs::is_empty(d.DvdFolder));
        fs::remove_all(root.file("elsewhere"));
    }
}

// ---------------------------------------------------------------------------------------------
// Cancel

struct CancelCase {
    std::string name;
    std::string slowTool;  // empty: cancel during an encoding
};

class SlidediscCancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(SlidediscCancel, EndsTheJobQuicklyAndCleansUp)
{
    const CancelCase& c = GetParam();
    fltest::TempDir dir;
    auto d = std::make_unique<TSlidedisc>();
    SetUpJob(*d, dir, 2, 0);
    d->SaveIso = true;
    d->ToolFolder = MakeToolFolder(dir, c.slowTool);
    if (c.name == "menu") {
        d->MenuAudio = {MakeWav(dir, "long.wav", 600)};
    } else {
        d->MenuAudio = {dir.file("none.mp3")};
    }
    if (c.name == "album") {
        d->Albums[0]->PhotoDuration = 60;
        d->Albums[1]->PhotoDuration = 60;
    }
    std::atomic<int> done{0};
    d->OnDone = [&](TSlidedisc*) { ++done; };
    fltest::AdoptOrphans adopt; // the slow tool's child, once the cancel has ended the tool
    ASSERT_TRUE(d->Start());

    // The job reaches the step to cancel; a job that ends first has failed before it.
    std::function<bool()> reached;
    if (c.name == "menu")
        reached = [&] { return d->FramesSent() > 0; };
    else if (c.name == "album")
        reached = [&] { return d->CurrentSlideshow() != nullptr; };
    else
        reached = [&] { return fs::exists(dir.file("tool.pid")) && fs::exists(dir.file("child.pid")); };
    ASSERT_TRUE(WaitWhileBusy(*d, reached)) << d->LastResult().FailedStep << ": " << d->LastResult().Error;
    std::this_thread::sleep_for(100ms);

    d->Cancel();
    d->WaitIdle();
    EXPECT_EQ(done.load(), 1);
    const TJobResult r = d->LastResult();
    EXPECT_TRUE(r.Cancelled);
    EXPECT_FALSE(r.Ok);
    EXPECT_TRUE(r.FailedStep.empty()) << r.FailedStep << ": " << r.Error;
    EXPECT_EQ(d->CurrentSlideshow(), nullptr);

    // The step was cut short, not left to run its course.
    if (c.name == "menu") {
        EXPECT_LT(d->FramesSent(), d->TotalFrames());
    }
    if (c.name == "album") {
        for (const auto& [step, seconds] : r.StepSeconds)
            EXPECT_NE(step.rfind("album", 0), 0u) << step << " ran to its end";
    }
    if (!c.slowTool.empty()) {
        // The tool waits for its child, and both were ended by the cancel's signals.
        EXPECT_GT(fltest::signalThatEnded(ReadPid(dir.file("child.pid"))), 0);
        EXPECT_TRUE(Reaped(ReadPid(dir.file("tool.pid"))));
    }
    fs::remove(dir.file("tool.pid"));
    fs::remove(dir.file("child.pid"));
    std::vector<std::string> left = Entries(dir.path());
    left.erase(std::remove(left.begin(), left.end(), "long.wav"), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"DVD1", "DVD1.iso", "p.jpg", "tools"}));
    if (c.slowTool != "genisoimage") {
        EXPECT_EQ(fs::file_size(d->IsoFile), 0u);
    }
    d.reset();  // frees cleanly after a cancelled job
}

INSTANTIATE_TEST_SUITE_P(Slidedisc, SlidediscCancel,
                         ::testing::Values(CancelCase{"menu", ""}, CancelCase{"album", ""},
                                           CancelCase{"spumux", "spumux"}, CancelCase{"dvdauthor", "dvdauthor"},
                                           CancelCase{"genisoimage", "genisoimage"}),
                         [](const auto& info) { return info.param.name; });

TEST(Slidedisc, CancelRightAfterStartIsNeverLost)
{
    fltest::TempDir dir;
    TSlidedisc d;
    SetUpJob(d, dir, 1, 0);
    d.MenuAudio = {dir.file("none.mp3")};
    std::atomic<int> done{0};
    d.OnDone = [&](TSlidedisc*) { ++done; };
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(d.Start());
        EXPECT_TRUE(d.Busy());
        EXPECT_FALSE(d.Start()) << "one job at a time";
        d.Cancel();
        d.WaitIdle();
        EXPECT_TRUE(d.LastResult().Cancelled);
        EXPECT_FALSE(fs::exists(d.DvdFolder + "/VIDEO_TS"));
    }
    EXPECT_EQ(done.load(), 5);
    // A cancel while idle does not reach the next job.
    d.Cancel();
    ASSERT_TRUE(d.Start());
    d.WaitIdle();
    EXPECT_TRUE(d.LastResult().Ok) << d.LastResult().FailedStep << ": " << d.LastResult().Error;
}

TEST(Slidedisc, DetachedDoneIsNotRaisedAndFreeingWhileBusyWaits)
{
    fltest::TempDir dir;
    std::atomic<int> done{0};
    {
        TSlidedisc d;
        SetUpJob(d, dir, 1, 0);
        d.MenuAudio = {MakeWav(dir, "long.wav", 600)};
        d.OnDone = [&](TSlidedisc*) { ++done; };
        ASSERT_TRUE(d.Start());
        ASSERT_TRUE(WaitWhileBusy(d, [&] { return d.FramesSent() > 0; }));
        d.DetachOnDone();
        // The destructor cancels and joins the running job before freeing anything.
    }
    EXPECT_EQ(done.load(), 0);
}

// ---------------------------------------------------------------------------------------------
// Build folders left behind

namespace {

constexpr const char* kHoldEnv = "FL_HOLD_BUILD_FOLDER";

// The child's side of BuildInAnotherProcess: makes and locks a build folder as a job does, writes
// an album video into it, says where, and keeps it until its standard input closes.
void HoldBuildFolder(const std::string& work)
{
    TBuildFolder folder;
    std::string error;
    ASSERT_TRUE(folder.Make(work, &error)) << error;
    std::ofstream(folder.Path() + "/album0.mpg") << "half an album";
    std::printf("build folder: %s\n", folder.Path().c_str());
    std::fflush(stdout);
    char c;
    for (;;) {
        const ssize_t n = ::read(0, &c, 1);
        if (n == 0 || (n < 0 && errno != EINTR))
            break;
    }
}

// A build running in another copy of the program: this test program run again (exec'd, so
// nothing of this process's threads is copied) in HoldBuildFolder's part of the running test.
class BuildInAnotherProcess {
public:
    explicit BuildInAnotherProcess(const std::string& work)
    {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0)
            return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::vector<std::string> args{fs::read_symlink("/proc/self/exe").string(),
                                      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()};
        std::vector<std::string> env{std::string(kHoldEnv) + "=" + work};
        for (char** e = environ; *e; ++e)
            env.push_back(*e);
        std::vector<char*> argv, envp;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = ::fdopen(out[0], "r");
        // Its report comes once the folder is made and locked; the end of its output without one
        // means it failed.
        char* line = nullptr;
        size_t size = 0;
        const std::string tag = "build folder: ";
        while (output_ && ::getline(&line, &size, output_) > 0) {
            std::string l(line);
            if (l.rfind(tag, 0) == 0) {
                folder = l.substr(tag.size(), l.size() - tag.size() - 1);
                break;
            }
        }
        std::free(line);
    }
    ~BuildInAnotherProcess() { End(); }

    // Dies as a crash, a kill or a power cut ends a build: without its clean-up.
    void Kill()
    {
        if (pid_ > 0)
            ::kill(pid_, SIGKILL);
        Reap();
    }
    // Ends by itself (its folder stays, unlocked); true when it exited cleanly.
    bool End()
    {
        if (input_ >= 0)
            ::close(input_);
        input_ = -1;
        // What it writes at its end must not meet a closed pipe.
        while (output_ && std::fgetc(output_) != EOF) {
        }
        return Reap() == 0;
    }

    std::string folder; // "" when it made none

private:
    int Reap()
    {
        int status = -1;
        if (pid_ > 0)
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        pid_ = -1;
        if (output_)
            std::fclose(output_);
        output_ = nullptr;
        if (input_ >= 0)
            ::close(input_);
        input_ = -1;
        return status;
    }

    pid_t pid_ = -1;
    int input_ = -1;
    FILE* output_ = nullptr;
};

std::vector<std::string> BuildFoldersIn(const std::string& work)
{
    std::vector<std::string> found;
    for (const std::string& name : Entries(work))
        if (name.rfind(TBuildFolder::kPrefix, 0) == 0 && fs::is_directory(fs::symlink_status(work + "/" + name)))
            found.push_back(work + "/" + name);
    return found;
}

} // namespace

// The next build removes what builds that never reached their clean-up left in the work folder,
// and nothing else: not a build still running here or in another process, not anything else of
// the user's, not what a link in a dead build's folder points to.
TEST(Slidedisc, NextBuildRemovesOnlyBuildFoldersNoRunningBuildHolds)
{
    if (const char* work = std::getenv(kHoldEnv)) {
        HoldBuildFolder(work);
        return;
    }
    fltest::TempDir dir;
    fltest::TempDir outside;
    outside.write("precious", "someone else's");
    TSlidedisc d;
    SetUpJob(d, dir, 1, 0);
    d.MenuAudio = {dir.file("none.mp3")};
    // The user's own things, some of them named like build folders.
    dir.write("album0.mpg", "an earlier export");
    fs::create_directories(dir.file("photos/2019"));
    dir.write("photos/2019/a.jpg", "a photo");
    dir.write(".dvdbuild-notes", "a file");
    fs::create_directory_symlink(outside.path(), dir.file(".dvdbuild-link"));
    fs::create_directory(dir.file(".dvdbuild-"));
    dir.write(".dvdbuild-/kept", "no build makes this name");
    const auto users = fltest::treeState(dir.path(), d.DvdFolder);
    const auto outsideBefore = fltest::treeState(outside.path(), "");
    // What is left in the work folder apart from the build folders named.
    auto without = [&](std::vector<std::string> builds) {
        auto state = fltest::treeState(dir.path(), d.DvdFolder);
        for (const std::string& b : builds)
            for (auto it = state.begin(); it != state.end();)
                it = it->first.rfind(b + "/", 0) == 0 ? state.erase(it) : std::next(it);
        return state;
    };

    // A build of this process; the other builds start while it holds its folder, so they would
    // hold it too if its lock leaked into child processes.
    TBuildFolder here;
    std::string error;
    ASSERT_TRUE(here.Make(dir.path(), &error)) << error;
    std::ofstream(here.Path() + "/album0.mpg") << "this process's album";
    BuildInAnotherProcess killed(dir.path());
    ASSERT_FALSE(killed.folder.empty());
    BuildInAnotherProcess running(dir.path());
    ASSERT_FALSE(running.folder.empty());
    EXPECT_TRUE(fs::exists(killed.folder + "/album0.mpg")) << "a build running elsewhere is not swept";
    killed.Kill();
    // Left by a build without a lock (a program before locks, or a power cut: no lock survives a
    // restart), with links out of it.
    fs::create_directories(dir.file(".dvdbuild-Old123/sub/deeper"));
    dir.write(".dvdbuild-Old123/sub/deeper/album1.mpg", "most of an album");
    fs::create_directory_symlink(outside.path(), dir.file(".dvdbuild-Old123/sub/out"));
    fs::create_symlink(outside.file("precious"), dir.file(".dvdbuild-Old123/precious"));

    ASSERT_TRUE(d.Start());
    d.WaitIdle();
    ASSERT_TRUE(d.LastResult().Ok) << d.LastResult().FailedStep << ": " << d.LastResult().Error;
    EXPECT_FALSE(fs::exists(killed.folder));
    EXPECT_FALSE(fs::exists(dir.file(".dvdbuild-Old123")));
    EXPECT_EQ(fltest::readFile(running.folder + "/album0.mpg"), "half an album");
    EXPECT_EQ(fltest::readFile(here.Path() + "/album0.mpg"), "this process's album");
    EXPECT_EQ(BuildFoldersIn(dir.path()), (std::vector<std::string>{dir.file(".dvdbuild-"), std::min(running.folder, here.Path()),
                                                                  std::max(running.folder, here.Path())}));
    EXPECT_EQ(without({running.folder, here.Path()}), users);
    EXPECT_EQ(fltest::treeState(outside.path(), ""), outsideBefore);

    // Their locks held them: once a build has ended, the next build removes its folder too.
    const std::string herePath = here.Path();
    here.Release();
    TBuildFolder next;
    ASSERT_TRUE(next.Make(dir.path(), &error)) << error;
    EXPECT_FALSE(fs::exists(herePath));
    EXPECT_TRUE(fs::exists(running.folder));
    EXPECT_TRUE(running.End());
    next.Release();
    TBuildFolder last;
    ASSERT_TRUE(last.Make(dir.path(), &error)) << error;
    EXPECT_EQ(BuildFoldersIn(dir.path()), (std::vector<std::string>{dir.file(".dvdbuild-"), last.Path()}));
    EXPECT_EQ(without({last.Path()}), users);
}

// A build that starts while another runs in the same work folder leaves the running one's folder
// alone, and both discs come out whole.
TEST(Slidedisc, TwoBuildsAtOnceInOneWorkFolderBothFinishWhole)
{
    // The first build halts on its job thread after its first album, midway, until the second is done.
    std::mutex m;
    std::condition_variable cv;
    bool halted = false, resume = false;
    auto letGo = [&] {
        {
            std::lock_guard<std::mutex> lock(m);
            resume = true;
        }
        cv.notify_all();
    };
    fltest::TempDir dir;
    TSlidedisc first;
    SetUpJob(first, dir, 2, 0);
    first.MenuAudio = {dir.file("none.mp3")};
    TSlidedisc second;
    SetUpJob(second, dir, 1, 0);
    second.MenuAudio = {dir.file("none.mp3")};
    second.DvdFolder = dir.file("DVD2");
    second.IsoFile = dir.file("DVD2.iso");
    second.SaveIso = true;
    fs::create_directory(second.DvdFolder);
    std::ofstream(second.IsoFile).close();

    first.OnAlbumProgress = [&](void* sender, int album, int percent) {
        if (sender != &first || album != 0 || percent != 100)
            return;
        std::unique_lock<std::mutex> lock(m);
        halted = true;
        cv.notify_all();
        cv.wait(lock, [&] { return resume; });
    };
    first.OnDone = [&](TSlidedisc*) {
        std::lock_guard<std::mutex> lock(m);
        halted = true;  // a first build that ends before its first album must not hang the test
        cv.notify_all();
    };
    ASSERT_TRUE(first.Start());
    // Freed first on a failed assertion: the job thread is let go before the jobs are joined.
    const std::shared_ptr<void> letGoAtEnd(nullptr, [&](void*) { letGo(); });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return halted; });
    }
    ASSERT_TRUE(first.Busy()) << first.LastResult().FailedStep << ": " << first.LastResult().Error;
    const std::vector<std::string> firstFolder = BuildFoldersIn(dir.path());
    ASSERT_EQ(firstFolder.size(), 1u);
    ASSERT_TRUE(fs::exists(firstFolder[0] + "/album0.mpg"));

    ASSERT_TRUE(second.Start());
    second.WaitIdle();
    EXPECT_TRUE(second.LastResult().Ok) << second.LastResult().FailedStep << ": " << second.LastResult().Error;
    EXPECT_EQ(BuildFoldersIn(dir.path()), firstFolder);
    letGo();
    first.WaitIdle();
    EXPECT_TRUE(first.LastResult().Ok) << first.LastResult().FailedStep << ": " << first.LastResult().Error;
    EXPECT_TRUE(BuildFoldersIn(dir.path()).empty());

    for (const auto& [disc, albums] : std::vector<std::pair<std::string, int>>{
             {first.DvdFolder, 2}, {second.DvdFolder, 1}, {second.IsoFile, 1}}) {
        SCOPED_TRACE(disc);
        fltest::DvdPlayer player;
        ASSERT_TRUE(player.OpenFolder(disc));
        ASSERT_EQ(player.RunUntilMenu(), albums) << player.Log();
        EXPECT_EQ(player.ActivateButton(albums), albums) << player.Log();
        EXPECT_TRUE(player.RunTitleToEnd()) << player.Log();
    }
}
