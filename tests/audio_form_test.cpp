// The music window: lengths, reordering, playing and stopping, the list written back however the
// window is closed, and the album's and the menu's lists it edits for the main window.
#include "app/audio_form.h"
#include "app/form1.h"
#include "platform/audio_stream.h"
#include "platform/ini_file.h"
#include "tests/form_fixture.h"
#include "tests/test_util.h"

#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QTreeWidget>
#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>

// Lets gtest print QString values as quoted text in failure messages, instead of as raw bytes.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// A silent 8-bit mono WAV of the given length at 1000 samples a second (small even for an hour).
std::string QuietWav(const fltest::TempDir& dir, const std::string& name, double seconds)
{
    // A standard RIFF WAVE file of unsigned 8-bit PCM. Each sample is one byte, so the data chunk
    // holds exactly `samples` bytes.
    const std::string path = dir.file(name);
    // Rounded to the nearest sample: 2.5 s gives 2500 samples, and 3725 s gives 3,725,000 bytes,
    // about 3.7 MB.
    const std::uint32_t rate = 1000, samples = std::uint32_t(seconds * rate + 0.5);
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    // The RIFF size counts everything after its own 8 bytes: the remaining 36 header bytes plus
    // the data.
    u32(36 + samples);
    f.write("WAVEfmt ", 8);
    // A 16-byte fmt chunk: PCM, one channel, the rate, a byte rate equal to the rate (1 byte per
    // frame), block align 1 and 8 bits.
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate);
    u16(1);
    u16(8);
    f.write("data", 4);
    u32(samples);
    // 0x80 is the midpoint of unsigned 8-bit PCM, so every sample is silence.
    const std::string data(samples, char(0x80));
    f.write(data.data(), std::streamsize(data.size()));
    return path;
}

class MusicWindow : public fltest::FormTest {
protected:
    void TearDown() override
    {
        // The hook is static and the tests' lambdas capture their locals by reference, so it is
        // cleared before the next test can call it.
        TAudioForm::OpenDialogHook = nullptr;
        FormTest::TearDown();
    }
    // Gathers one column's text over all top-level rows. The tests read column 0 as the path,
    // column 1 as the playing position and column 2 as the length.
    QStringList Column(const TAudioForm& w, int column)
    {
        QStringList out;
        for (int i = 0; i < w.ListView1->topLevelItemCount(); ++i)
            out << w.ListView1->topLevelItem(i)->text(column);
        return out;
    }
    // Makes the row current; SelectedRow reports it and the buttons act on it.
    void Select(TAudioForm& w, int row) { w.ListView1->setCurrentItem(w.ListView1->topLevelItem(row)); }
};

// 3725 s is 1 h 2 min 5 s. 2.5 s rounds down to 2 and 3.5 s rounds up to 4, both to the even
// second.
TEST_F(MusicWindow, LengthsAreWholeSecondsHalvesToEvenAndErrorForWhatDoesNotDecode)
{
    // Bytes that no decoder accepts, under a music extension.
    dir.write("corrupt.mp3", std::string(5000, 'x'));
    const struct {
        std::string path;
        const char* text;
    } cases[] = {
        {QuietWav(dir, "hour.wav", 3725), "01:02:05"},
        {QuietWav(dir, "a.wav", 2.5), "00:00:02"},
        {QuietWav(dir, "b.wav", 3.5), "00:00:04"},
        {dir.file("missing.mp3"), "Error"},
        {dir.file("corrupt.mp3"), "Error"},
        {QuietWav(dir, "film.mp4", 2), "Error"}, // decodable, but no music type
        {QuietWav(dir, "LOUD.WAV", 2), "00:00:02"},
    };
    // The upper-case extension case shows the type check ignores case; the mp4 case shows
    // decodable data is still refused by its extension.
    for (const auto& c : cases)
        EXPECT_EQ(TAudioForm::LengthText(QString::fromStdString(c.path)), QString::fromLatin1(c.text)) << c.path;
    // Measuring plays nothing.
    EXPECT_EQ(AudioChannelIsActive(1), kAudioStopped);
}

