// The simulated DVD player under the menu preview: power, number keys, menu buttons, the album
// played in the menu's place, the way back to the menu with its music, Play, Stop.
#include "app/dvd_menu.h"
#include "app/form1.h"
#include "app/slideshow_view.h"
#include "engine/bass_play.h"
#include "engine/slideshow.h"
#include "tests/form_fixture.h"
#include "tests/test_util.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

// gtest finds this overload by argument lookup, so a failed expectation on QString values prints
// them as quoted text instead of a byte dump.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Runs events until done() or the time is up; true when done() came true.
bool WaitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        // The condition is checked before any events run, so a done() that is already true returns
        // at once. The deadline is only checked between passes of at most 5 ms each, so the wait
        // can overshoot `ms` by about one pass.
        if (t.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

class Player : public fltest::FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        form = FormWithDurations(1, 1);
        menuMusic = fltest::toneWav(dir, "menu.wav", 1);
        form->Builder->MenuAudio = {menuMusic};
        // Each of the four albums gets one solid photo whose hue is 60 * i (0, 60, 120, 180),
        // effect "0", a single default adjust and no music. The distinct hues let a test tell from
        // a frame which album is showing.
        for (int i = 0; i < 4; ++i) {
            TSlideLists& a = *form->Builder->Albums[size_t(i)];
            a.Photos = {SolidPhoto("p" + std::to_string(i) + ".png", QColor::fromHsv(60 * i, 255, 255))};
            a.Effects = {"0"};
            a.Adjusts.Clear();
            a.Adjusts.Add(TAdjust());
            a.Audios = {};
        }
        // The menu preview is built from the albums as they stand now. A test that changes an
        // album afterwards calls BuildMenuPreview again.
        form->ShowPage(1);
        form->BuildMenuPreview();
    }
    void TearDown() override
    {
        form.reset();
        FormTest::TearDown();
    }
    // The same button switches the player on and off, so two calls return it to where it was.
    void Power() { form->SpeedButton13Click(form->SpeedButton13); }
    bool MenuMusicPlaying() const { return AudioChannelIsActive(TBassPlay::Stream) == kAudioPlaying; }

    std::string menuMusic;
    std::unique_ptr<TForm1> form;
};

TEST_F(Player, PowerEnablesTheKeysOfTheAlbumsAndPlaysTheMenuMusicOnce)
{
    // Emptying the fourth album should leave only the first three number keys enabled, which the
    // loop below checks.
    form->Builder->Albums[3]->Photos.clear();
    form->Builder->Albums[3]->Effects.clear();
    form->Builder->Albums[3]->Adjusts.Clear();
    form->BuildMenuPreview();
    Power();
    EXPECT_EQ(form->SpeedButton13->text(), QStringLiteral("Power OFF"));
    EXPECT_TRUE(form->DVDMenu1->PlayMode);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(form->NumberKeys[size_t(i)]->isEnabled(), i < 3) << i;
    EXPECT_TRUE(form->SpeedButton23->isEnabled());
    EXPECT_FALSE(form->SnButton16->isEnabled());
    EXPECT_TRUE(MenuMusicPlaying());
    // One second of music, played once: it ends and does not come round again.
    EXPECT_TRUE(WaitFor([&] { return !MenuMusicPlaying(); }, 3000));
    // With a condition that never comes true, WaitFor is just a 300 ms pause that keeps events
    // running. That gives a looping stream time to start again.
    WaitFor([] { return false; }, 300);
    EXPECT_FALSE(MenuMusicPlaying());

    Power();
    EXPECT_EQ(form->SpeedButton13->text(), QStringLiteral("Power ON"));
    for (int i = 0; i < 9; ++i)
        EXPECT_FALSE(form->NumberKeys[size_t(i)]->isEnabled());
    EXPECT_TRUE(form->SpeedButton13->isEnabled());
    EXPECT_TRUE(form->SnButton16->isEnabled());
}

