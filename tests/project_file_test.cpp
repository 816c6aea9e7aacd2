// The project file: the exact text written, which adjustment and caption keys a photo gets, the
// title font's style digit, photos whose files are gone, a round trip, the refusals, the bounds
// of what a file may set, and a failed save.
#include "app/adjust_form.h"
#include "app/form1.h"
#include "engine/program_paths.h"
#include "engine/render.h"
#include "platform/errors.h"
#include "platform/ini_file.h"
#include "platform/message_box.h"
#include "tests/form_fixture.h"
#include "tests/test_util.h"

#include <QFont>
#include <QListWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>

namespace {


// Fixture for the project-file tests. It builds on FormTest, whose dir and messages members these
// tests use. It also counts how often the project file dialog is asked for, so a test can show
// that no dialog opened.
class ProjectFile : public fltest::FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        // Replaces the project dialog for every test in this fixture. Each call is counted and
        // gets back an empty name, so a dialog that did open would supply no file.
        // NothingToSaveIsRefused checks that the count stays at zero.
        TForm1::ProjectDialogHook = [this](bool save, const QString&) {
            ++dialogs;
            return QString();
        };
    }
    // A small picture file that exists.
    std::string Photo(const std::string& name)
    {
        // The picture goes into the test folder under the given name, so calling this again with
        // the same name overwrites the earlier file.
        const std::string path = dir.file(name);
        // A 16 by 12 image is written so that loading and thumbnailing have a real file to decode.
        // QImage::save picks the format from the name's suffix, here PNG.
        fltest::quadrants(16, 12).save(QString::fromStdString(path));
        return path;
    }

    // One photo lives at the same index in three parallel lists: path, effect and adjustment.
    // Pushing onto all three keeps them in step. Every test relies on that, because save and load
    // walk the lists together. The default adjustment is the neutral one, which writes no Adjust
    // or Text keys.
    void AddPhoto(TSlideLists& album, const std::string& path, const std::string& effect, const TAdjust& adjust = {})
    {
        album.Photos.push_back(path);
        album.Effects.push_back(effect);
        album.Adjusts.Add(adjust);
    }

    // Saves as the Save command does: the menu editor first holds the albums' layout.
    void Save(TForm1& form, const std::string& path)
    {
        form.BuildMenuPreview();
        form.SaveProject(QString::fromStdString(path));
    }

    // The keys of Slides0 that follow "Trans0", up to "Photo1" (the keys of photo 0 after its effect).
    std::vector<std::string> KeysAfterTrans0(const std::string& path)
    {
        // Relies on ReadSection giving keys in file order. For two photos with one rotation, the
        // file holds Photo0, Trans0, AdjustRotate0, Photo1 and the result is just {AdjustRotate0}.
        const TIniFile ini(path);
        std::vector<std::string> keys;
        bool after = false;
        for (const std::string& k : ini.ReadSection("Slides0")) {
            // Stops before photo 1's keys. Every case here adds a second photo so this boundary
            // exists; with one photo, all keys after Trans0 would be returned.
            if (k == "Photo1")
                break;
            if (after)
                keys.push_back(k);
            // The flag is set only after the push, so Trans0 itself never lands in the list.
            if (k == "Trans0")
                after = true;
        }
        return keys;
    }

    // A member, so it starts at zero for each test.
    int dialogs = 0;
};

// Fills every caption field with a fixed value, so each of the twelve caption keys has something
// to write. Only the text and X differ between calls, which is how the tests tell the captions
// apart.
TText Caption(const std::string& text, int x)
{
    TText t;
    t.Caption = text;
    t.X = x;
    t.Y = 30;
    t.Trans = 200;
    t.Rotate = 15;
    t.bColor = 0x102030;
    t.bX = 3;
    t.bY = -4;
    t.FName = QStringLiteral("Liberation Serif");
    t.FSize = 33;
    t.FColor = 0x00FF00;
    t.FStyle = 6;
    return t;
}

// One album of three photos, default adjustments and no captions, saved over an old file that
// held other keys: the file is exactly this text.
TEST_F(ProjectFile, GoldenFileOneAlbumThreePhotos)
{
    TForm1 form;
    TSlideLists& album = *form.Builder->Albums[0];
    const std::string p0 = Photo("p0.png"), p1 = Photo("p1.png"), p2 = Photo("p2.png");
    AddPhoto(album, p0, "9");
    AddPhoto(album, p1, "10");
    AddPhoto(album, p2, "20");
    album.Index = 1;
    album.ThumbX = 120;
    album.ThumbY = 80;
    album.ThumbW = 100;
    album.ThumbH = 80;
    album.ThumbText = "Album1";
    album.ThumbFont = QFont(QStringLiteral("Liberation Sans"), 12);
    album.ThumbFont.setBold(true);
    form.Builder->Albums[0]->ThumbFont.Color = 255;
    album.Audios = {dir.file("a.mp3")};
    form.Builder->MenuAudio = {dir.file("m1.mp3"), dir.file("m2.mp3")};
    form.Builder->MenuBackground = dir.file("back.jpg");
    // Albums after the first one without photos are not saved.
    AddPhoto(*form.Builder->Albums[2], p0, "1");

    const std::string file = dir.file("golden.sdz");
    // The old file holds a foreign section and stale Slides0 keys (Count=9, Photo8). The expected
    // text contains none of them, so a save replaces the whole file rather than merging into it.
    dir.write("golden.sdz", "; old\n[Foo]\nBar=1\n[Slides0]\nCount=9\nPhoto8=/old.jpg\n");
    Save(form, file);

    // Key order is part of the format: album settings, then font, then each photo's Photo and
    // Trans pair. Sections are split by one blank line, with no blank line after the last.
    // ThumbFontStyle=1 is the bold digit tested in FontStyleDigit. Default adjustments add no keys
    // between the Trans lines.
    const std::string expected = "[Slides]\n"
                                 "Count=1\n"
                                 "\n"
                                 "[Slides0]\n"
                                 "Count=3\n"
                                 "Index=1\n"
                                 "ThumbX=120\n"
                                 "ThumbY=80\n"
                                 "ThumbText=Album1\n"
                                 "ThumbW=100\n"
                                 "ThumbH=80\n"
                                 "ThumbFontColor=255\n"
                                 "ThumbFontName=Liberation Sans\n"
                                 "ThumbFontSize=12\n"
                                 "ThumbFontCharset=1\n"
                                 "ThumbFontStyle=1\n"
                                 "Photo0=" + p0 + "\n"
                                 "Trans0=9\n"
                                 "Photo1=" + p1 + "\n"
                                 "Trans1=10\n"
                                 "Photo2=" + p2 + "\n"
                                 "Trans2=20\n"
                                 "\n"
                                 "[Audios0]\n"
                                 "Count=1\n"
                                 "Audio0=" + dir.file("a.mp3") + "\n"
                                 "\n"
                                 "[MenuAudio]\n"
                                 "Count=2\n"
                                 "Audio0=" + dir.file("m1.mp3") + "\n"
                                 "Audio1=" + dir.file("m2.mp3") + "\n"
                                 "\n"
                                 "[Menu]\n"
                                 "Image=" + dir.file("back.jpg") + "\n";
    // A byte-for-byte comparison, so any change in key order, spacing or line endings fails here.
    EXPECT_EQ(fltest::readFile(file), expected);
    // Nothing but the project is left in the folder.
    int files = 0;
    // Only names containing ".saving" are counted. Zero means the save leaves no such temporary
    // file behind.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        files += e.path().filename().string().find(".saving") != std::string::npos;
    EXPECT_EQ(files, 0);
}

