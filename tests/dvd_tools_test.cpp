// The DVD tool steps: control file texts, the highlight picture, and whole builds with the real
// spumux, dvdauthor and genisoimage, played back through libdvdnav.
#include "dvd/dvd_tools.h"
#include "tests/dvd_player.h"
#include "tests/test_util.h"

#include <gtest/gtest.h>

#include <QImage>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Builds a setup on the 640x480 NTSC canvas with one 100x80 button per album, placed in rows of
// three: album i takes column i % 3 and row i / 3, so album 4 (the fifth) lands at 270,210.
TDvdSetup ntscSetup(int albums)
{
    TDvdSetup s;
    s.CanvasWidth = 640;
    s.CanvasHeight = 480;
    s.VideoFormat = 0;
    const int xs[3] = {113, 270, 426}, ys[3] = {65, 210, 355}; // the default layout
    for (int i = 0; i < albums; ++i)
        s.Buttons.push_back({xs[i % 3], ys[i / 3], 100, 80});
    return s;
}

// The same layout on the 720x540 PAL canvas, with VideoFormat 1 where the NTSC setup has 0.
TDvdSetup palSetup(int albums)
{
    TDvdSetup s;
    s.CanvasWidth = 720;
    s.CanvasHeight = 540;
    s.VideoFormat = 1;
    const int xs[3] = {140, 310, 480}, ys[3] = {75, 240, 405};
    for (int i = 0; i < albums; ++i)
        s.Buttons.push_back({xs[i % 3], ys[i / 3], 100, 80});
    return s;
}

// The fixed start of every spumux text these tests expect for the picture path "/w/menu.png". The
// transparent colour 020202 is the one the highlight picture paints inside each button (see
// `inside` in HighlightPicture).
const char* kSpuHead = "<subpictures><stream><spu start=\"00:00:00.0\" end=\"00:00:00.0\" highlight=\"/w/menu.png\" "
                       "select=\"/w/menu.png\" transparent=\"020202\" force=\"yes\" autoorder=\"rows\">";
const char* kSpuTail = "</spu></stream></subpictures>";

} // namespace

// Compares the whole control text, so any extra attribute or change of order fails. With no album,
// only the head and tail remain, with no button element between them.
TEST(DvdTools, SpumuxControlText)
{
    struct Case {
        const char* name;
        TDvdSetup setup;
        std::string buttons;
    } cases[] = {
        {"default NTSC album 1", ntscSetup(1), "<button x0=\"121\" y0=\"60\" x1=\"243\" y1=\"150\"/>"},
        {"no album", ntscSetup(0), ""},
        {"PAL album 1", palSetup(1), "<button x0=\"135\" y0=\"74\" x1=\"245\" y1=\"169\"/>"},
        {"NTSC three albums", ntscSetup(3),
         "<button x0=\"121\" y0=\"60\" x1=\"243\" y1=\"150\"/><button x0=\"298\" y0=\"60\" x1=\"420\" y1=\"150\"/>"
         "<button x0=\"473\" y0=\"60\" x1=\"595\" y1=\"150\"/>"},
    };
    // kSpuHead + c.buttons is const char* + std::string, which yields a std::string that the tail
    // is then appended to.
    for (const auto& c : cases)
        EXPECT_EQ(SpumuxXmlText(c.setup, "/w/menu.png"), kSpuHead + c.buttons + kSpuTail) << c.name;
}

// SpumuxButton maps a canvas rectangle onto the 720-wide picture and keeps it inside it: x within
// 0..719, y within 0..479 for NTSC or 0..575 for PAL. A button lying wholly outside is squeezed to
// a two-pixel strip at the nearest edge (718..719 or 0..1) rather than dropped.
TEST(DvdTools, SpumuxButtonsStayInsideThePicture)
{
    struct Case {
        const char* name;
        TButtonRect r;
        int format;
        TSpuButton want;
    } cases[] = {
        {"top-left corner NTSC", {0, 0, 100, 80}, 0, {0, 0, 117, 85}},
        {"x just below 5", {3, 40, 100, 80}, 0, {0, 35, 120, 125}},
        {"bottom-right corner NTSC", {540, 400, 100, 80}, 0, {601, 395, 719, 479}},
        {"bottom-right corner PAL", {620, 460, 100, 80}, 1, {615, 485, 719, 575}},
        {"beyond the right edge", {700, 100, 100, 80}, 0, {718, 95, 719, 185}},
        {"far to the left", {-500, 100, 100, 80}, 0, {0, 95, 1, 185}},
        {"inside is unchanged", {113, 65, 100, 80}, 0, {121, 60, 243, 150}},
    };
    for (const auto& c : cases) {
        // The canvas size must match the format, as in ntscSetup and palSetup, because the button
        // is scaled from canvas to picture coordinates.
        int w = c.format ? 720 : 640, h = c.format ? 540 : 480;
        // Each edge is checked on its own so that a failure names the coordinate that is off.
        TSpuButton b = SpumuxButton(c.r, w, h, c.format);
        EXPECT_EQ(b.X0, c.want.X0) << c.name;
        EXPECT_EQ(b.Y0, c.want.Y0) << c.name;
        EXPECT_EQ(b.X1, c.want.X1) << c.name;
        EXPECT_EQ(b.Y1, c.want.Y1) << c.name;
    }
}

