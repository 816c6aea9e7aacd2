/*
 * Tests the INI sidecar that stores a TAdjust beside its picture. SidecarPath turns a picture path
 * into the sidecar path, SaveIni writes an [Adjust] section plus one [TextN] section per text
 * slot, and LoadIni reads them back, returning false when there is no sidecar file to read. Sample
 * fills every field with a value that differs from the default and from 0, so a round trip shows
 * each field that is lost or swapped. Files live in a TempDir, and errors are checked through the
 * text of the exception they raise.
 */
#include "engine/adjust.h"
#include "platform/ini_file.h"
#include "tests/test_util.h"
#include <gtest/gtest.h>
#include <string>

using fltest::readFile;
using fltest::ThrownMessage;
using fltest::TempDir;

namespace {


// A record where every field differs from the defaults and from 0.
TAdjust Sample()
{
    TAdjust a;
    a.Rotate = 3;
    a.Flip = 2;
    a.Brightness = -100;
    a.Contrast = 55;
    a.Gamma = 1;
    a.Red = -1;
    a.Green = 100;
    // The most negative int is written as an expression because the literal 2147483648 does not
    // fit an int; it checks that the extreme survives the trip through text.
    a.Blue = -2147483647 - 1;
    for (int i = 0; i < TAdjust::MaxTexts; ++i) {
        TText& t = a.Texts[size_t(i)];
        t.X = 10 * i - 5;
        t.Y = 7 + i;
        t.Trans = 128;
        t.Rotate = 45;
        // Slot 3 checks that an empty caption round-trips; the others carry ';', '=' and brackets,
        // which have a meaning in INI syntax.
        t.Caption = i == 3 ? "" : "Caption " + std::to_string(i) + " \xC3\xA9t\xC3\xA9 ; = [x]";
        t.bColor = MakeTColor(1, 2, 3);
        t.bX = -3;
        t.bY = 4;
        t.FName = QStringLiteral("Liberation Serif \u00C9");
        t.FSize = 48;
        t.FColor = TColor(0x8000000F); // beyond the RGB range: stored as the signed 32-bit value
        t.FStyle = 7;
    }
    return a;
}

} // namespace