// Adjustment keys only for values off their neutral one, caption keys only for leading captions.
TEST_F(ProjectFile, SelectiveAdjustmentAndCaptionKeys)
{
    // A generic lambda, so each case can pass its own small lambda. It starts from a default
    // TAdjust and applies just that one change.
    auto with = [](auto change) {
        TAdjust a;
        change(a);
        return a;
    };
    std::vector<std::string> twoCaptions;
    // For caption slot k, every key is "TextCount0" followed by the field name and k. For example,
    // the font size of caption 1 of photo 0 is TextCount0FSize1. The twelve fields appear in the
    // order the save writes them.
    for (int k = 0; k < 2; ++k)
        for (const char* f : {"TextCaption", "X", "Y", "Trans", "Rotate", "bX", "bY", "FName", "FSize", "bColor",
                              "FColor", "FStyle"})
            twoCaptions.push_back(std::string("TextCount0") + f + std::to_string(k));
    // Put in front after the loop, because the count key is written before any caption's fields.
    twoCaptions.insert(twoCaptions.begin(), "TextCount0");

    struct Case {
        const char* name;
        TAdjust adjust;
        std::vector<std::string> keys;
    };
    // The cases show what counts as neutral: gamma's neutral value is 10, not 0, so Gamma=0 is
    // written. With captions, the count key appears whenever any slot holds one, but fields are
    // written only for the unbroken run from slot 0. A gap at slot 2 hides slot 3, and an empty
    // slot 0 writes no caption fields at all.
    const Case cases[] = {
        {"default", TAdjust(), {}},
        {"rotate 1, gamma 10", with([](TAdjust& a) { a.Rotate = 1; }), {"AdjustRotate0"}},
        {"gamma 12", with([](TAdjust& a) { a.Gamma = 12; }), {"AdjustGamma0"}},
        {"gamma 0 is off neutral", with([](TAdjust& a) { a.Gamma = 0; }), {"AdjustGamma0"}},
        {"all eight",
         with([](TAdjust& a) {
             // The comma operator chains the eight assignments into one statement. The expected
             // list gives the order the save writes them: Rotate, Flip, Brightness, Contrast,
             // Gamma, Red, Green, Blue.
             a.Rotate = 2, a.Flip = 1, a.Brightness = -5, a.Contrast = 7, a.Gamma = 3, a.Red = 1, a.Green = -1, a.Blue = 9;
         }),
         {"AdjustRotate0", "AdjustFlip0", "AdjustBrightness0", "AdjustContrast0", "AdjustGamma0", "AdjustRed0",
          "AdjustGreen0", "AdjustBlue0"}},
        {"captions in slots 0 and 1",
         with([](TAdjust& a) { a.Texts[0] = Caption("one", 1), a.Texts[1] = Caption("two", 2); }), twoCaptions},
        {"slot 3 after a gap is not written",
         with([](TAdjust& a) {
             a.Texts[0] = Caption("one", 1), a.Texts[1] = Caption("two", 2), a.Texts[3] = Caption("four", 4);
         }),
         twoCaptions},
        {"slot 0 empty, slot 2 not", with([](TAdjust& a) { a.Texts[2] = Caption("three", 3); }), {"TextCount0"}},
    };
    // Each case uses a fresh form and overwrites the same file. The second photo only provides the
    // Photo1 key that KeysAfterTrans0 stops at.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TForm1 form;
        TSlideLists& album = *form.Builder->Albums[0];
        AddPhoto(album, Photo("a.png"), "3", c.adjust);
        AddPhoto(album, Photo("b.png"), "4");
        const std::string file = dir.file("keys.sdz");
        Save(form, file);
        EXPECT_EQ(KeysAfterTrans0(file), c.keys);
    }

    // The values themselves.
    TForm1 form;
    TSlideLists& album = *form.Builder->Albums[0];
    AddPhoto(album, Photo("a.png"), "3", with([](TAdjust& a) {
                 a.Rotate = 1;
                 a.Contrast = -40;
                 a.Texts[0] = Caption("Hello world", 11);
                 a.Texts[1] = Caption("Zweite Zeile äöü", 12);
             }));
    const std::string file = dir.file("values.sdz");
    Save(form, file);
    const TIniFile ini(file);
    // Numbers are written as plain decimal text, colours included: 0x00FF00 is expected as
    // std::to_string's "65280", not as hex. The second caption's non-ASCII text must read back
    // unchanged. Only its text and X are checked.
    const std::map<std::string, std::string> want = {
        {"AdjustRotate0", "1"},        {"AdjustContrast0", "-40"},     {"TextCount0", "2"},
        {"TextCount0TextCaption0", "Hello world"}, {"TextCount0X0", "11"}, {"TextCount0Y0", "30"},
        {"TextCount0Trans0", "200"},   {"TextCount0Rotate0", "15"},    {"TextCount0bX0", "3"},
        {"TextCount0bY0", "-4"},       {"TextCount0FName0", "Liberation Serif"}, {"TextCount0FSize0", "33"},
        {"TextCount0bColor0", std::to_string(0x102030)}, {"TextCount0FColor0", std::to_string(0x00FF00)},
        {"TextCount0FStyle0", "6"},    {"TextCount0TextCaption1", "Zweite Zeile äöü"}, {"TextCount0X1", "12"},
    };
    for (const auto& [key, value] : want)
        EXPECT_EQ(ini.ReadString("Slides0", key, "missing"), value) << key;
}