// Pins the dvdauthor text. The manager's title menu jumps into the title set's menu, button k
// jumps to title k, and each title's post command calls the menu again. The menu's post command
// loops to cell 1. RunTitleToEnd and MenuStaysAfterItsEnd check these last two on a built disc.
TEST(DvdTools, DvdAuthorControlText)
{
    TDvdSetup pal = palSetup(3);
    pal.DvdFolder = "/w/DVD1";
    pal.MenuVideoFile = "/w/menu.mpg";
    pal.AlbumVideos = {"/w/album0.mpg", "/w/album1.mpg", "/w/album2.mpg"};
    EXPECT_EQ(DvdAuthorXmlText(pal),
              "<dvdauthor dest=\"/w/DVD1\"><vmgm><menus><video format=\"PAL\" aspect=\"4:3\" resolution=\"720x576\"/>"
              "<pgc entry=\"title\"><pre>jump titleset 1 menu;</pre></pgc></menus></vmgm>"
              "<titleset><menus><pgc entry=\"root\"><vob file=\"/w/menu.mpg\" pause=\"5\"/>"
              "<button>jump title 1; </button><button>jump title 2; </button><button>jump title 3; </button>"
              "<post>jump cell 1;</post></pgc></menus><titles>"
              "<video format=\"PAL\" aspect=\"4:3\" resolution=\"720x576\"/>"
              "<pgc><vob file=\"/w/album0.mpg\" chapters=\"00:00:00.00\" /><post>call menu;</post></pgc>"
              "<pgc><vob file=\"/w/album1.mpg\" chapters=\"00:00:00.00\" /><post>call menu;</post></pgc>"
              "<pgc><vob file=\"/w/album2.mpg\" chapters=\"00:00:00.00\" /><post>call menu;</post></pgc>"
              "</titles></titleset></dvdauthor>");

    // With no album, the text has no button and an empty titles element. dvdauthor refuses such a
    // disc (see NoAlbumMakesAMenuButNoDisc).
    TDvdSetup none = ntscSetup(0);
    none.DvdFolder = "/w/DVD2";
    none.MenuVideoFile = "/w/menu.mpg";
    EXPECT_EQ(DvdAuthorXmlText(none),
              "<dvdauthor dest=\"/w/DVD2\"><vmgm><menus><video format=\"NTSC\" aspect=\"4:3\" resolution=\"720x480\"/>"
              "<pgc entry=\"title\"><pre>jump titleset 1 menu;</pre></pgc></menus></vmgm>"
              "<titleset><menus><pgc entry=\"root\"><vob file=\"/w/menu.mpg\" pause=\"5\"/>"
              "<post>jump cell 1;</post></pgc></menus><titles>"
              "<video format=\"NTSC\" aspect=\"4:3\" resolution=\"720x480\"/></titles></titleset></dvdauthor>");
}

// All five XML special characters in a path become entities. A relative name gets "./" in front,
// so a leading "|" or "-" reaches the tool as part of a file name.
TEST(DvdTools, PathsInControlFilesAreEscaped)
{
    TDvdSetup s = ntscSetup(1);
    s.DvdFolder = "/w/a&b <c> \"d\" 'e'";
    s.MenuVideoFile = "|rm -rf x";                // relative: must not look like a command
    s.AlbumVideos = {"-album0.mpg"};
    std::string t = DvdAuthorXmlText(s);
    EXPECT_NE(t.find("dest=\"/w/a&amp;b &lt;c&gt; &quot;d&quot; &apos;e&apos;\""), std::string::npos) << t;
    EXPECT_NE(t.find("<vob file=\"./|rm -rf x\""), std::string::npos) << t;
    EXPECT_NE(t.find("<vob file=\"./-album0.mpg\""), std::string::npos) << t;
    EXPECT_NE(SpumuxXmlText(s, "/w/x&y/menu.png").find("highlight=\"/w/x&amp;y/menu.png\" select=\"/w/x&amp;y/menu.png\""),
              std::string::npos);
}