TEST_F(MusicWindow, AddDeleteAndMoveKeepRowsWhole)
{
    TAudioForm w;
    const QString a = QString::fromStdString(QuietWav(dir, "a.wav", 1));
    const QString b = QString::fromStdString(QuietWav(dir, "b.wav", 2));
    const QString gone = QString::fromStdString(dir.file("gone.mp3"));
    // One playable file and one that does not exist; showing the window selects the last row.
    w.Files = {a, gone};
    w.FormShow(&w);
    EXPECT_EQ(w.SelectedRow(), 1);
    TAudioForm::OpenDialogHook = [&](QWidget*, QStringList& files) {
        files = {b};
        return true;
    };
    // Adding appends the dialog's files and selects the new last row, 2.
    w.SpeedButton1Click(&w);
    EXPECT_EQ(Column(w, 0), (QStringList{a, gone, b}));
    EXPECT_EQ(Column(w, 2), (QStringList{"00:00:01", "Error", "00:00:02"}));
    EXPECT_EQ(w.SelectedRow(), 2);

    // Down on the last row and Up on the first change nothing.
    w.SpeedButton4Click(&w); // Down on the last row
    EXPECT_EQ(Column(w, 0), (QStringList{a, gone, b}));
    Select(w, 0);
    w.SpeedButton3Click(&w); // Up on the first row
    EXPECT_EQ(Column(w, 0), (QStringList{a, gone, b}));
    // Down from row 0 swaps rows 0 and 1, with their lengths, and the selection follows to row 1.
    w.SpeedButton4Click(&w);
    EXPECT_EQ(Column(w, 0), (QStringList{gone, a, b}));
    EXPECT_EQ(Column(w, 2), (QStringList{"Error", "00:00:01", "00:00:02"}));
    EXPECT_EQ(w.SelectedRow(), 1);
    Select(w, 2);
    w.SpeedButton3Click(&w);
    EXPECT_EQ(Column(w, 0), (QStringList{gone, b, a}));

    Select(w, 0);
    w.SpeedButton2Click(&w);
    EXPECT_EQ(Column(w, 0), (QStringList{b, a}));
    // Closing writes the rows back into Files in their shown order.
    w.FormClose(&w);
    EXPECT_EQ(w.Files, (QStringList{b, a}));

    // An empty list: nothing to act on.
    w.Files.clear();
    w.FormShow(&w);
    EXPECT_EQ(w.SelectedRow(), -1);
    // Delete, Up, Down and Play on an empty list must neither fail nor show a message.
    for (auto click : {&TAudioForm::SpeedButton2Click, &TAudioForm::SpeedButton3Click,
                       &TAudioForm::SpeedButton4Click, &TAudioForm::SpeedButton5Click})
        (w.*click)(&w);
    EXPECT_EQ(w.ListView1->topLevelItemCount(), 0);
    EXPECT_TRUE(messages.empty());
}