TEST_F(ProjectFile, FontStyleDigit)
{
    struct Case {
        bool bold, italic, underline, strike;
        const char* digit;
    };
    // The digit is the sum of bold 1, italic 2 and underline 4. For example, italic with underline
    // gives 2 + 4 = 6. In both strike-out cases tried, the digit is 0, even when bold is also set.
    const Case cases[] = {
        {false, false, false, false, "0"}, {true, false, false, false, "1"}, {false, true, false, false, "2"},
        {true, true, false, false, "3"},   {false, false, true, false, "4"}, {true, false, true, false, "5"},
        {false, true, true, false, "6"},   {true, true, true, false, "7"},   {true, false, false, true, "0"},
        {false, false, false, true, "0"},
    };
    for (const Case& c : cases) {
        QFont f;
        f.setBold(c.bold);
        f.setItalic(c.italic);
        f.setUnderline(c.underline);
        f.setStrikeOut(c.strike);
        EXPECT_EQ(TForm1::FontStyleToText(f), QString::fromLatin1(c.digit));
        // A strike-out case cannot read back as itself: "0" gives a plain font, which would not
        // match the case's bold flag.
        if (c.strike)
            continue;
        // Reading the digit back gives the same style on any font.
        QFont g;
        // The target font starts with the opposite bold and with strike-out set. Passing therefore
        // shows the digit sets or clears each flag, rather than only adding to what the font had.
        g.setBold(!c.bold);
        g.setStrikeOut(true);
        TForm1::TextToFontStyle(QString::fromLatin1(c.digit), g);
        EXPECT_EQ(g.bold(), c.bold) << c.digit;
        EXPECT_EQ(g.italic(), c.italic) << c.digit;
        EXPECT_EQ(g.underline(), c.underline) << c.digit;
        EXPECT_FALSE(g.strikeOut());
    }
    // Values above 7, negative values, several digits, non-numbers, empty text and a leading space
    // all give a plain font, and the flags set beforehand are cleared. So " 3" is not trimmed to
    // 3.
    for (const char* other : {"8", "9", "-1", "13", "x", "", " 3"}) {
        QFont g;
        g.setBold(true);
        g.setItalic(true);
        TForm1::TextToFontStyle(QString::fromLatin1(other), g);
        EXPECT_FALSE(g.bold() || g.italic() || g.underline() || g.strikeOut()) << other;
    }

    // Through the file: bold and italic is saved as 3 and loaded back as bold and italic.
    const std::string file = dir.file("style.sdz");
    {
        TForm1 form;
        TSlideLists& album = *form.Builder->Albums[0];
        AddPhoto(album, Photo("a.png"), "1");
        album.ThumbFont.setBold(true);
        album.ThumbFont.setItalic(true);
        Save(form, file);
        // A temporary TIniFile reads the file that the form just saved.
        EXPECT_EQ(TIniFile(file).ReadString("Slides0", "ThumbFontStyle", ""), "3");
    }
    TForm1 form;
    // A fresh form, so bold and italic can only come from the file's "3".
    form.LoadProject(QString::fromStdString(file));
    const QFont& f = form.Builder->Albums[0]->ThumbFont;
    EXPECT_TRUE(f.bold());
    EXPECT_TRUE(f.italic());
    EXPECT_FALSE(f.underline());
}