// ToolName turns a path into the name handed to a tool, relative to the work folder where that is
// possible.
TEST(DvdTools, ToolsGetShortNamesRelativeToTheWorkFolder)
{
    fltest::TempDir dir;
    // The line feed in the folder name shows that names are worked out path by path, not by text.
    // The "prefix" case relies on it: work + "2" starts with the same text but is not inside.
    const std::string work = dir.file("work\nfolder");
    fs::create_directories(work);
    fs::create_symlink(work, dir.file("link"));
    struct Case {
        const char* name;
        std::string workFolder;
        std::string path;
        std::string want;
    } cases[] = {
        {"inside", work, work + "/menu.png", "./menu.png"},
        {"inside, folder given with a slash", work + "/", work + "/a/-b.mpg", "./a/-b.mpg"},
        {"the work folder itself", work, work, "."},
        {"beside it", work, dir.file("DVD1"), "../DVD1"},
        {"elsewhere", work, "/srv/x.mpg", "/srv/x.mpg"},
        {"a prefix of the name is not inside", work, work + "2/x", "../work\nfolder2/x"},
        {"beside a link: its .. is the target's", dir.file("link"), dir.file("DVD1"), dir.file("DVD1")},
        {"inside a link", dir.file("link"), dir.file("link") + "/menu.png", "./menu.png"},
        {"no work folder", "", "-rel.mpg", "./-rel.mpg"},
        {"relative, elsewhere: from our folder", work, "-rel.mpg", fs::current_path().string() + "/-rel.mpg"},
    };
    // A fresh setup for each case, so only WorkFolder affects the result.
    for (const auto& c : cases) {
        TDvdSetup s;
        s.WorkFolder = c.workFolder;
        EXPECT_EQ(ToolName(s, c.path), c.want) << c.name;
    }

    // Neither control file holds the work folder's name.
    TDvdSetup s = ntscSetup(1);
    // With every file under the work folder, both control files carry only "./" names, so escaping
    // of the work folder's name is never needed in them.
    s.WorkFolder = work;
    s.DvdFolder = work + "/DVD1";
    s.MenuVideoFile = work + "/menu.mpg";
    s.AlbumVideos = {work + "/album0.mpg"};
    EXPECT_NE(DvdAuthorXmlText(s).find("dest=\"./DVD1\""), std::string::npos) << DvdAuthorXmlText(s);
    EXPECT_NE(DvdAuthorXmlText(s).find("<vob file=\"./album0.mpg\""), std::string::npos);
    EXPECT_NE(SpumuxXmlText(s, work + "/menu.png").find("highlight=\"./menu.png\" select=\"./menu.png\""),
              std::string::npos);
}

// XML attribute normalization turns a literal tab, line feed or carriage return into a space, so
// only a character reference keeps them. A space is left as it is.
TEST(DvdTools, BlanksOtherThanSpacesAreEscapedAsReferences)
{
    // A parser reads a plain line feed or tab in an attribute as a blank.
    EXPECT_EQ(XmlEscape("a\nb\tc\rd e"), "a&#10;b&#9;c&#13;d e");
    TDvdSetup s = ntscSetup(0);
    s.DvdFolder = "/w/x\ny";
    EXPECT_NE(DvdAuthorXmlText(s).find("dest=\"/w/x&#10;y\""), std::string::npos);
}

// ToolPathProblem gives "" when every name can be handed to the tools, or a message naming the
// path at fault.
TEST(DvdTools, NamesThatCannotBeHandedOverAreNamed)
{
    const std::string work = "/w/work";
    // A work folder whose own path already goes past the limit, so the check must reject it before
    // looking at any file name below it.
    const std::string longWork = "/w/" + std::string(kPathLimit - 12, 'l');
    struct Case {
        const char* name;
        std::string workFolder;
        std::string dvdFolder;
        std::string isoFile;
        bool withIso;
        std::string want; // part of the message; "" when it can be handed over
    } cases[] = {
        {"all in the work folder", work, work + "/DVD1", work + "/DVD1.iso", true, ""},
        {"beside it, odd bytes above", "/w\x01\xff\n|/work", "/w\x01\xff\n|/DVD1", "/w\x01\xff\n|/DVD1.iso", true, ""},
        {"line feed, tab and CJK elsewhere", work, "/x/a\nb\tc \xe6\xbc\xa2", "/x/i.iso", true, ""},
        {"control byte elsewhere", work, "/x/a\x01b", "", false, "control character:\n/x/a\x01b"},
        {"not UTF-8 elsewhere", work, "/x/caf\xe9", "", false, "not UTF-8 text:\n/x/caf\xe9"},
        {"cut UTF-8 elsewhere", work, "/x/\xe6\xbc", "", false, "not UTF-8"},
        {"surrogate elsewhere", work, "/x/\xed\xa0\x80", "", false, "not UTF-8"},
        {"taken for a command", work, "/x/rm -rf a|", "", false, "ends with \"|\""},
        {"too far for dvdauthor", work, "/x/" + std::string(975, 'f'), "", false, "too far"},
        {"just near enough", work, "/x/" + std::string(974, 'f'), "", false, ""},
        {"DVD folder path too long", work, work + "/" + std::string(kPathLimit - 30, 'p'), "", false,
         "path of the DVD folder is too long"},
        {"work folder path too long", longWork, longWork + "/DVD1", "", false, "path of the work folder is too long"},
        {"no DVD folder", work, "", "", false, "No DVD folder"},
        {"ISO file elsewhere, too far", work, work + "/DVD1", "/x/" + std::string(1000, 'i'), true, "ISO file"},
        {"ISO file not asked for", work, work + "/DVD1", "/x/" + std::string(1000, 'i'), false, ""},
    };
    // Menu and album videos lie in the work folder in every case, so only the DVD folder and ISO
    // file decide the result.
    for (const auto& c : cases) {
        TDvdSetup s = ntscSetup(1);
        s.WorkFolder = c.workFolder;
        s.DvdFolder = c.dvdFolder;
        s.IsoFile = c.isoFile;
        s.MenuVideoFile = c.workFolder + "/menu.mpg";
        s.AlbumVideos = {c.workFolder + "/album0.mpg"};
        const std::string why = ToolPathProblem(s, c.withIso);
        if (c.want.empty())
            EXPECT_EQ(why, "") << c.name;
        else
            EXPECT_NE(why.find(c.want), std::string::npos) << c.name << ": " << why;
    }

    // Album videos and the menu video are checked as well.
    TDvdSetup s = ntscSetup(2);
    s.WorkFolder = work;
    s.DvdFolder = work + "/DVD1";
    s.MenuVideoFile = work + "/menu.mpg";
    // The second album's video has a control byte and lies outside the work folder, so it must be
    // named as "video of album 2".
    s.AlbumVideos = {work + "/album0.mpg", "/x/\x02.mpg"};
    EXPECT_NE(ToolPathProblem(s, false).find("video of album 2"), std::string::npos) << ToolPathProblem(s, false);
    // The setup still has two buttons but only one video now, so the number of albums comes from
    // the buttons and the missing video is reported.
    s.AlbumVideos.pop_back();
    EXPECT_NE(ToolPathProblem(s, false).find("No video of album 2"), std::string::npos);
}