TEST_F(Player, AnAlbumPlaysInTheMenusPlaceAndTheMenuComesBackWithItsMusic)
{
    Power();
    std::vector<QImage> frames;
    // A menu button of slot 1 plays album 2.
    form->DVDMenu1ClickButton(form->DVDMenu1, 1);
    ASSERT_NE(form->Preview, nullptr);
    EXPECT_FALSE(MenuMusicPlaying());
    // The menu must be hidden whichever of the two visibility tests is used.
    EXPECT_FALSE(form->DVDMenu1->isVisible() && form->DVDMenu1->isVisibleTo(form->MenuBox));
    EXPECT_EQ(form->PreviewView->geometry(), QRect(20, 15, 320, 240));
    // The album's single photo sits between two "0" entries. The first and last frames checked
    // below are black.
    EXPECT_EQ(form->Preview->Photos,
              (std::vector<std::string>{"0", form->Builder->Albums[1]->Photos[0], "0"}));
    // The connection is made after the click, so `frames` holds only what is shown from this point
    // on.
    QObject::connect(form->Preview, &TSlideshow::FrameShown, form.get(),
                     [&](const QImage& f, int) { frames.push_back(f); });
    // Timer1 running marks the album's end with the return to the menu still pending.
    ASSERT_TRUE(WaitFor([&] { return form->Timer1->isActive(); }, 15000)) << "the album ends";
    QElapsedTimer back;
    back.start();
    ASSERT_TRUE(WaitFor([&] { return form->Preview == nullptr; }, 2000));
    // The menu does not come back at once: at least 60 ms pass between the end and the return.
    EXPECT_GE(back.elapsed(), 60);
    EXPECT_TRUE(form->DVDMenu1->isVisibleTo(form->MenuBox));
    EXPECT_TRUE(MenuMusicPlaying());

    ASSERT_GT(frames.size(), 10u);
    EXPECT_EQ(frames.front().size(), QSize(320, 240));
    const QRgb black = qRgb(0, 0, 0);
    EXPECT_EQ(frames.front().pixel(160, 120), black);
    EXPECT_EQ(frames.back().pixel(160, 120), black);
    bool photo = false;
    const QColor want = QColor::fromHsv(60, 255, 255);
    // Album 2 has hue 60. Any frame whose centre pixel has that hue counts as its photo showing.
    for (const QImage& f : frames)
        photo = photo || QColor(f.pixel(160, 120)).hue() == want.hue();
    EXPECT_TRUE(photo) << "album 2's photo shows";
}

// Any stream of the program playing (handles count up from 1 and are never reused).
bool AnySoundPlaying()
{
    for (TAudioHandle h = 1; h < 20000; ++h)
        if (AudioChannelIsActive(h) == kAudioPlaying)
            return true;
    return false;
}

TEST_F(Player, PlayRestartsWithAlbumOneAndStopLeavesTheAreaBlank)
{
    // A 20-second tone is still sounding when the test checks for sound.
    const std::string albumMusic = fltest::toneWav(dir, "album.wav", 20);
    form->Builder->Albums[0]->Audios = {albumMusic};
    Power();
    form->SpeedButton10Click(form->SpeedButton10);
    EXPECT_EQ(form->Preview, nullptr) << "Play on the menu does nothing";
    // One click handler serves all the keys; the sender passed in picks the action. NumberKeys[3]
    // starts album 4, and SpeedButton23 further down shows the menu.
    form->SpeedButton14Click(form->NumberKeys[3]);
    ASSERT_NE(form->Preview, nullptr);
    EXPECT_EQ(form->Preview->Photos[1], form->Builder->Albums[3]->Photos[0]);
    // Play while album 4 is running starts again from album 1.
    form->SpeedButton10Click(form->SpeedButton10);
    ASSERT_NE(form->Preview, nullptr);
    EXPECT_EQ(form->Preview->Photos[1], form->Builder->Albums[0]->Photos[0]);

    WaitFor([] { return false; }, 300);
    EXPECT_TRUE(WaitFor(AnySoundPlaying, 2000)) << "album 1 plays with its music";
    form->SpeedButton12Click(form->SpeedButton12);
    EXPECT_FALSE(AnySoundPlaying()) << "Stop silences the album's music";
    EXPECT_EQ(form->Preview, nullptr);
    EXPECT_FALSE(form->DVDMenu1->isVisibleTo(form->MenuBox));
    const QImage area = form->PreviewView->grab().toImage();
    EXPECT_EQ(area.pixel(160, 120), qRgb(0, 0, 0));
    EXPECT_EQ(area.pixel(5, 5), qRgb(0, 0, 0));
    EXPECT_FALSE(MenuMusicPlaying());
    // "Menu" goes on from there.
    form->SpeedButton14Click(form->SpeedButton23);
    EXPECT_TRUE(form->DVDMenu1->isVisibleTo(form->MenuBox));
}