// A photo whose file is gone drops out with all its keys; the next save numbers the rest 0, 1, ...
TEST_F(ProjectFile, MissingPhotoIsSkippedAndRenumbered)
{
    const std::string first = dir.file("first.sdz"), second = dir.file("second.sdz");
    // Four photos, each with adjustments of its own. After p1 is gone, this lets the test see
    // which photo's keys follow which path.
    const std::string p0 = Photo("p0.png"), p1 = Photo("p1.png"), p2 = Photo("p2.png"), p3 = Photo("p3.png");
    TAdjust a0, a1, a2, a3;
    a0.Rotate = 1;
    a1.Gamma = 20;
    a1.Texts[0] = Caption("gone", 1);
    a2.Red = -30;
    a2.Texts[0] = Caption("kept", 2);
    a2.Texts[1] = Caption("kept too", 3);
    a3.Flip = 2;
    {
        TForm1 form;
        TSlideLists& album = *form.Builder->Albums[0];
        AddPhoto(album, p0, "9", a0);
        AddPhoto(album, p1, "10", a1);
        AddPhoto(album, p2, "11", a2);
        AddPhoto(album, p3, "12", a3);
        // Index 3 points at p3, the last photo. Once p1 drops out, only indexes 0 to 2 remain.
        album.Index = 3;
        Save(form, first);
    }
    // Deletes p1's picture between the save and the load, so the project file still names it.
    std::remove(p1.c_str());

    TForm1 form;
    form.LoadProject(QString::fromStdString(first));
    const TSlideLists& album = *form.Builder->Albums[0];
    EXPECT_EQ(album.Photos, (std::vector<std::string>{p0, p2, p3}));
    EXPECT_EQ(album.Effects, (std::vector<std::string>{"9", "11", "12"}));
    // ASSERT, so the Get calls below never reach past the loaded adjustments.
    ASSERT_EQ(album.Adjusts.Count(), 3);
    EXPECT_EQ(album.Adjusts.Get(0), a0);
    EXPECT_EQ(album.Adjusts.Get(1), a2);
    EXPECT_EQ(album.Adjusts.Get(2), a3);
    // Index 3 names no loaded photo any more: the first photo stands for the album.
    EXPECT_EQ(album.Index, 0);

    Save(form, second);
    const TIniFile ini(second);
    // p2 moves from slot 2 to slot 1, and all its keys move with it: AdjustRed1, TextCount1 and
    // its second caption. There is no AdjustGamma1, so p1's gamma did not slide onto the photo
    // that took its slot.
    EXPECT_EQ(ini.ReadString("Slides0", "Count", ""), "3");
    EXPECT_EQ(ini.ReadString("Slides0", "Photo1", ""), p2);
    EXPECT_EQ(ini.ReadString("Slides0", "Trans1", ""), "11");
    EXPECT_EQ(ini.ReadString("Slides0", "AdjustRed1", ""), "-30");
    EXPECT_EQ(ini.ReadString("Slides0", "TextCount1", ""), "2");
    EXPECT_EQ(ini.ReadString("Slides0", "TextCount1TextCaption1", ""), "kept too");
    EXPECT_EQ(ini.ReadString("Slides0", "Photo2", ""), p3);
    EXPECT_EQ(ini.ReadString("Slides0", "AdjustFlip2", ""), "2");
    EXPECT_FALSE(ini.ValueExists("Slides0", "Photo3"));
    EXPECT_FALSE(ini.ValueExists("Slides0", "AdjustGamma1"));
}

// Two albums with captions, music and menu settings come back as they were; the albums that
// were open beyond them are emptied.
TEST_F(ProjectFile, RoundTripTwoAlbums)
{
    const std::string file = dir.file("trip.sdz");
    // Real music files for m1 and m2. goneMusic is never created, so it shows how a missing entry
    // is handled in both music lists.
    dir.write("m1.mp3", "ID3");
    dir.write("m2.mp3", "ID3");
    const std::string m1 = dir.file("m1.mp3"), m2 = dir.file("m2.mp3"), back = Photo("back.png");
    const std::string goneMusic = dir.file("gone.mp3");
    const std::string photos[] = {Photo("a.png"), Photo("b.png"), Photo("c.png")};
    TAdjust caption;
    caption.Texts[0] = Caption("Über den Wolken", 40);
    caption.Brightness = 12;
    caption.Blue = -100;

    {
        TForm1 form;
        TSlideLists& a = *form.Builder->Albums[0];
        AddPhoto(a, photos[0], "5", caption);
        AddPhoto(a, photos[1], "0");
        a.Index = 1;
        a.ThumbX = 60;
        a.ThumbY = 40;
        a.ThumbW = 120;
        a.ThumbH = 90;
        a.ThumbText = "Summer 2023";
        a.ThumbFont = QFont(QStringLiteral("Liberation Serif"), 18);
        a.ThumbFont.setUnderline(true);
        // The missing file sits between two real ones. After loading, the order of the rest (m2
        // then m1) must be kept.
        a.Audios = {m2, goneMusic, m1};
        TSlideLists& b = *form.Builder->Albums[1];
        AddPhoto(b, photos[2], "20");
        b.ThumbX = 300;
        b.ThumbY = 200;
        b.ThumbW = 100;
        b.ThumbH = 80;
        b.ThumbText = "Winter";
        b.ThumbFont = QFont(QStringLiteral("Liberation Mono"), 9);
        b.Audios = {};
        form.Builder->Albums[0]->ThumbFont.Color = 0x0000FF;
        form.Builder->Albums[1]->ThumbFont.Color = 0x00FFFF;
        form.Builder->MenuAudio = {m1, goneMusic, m2};
        form.Builder->MenuBackground = back;
        Save(form, file);
    }

    TForm1 form;
    // Five albums were open.
    for (int i = 0; i < 5; ++i)
        AddPhoto(*form.Builder->Albums[i], photos[0], "1");
    form.Builder->Albums[3]->Index = 0;
    form.Builder->Albums[4]->Audios = {m1};
    // Both dialog names point elsewhere before the load. Afterwards the open name must be the
    // loaded file and the save name must be empty.
    form.OpenDialog2FileName = QStringLiteral("/elsewhere/old.sdz");
    form.SaveDialog1FileName = QStringLiteral("/elsewhere/saved.sdz");
    EXPECT_TRUE(form.LoadProject(QString::fromStdString(file)));

    const TSlidedisc& job = *form.Builder;
    EXPECT_EQ(job.AlbumCount(), 2);
    const TSlideLists& a = *job.Albums[0];
    EXPECT_EQ(a.Photos, (std::vector<std::string>{photos[0], photos[1]}));
    EXPECT_EQ(a.Effects, (std::vector<std::string>{"5", "0"}));
    ASSERT_EQ(a.Adjusts.Count(), 2);
    EXPECT_EQ(a.Adjusts.Get(0), caption);
    EXPECT_EQ(a.Adjusts.Get(1), TAdjust());
    EXPECT_EQ(a.Index, 1);
    EXPECT_EQ(a.ThumbX, 60);
    EXPECT_EQ(a.ThumbY, 40);
    EXPECT_EQ(a.ThumbW, 120);
    EXPECT_EQ(a.ThumbH, 90);
    EXPECT_EQ(a.ThumbText, "Summer 2023");
    EXPECT_EQ(a.ThumbFont.family(), QStringLiteral("Liberation Serif"));
    EXPECT_EQ(a.ThumbFont.pointSize(), 18);
    EXPECT_TRUE(a.ThumbFont.underline());
    EXPECT_FALSE(a.ThumbFont.bold());
    EXPECT_EQ(a.Audios, (std::vector<std::string>{m2, m1})); // the missing file is skipped
    const TSlideLists& b = *job.Albums[1];
    EXPECT_EQ(b.Photos, std::vector<std::string>{photos[2]});
    EXPECT_EQ(b.Effects, std::vector<std::string>{"20"});
    EXPECT_EQ(b.ThumbText, "Winter");
    EXPECT_EQ(b.ThumbX, 300);
    EXPECT_EQ(b.ThumbFont.family(), QStringLiteral("Liberation Mono"));
    EXPECT_EQ(b.ThumbFont.pointSize(), 9);
    EXPECT_TRUE(b.Audios.empty());
    EXPECT_EQ(form.Builder->Albums[0]->ThumbFont.Color, 0x0000FF);
    EXPECT_EQ(form.Builder->Albums[1]->ThumbFont.Color, 0x00FFFF);
    EXPECT_EQ(job.MenuAudio, (std::vector<std::string>{m1, m2}));
    EXPECT_EQ(job.MenuBackground, back);
    // Runs from album 2 up to TSlidedisc::kAlbums - 1, which covers all the albums beyond the two
    // in the file.
    for (int i = 2; i < TSlidedisc::kAlbums; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(job.Albums[i]->Photos.empty());
        EXPECT_TRUE(job.Albums[i]->Effects.empty());
        EXPECT_EQ(job.Albums[i]->Adjusts.Count(), 0);
        EXPECT_TRUE(job.Albums[i]->Audios.empty());
    }
    // The opened file is the project's file.
    EXPECT_EQ(form.OpenDialog2FileName, QString::fromStdString(file));
    EXPECT_TRUE(form.SaveDialog1FileName.isEmpty());

    // Saved again, the albums and the menu read the same (the music lists lost their missing file).
    const std::string again = dir.file("again.sdz");
    Save(form, again);
    const TIniFile was(file), is(again);
    // The Audios and MenuAudio sections are left out because the missing file dropped out of them.
    // ASSERT on the key lists, so the value loop reads the same keys in both files.
    for (const char* section : {"Slides", "Slides0", "Slides1", "Menu"}) {
        SCOPED_TRACE(section);
        ASSERT_EQ(is.ReadSection(section), was.ReadSection(section));
        for (const std::string& key : was.ReadSection(section))
            EXPECT_EQ(is.ReadString(section, key, ""), was.ReadString(section, key, "")) << key;
    }
}