TEST(AdjustSidecar, SidecarPath)
{
    struct Case { const char* picture; const char* sidecar; };
    // Only the text after the last dot of the file name is replaced, never a dot in a folder name.
    // A name that starts with a dot loses all of it, and a trailing dot just gives way to the
    // extension.
    const Case cases[] = {
        {"/menus/sea.jpg", "/menus/sea.ini"},
        {"/menus/sea.JPEG", "/menus/sea.ini"},
        {"/menus/sea", "/menus/sea.ini"},
        {"/menus.d/sea", "/menus.d/sea.ini"},
        {"/menus.d/sea.tar.gz", "/menus.d/sea.tar.ini"},
        {"/menus/sea.", "/menus/sea.ini"},
        {"/menus/.hidden", "/menus/.ini"},
        {"sea.png", "sea.ini"},
        {"sea", "sea.ini"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TAdjust::SidecarPath(c.picture), c.sidecar) << c.picture;
}

TEST(AdjustSidecar, DefaultRecordText)
{
    // Exact text of a fresh record: the [Adjust] keys in this order with Gamma at 10, then ten
    // text blocks, each after a blank line.
    std::string expect =
        "[Adjust]\n"
        "Rotate=0\n"
        "Flip=0\n"
        "Brightness=0\n"
        "Contrast=0\n"
        "Gamma=10\n"
        "Red=0\n"
        "Green=0\n"
        "Blue=0\n";
    for (int i = 0; i < 10; ++i)
        expect += "\n"
                  "[Text" + std::to_string(i) + "]\n"
                  "TextCaption=\n"
                  "TextX=-99\n"
                  "TextY=-99\n"
                  "TextTrans=255\n"
                  "TextRotate=0\n"
                  "TextbX=2\n"
                  "TextbY=2\n"
                  "TextFName=Arial\n"
                  "TextFSize=20\n"
                  "TextbColor=0\n"
                  "TextFColor=65535\n"
                  "TextFStyle=1\n";
    TempDir dir;
    TAdjust().SaveIni(dir.file("sea.jpg"));
    EXPECT_EQ(readFile(dir.file("sea.ini")), expect);
}

TEST(AdjustSidecar, RoundTripAndSharedByExtension)
{
    TempDir dir;
    const TAdjust saved = Sample();
    saved.SaveIni(dir.file("sea.jpg"));
    TAdjust loaded;
    // sea.png maps to the same sea.ini as sea.jpg, so a record saved for one picture loads for the
    // other.
    ASSERT_TRUE(loaded.LoadIni(dir.file("sea.png"))); // same sidecar
    EXPECT_EQ(loaded, saved);

    // Saving again over the existing file changes the values and nothing else.
    TAdjust other;
    other.Gamma = 20;
    other.SaveIni(dir.file("sea.jpg"));
    ASSERT_TRUE(loaded.LoadIni(dir.file("sea.jpg")));
    EXPECT_EQ(loaded, other);
}

TEST(AdjustSidecar, NoSidecarLeavesTheRecord)
{
    TempDir dir;
    dir.write("sea.jpg", "picture");
    // A folder named folder.ini, a sidecar that was never written, and a missing folder must all
    // make LoadIni return false without touching the record.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir.file("folder.ini"))));
    const TAdjust before = Sample();
    for (const std::string& picture : {dir.file("sea.jpg"), dir.file("folder.jpg"), dir.file("nofolder/x.jpg")}) {
        TAdjust a = before;
        EXPECT_FALSE(a.LoadIni(picture)) << picture;
        EXPECT_EQ(a, before) << picture;
    }
}

TEST(AdjustSidecar, MissingKeysReadAsZero)
{
    TempDir dir;
    // Absent keys, and whole absent [TextN] sections, read as 0 rather than as the defaults;
    // captions become "0", so all ten slots count as text.
    dir.write("sea.ini", "[Adjust]\nRotate=1\nGamma=25\nBlue=-7\n");
    TAdjust a = Sample();
    ASSERT_TRUE(a.LoadIni(dir.file("sea.jpg")));
    EXPECT_EQ(a.Rotate, 1);
    EXPECT_EQ(a.Flip, 0);
    EXPECT_EQ(a.Gamma, 25);
    EXPECT_EQ(a.Blue, -7);
    for (const TText& t : a.Texts) {
        EXPECT_EQ(t.Caption, "0"); // not empty: such a caption is drawn
        EXPECT_EQ(t.FName, "0");
        EXPECT_EQ(t.X, 0);
        EXPECT_EQ(t.Y, 0);
        EXPECT_EQ(t.Trans, 0);
        EXPECT_EQ(t.Rotate, 0);
        EXPECT_EQ(t.bX, 0);
        EXPECT_EQ(t.bY, 0);
        EXPECT_EQ(t.FSize, 0);
        EXPECT_EQ(t.bColor, 0);
        EXPECT_EQ(t.FColor, 0);
        EXPECT_EQ(t.FStyle, 0);
    }
    EXPECT_EQ(a.TextCount(), 10);
}

TEST(AdjustSidecar, HandEditedFileReadsLikeAProfile)
{
    TempDir dir;
    // The file has a byte order mark, a comment, CRLF endings, names in other cases, spaces around
    // '=' and quoted values. Quotes are stripped but the spaces inside them are kept, and for a
    // repeated key the first occurrence wins.
    dir.write("sea.ini",
              "\xEF\xBB\xBF; edited by hand\r\n"
              "[ADJUST]\r\n"
              "gamma = \"25\"\r\n"
              "CONTRAST=  -3  \r\n"
              "[text0]\r\n"
              "textcaption = ' Hello '\r\n"
              "TextCaption=second\r\n"
              "textfname=\"DejaVu Sans\"\r\n");
    TAdjust a;
    ASSERT_TRUE(a.LoadIni(dir.file("sea.jpg")));
    EXPECT_EQ(a.Gamma, 25);
    EXPECT_EQ(a.Contrast, -3);
    EXPECT_EQ(a.Texts[0].Caption, " Hello ");
    EXPECT_EQ(a.Texts[0].FName, "DejaVu Sans");
}

TEST(AdjustSidecar, NonIntegerStopsTheLoad)
{
    TempDir dir;
    // Fields are assigned as they are read, so the error at Gamma leaves Rotate through Contrast
    // updated and everything from Gamma on as it was.
    dir.write("sea.ini", "[Adjust]\nRotate=2\nFlip=1\nBrightness=5\nContrast=6\nGamma=1.5\nRed=9\n");
    TAdjust a = Sample();
    EXPECT_EQ(ThrownMessage<EConvertError>([&] { a.LoadIni(dir.file("sea.jpg")); }),
              "'1.5' is not a valid integer value");
    const TAdjust s = Sample();
    // Fields before the bad one took their values; the rest are untouched.
    EXPECT_EQ(a.Rotate, 2);
    EXPECT_EQ(a.Flip, 1);
    EXPECT_EQ(a.Brightness, 5);
    EXPECT_EQ(a.Contrast, 6);
    EXPECT_EQ(a.Gamma, s.Gamma);
    EXPECT_EQ(a.Red, s.Red);
    EXPECT_EQ(a.Texts, s.Texts);
}

TEST(AdjustSidecar, UnwritableSidecarRaises)
{
    TempDir dir;
    dir.write("plain", "x");
    // Root may write into read-only folders; a folder that is a regular file fails for everyone.
    for (const std::string& picture : {dir.file("plain") + "/sea.jpg", dir.file("missing/sea.jpg")})
        EXPECT_EQ(ThrownMessage<EIniError>([&] { Sample().SaveIni(picture); }),
                  "Unable to write to " + TAdjust::SidecarPath(picture));
}

TEST(AdjustSidecar, ForeignContentKept)
{
    TempDir dir;
    // Existing lines keep their order: the known Gamma key is rewritten in place after Owner, keys
    // that are not yet present go to the end of the section, and unknown keys and sections stay.
    // 12 sections means Adjust, Extra and the ten text sections.
    dir.write("sea.ini",
              "; notes\r\n"
              "[Adjust]\r\n"
              "Owner=someone\r\n"
              "Gamma=99\r\n"
              "\r\n"
              "[Extra]\r\n"
              "Key=Value\r\n");
    TAdjust().SaveIni(dir.file("sea.jpg"));
    const std::string text = readFile(dir.file("sea.ini"));
    EXPECT_EQ(text.substr(0, text.find("\n[Text0]")),
              "; notes\n"
              "[Adjust]\n"
              "Owner=someone\n"
              "Gamma=10\n"
              "Rotate=0\n"
              "Flip=0\n"
              "Brightness=0\n"
              "Contrast=0\n"
              "Red=0\n"
              "Green=0\n"
              "Blue=0\n"
              "\n"
              "[Extra]\n"
              "Key=Value\n");
    TIniFile ini(dir.file("sea.ini"));
    EXPECT_EQ(ini.ReadSections().size(), 12u);
}

TEST(AdjustSidecar, CaptionCannotInjectLines)
{
    TempDir dir;
    TAdjust a;
    a.Gamma = 33;
    // Line breaks in captions are saved as spaces, one for "\n" and two for "\r\n", so they add no
    // sections or keys; 11 sections means Adjust plus ten text sections.
    a.Texts[0].Caption = "x\n[Adjust]\nGamma=0";
    a.Texts[1].Caption = "y\r\nTextX=5";
    a.SaveIni(dir.file("sea.jpg"));
    TAdjust b;
    ASSERT_TRUE(b.LoadIni(dir.file("sea.jpg")));
    EXPECT_EQ(b.Gamma, 33);
    EXPECT_EQ(b.Texts[0].Caption, "x [Adjust] Gamma=0");
    EXPECT_EQ(b.Texts[1].Caption, "y  TextX=5");
    EXPECT_EQ(b.Texts[1].X, -99);
    EXPECT_EQ(TIniFile(dir.file("sea.ini")).ReadSections().size(), 11u);
}

TEST(AdjustSidecar, PictureNamedLikeItsSidecarIsNotOverwritten)
{
    TempDir dir;
    // A picture that already ends in .ini is its own sidecar path: LoadIni returns false, SaveIni
    // raises, and the picture's bytes stay as they were.
    dir.write("odd.ini", "picture bytes");
    TAdjust a;
    EXPECT_FALSE(a.LoadIni(dir.file("odd.ini")));
    EXPECT_EQ(ThrownMessage<EIniError>([&] { a.SaveIni(dir.file("odd.ini")); }),
              "Unable to write to " + dir.file("odd.ini"));
    EXPECT_EQ(readFile(dir.file("odd.ini")), "picture bytes");
}
