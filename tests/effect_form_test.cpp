// The effect window: what it opens on, OK and Cancel, the two album-wide commands, the looping
// preview and its end, and the effect icon on the thumbnail.
#include "app/effect_form.h"
#include "app/effect_icons.h"
#include "app/slideshow_view.h"
#include "engine/slideshow.h"
#include "platform/ini_file.h"
#include "tests/editing_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace {

int ThreadCount()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return -1;
}

// Lets events run for ms milliseconds, calling each (if given) after every round.
void RunFor(int ms, const std::function<void()>& each = nullptr)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (each)
            each();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Waits up to ms for the thread count to come back to n.
// Threads the process keeps once anything has played (Qt's and the audio output's helpers) are
// made by one short showing first, so that a count taken afterwards sees only the preview's.
void WarmUp(TForm1& form)
{
    QTimer::singleShot(200, [] { EffectForm->Button2->click(); });
    form.SnButton20Click(form.SnButton20);
    RunFor(100);
}

int ThreadsSettleTo(int n, int ms = 3000)
{
    QElapsedTimer t;
    t.start();
    int now = ThreadCount();
    while (now != n && t.elapsed() < ms) {
        RunFor(20);
        now = ThreadCount();
    }
    return now;
}

class EffectWindow : public fltest::EditingTest {};

TEST_F(EffectWindow, OpensOnThePhotosEffectAndOkStoresTheChoice)
{
    AddAlbum(3);
    Album().Effects = {"1", "12", "3"};
    SelectPhotos({1});
    QString shown;
    WhileModal([&] { form->SnButton20Click(form->SnButton20); }, [&] {
        shown = EffectForm->ListView1->currentItem()->text();
        EffectForm->ListView1->setCurrentRow(5);
        EffectForm->ListView1Click(EffectForm->ListView1);
        EffectForm->Button1->click();
    });
    EXPECT_EQ(shown, QStringLiteral("Down, Zoom+"));
    EXPECT_EQ(Album().Effects, (std::vector<std::string>{"1", "5", "3"}));

    // The icon of the new effect sits in the thumbnail's bottom-left corner.
    const QImage thumb = PhotoItemPicture(1);
    ASSERT_FALSE(thumb.isNull());
    EXPECT_EQ(thumb.copy(0, thumb.height() - 16, 16, 16).convertToFormat(QImage::Format_RGB32),
              EffectIcon(5).convertToFormat(QImage::Format_RGB32));

    const std::string project = dir.file("p.sdz");
    ASSERT_TRUE(form->SaveProject(QString::fromStdString(project)));
    EXPECT_EQ(TIniFile(project).ReadString("Slides0", "Trans1", ""), "5");
}

// The list hears of every new thumbnail, so that the view repaints the item each time and not
// only the first.
TEST_F(EffectWindow, EveryNewEffectTellsTheListItsThumbnailChanged)
{
    AddAlbum(3);
    Album().Effects.assign(3, "0");
    std::vector<int> changed; // rows the list's model reported changed, in order
    QObject::connect(form->ImageEnMView2->model(), &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex& to) {
                         for (int r = from.row(); r <= to.row(); ++r)
                             changed.push_back(r);
                     });
    SelectPhotos({1});
    for (int effect : {5, 7}) {
        SCOPED_TRACE(effect);
        changed.clear();
        WhileModal([&] { form->SnButton20Click(form->SnButton20); }, [&] {
            EffectForm->ListView1->setCurrentRow(effect);
            EffectForm->ListView1Click(EffectForm->ListView1);
            EffectForm->Button1->click();
        });
        EXPECT_EQ(std::count(changed.begin(), changed.end(), 1), 1);
    }
    // The album-wide command redraws every photo's icon, twice in a row.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        changed.clear();
        answer = mbYes;
        WhileModal([&] { form->SnButton20Click(form->SnButton20); }, [&] {
            EffectForm->ListView1->setCurrentRow(round == 0 ? 9 : 11);
            EffectForm->ListView1Click(EffectForm->ListView1);
            EffectForm->Button4->click();
            EffectForm->Button2->click();
        });
        std::sort(changed.begin(), changed.end());
        EXPECT_EQ(changed, (std::vector<int>{0, 1, 2}));
    }
}

TEST_F(EffectWindow, CancelChangesNothing)
{
    AddAlbum(2);
    Album().Effects = {"12", "7"};
    SelectPhotos({0});
    const QImage before = PhotoItemPicture(0);
    WhileModal([&] { form->SnButton20Click(form->SnButton20); }, [&] {
        EffectForm->ListView1->setCurrentRow(5);
        EffectForm->ListView1Click(EffectForm->ListView1);
        EXPECT_EQ(EffectForm->Effect, 5);
        EffectForm->Button2->click();
    });
    EXPECT_EQ(Album().Effects, (std::vector<std::string>{"12", "7"}));
    EXPECT_EQ(PhotoItemPicture(0), before);
}