// The older, longer content must be replaced entirely, not overwritten in part. An empty text
// still creates the file, and a missing folder is a failure rather than being created.
TEST(DvdTools, WriteTextFileWritesExactlyTheText)
{
    fltest::TempDir dir;
    dir.write("f.xml", "an older and much longer content\n\n\n");
    EXPECT_TRUE(WriteTextFile(dir.file("f.xml"), "<a/>"));
    EXPECT_EQ(fltest::readFile(dir.file("f.xml")), "<a/>");
    EXPECT_TRUE(WriteTextFile(dir.file("empty"), ""));
    EXPECT_TRUE(fs::exists(dir.file("empty")));
    EXPECT_FALSE(WriteTextFile(dir.file("no-folder/f.xml"), "x"));
}

TEST(DvdTools, HighlightPicture)
{
    fltest::TempDir dir;
    struct Case {
        const char* name;
        TDvdSetup setup;
        int height;
    } cases[] = {{"NTSC", ntscSetup(1), 480}, {"PAL", palSetup(1), 576}};
    for (auto& c : cases) {
        // Setting the work folder to dir makes the expected text hold "./menu.png", the same name
        // the written file holds.
        c.setup.WorkFolder = dir.path();
        ASSERT_TRUE(WriteSpumuxXml(c.setup, dir.file("menu.xml"))) << c.name;
        EXPECT_EQ(fltest::readFile(dir.file("menu.xml")), SpumuxXmlText(c.setup, dir.file("menu.png")));
        std::string png = fltest::readFile(dir.file("menu.png"));
        ASSERT_GT(png.size(), 26u);
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        EXPECT_EQ(png[24], 8) << c.name << ": 8 bits per channel";
        EXPECT_EQ(png[25], 2) << c.name << ": truecolour RGB, no alpha, no palette";
        QImage img(QString::fromStdString(dir.file("menu.png")));
        ASSERT_FALSE(img.isNull());
        // The picture is always 720 wide, and 480 or 576 high by the video standard, whatever the
        // canvas size.
        EXPECT_EQ(img.width(), 720);
        EXPECT_EQ(img.height(), c.height);
    }

    // NTSC album 1 at 113,65 100x80: yellow over [121,245) x [60,150), 020202 over [127,239) x [65,145).
    TDvdSetup s = ntscSetup(1);
    ASSERT_TRUE(MakeHighlightPng(s, dir.file("ntsc.png")));
    QImage img(QString::fromStdString(dir.file("ntsc.png")));
    const QRgb yellow = qRgb(255, 255, 0), inside = qRgb(2, 2, 2), black = qRgb(0, 0, 0);
    struct Px {
        int x, y;
        QRgb want;
    } pixels[] = {
        {121, 60, yellow}, {244, 149, yellow}, {126, 100, yellow}, {239, 100, yellow}, {180, 64, yellow},
        {180, 145, yellow}, {127, 65, inside}, {238, 144, inside}, {180, 100, inside}, {120, 60, black},
        {121, 59, black},  {245, 100, black},  {180, 150, black}, {0, 0, black},     {719, 479, black},
    };
    // Only the RGB bits are compared, so the alpha the loaded image reports cannot matter.
    for (const auto& p : pixels)
        EXPECT_EQ(img.pixel(p.x, p.y) & 0xffffff, p.want & 0xffffff) << p.x << "," << p.y;
    // Only the three colours occur.
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            // The ASSERT stops at the first stray pixel rather than report thousands of them.
            QRgb c = img.pixel(x, y) & 0xffffff;
            ASSERT_TRUE(c == (yellow & 0xffffff) || c == (inside & 0xffffff) || c == (black & 0xffffff)) << x << "," << y;
        }

    // No album: all black. A button at the corner is cut at the picture's edge.
    ASSERT_TRUE(MakeHighlightPng(ntscSetup(0), dir.file("none.png")));
    QImage none(QString::fromStdString(dir.file("none.png")));
    bool allBlack = true;
    for (int y = 0; y < none.height(); ++y)
        for (int x = 0; x < none.width(); ++x)
            allBlack = allBlack && (none.pixel(x, y) & 0xffffff) == 0;
    EXPECT_TRUE(allBlack);

    // At canvas 0,0 the frame's left and top would fall below zero and are cut. The inside then
    // runs to x = 111, and the right frame covers 112..117, which agrees with SpumuxButton's x1 of
    // 117 for the same corner.
    TDvdSetup corner = ntscSetup(0);
    corner.Buttons = {{0, 0, 100, 80}};
    ASSERT_TRUE(MakeHighlightPng(corner, dir.file("corner.png")));
    QImage ci(QString::fromStdString(dir.file("corner.png")));
    EXPECT_EQ(ci.pixel(0, 0) & 0xffffff, inside & 0xffffff);   // the frame's left and top fall outside
    EXPECT_EQ(ci.pixel(111, 10) & 0xffffff, inside & 0xffffff);
    EXPECT_EQ(ci.pixel(112, 10) & 0xffffff, yellow & 0xffffff);
    EXPECT_EQ(ci.pixel(117, 10) & 0xffffff, yellow & 0xffffff);
    EXPECT_EQ(ci.pixel(118, 10) & 0xffffff, black & 0xffffff);

    // The picture's folder is not created, so writing into a missing folder must fail.
    EXPECT_FALSE(MakeHighlightPng(s, dir.file("no-folder/menu.png")));
}