// A menu background whose file is gone leaves the current one; a path without a file empties
// the albums and the menu music and nothing else.
TEST_F(ProjectFile, MissingBackgroundAndMissingFile)
{
    TForm1 form;
    // Whatever the fresh form starts with is kept, and both loads below are compared against it.
    const std::string before = form.Builder->MenuBackground;
    dir.write("p.sdz", "[Slides]\nCount=0\n[Menu]\nImage=" + dir.file("gone.jpg") + "\n");
    AddPhoto(*form.Builder->Albums[0], Photo("a.png"), "1");
    // Count=0 in [Slides] leaves no albums, even though album 0 had a photo before the load.
    form.LoadProject(QString::fromStdString(dir.file("p.sdz")));
    EXPECT_EQ(form.Builder->MenuBackground, before);
    EXPECT_EQ(form.Builder->AlbumCount(), 0);

    AddPhoto(*form.Builder->Albums[0], Photo("a.png"), "1");
    form.Builder->Albums[0]->ThumbText = "kept";
    // This file was never written. The load still clears the photos and the menu music, but album
    // 0's button text and the menu background are left as they were.
    form.LoadProject(QString::fromStdString(dir.file("nothing.sdz")));
    EXPECT_EQ(form.Builder->AlbumCount(), 0);
    EXPECT_TRUE(form.Builder->MenuAudio.empty());
    EXPECT_EQ(form.Builder->Albums[0]->ThumbText, "kept");
    EXPECT_EQ(form.Builder->MenuBackground, before);
}

TEST_F(ProjectFile, NothingToSaveIsRefused)
{
    // A fresh form with no photos at all.
    TForm1 form;
    const std::string file = dir.file("none.sdz");
    // The open name points at a file, so the plain Save command has a target. Even so, nothing may
    // be created.
    form.OpenDialog2FileName = QString::fromStdString(file);
    EXPECT_FALSE(form.SaveProjectMenuClick(nullptr));
    EXPECT_FALSE(form.SaveProjectAsMenuClick(nullptr));
    // One warning for each command. The dialog count and the missing file then show that neither
    // command went on to ask for a name or to write.
    ASSERT_EQ(messages.size(), 2u);
    for (const TMessageRequest& m : messages) {
        EXPECT_EQ(m.text, QStringLiteral("No Image in Project"));
        EXPECT_EQ(m.title, QStringLiteral("Can't save"));
        EXPECT_EQ(m.buttons, mbOK);
        EXPECT_EQ(m.icon, TMsgIcon::Warning);
    }
    EXPECT_EQ(dialogs, 0);
    EXPECT_FALSE(std::filesystem::exists(file));
}