TEST_F(EffectWindow, AlbumWideCommandsAskFirst)
{
    AddAlbum(6);
    Album().Effects.assign(6, "0");
    SelectPhotos({2});
    struct Case {
        bool random;
        int answer;
        const char* text;
    } cases[] = {
        {true, mbNo, "All photos effect will be using random effect\nDo you want to continue?"},
        {false, mbNo, "All photos effect will be using current effect\nDo you want to continue?"},
        {true, mbYes, "All photos effect will be using random effect\nDo you want to continue?"},
        {false, mbYes, "All photos effect will be using current effect\nDo you want to continue?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Album().Effects.assign(6, "0");
        std::vector<QImage> before;
        for (int i = 0; i < 6; ++i)
            before.push_back(PhotoItemPicture(i));
        messages.clear();
        answer = c.answer;
        WhileModal([&] { form->SnButton20Click(form->SnButton20); }, [&] {
            EffectForm->ListView1->setCurrentRow(17);
            EffectForm->ListView1Click(EffectForm->ListView1);
            (c.random ? EffectForm->Button3 : EffectForm->Button4)->click();
            EffectForm->Button2->click(); // Cancel does not undo the command
        });
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, QString::fromUtf8(c.text));
        EXPECT_EQ(messages[0].title, QStringLiteral("Note"));
        EXPECT_EQ(messages[0].buttons, mbYes | mbNo);
        for (size_t i = 0; i < 6; ++i) {
            const int e = std::stoi(Album().Effects[i]);
            const QImage thumb = PhotoItemPicture(int(i));
            if (c.answer == mbNo) {
                EXPECT_EQ(e, 0);
                EXPECT_EQ(thumb, before[i]);
                continue;
            }
            if (c.random)
                EXPECT_TRUE(e >= 1 && e <= 20) << e;
            else
                EXPECT_EQ(e, 17);
            EXPECT_EQ(thumb.copy(0, thumb.height() - 16, 16, 16), EffectIcon(e));
        }
    }
}

TEST_F(EffectWindow, PreviewLoopsWhileOpenAndEndsWithTheWindow)
{
    AddAlbum(1);
    Album().Effects = {"5"};
    SelectPhotos({0});
    WarmUp(*form);
    const int threadsBefore = ThreadCount();
    int starts = 0;
    std::set<qint64> frames;
    WhileModal([&] { form->SnButton20Click(form->SnButton20); }, [&] {
        // Until the preview has started again and shown many frames, however long that takes.
        fltest::RunUntil(
            [&] {
                const QImage& f = EffectForm->PreviewView->Frame();
                if (!f.isNull())
                    frames.insert(qint64(qHash(QByteArrayView(f.constBits(), f.sizeInBytes()))));
                return EffectForm->PreviewStarts() >= 2 && frames.size() >= 10;
            },
            60000);
        starts = EffectForm->PreviewStarts();
        EffectForm->Button2->click();
    });
    EXPECT_GE(starts, 2) << "the preview restarts after each pass";
    EXPECT_GE(frames.size(), 10u) << "the preview keeps changing";
    EXPECT_FALSE(EffectForm->Preview);
    EXPECT_EQ(ThreadsSettleTo(threadsBefore), threadsBefore);
    RunFor(300);
    EXPECT_EQ(EffectForm->PreviewStarts(), starts) << "no preview starts after closing";
}