// ---- Whole builds with the real tools -------------------------------------------------------

namespace {

// Short synthetic videos made once for all builds: a menu and three albums per TV standard.
class DvdBuild : public ::testing::Test {
protected:
    // Makes eight two-second videos once for the whole suite: for each standard, a test pattern
    // for the menu (i = -1) and one plain colour per album. Each gets its own tone: 440 + 110 * i
    // gives 330 Hz for the menu and 440, 550 and 660 Hz for albums 0..2.
    static void SetUpTestSuite()
    {
        media_ = std::make_unique<fltest::TempDir>();
        for (int pal = 0; pal < 2; ++pal) {
            std::string size = pal ? "720x576" : "720x480";
            std::string rate = pal ? "25" : "30000/1001";
            std::string target = pal ? "pal-dvd" : "ntsc-dvd";
            const char* colours[3] = {"red", "green", "blue"};
            for (int i = -1; i < 3; ++i) {
                std::string src = i < 0 ? "testsrc=size=" + size + ":rate=" + rate + ":duration=2"
                                        : "color=c=" + std::string(colours[i]) + ":size=" + size + ":rate=" + rate +
                                              ":duration=2";
                std::string out = Media(pal, i);
                // "-target" selects ffmpeg's DVD profile for the standard, and "-shortest" ends
                // the file with the shorter of the two generated inputs.
                TToolRun ff({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", src, "-f", "lavfi", "-i",
                             "sine=frequency=" + std::to_string(440 + 110 * i) + ":sample_rate=48000:duration=2",
                             "-target", target, "-aspect", "4:3", "-ac", "2", "-shortest", "-y", out});
                ASSERT_TRUE(ff.Run()) << ff.ErrorText();
            }
        }
    }
    // Removes the shared media after the suite's last test.
    static void TearDownTestSuite() { media_.reset(); }

    // album -1 is the menu video (before spumux).
    static std::string Media(int pal, int album)
    {
        // For example, Media(1, 2) is "pal_album2.mpg" and Media(0, -1) is "ntsc_menu.mpg" in the
        // shared folder.
        return media_->file(std::string(pal ? "pal" : "ntsc") + (album < 0 ? "_menu.mpg" : "_album" + std::to_string(album) + ".mpg"));
    }

    // The setup of a build in a work folder whose name needs escaping everywhere.
    TDvdSetup Setup(int pal, int albums)
    {
        TDvdSetup s = pal ? palSetup(albums) : ntscSetup(albums);
        // The name holds &, quotes, < and > so that any unescaped use in a control file breaks the
        // build.
        s.WorkFolder = work_.file(std::string("work & \"quotes\" <x> ") + (pal ? "pal" : "ntsc"));
        fs::create_directories(s.WorkFolder);
        s.DvdFolder = s.WorkFolder + "/DVD1";
        s.IsoFile = s.WorkFolder + "/DVD1.iso";
        // MenuVideoFile is spumux's output and does not exist until RunSpumux runs. The album
        // videos stay in the shared media folder, outside the work folder.
        s.MenuVideoFile = s.WorkFolder + "/menu.mpg";
        for (int i = 0; i < albums; ++i)
            s.AlbumVideos.push_back(Media(pal, i));
        fs::create_directories(s.DvdFolder);
        // The empty ISO file lets later checks tell that MakeIso has not written it yet: its size
        // stays 0.
        std::ofstream(s.IsoFile).close(); // the Start action makes both beforehand
        return s;
    }