TEST_F(MusicWindow, PlayingStoppingDeletingAndAStreamThatIsGone)
{
    TAudioForm w;
    const QString a = QString::fromStdString(fltest::toneWav(dir, "a.wav", 5));
    const QString b = QString::fromStdString(fltest::toneWav(dir, "b.wav", 5));
    dir.write("noise.ogg", std::string(3000, 'z'));
    const QString film = QString::fromStdString(fltest::toneWav(dir, "film.avi", 1));
    w.Files = {a, b, QString::fromStdString(dir.file("noise.ogg")), film};
    w.FormShow(&w);

    // Row 2 holds undecodable bytes and row 3 a non-music extension. Each shows the same message
    // and leaves Stream at 0 with no position shown.
    for (int row : {2, 3}) {
        Select(w, row);
        w.SpeedButton5Click(&w);
    }
    EXPECT_EQ(Texts(), (std::vector<QString>{QStringLiteral("Can't play the file."), QStringLiteral("Can't play the file.")}));
    EXPECT_EQ(Column(w, 1), (QStringList{"", "", "", ""}));
    EXPECT_EQ(w.Stream, 0u);

    Select(w, 1);
    w.SpeedButton5Click(&w);
    // The slider's maximum is the file's length in whole seconds, and column 1 of the playing row
    // shows its position.
    EXPECT_EQ(AudioChannelIsActive(w.Stream), kAudioPlaying);
    EXPECT_EQ(Column(w, 1), (QStringList{"", "00:00:00", "", ""}));
    EXPECT_EQ(w.TrackBar1->maximum(), 5);
    EXPECT_TRUE(w.TrackBar1->isEnabled());
    EXPECT_TRUE(w.Timer1->isActive());

    // Seeking by the slider.
    w.TrackBar1->setValue(3);
    // Only the release seeks; the next timer tick then reads the new position back into the slider
    // and the column.
    w.TrackBarReleased();
    w.Timer1Timer(&w);
    EXPECT_EQ(w.TrackBar1->value(), 3);
    EXPECT_EQ(Column(w, 1), (QStringList{"", "00:00:03", "", ""}));

    // Deleting another row leaves the sound; deleting the playing one stops it.
    Select(w, 0);
    // Deletes "a"; "b", still playing, moves up to row 0.
    w.SpeedButton2Click(&w);
    EXPECT_EQ(AudioChannelIsActive(w.Stream), kAudioPlaying);
    Select(w, 0);
    // Row 0 is now the playing row, so deleting it stops playback, the timer and the slider.
    w.SpeedButton2Click(&w);
    EXPECT_NE(AudioChannelIsActive(w.Stream), kAudioPlaying);
    EXPECT_FALSE(w.Timer1->isActive());
    EXPECT_FALSE(w.TrackBar1->isEnabled());
    EXPECT_EQ(w.TrackBar1->value(), 0);

    // The timer of a stream freed under it ends the display instead of showing a stale time.
    w.Files = {a};
    w.FormShow(&w);
    w.SpeedButton5Click(&w);
    // Frees the stream behind the window's back, so the next tick finds it gone.
    AudioStreamFree(w.Stream);
    w.Timer1Timer(&w);
    EXPECT_FALSE(w.Timer1->isActive());
    EXPECT_EQ(Column(w, 1), QStringList{""});
}