// What a damaged or hand-edited file says is kept within bounds.
TEST_F(ProjectFile, LoadBoundsWhatItReads)
{
    const std::string p0 = Photo("p0.png"), p1 = Photo("p1.png");
    // [Slides] claims 50 albums and Slides0 always has two real photos after the case's keys.
    // Every case can then assert that both photos loaded before it checks its bound.
    auto project = [&](const std::string& album0) {
        return "[Slides]\nCount=50\n[Slides0]\n" + album0 + "Photo0=" + p0 + "\nPhoto1=" + p1 + "\n";
    };
    struct Case {
        const char* name;
        std::string keys;
        std::function<void(const TForm1&)> check;
    };
    // These bounds are checked: index within the photos, else 0; effect 0 to 20, else "0", written
    // back as plain digits ("020" gives "20", "+7" gives "7"); button width at most 720; button
    // height at least 16; place within ±32767; title size 1 to 144; caption size 1 to 400; caption
    // shadow offset at most 1000; at most ten captions; contrast within ±100, red at least -100,
    // flip at most 2, gamma at least 1.
    const Case cases[] = {
        {"index past the photos", "Count=2\nIndex=2\n", [](const TForm1& f) { EXPECT_EQ(f.Builder->Albums[0]->Index, 0); }},
        {"negative index", "Count=2\nIndex=-3\n", [](const TForm1& f) { EXPECT_EQ(f.Builder->Albums[0]->Index, 0); }},
        {"index kept", "Count=2\nIndex=1\n", [](const TForm1& f) { EXPECT_EQ(f.Builder->Albums[0]->Index, 1); }},
        {"effects outside the table", "Count=2\nTrans0=21\nTrans1=-1\n",
         [](const TForm1& f) { EXPECT_EQ(f.Builder->Albums[0]->Effects, (std::vector<std::string>{"0", "0"})); }},
        {"effects inside the table", "Count=2\nTrans0=020\nTrans1=+7\n",
         [](const TForm1& f) { EXPECT_EQ(f.Builder->Albums[0]->Effects, (std::vector<std::string>{"20", "7"})); }},
        {"button size and place", "Count=2\nThumbW=100000\nThumbH=0\nThumbX=2147483647\nThumbY=-2147483648\n",
         [](const TForm1& f) {
             const TSlideLists& a = *f.Builder->Albums[0];
             EXPECT_EQ(a.ThumbW, 720);
             EXPECT_EQ(a.ThumbH, 16);
             EXPECT_EQ(a.ThumbX, 32767);
             EXPECT_EQ(a.ThumbY, -32767);
         }},
        {"title font too big", "Count=2\nThumbFontSize=5000\n",
         [](const TForm1& f) { EXPECT_EQ(f.Builder->Albums[0]->ThumbFont.pointSize(), 144); }},
        {"title font below 1", "Count=2\nThumbFontSize=-4\n",
         [](const TForm1& f) { EXPECT_EQ(f.Builder->Albums[0]->ThumbFont.pointSize(), 1); }},
        {"caption sizes and places",
         "Count=2\nTextCount0=1\nTextCount0TextCaption0=hi\nTextCount0FSize0=99999\nTextCount0X0=-99\n"
         "TextCount0Y0=99999999\nTextCount0bX0=5000\nTextCount1=1\nTextCount1TextCaption0=x\nTextCount1FSize0=0\n",
         [](const TForm1& f) {
             const TText& t = f.Builder->Albums[0]->Adjusts.Get(0).Texts[0];
             EXPECT_EQ(t.Caption, "hi");
             EXPECT_EQ(t.FSize, 400);
             EXPECT_EQ(t.X, -99);
             EXPECT_EQ(t.Y, 32767);
             EXPECT_EQ(t.bX, 1000);
             EXPECT_EQ(f.Builder->Albums[0]->Adjusts.Get(1).Texts[0].FSize, 1);
         }},
        {"at most ten captions", "Count=2\nTextCount0=12\nTextCount1=-2\n",
         [](const TForm1& f) {
             EXPECT_EQ(f.Builder->Albums[0]->Adjusts.Get(0).TextCount(), 10);
             EXPECT_TRUE(f.Builder->Albums[0]->Adjusts.Get(1).NoText());
         }},
        {"adjustments: not a number, zero, out of range",
         "Count=2\nAdjustGamma0=abc\nAdjustRotate0=0\nAdjustContrast0=500\nAdjustFlip0=7\nAdjustGamma1=-5\n"
         "AdjustRed1=-101\n",
         [](const TForm1& f) {
             const TAdjust& a = f.Builder->Albums[0]->Adjusts.Get(0);
             EXPECT_EQ(a.Gamma, 10);
             EXPECT_EQ(a.Rotate, 0);
             EXPECT_EQ(a.Contrast, 100);
             EXPECT_EQ(a.Flip, 2);
             const TAdjust& b = f.Builder->Albums[0]->Adjusts.Get(1);
             EXPECT_EQ(b.Gamma, 1);
             EXPECT_EQ(b.Red, -100);
         }},
        {"a huge photo count reads only the keys there are", "Count=2147483647\n",
         [](const TForm1& f) { EXPECT_EQ(f.Builder->Albums[0]->Photos.size(), 2u); }},
        {"album count over nine", "Count=2\n", [](const TForm1& f) { EXPECT_EQ(f.Builder->AlbumCount(), 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TForm1 form;
        // The same file name is rewritten for each case, and each case gets a new form.
        dir.write("bounds.sdz", project(c.keys));
        form.LoadProject(QString::fromStdString(dir.file("bounds.sdz")));
        ASSERT_EQ(form.Builder->Albums[0]->Photos.size(), 2u);
        c.check(form);
    }
}

// A number key that is not a number stops the load with the conversion error; what was read
// stays, and the project then belongs to no file.
TEST_F(ProjectFile, NotANumberStopsTheLoad)
{
    const std::string p0 = Photo("p0.png");
    // Album 0 is well formed. Album 1's ThumbW holds the letters O, not zeros, so the load fails
    // part way through the second album.
    dir.write("bad.sdz", "[Slides]\nCount=2\n[Slides0]\nCount=1\nPhoto0=" + p0 + "\nTrans0=4\n[Slides1]\nCount=1\n"
                         "ThumbW=1OO\nPhoto0=" + p0 + "\n");
    TForm1 form;
    form.OpenDialog2FileName = QStringLiteral("/before.sdz");
    try {
        form.LoadProject(QString::fromStdString(dir.file("bad.sdz")));
        FAIL() << "no error";
    } catch (const EConvertError& e) {
        // The message quotes the bad text between single quotes.
        EXPECT_STREQ(e.what(), "'1OO' is not a valid integer value");
    }
    // Album 0, read before the failure, stays loaded with its effect, and album 1 is not counted.
    EXPECT_EQ(form.Builder->AlbumCount(), 1);
    EXPECT_EQ(form.Builder->Albums[0]->Effects, std::vector<std::string>{"4"});
    // After a failed load, neither dialog name refers to a file, so a later save cannot overwrite
    // either one without asking.
    EXPECT_TRUE(form.OpenDialog2FileName.isEmpty());
    EXPECT_TRUE(form.SaveDialog1FileName.isEmpty());

    // A megabyte of digits is quoted by its first ten: the message box must not lay it all out.
    std::string digits;
    // Appends ten digits at a time until the string holds at least 1 << 20 = 1048576 characters.
    // That takes 104858 rounds and 1048580 digits.
    while (digits.size() < (1u << 20))
        digits += "1234567890";
    dir.write("long.sdz", "[Slides]\nCount=" + digits + "\n");
    try {
        // Loaded into the same form after the failed load above.
        form.LoadProject(QString::fromStdString(dir.file("long.sdz")));
        FAIL() << "no error";
    } catch (const EConvertError& e) {
        // Only the first ten characters are quoted, followed by the ellipsis character U+2026.
        EXPECT_STREQ(e.what(), "'1234567890\u2026' is not a valid integer value");
    }
}

// A save that cannot be written throws "Unable to write to <path>" and leaves the old file whole.
TEST_F(ProjectFile, FailedSaveKeepsTheOldFile)
{
    TForm1 form;
    AddPhoto(*form.Builder->Albums[0], Photo("a.png"), "1");
    // A name so long that no temporary name beside it can exist: the write fails even for root.
    const std::string name = std::string(250, 'p') + ".sdz";
    const std::string file = dir.file(name);
    const std::string old = "[Slides]\nCount=1\n[Slides0]\nCount=0\n";
    // The old file can be created because its own name still fits.
    dir.write(name, old);
    ASSERT_EQ(fltest::readFile(file), old);
    try {
        Save(form, file);
        FAIL() << "no error";
    } catch (const EIniError& e) {
        // The message carries the full target path, not the temporary one.
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + file);
    }
    // The old content is read back unchanged, so the failed write never touched the target file.
    EXPECT_EQ(fltest::readFile(file), old);

    // A folder that does not exist.
    const std::string nowhere = dir.file("no/such/folder/p.sdz");
    EXPECT_THROW(Save(form, nowhere), EIniError);
    // The save throws and creates nothing along the missing path.
    EXPECT_FALSE(std::filesystem::exists(nowhere));
}

// A caption after an empty slot is kept: the captions close up on loading, so what a load holds
// is what the next save writes, and loading that again changes nothing.
TEST_F(ProjectFile, CaptionAfterAnEmptySlotSurvivesASave)
{
    const std::string photo = Photo("a.png");
    std::string captions;
    // Four caption slots in file order; slots 0 and 2 have empty text but all their other fields
    // filled. The X value travels with each caption, which shows whether a whole caption record
    // moves when the slots close up.
    const std::vector<std::pair<std::string, std::string>> given = {{"", "10"}, {"World", "40"}, {"", "70"}, {"Again", "90"}};
    for (size_t k = 0; k < given.size(); ++k) {
        const std::string n = std::to_string(k);
        captions += "TextCount0TextCaption" + n + "=" + given[k].first + "\nTextCount0X" + n + "=" + given[k].second +
                    "\nTextCount0Y" + n + "=50\nTextCount0Trans" + n + "=200\nTextCount0Rotate" + n +
                    "=0\nTextCount0bX" + n + "=2\nTextCount0bY" + n + "=2\nTextCount0FName" + n +
                    "=Liberation Sans\nTextCount0FSize" + n + "=24\nTextCount0bColor" + n + "=0\nTextCount0FColor" + n +
                    "=65535\nTextCount0FStyle" + n + "=1\n";
    }
    // TextCount0=4 makes the load read all four slots, including the two empty ones.
    dir.write("gap.sdz", "[Slides]\nCount=1\n[Slides0]\nCount=1\nIndex=0\nPhoto0=" + photo +
                             "\nTrans0=3\nTextCount0=4\n" + captions + "[MenuAudio]\nCount=0\n[Menu]\nImage=0\n");
    TForm1 form;
    form.LoadProject(QString::fromStdString(dir.file("gap.sdz")));
    ASSERT_EQ(form.Builder->Albums[0]->Adjusts.Count(), 1);
    const TAdjust loaded = form.Builder->Albums[0]->Adjusts.Get(0);
    // Only the two captions with text survive. They move into slots 0 and 1 with their own X
    // values (40 and 90).
    ASSERT_EQ(loaded.TextCount(), 2);
    EXPECT_EQ(loaded.Texts[0].Caption, "World");
    EXPECT_EQ(loaded.Texts[0].X, 40);
    EXPECT_EQ(loaded.Texts[1].Caption, "Again");
    EXPECT_EQ(loaded.Texts[1].X, 90);
    EXPECT_TRUE(loaded.Texts[2].Caption.empty());

    Save(form, dir.file("saved.sdz"));
    const TIniFile saved(dir.file("saved.sdz"));
    // The save writes two captions, because both now sit in the leading run. Under
    // SelectiveAdjustmentAndCaptionKeys, "Again" would be lost if it had stayed in slot 3 behind a
    // gap.
    EXPECT_EQ(saved.ReadString("Slides0", "TextCount0", ""), "2");
    EXPECT_EQ(saved.ReadString("Slides0", "TextCount0TextCaption1", ""), "Again");
    TForm1 again;
    again.LoadProject(QString::fromStdString(dir.file("saved.sdz")));
    ASSERT_EQ(again.Builder->Albums[0]->Adjusts.Count(), 1);
    // A second load of the saved file gives the same adjustment as the first load.
    EXPECT_EQ(again.Builder->Albums[0]->Adjusts.Get(0), loaded);
}

} // namespace

// Photo names are the file system's bytes: a name that is not UTF-8 is added from its folder,
// shown, saved as it is, read back and rendered. A name with a line break, which would come back
// from the file as another name, is refused when it is added, and the message names it.
TEST_F(ProjectFile, PhotoNamesAreTheFileSystemsBytes)
{
    namespace fs = std::filesystem;
    // The name's bytes are not valid UTF-8, so this path shows whether raw file-system bytes are
    // carried through.
    const std::string latin1 = dir.file("pics/caf\xE9.png"); // "café" in Latin-1
    // A real line break in the file name. Written into a key=value line, it would split the value.
    const std::string broken = dir.file("pics/new\nline.png");
    fs::create_directories(dir.file("pics"));
    // Each target gets its own freshly written plain.png, moved into the pics folder under that
    // name.
    for (const std::string& target : {latin1, broken}) {
        const std::string plain = Photo("plain.png");
        fs::rename(plain, target);
    }
    const std::string project = dir.file("bytes.sdz");
    {
        TForm1 form;
        // Only the Latin-1 name joins the album. The line-break name is refused with one message
        // that spells the break as backslash-n.
        ASSERT_TRUE(form.AddPhotosFromFolder(QString::fromStdString(dir.file("pics")), true));
        const TSlideLists& album = *form.Builder->Albums[0];
        EXPECT_EQ(album.Photos, std::vector<std::string>{latin1});
        ASSERT_EQ(form.ImageEnMView2->count(), 1);
        // A non-null icon shows the thumbnail was decoded from the non-UTF-8 path, not just
        // listed.
        EXPECT_FALSE(form.ImageEnMView2->item(0)->icon().isNull());
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(messages[0].text.contains(QStringLiteral("new\\nline.png"))) << messages[0].text.toStdString();

        // The same from the picture dialog.
        messages.clear();
        // The same refusal through the picture dialog's file list. The album still holds one photo
        // afterwards.
        form.OpenDialog1Files = {QString::fromStdString(broken)};
        form.AddPhotosFromDialog(false);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(messages[0].text.contains(QStringLiteral("new\\nline.png")));
        EXPECT_EQ(album.Photos.size(), 1u);
        Save(form, project);
    }
    std::string text;
    {
        // Read in binary with stdio, so the check sees the raw bytes on disk with no text
        // conversion.
        std::FILE* f = std::fopen(project.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            text.append(buf, n);
        std::fclose(f);
    }
    // The Latin-1 byte is written into the Photo0 line unchanged.
    EXPECT_NE(text.find("Photo0=" + latin1 + "\n"), std::string::npos);

    TForm1 form;
    // Opened with OpenProjectFile, the path the Open command takes, and not LoadProject.
    form.OpenProjectFile(QString::fromStdString(project));
    const TSlideLists& album = *form.Builder->Albums[0];
    EXPECT_EQ(album.Photos, std::vector<std::string>{latin1});
    // The photo counts as present: its raw name still finds the file on disk.
    EXPECT_TRUE(form.MissingPhotos.empty());
    ASSERT_EQ(form.ImageEnMView2->count(), 1);
    EXPECT_FALSE(form.ImageEnMView2->item(0)->icon().isNull());
    QImage frame;
    // The renderer has to open the same raw-byte path and fill the frame.
    EXPECT_TRUE(RenderPhoto(album.Photos[0], frame, 0, 64, 48, 0, TAdjust()));
    EXPECT_FALSE(frame.isNull());
    // The adjust window's preview takes the same bytes.
    EXPECT_FALSE(LoadAdjustPreview(album.Photos[0]).isNull());
}

// A file named by many photos is decoded once for the photo list, but each photo's thumbnail
// still shows its own effect and adjustment, as when each is drawn on its own.
TEST_F(ProjectFile, OneFileNamedByManyPhotos)
{
    const std::string p = Photo("same.png");
    const std::string other = Photo("other.png");
    const std::string project = dir.file("same.sdz");
    {
        TForm1 form;
        TSlideLists& album = *form.Builder->Albums[0];
        TAdjust turned;
        turned.Rotate = 1;
        TAdjust captioned;
        captioned.Texts[0] = Caption("x", 0);
        // The same file is used six times with different effects, a rotation and a caption.
        // Another file sits between them, so each photo's own settings must reach its thumbnail
        // even when the decode is shared.
        AddPhoto(album, p, "9");
        AddPhoto(album, p, "10");
        AddPhoto(album, other, "9");
        AddPhoto(album, p, "9", turned);
        AddPhoto(album, p, "9");
        AddPhoto(album, p, "9", captioned);
        AddPhoto(album, p, "10");
        Save(form, project);
    }
    TForm1 form;
    form.OpenProjectFile(QString::fromStdString(project));
    // The picture from the photo list's fill is kept in each item's Qt::UserRole + 1 data.
    ASSERT_EQ(form.ImageEnMView2->count(), 7);
    std::vector<QImage> filled;
    for (int j = 0; j < 7; ++j)
        filled.push_back(form.ImageEnMView2->item(j)->data(Qt::UserRole + 1).value<QImage>());
    for (int j = 0; j < 7; ++j) {
        // Redraws one thumbnail on its own. Its stored picture must match what the fill produced
        // for that index, so no photo's effect or adjustment leaks into another's.
        form.RedrawPhotoThumbs(j);
        const QImage alone = form.ImageEnMView2->item(j)->data(Qt::UserRole + 1).value<QImage>();
        ASSERT_FALSE(alone.isNull()) << j;
        EXPECT_EQ(filled[size_t(j)], alone) << "photo " << j;
    }
}