    // media_ is shared by every test of the suite, while work_ is new for each test.
    static std::unique_ptr<fltest::TempDir> media_;
    fltest::TempDir work_;
};

std::unique_ptr<fltest::TempDir> DvdBuild::media_;

// Reads at most n bytes. A shorter file gives a shorter string, since the result is cut to
// gcount().
std::string readHead(const std::string& path, size_t n)
{
    std::ifstream f(path, std::ios::binary);
    std::string s(n, '\0');
    f.read(s.data(), static_cast<std::streamsize>(n));
    s.resize(static_cast<size_t>(f.gcount()));
    return s;
}

} // namespace

TEST_F(DvdBuild, MenuTitlesAndImagePlayLikeADisc)
{
    for (int pal = 0; pal < 2; ++pal) {
        SCOPED_TRACE(pal ? "PAL" : "NTSC");
        TDvdSetup s = Setup(pal, 3);
        const std::string xml = s.WorkFolder + "/menu.xml";
        ASSERT_TRUE(WriteSpumuxXml(s, xml));
        TToolStep spu = RunSpumux(s, xml, Media(pal, -1), s.MenuVideoFile);
        ASSERT_TRUE(spu.Ok) << spu.Error;
        EXPECT_EQ(spu.Tool, "spumux");
        // spumux adds the subpicture stream, so its output must be larger than its input.
        EXPECT_GT(fs::file_size(s.MenuVideoFile), fs::file_size(Media(pal, -1)));

        TToolStep author = Author(s);
        ASSERT_TRUE(author.Ok) << author.Error;
        EXPECT_EQ(fltest::readFile(s.WorkFolder + "/dvd.xml"), DvdAuthorXmlText(s));
        EXPECT_TRUE(fs::exists(s.DvdFolder + "/VIDEO_TS/VIDEO_TS.IFO"));
        EXPECT_EQ(fs::file_size(s.IsoFile), 0u) << "no image before the ISO step";

        TToolStep iso = MakeIso(s);
        ASSERT_TRUE(iso.Ok) << iso.Error;
        TToolRun list({"isoinfo", "-l", "-i", s.IsoFile});
        ASSERT_TRUE(list.Run()) << list.ErrorText();
        EXPECT_NE(list.Output().find("Directory listing of /VIDEO_TS/"), std::string::npos) << list.Output();
        EXPECT_NE(list.Output().find("VIDEO_TS.IFO;1"), std::string::npos) << list.Output();
        // UDF volume recognition follows the ISO 9660 descriptors from sector 16 on.
        std::string head = readHead(s.IsoFile, 64 * 1024).substr(16 * 2048);
        EXPECT_NE(head.find("BEA01"), std::string::npos);
        EXPECT_NE(head.find("NSR02"), std::string::npos);

        // The same checks run on the DVD folder and on the image, both read through libdvdnav.
        for (const std::string& disc : {s.DvdFolder, s.IsoFile}) {
            SCOPED_TRACE(disc);
            fltest::DvdPlayer player;
            ASSERT_TRUE(player.OpenFolder(disc));
            ASSERT_EQ(player.RunUntilMenu(), 3) << player.Log();
            for (int k = 1; k <= 3; ++k) {
                // Button k must play title k, its end must bring back the menu with all three
                // buttons, and the loop starts the next button from there.
                EXPECT_EQ(player.ActivateButton(k), k) << player.Log();
                EXPECT_TRUE(player.RunTitleToEnd()) << player.Log();
                EXPECT_EQ(player.ButtonCount(), 3) << player.Log();
            }
            // Nobody presses a button: the menu stays with its buttons.
            EXPECT_TRUE(player.MenuStaysAfterItsEnd()) << player.Log();
        }
    }
}