TEST_F(MusicWindow, TheMainWindowsListsChangeOnlyThroughClose)
{
    TForm1 form;
    const QString m1 = QString::fromStdString(QuietWav(dir, "m1.wav", 1));
    const QString m2 = QString::fromStdString(QuietWav(dir, "m2.wav", 2));
    const QString a1 = QString::fromStdString(QuietWav(dir, "a1.wav", 1));
    // Album 0 gets one photo with its effect and adjustment, and m1 as its music; the menu also
    // starts with m1.
    TSlideLists& album = *form.Builder->Albums[0];
    album.Photos = {SolidPhoto("p.png", Qt::red)};
    album.Effects = {"0"};
    album.Adjusts.Add(TAdjust());
    album.Audios = {m1.toStdString()};
    form.RebuildAlbumViews();
    form.Builder->MenuAudio = {m1.toStdString()};

    // The dialog adds two files, Down moves the first (m1), then the window is closed one way.
    TAudioForm::OpenDialogHook = [&](QWidget*, QStringList& files) {
        // After the add the rows are m1, a1, m2; Down on row 0 makes them a1, m1, m2.
        files = {a1, m2};
        return true;
    };
    const std::vector<std::string> old = {m1.toStdString()};
    const std::vector<std::string> edited = {a1.toStdString(), m1.toStdString(), m2.toStdString()};
    enum Way { CloseButton, CloseBox, Escape };
    struct Case {
        Way way;
        bool menu;
        const char* name;
    } cases[] = {{CloseBox, false, "album, close box"}, {Escape, false, "album, Esc"},
                 {CloseBox, true, "menu, close box"},   {Escape, true, "menu, Esc"},
                 {CloseButton, false, "album, Close"},  {CloseButton, true, "menu, Close"}};
    for (const Case& c : cases) {
        // Points at whichever list the case edits, reset to the single m1 each time.
        std::vector<std::string>& list = c.menu ? form.Builder->MenuAudio : album.Audios;
        list = old;
        QStringList written;
        // Queued before the click, so it runs in the event loop the click keeps turning while the
        // music window is open. It edits, closes the window one way, then records what the window
        // wrote back.
        QTimer::singleShot(0, [&] {
            TAudioForm* w = form.AudioForm;
            w->SpeedButton1Click(w);
            w->ListView1->setCurrentItem(w->ListView1->topLevelItem(0));
            w->SpeedButton4Click(w);
            if (c.way == CloseButton) {
                w->Button1->click();
            } else if (c.way == CloseBox) {
                w->close();
            } else {
                QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(w, &esc);
            }
            written = w->Files;
        });
        if (c.menu)
            form.SpeedButton2Click(form.SpeedButton2);
        else
            form.SnButton5Click(form.SnButton5);
        // Button 2 opens the menu's music and button 5 the album's, as the window titles show.
        EXPECT_FALSE(form.AudioForm->isVisible()) << c.name;
        EXPECT_EQ(form.AudioForm->windowTitle(),
                  c.menu ? QStringLiteral("Menu Background Music") : QStringLiteral("Album 1 Background Music"))
            << c.name;
        // The window writes its rows back however it closes; the opener takes them on "Close" only.
        EXPECT_EQ(written, (QStringList{a1, m1, m2})) << c.name;
        // Only the Close button hands the edited list to the opener; the close box and Esc leave
        // it as it was.
        EXPECT_EQ(list, c.way == CloseButton ? edited : old) << c.name;
    }

    // The last two cases committed through Close, so both the album's and the menu's lists now
    // read a1, m1, m2.
    const std::string project = dir.file("music.sdz");
    form.BuildMenuPreview();
    form.SaveProject(QString::fromStdString(project));
    const TIniFile ini(project);
    // Audios0 holds album 0's music and MenuAudio the menu's, one AudioN key per row in order.
    for (const char* section : {"Audios0", "MenuAudio"}) {
        EXPECT_EQ(ini.ReadString(section, "Audio0", ""), a1.toStdString()) << section;
        EXPECT_EQ(ini.ReadString(section, "Audio1", ""), m1.toStdString()) << section;
        EXPECT_EQ(ini.ReadString(section, "Audio2", ""), m2.toStdString()) << section;
    }
}

// A music name with a line break cannot be kept in a project file: it is refused, named, when
// it is added; the others are added.
TEST_F(MusicWindow, NameWithALineBreakIsRefusedWhenAdded)
{
    TAudioForm w;
    const QString a = QString::fromStdString(QuietWav(dir, "a.wav", 1));
    // A real file whose name holds a newline character.
    const QString broken = QString::fromStdString(QuietWav(dir, "two\nlines.wav", 1));
    w.FormShow(&w);
    TAudioForm::OpenDialogHook = [&](QWidget*, QStringList& files) {
        files = {broken, a};
        return true;
    };
    w.SpeedButton1Click(&w);
    EXPECT_EQ(Column(w, 0), (QStringList{a}));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].title, QStringLiteral("Note"));
    // The refused name is shown with its break written as backslash-n.
    EXPECT_TRUE(messages[0].text.startsWith(QStringLiteral("These music files have a line break"))) << messages[0].text.toStdString();
    EXPECT_TRUE(messages[0].text.contains(QStringLiteral("two\\nlines.wav"))) << messages[0].text.toStdString();
    w.FormClose(&w);
}

} // namespace