// The preview plays the one photo with its effect and adjustment at the preview's own settings:
// 249 x 241, margin 20, amplitude 80, a 2 s photo with 1 s transitions, the project's frame rate.
TEST_F(EffectWindow, PreviewRunsAtItsOwnSettings)
{
    form->Builder->SetVideoFormat(1); // PAL: 25 frames a second, not the slideshow's default 30
    AddAlbum(2);
    Album().Effects[1] = "12";
    Album().Adjusts.Get(1).Brightness = 20;
    SelectPhotos({1});
    struct Seen {
        int width = 0, height = 0, fps = 0, cutting = 0, amplitude = 0, photo = 0, trans = 0;
        std::vector<std::string> photos, effects, audios;
        int adjusts = 0, brightness = 0;
        bool async = false, previewMode = false;
        TColor back = 1;
        QSize frame;
    } seen;
    WhileModal([&] { form->SnButton20Click(form->SnButton20); }, [&] {
        ASSERT_TRUE(EffectForm->Preview);
        const TSlideshow& p = *EffectForm->Preview;
        seen.width = p.Width;
        seen.height = p.Height;
        seen.fps = p.Fps;
        seen.cutting = p.Cutting;
        seen.amplitude = p.Amplitude;
        seen.photo = p.PhotoDuration;
        seen.trans = p.TransDuration;
        seen.photos = p.Photos;
        seen.effects = p.Effects;
        seen.audios = p.Audios;
        seen.adjusts = p.Adjusts.Count();
        seen.brightness = p.Adjusts.Count() > 0 ? p.Adjusts.Get(0).Brightness : 0;
        seen.async = p.Async;
        seen.previewMode = p.PreviewMode;
        seen.back = p.BackColor;
        fltest::RunUntil([] { return !EffectForm->PreviewView->Frame().isNull(); }, 60000);
        seen.frame = EffectForm->PreviewView->Frame().size();
        if (const char* shots = std::getenv("FL_SHOTS"))
            EffectForm->grab().save(QString::fromLatin1(shots) + "/effect.png");
        EffectForm->Button2->click();
    });
    EXPECT_EQ(QSize(seen.width, seen.height), QSize(249, 241));
    EXPECT_EQ(seen.frame, QSize(249, 241));
    EXPECT_EQ(seen.fps, 25);
    EXPECT_EQ(seen.cutting, 20);
    EXPECT_EQ(seen.amplitude, 80);
    EXPECT_EQ(seen.photo, 2);
    EXPECT_EQ(seen.trans, 1);
    EXPECT_EQ(seen.photos, std::vector<std::string>{Album().Photos[1]}) << "no blank slides around it";
    EXPECT_EQ(seen.effects, std::vector<std::string>{"12"});
    EXPECT_EQ(seen.adjusts, 1);
    EXPECT_EQ(seen.brightness, 20);
    EXPECT_TRUE(seen.audios.empty());
    EXPECT_TRUE(seen.async);
    EXPECT_TRUE(seen.previewMode);
    EXPECT_EQ(seen.back, TColor(0));
}

TEST_F(EffectWindow, ClosingBetweenRunsStartsNoPreview)
{
    AddAlbum(1);
    SelectPhotos({0});
    int starts = 0;
    bool pending = false;
    std::function<void(TSlideshow*)> restart;
    WhileModal([&] { form->SnButton20Click(form->SnButton20); }, [&] {
        // The window is closed the moment the first pass has ended, once the window's own end
        // handler has run and left the restart timer pending. Closing frees the preview and this
        // handler with it, which the slideshow allows: nothing of the handler is used after.
        restart = EffectForm->Preview->OnEndOne;
        EffectForm->Preview->OnEndOne = [&](TSlideshow* sender) {
            restart(sender);
            pending = EffectForm->Timer1->isActive();
            starts = EffectForm->PreviewStarts();
            EffectForm->Button1->click();
        };
    });
    EXPECT_TRUE(pending);
    EXPECT_FALSE(EffectForm->Timer1->isActive());
    RunFor(200);
    EXPECT_EQ(EffectForm->PreviewStarts(), starts);
    EXPECT_FALSE(EffectForm->Preview);
}

TEST_F(EffectWindow, PhotoThatDoesNotLoadDoesNotSpinUpPreviews)
{
    AddAlbum(1);
    // The picture goes bad after it was added.
    std::ofstream(Album().Photos[0], std::ios::trunc) << "not a picture";
    SelectPhotos({0});
    WarmUp(*form);
    const int threadsBefore = ThreadCount();
    const int startsBefore = EffectForm->PreviewStarts();
    int starts = 0;
    WhileModal([&] { form->SnButton20Click(form->SnButton20); }, [&] {
        RunFor(600);
        starts = EffectForm->PreviewStarts();
        EffectForm->ListView1->setCurrentRow(3); // a choice still works and is stored
        EffectForm->ListView1Click(EffectForm->ListView1);
        RunFor(300);
        EffectForm->Button1->click();
    });
    EXPECT_EQ(starts - startsBefore, 1);
    EXPECT_EQ(EffectForm->PreviewStarts() - startsBefore, 2);
    EXPECT_EQ(Album().Effects[0], "3");
    EXPECT_EQ(ThreadsSettleTo(threadsBefore), threadsBefore);
}

TEST_F(EffectWindow, NumberOutsideTheListSelectsNothingAndIsKept)
{
    AddAlbum(1);
    Album().Effects = {"42"};
    SelectPhotos({0});
    bool anySelected = true;
    WhileModal([&] { form->SnButton20Click(form->SnButton20); }, [&] {
        anySelected = !EffectForm->ListView1->selectedItems().isEmpty();
        EffectForm->Button1->click();
    });
    EXPECT_FALSE(anySelected);
    EXPECT_EQ(Album().Effects[0], "42");
}

TEST_F(EffectWindow, WithoutASelectedPhotoNothingOpens)
{
    AddAlbum(1);
    form->ImageEnMView2->clearSelection();
    form->ImageEnMView2->setCurrentItem(nullptr);
    form->SnButton20Click(form->SnButton20);
    EXPECT_TRUE(!EffectForm || !EffectForm->isVisible());
}

} // namespace