// Each case builds a two-album NTSC disc in a work folder with a hard name and checks that nothing
// outside that folder changes.
TEST_F(DvdBuild, AnyWorkFolderNameBuildsADiscAndTouchesNothingOutside)
{
    struct Case {
        const char* name;
        std::string folder; // below the test's folder
        size_t minLength;   // of the whole path: deeper folders are put in front
    } cases[] = {
        {"line feed", "line\nfeed", 0},
        {"tab", "tab\there", 0},
        {"not UTF-8", "caf\xe9 \xff", 0},
        {"control byte", "ctrl\x01\x1f", 0},
        {"quotes and markup", "\"q\" 'a' & <b> |x|", 0},
        {"leading dash", "-work", 0},
        {"CJK", "\xe5\x86\x99\xe7\x9c\x9f \xe3\x82\xa2\xe3\x83\xab\xe3\x83\x90\xe3\x83\xa0", 0},
        {"path over a thousand", "long\nfolder", 1500},
        {"path near the limit", "longest", kPathLimit - 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fltest::TempDir root;
        // QTemporaryDir cannot remove a name that is not UTF-8.
        std::shared_ptr<void> removeAll(nullptr, [&](void*) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(root.path(), ec))
                fs::remove_all(e.path(), ec);
        });
        // deepFolder adds deeper folders in front of the name until the path reaches minLength.
        const std::string work =
            c.minLength ? fltest::deepFolder(root.path(), c.minLength, c.folder) : root.file(c.folder);
        fs::create_directories(work);
        TDvdSetup s = ntscSetup(2);
        s.WorkFolder = work;
        s.DvdFolder = work + "/DVD1";
        s.IsoFile = work + "/DVD1.iso";
        s.MenuVideoFile = work + "/menu.mpg";
        for (int i = 0; i < 2; ++i) {
            s.AlbumVideos.push_back(work + "/album" + std::to_string(i) + ".mpg");
            fs::copy_file(Media(0, i), s.AlbumVideos.back());
        }
        fs::create_directories(s.DvdFolder);
        std::ofstream(s.IsoFile).close();
        // dvdauthor used to write to its destination's path cut at 999 characters.
        std::string cut = (s.DvdFolder + kLongestDiscFile).substr(0, kToolNameLimit);
        if (c.minLength > kToolNameLimit) {
            // A name ending in "/" could not be created as a file, which would make the decoy
            // check meaningless.
            ASSERT_NE(cut.back(), '/');
            std::ofstream(cut) << "someone else's file";
        }
        // Records the tree under root with the work folder given, to compare after all three tools
        // have run.
        const auto before = fltest::treeState(root.path(), work);
        // Every name in this list must pass the check, including the line feed, bytes that are not
        // UTF-8, and paths over a thousand characters.
        EXPECT_EQ(ToolPathProblem(s, true), "");

        ASSERT_TRUE(WriteSpumuxXml(s, work + "/menu.xml"));
        TToolStep spu = RunSpumux(s, work + "/menu.xml", Media(0, -1), s.MenuVideoFile);
        ASSERT_TRUE(spu.Ok) << spu.Error;
        TToolStep author = Author(s);
        ASSERT_TRUE(author.Ok) << author.Error;
        TToolStep iso = MakeIso(s);
        ASSERT_TRUE(iso.Ok) << iso.Error;
        // Since all files lie in the work folder, neither control file may contain the folder's
        // own name.
        for (const char* xml : {"/menu.xml", "/dvd.xml"})
            EXPECT_EQ(fltest::readFile(work + xml).find(c.folder), std::string::npos) << xml;

        EXPECT_EQ(fltest::treeState(root.path(), work), before);
        if (c.minLength > kToolNameLimit) {
            EXPECT_EQ(fltest::readFile(cut), "someone else's file");
        }
        for (const std::string& disc : {s.DvdFolder, s.IsoFile}) {
            // Only the last four characters ("DVD1" or ".iso") label the trace, since the full
            // path can run to thousands of characters.
            SCOPED_TRACE(disc.substr(disc.size() - 4));
            fltest::DvdPlayer player;
            ASSERT_TRUE(player.OpenFolder(disc));
            ASSERT_EQ(player.RunUntilMenu(), 2) << player.Log();
            EXPECT_EQ(player.ActivateButton(2), 2) << player.Log();
        }
    }
}

TEST_F(DvdBuild, NameThatCannotBeHandedOverStopsTheToolBeforeItRuns)
{
    TDvdSetup s = Setup(0, 1);
    // A control byte in a folder outside the work folder cannot be handed over as a relative name,
    // so ToolPathProblem rejects it.
    const std::string outside = work_.file("DVD\x01");
    fs::create_directories(outside);
    s.DvdFolder = outside + "/x";
    fs::create_directories(s.DvdFolder);
    TToolStep author = Author(s);
    EXPECT_FALSE(author.Ok);
    EXPECT_EQ(author.Tool, "dvdauthor");
    EXPECT_NE(author.Error.find("DVD folder"), std::string::npos) << author.Error;
    EXPECT_NE(author.Error.find(s.DvdFolder), std::string::npos) << author.Error;
    // The refusal comes before anything is written: there is no dvd.xml, and the DVD folder stays
    // empty.
    EXPECT_FALSE(fs::exists(s.WorkFolder + "/dvd.xml"));
    EXPECT_TRUE(fs::is_empty(s.DvdFolder));
}

// Buttons dragged to the canvas corners must pass spumux and dvdauthor, and the bottom-right one,
// the second, must play title 2.
TEST_F(DvdBuild, ButtonsAtThePictureEdgesAreAccepted)
{
    for (int pal = 0; pal < 2; ++pal) {
        SCOPED_TRACE(pal ? "PAL" : "NTSC");
        TDvdSetup s = Setup(pal, 0);
        // Dragged into the top-left and bottom-right corners of the canvas.
        s.Buttons = {{0, 0, 100, 80}, {s.CanvasWidth - 100, s.CanvasHeight - 80, 100, 80}};
        s.AlbumVideos = {Media(pal, 0), Media(pal, 1)};
        const std::string xml = s.WorkFolder + "/menu.xml";
        ASSERT_TRUE(WriteSpumuxXml(s, xml));
        TToolStep spu = RunSpumux(s, xml, Media(pal, -1), s.MenuVideoFile);
        ASSERT_TRUE(spu.Ok) << spu.Error;
        TToolStep author = Author(s);
        ASSERT_TRUE(author.Ok) << author.Error;
        fltest::DvdPlayer player;
        ASSERT_TRUE(player.OpenFolder(s.DvdFolder));
        EXPECT_EQ(player.RunUntilMenu(), 2) << player.Log();
        EXPECT_EQ(player.ActivateButton(2), 2) << player.Log();
    }
}