TEST_F(Player, PowerOffStopMenuAndANewAlbumEndAPendingReturn)
{
    using Step = std::function<void(TForm1&)>;
    // After each step the pending return must be gone. The "power off" step leaves the player off,
    // so the loop switches it back on before the next step.
    const std::pair<const char*, Step> steps[] = {
        {"power off", [](TForm1& f) { f.SpeedButton13Click(f.SpeedButton13); }},
        {"stop", [](TForm1& f) { f.SpeedButton12Click(f.SpeedButton12); }},
        {"menu", [](TForm1& f) { f.SpeedButton14Click(f.SpeedButton23); }},
        {"album", [](TForm1& f) { f.SpeedButton14Click(f.NumberKeys[2]); }},
    };
    for (const auto& [name, step] : steps) {
        if (!form->PlayerOn())
            Power();
        form->SpeedButton14Click(form->NumberKeys[0]);
        // The album has ended: the return is pending.
        form->OnSlideshowEnd(form->Preview);
        ASSERT_TRUE(form->Timer1->isActive());
        step(*form);
        EXPECT_FALSE(form->Timer1->isActive()) << name;
        // Only the "album" step leaves a slideshow running. If the state were unchanged after 250
        // ms, a stray timer had not swapped the menu back in.
        const bool albumPlays = form->Preview != nullptr;
        WaitFor([] { return false; }, 250);
        EXPECT_EQ(form->Preview != nullptr, albumPlays) << name << ": nothing came back";
    }
    // Stops the player so nothing is still playing when TearDown runs.
    form->SpeedButton12Click(form->SpeedButton12);
}

TEST_F(Player, PowerOffOnTheMenuSilencesItsMusic)
{
    form->Builder->MenuAudio = {fltest::toneWav(dir, "long.wav", 10)};
    Power();
    EXPECT_TRUE(MenuMusicPlaying());
    Power();
    EXPECT_FALSE(MenuMusicPlaying());
    EXPECT_TRUE(form->DVDMenu1->isVisibleTo(form->MenuBox));
    EXPECT_FALSE(form->DVDMenu1->PlayMode);
}

TEST_F(Player, TheMenuMusicIsHeardOnce)
{
    // Through SDL's disk driver: what the device was given lands in a file.
    form.reset();
    // Audio is freed before the environment changes, so the driver is chosen anew when SetUp runs
    // again below.
    AudioFree();
    const std::string out = dir.file("out.raw");
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    SetUp();
    if (!AudioHasOutput()) {
        // The dummy driver is restored before skipping, so the tests that follow run as before.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        GTEST_SKIP() << "SDL has no disk audio driver here";
    }
    Power();
    WaitFor([] { return false; }, 2500);
    AudioFree();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const std::string raw = fltest::readFile(out);
    // The file is read as 32-bit floats, and a trailing partial value is dropped.
    std::vector<float> samples(raw.size() / sizeof(float));
    std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
    int sounding = 0;
    // Only even indices are counted, which is one channel of the interleaved pairs.
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2)
        sounding += std::fabs(samples[i]) > 0.01f;
    // One second of a sine at 44.1 kHz, a few near-zero samples aside; not two.
    EXPECT_GT(sounding, 44100 * 8 / 10);
    EXPECT_LT(sounding, 44100 * 11 / 10);
}

} // namespace