// Setup(1, 0) is a PAL build with no album and so no button.
TEST_F(DvdBuild, NoAlbumMakesAMenuButNoDisc)
{
    // spumux takes a menu without buttons; dvdauthor refuses a disc without titles, and the step
    // says so rather than leaving an empty folder behind as if it had worked.
    TDvdSetup s = Setup(1, 0);
    const std::string xml = s.WorkFolder + "/menu.xml";
    ASSERT_TRUE(WriteSpumuxXml(s, xml));
    TToolStep spu = RunSpumux(s, xml, Media(1, -1), s.MenuVideoFile);
    EXPECT_TRUE(spu.Ok) << spu.Error;
    TToolStep author = Author(s);
    EXPECT_FALSE(author.Ok);
    EXPECT_NE(author.Error.find("no titles defined"), std::string::npos) << author.Error;
    EXPECT_FALSE(fs::exists(s.DvdFolder + "/VIDEO_TS/VIDEO_TS.IFO"));
}

TEST_F(DvdBuild, FailedToolReportsItsOwnError)
{
    TDvdSetup s = Setup(0, 1);
    // The only album names a file that does not exist. The tools run, so the failure has to come
    // from dvdauthor itself.
    s.AlbumVideos = {s.WorkFolder + "/missing-album.mpg"};
    ASSERT_TRUE(WriteSpumuxXml(s, s.WorkFolder + "/menu.xml"));
    ASSERT_TRUE(RunSpumux(s, s.WorkFolder + "/menu.xml", Media(0, -1), s.MenuVideoFile).Ok);
    TToolStep author = Author(s);
    EXPECT_FALSE(author.Ok);
    EXPECT_FALSE(author.Cancelled);
    // A nonzero exit code shows dvdauthor really ran and failed. The error and log must both carry
    // its message naming the file.
    EXPECT_NE(author.ExitCode, 0);
    EXPECT_EQ(author.Tool, "dvdauthor");
    EXPECT_NE(author.Error.find("dvdauthor failed"), std::string::npos) << author.Error;
    EXPECT_NE(author.Error.find("missing-album.mpg"), std::string::npos) << author.Error;
    EXPECT_NE(author.Log.find("missing-album.mpg"), std::string::npos);

    // A missing menu video stops spumux before it starts.
    TToolStep spu = RunSpumux(s, s.WorkFolder + "/menu.xml", s.WorkFolder + "/none.mpg", s.WorkFolder + "/out.mpg");
    // Here the missing input is found before spumux is started, and the error names the file.
    EXPECT_FALSE(spu.Ok);
    EXPECT_NE(spu.Error.find("none.mpg"), std::string::npos) << spu.Error;

    // An image of a folder that is not there.
    s.DvdFolder = s.WorkFolder + "/no-such-folder";
    TToolStep iso = MakeIso(s);
    EXPECT_FALSE(iso.Ok);
    EXPECT_EQ(iso.Tool, "genisoimage");
    EXPECT_FALSE(iso.Error.empty());
}

TEST_F(DvdBuild, CancelEndsTheRunningToolAndSkipsLaterOnes)
{
    // A stand-in dvdauthor that takes long: a real one finishes too fast to be caught.
    fltest::TempDir tools;
    // It says when it runs, so that the cancel comes while it does.
    const std::string started = tools.file("started");
    tools.write("dvdauthor", "#!/bin/sh\necho yes > '" + started + "'\nexec sleep 30\n");
    ::chmod(tools.file("dvdauthor").c_str(), 0755);
    TDvdSetup s = Setup(0, 1);
    s.ToolFolder = tools.path();
    TToolCanceller canceller;
    s.Canceller = &canceller;
    std::atomic<bool> authorReturned{false};
    std::thread t([&] {
        while (fltest::readFile(started).empty() && !authorReturned.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        canceller.Cancel();
    });
    TToolStep author = Author(s);
    authorReturned.store(true);
    t.join();
    ASSERT_FALSE(fltest::readFile(started).empty()) << "the stand-in dvdauthor did not run: " << author.Error;
    EXPECT_FALSE(author.Ok);
    EXPECT_TRUE(author.Cancelled);
    // Ended by the cancel's signal, not left to run its course.
    EXPECT_EQ(author.ExitCode, -1);

    // After the cancel the ISO step does not start its tool.
    s.ToolFolder = ToolFolder();
    TToolStep iso = MakeIso(s);
    EXPECT_FALSE(iso.Ok);
    EXPECT_TRUE(iso.Cancelled);
    EXPECT_EQ(fs::file_size(s.IsoFile), 0u);
}
