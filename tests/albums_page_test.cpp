// The "Add Photos" page: album and photo lists kept in step with the album records, deleting
// photos and albums, moving albums, reordering photos, the album limit, disc usage and captions.
#include "app/add_photo_form.h"
#include "app/effect_icons.h"
#include "app/form1.h"
#include "engine/program_paths.h"
#include "platform/message_box.h"
#include "platform/single_instance.h"
#include "tests/form_fixture.h"
#include "tests/test_util.h"

#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <chrono>
#include <cstdlib>
#include <QFrame>
#include <QCoreApplication>
#include <QFontMetrics>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <thread>

// Readable QStrings in failure messages.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {


// Solid colours, one per photo, so a thumbnail tells which photo it shows.
const QColor kColours[] = {Qt::red,  Qt::green,   Qt::blue,     Qt::yellow,   Qt::cyan,
                           Qt::magenta, Qt::gray, Qt::darkRed, Qt::darkGreen, Qt::darkBlue};

class AlbumsPage : public fltest::FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        answer = mbYes;
        form = FormWithDurations(3, 2);
    }
    void TearDown() override
    {
        form.reset();
        FormTest::TearDown();
    }

    // A 40 x 30 picture in colour k of the table.
    std::string Photo(const std::string& name, int k) { return SolidPhoto(name, kColours[k % 10]); }

    // A new album of n photos named <prefix>0.png ... through the open-dialog add.
    void AddAlbum(const std::string& prefix, int n)
    {
        QStringList files;
        for (int i = 0; i < n; ++i)
            files << QString::fromStdString(Photo(prefix + std::to_string(i) + ".png", i));
        form->OpenDialog1Files = files;
        ASSERT_TRUE(form->AddPhotosFromDialog(true));
        form->SetAlbumCaption(form->CurrentAlbum);
    }

    TSlideLists& Album(int i) { return *form->Builder->Albums[size_t(i)]; }

    // File names (without folder) of album i's photos.
    std::vector<std::string> Names(int i)
    {
        std::vector<std::string> names;
        for (const auto& p : Album(i).Photos)
            names.push_back(p.substr(p.rfind('/') + 1));
        return names;
    }

    void SelectPhotos(std::initializer_list<int> rows)
    {
        form->ImageEnMView2->clearSelection();
        for (int r : rows)
            form->ImageEnMView2->item(r)->setSelected(true);
    }

    static QColor Centre(const QListWidgetItem* item)
    {
        const QImage img = item->icon().pixmap(QSize(110, 80)).toImage();
        return img.isNull() ? QColor() : img.pixelColor(img.width() / 2, img.height() / 2);
    }

    void Key(QWidget* w, int key, Qt::KeyboardModifiers mods)
    {
        QKeyEvent press(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(w, &press);
    }

    int OnMessage(const TMessageRequest& r) override
    {
        if (onMessage)
            onMessage();
        return FormTest::OnMessage(r);
    }

    std::unique_ptr<TForm1> form;
    std::function<void()> onMessage; // run at each message box before it is answered
};

TEST_F(AlbumsPage, FormatDuration)
{
    const std::map<int, const char*> cases = {
        {0, "00:00:00"}, {59, "00:00:59"}, {60, "00:01:00"}, {3661, "01:01:01"}, {360000, "100:00:00"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(TForm1::FormatDuration(seconds), QString::fromLatin1(text)) << seconds;
}

TEST_F(AlbumsPage, DiscUsage)
{
    form->UpdateDiscUsage();
    EXPECT_EQ(form->SnProgressBar1->toolTip(), QStringLiteral("0.00 GB"));
    EXPECT_EQ(form->SnProgressBar1->value(), 0);

    // 100 photos at 3 s + 2 s and 30 fps: 15000 frames of 0.02 MB.
    TSlideLists& a = Album(0);
    for (int i = 0; i < 100; ++i) {
        a.Photos.push_back("p" + std::to_string(i) + ".jpg");
        a.Effects.push_back("9");
        a.Adjusts.AddDefault();
    }
    form->UpdateDiscUsage();
    EXPECT_EQ(form->SnProgressBar1->toolTip(), QStringLiteral("0.29 GB"));
    EXPECT_EQ(form->SnProgressBar1->value(), 300);

    // Beyond the bar's 5000 MB the bar stands full; the hint still tells the size.
    for (int i = 0; i < 1700; ++i) {
        a.Photos.push_back("q.jpg");
        a.Effects.push_back("9");
        a.Adjusts.AddDefault();
    }
    form->UpdateDiscUsage();
    EXPECT_EQ(form->SnProgressBar1->value(), 5000);
    EXPECT_EQ(form->SnProgressBar1->toolTip(), QStringLiteral("5.27 GB"));
}

TEST_F(AlbumsPage, CaptionsCountPhotosAndDuration)
{
    AddAlbum("a", 12);
    EXPECT_EQ(form->ImageEnMView1->item(0)->text(), QStringLiteral("12 files - 00:01:00"));
    EXPECT_EQ(form->ImageEnMView2->count(), 12);
    EXPECT_EQ(form->CurrentAlbum, 0);
    EXPECT_EQ(form->SelectedAlbum(), 0);
}

TEST_F(AlbumsPage, DeletingPhotosKeepsIndexOnTheSamePhoto)
{
    AddAlbum("p", 8);
    TSlideLists& a = Album(0);
    for (int i = 0; i < 8; ++i) {
        a.Effects[size_t(i)] = std::to_string(i + 1);
        a.Adjusts.Get(i).Brightness = i;
    }
    a.Index = 6;
    // Selected in the order 2, 5, 3.
    SelectPhotos({2, 5, 3});
    EXPECT_EQ(form->SelectedPhotos(), (std::vector<int>{2, 5, 3}));
    form->SnButton4Click(form->SnButton4);

    EXPECT_EQ(Names(0), (std::vector<std::string>{"p0.png", "p1.png", "p4.png", "p6.png", "p7.png"}));
    EXPECT_EQ(a.Effects, (std::vector<std::string>{"1", "2", "5", "7", "8"}));
    ASSERT_EQ(a.Adjusts.Count(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(a.Adjusts.Get(i).Brightness, std::vector<int>({0, 1, 4, 6, 7})[size_t(i)]);
    EXPECT_EQ(a.Index, 3);
    EXPECT_EQ(Names(0)[size_t(a.Index)], "p6.png");
    EXPECT_EQ(form->ImageEnMView2->count(), 5);
    EXPECT_EQ(form->ImageEnMView1->item(0)->text(), QStringLiteral("5 files - 00:00:25"));
    EXPECT_TRUE(messages.empty());
}

TEST_F(AlbumsPage, DeletingTheIndexPhotoMakesPhotoZeroTheAlbumPicture)
{
    AddAlbum("p", 4);
    SelectPhotos({2});
    form->SnButton6Click(form->SnButton6); // "Thumb"
    EXPECT_EQ(Album(0).Index, 2);
    EXPECT_EQ(Centre(form->ImageEnMView1->item(0)), kColours[2]);

    SelectPhotos({0, 2});
    form->SnButton4Click(form->SnButton4);
    EXPECT_EQ(Album(0).Index, 0);
    EXPECT_EQ(Names(0), (std::vector<std::string>{"p1.png", "p3.png"}));
    EXPECT_EQ(Centre(form->ImageEnMView1->item(0)), kColours[1]);
}

TEST_F(AlbumsPage, DeletingTheLastPhotosDeletesTheAlbum)
{
    AddAlbum("a", 2);
    AddAlbum("b", 3);
    // Delete key with both photos of... the second album selected.
    form->ImageEnMView2->selectAll();
    Key(form->ImageEnMView2, Qt::Key_Delete, Qt::NoModifier);
    EXPECT_EQ(form->AlbumListCount(), 1);
    EXPECT_EQ(form->CurrentAlbum, 0);
    EXPECT_EQ(form->SelectedAlbum(), 0);
    EXPECT_EQ(form->ImageEnMView2->count(), 2);
    EXPECT_TRUE(Album(1).Photos.empty());
    EXPECT_FALSE(form->AddPhotoForm->isVisible());

    form->ImageEnMView2->selectAll();
    form->SnButton4Click(form->SnButton4);
    EXPECT_EQ(form->AlbumListCount(), 0);
    EXPECT_EQ(form->ImageEnMView2->count(), 0);
    EXPECT_EQ(form->CurrentAlbum, -1);
    EXPECT_EQ(form->Builder->AlbumCount(), 0);
    EXPECT_EQ(form->SnProgressBar1->toolTip(), QStringLiteral("0.00 GB"));
    // Commands that need a selection now do nothing.
    form->SnButton4Click(form->SnButton4);
    form->SpeedButton29Click(form->SpeedButton29);
    form->SnButton2Click(form->SnButton2);
    EXPECT_TRUE(messages.empty());
}

TEST_F(AlbumsPage, DeletingAnAlbumMovesTheLaterOnesDown)
{
    for (int i = 0; i < 4; ++i)
        AddAlbum(std::string(1, char('a' + i)), i + 1);
    std::vector<std::string> titles, videos;
    for (int i = 0; i < 4; ++i) {
        Album(i).ThumbText = "Album" + std::to_string(i + 1);
        titles.push_back(Album(i).ThumbText);
        videos.push_back(Album(i).VideoFile);
    }
    Album(2).PhotoDuration = 7;
    Album(2).Audios = {"c.mp3"};
    Album(2).Index = 1;

    form->ImageEnMView1->setCurrentRow(1); // album 2 of 4
    ASSERT_EQ(form->CurrentAlbum, 1);
    answer = mbNo;
    form->SnButton2Click(form->SnButton2);
    EXPECT_EQ(form->AlbumListCount(), 4);
    answer = mbYes;
    form->SnButton2Click(form->SnButton2);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].text, QStringLiteral("Do you want to delete the album?"));
    EXPECT_EQ(messages[1].title, QStringLiteral("Note"));
    EXPECT_EQ(messages[1].buttons, mbYes | mbNo);

    EXPECT_EQ(form->AlbumListCount(), 3);
    EXPECT_EQ(form->Builder->AlbumCount(), 3);
    EXPECT_EQ(Names(1), (std::vector<std::string>{"c0.png", "c1.png", "c2.png"}));
    EXPECT_EQ(Names(2).size(), 4u);
    EXPECT_TRUE(Album(3).Photos.empty());
    EXPECT_TRUE(Album(3).Audios.empty());
    EXPECT_EQ(Album(1).PhotoDuration, 7);
    EXPECT_EQ(Album(1).Audios, std::vector<std::string>{"c.mp3"});
    EXPECT_EQ(Album(1).Index, 1);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Album(i).ThumbText, titles[size_t(i)]);
        EXPECT_EQ(Album(i).VideoFile, videos[size_t(i)]);
    }
    // The album now at position 2 is selected and shown, with its Index photo selected.
    EXPECT_EQ(form->SelectedAlbum(), 1);
    EXPECT_EQ(form->CurrentAlbum, 1);
    EXPECT_EQ(form->ImageEnMView2->count(), 3);
    // Captions move with their items.
    EXPECT_EQ(form->ImageEnMView1->item(1)->text(), QStringLiteral("3 files - 00:00:15"));
    // 1 x 5 s + 3 x 9 s + 4 x 5 s at 30 fps = 1560 frames.
    EXPECT_EQ(form->SnProgressBar1->value(), 31);
    EXPECT_EQ(form->SnProgressBar1->toolTip(), QStringLiteral("0.03 GB"));

    // Deleting the last album selects the new last one.
    form->ImageEnMView1->setCurrentRow(2);
    form->SnButton2Click(form->SnButton2);
    EXPECT_EQ(form->AlbumListCount(), 2);
    EXPECT_EQ(form->SelectedAlbum(), 1);
    EXPECT_EQ(form->CurrentAlbum, 1);
    EXPECT_EQ(Names(1)[0], "c0.png");
}

TEST_F(AlbumsPage, MovingAlbumsUpAndDown)
{
    AddAlbum("a", 1);
    AddAlbum("b", 2);
    AddAlbum("c", 3);
    Album(0).ThumbText = "Album1";
    Album(1).ThumbText = "Album2";
    const std::string video0 = Album(0).VideoFile, video1 = Album(1).VideoFile, video2 = Album(2).VideoFile;

    // "  Up  " on the first and "Down" on the last do nothing.
    form->ImageEnMView1->setCurrentRow(0);
    form->SpeedButton29Click(form->SpeedButton29);
    form->ImageEnMView1->setCurrentRow(2);
    form->SpeedButton30Click(form->SpeedButton30);
    EXPECT_EQ(Names(0), std::vector<std::string>{"a0.png"});
    EXPECT_EQ(Names(2).size(), 3u);
    EXPECT_EQ(form->SelectedAlbum(), 2);

    // The third album up one place: records, file names and item swap; the titles stay.
    form->SpeedButton29Click(form->SpeedButton29);
    EXPECT_EQ(Names(1), (std::vector<std::string>{"c0.png", "c1.png", "c2.png"}));
    EXPECT_EQ(Names(2), (std::vector<std::string>{"b0.png", "b1.png"}));
    EXPECT_EQ(Album(1).VideoFile, video2);
    EXPECT_EQ(Album(2).VideoFile, video1);
    EXPECT_EQ(Album(1).ThumbText, "Album2");
    EXPECT_EQ(form->SelectedAlbum(), 1);
    EXPECT_EQ(form->CurrentAlbum, 1);
    EXPECT_EQ(form->ImageEnMView1->item(1)->text(), QStringLiteral("3 files - 00:00:15"));
    EXPECT_EQ(form->ImageEnMView1->item(2)->text(), QStringLiteral("2 files - 00:00:10"));
    // The photo list still shows the moved album.
    EXPECT_EQ(form->ImageEnMView2->count(), 3);

    // And down again, back where it was.
    form->SpeedButton30Click(form->SpeedButton30);
    EXPECT_EQ(Names(2).size(), 3u);
    EXPECT_EQ(Album(2).VideoFile, video2);
    EXPECT_EQ(Album(0).VideoFile, video0);
    EXPECT_EQ(form->SelectedAlbum(), 2);
    EXPECT_EQ(form->CurrentAlbum, 2);
}

TEST_F(AlbumsPage, SelectingAnAlbumShowsItsPhotos)
{
    AddAlbum("a", 3);
    AddAlbum("b", 2);
    Album(0).Index = 2;
    Album(0).Effects[0] = "5";
    // A file that no longer loads leaves its item without picture; the album keeps the photo.
    std::remove(Album(0).Photos[1].c_str());

    form->ImageEnMView1->setCurrentRow(0);
    EXPECT_EQ(form->CurrentAlbum, 0);
    ASSERT_EQ(form->ImageEnMView2->count(), 3);
    EXPECT_EQ(Album(0).Photos.size(), 3u);
    EXPECT_TRUE(form->ImageEnMView2->item(1)->icon().isNull());
    EXPECT_FALSE(form->ImageEnMView2->item(0)->icon().isNull());
    EXPECT_EQ(form->SelectedPhoto(), 2);
    EXPECT_FALSE(form->AddPhotoForm->isVisible());
    EXPECT_TRUE(form->SnButton1->isEnabled());
    EXPECT_TRUE(form->SnButton15->isEnabled());
    // The effect icon sits in the bottom left corner; the rest shows the photo.
    const QImage thumb = form->ImageEnMView2->item(0)->icon().pixmap(QSize(50, 50)).toImage();
    ASSERT_EQ(thumb.size(), QSize(40, 30));
    EXPECT_EQ(thumb.pixelColor(30, 5), kColours[0]);
    EXPECT_NE(thumb.pixelColor(1, 28), kColours[0]);
}

// Where needle occurs in hay pixel for pixel (its clear pixels match anything), or (-1, -1).
QPoint FindPicture(const QImage& hay, const QImage& needle)
{
    const QImage h = hay.convertToFormat(QImage::Format_RGB32);
    const QImage n = needle.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y + n.height() <= h.height(); ++y)
        for (int x = 0; x + n.width() <= h.width(); ++x) {
            bool same = true;
            for (int j = 0; j < n.height() && same; ++j)
                for (int i = 0; i < n.width() && same; ++i)
                    same = qAlpha(n.pixel(i, j)) == 0 || h.pixel(x + i, y + j) == (n.pixel(i, j) | 0xff000000u);
            if (same)
                return QPoint(x, y);
        }
    return QPoint(-1, -1);
}

// Every thumbnail shows whole in a box of the same size with its effect icon, whatever photo
// comes last: the list once took one item's size for all, so a panorama last squashed the
// others to strips and a missing file last to slivers.
TEST_F(AlbumsPage, EveryThumbnailShowsWholeWithItsIcon)
{
    struct Case {
        const char* last;
    } cases[] = {{"panorama"}, {"portrait"}, {"missing"}, {"damaged"}};
    form->show();
    form->resize(800, 560);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last);
        const std::string sub = std::string(c.last) + "/";
        auto picture = [&](const std::string& name, int w, int h, QColor colour) {
            QImage img(w, h, QImage::Format_RGB32);
            img.fill(colour);
            const std::string path = dir.file(sub + name);
            EXPECT_TRUE(img.save(QString::fromStdString(path)));
            return path;
        };
        std::vector<std::string> files = {Photo(sub + "plain.png", 0), picture("panorama.png", 4000, 200, Qt::green),
                                          picture("portrait.png", 300, 600, Qt::blue), Photo(sub + "plain2.jpg", 3)};
        if (std::string(c.last) == "panorama")
            files.push_back(picture("last.png", 4000, 200, Qt::darkCyan));
        else if (std::string(c.last) == "portrait")
            files.push_back(picture("last.png", 300, 600, Qt::darkCyan));
        else
            files.push_back(picture("last.jpg", 400, 300, Qt::darkCyan));
        QStringList dialog;
        for (const std::string& f : files)
            dialog << QString::fromStdString(f);
        form->OpenDialog1Files = dialog;
        ASSERT_TRUE(form->AddPhotosFromDialog(true));
        form->SetAlbumCaption(form->CurrentAlbum);
        TSlideLists& album = Album(form->CurrentAlbum);
        for (size_t j = 0; j < album.Effects.size(); ++j)
            album.Effects[j] = std::to_string(j + 3);
        // Gone or damaged since it was added: intact header, data cut short.
        if (std::string(c.last) == "missing")
            std::remove(files.back().c_str());
        if (std::string(c.last) == "damaged") {
            const std::string bytes = fltest::readFile(files.back());
            dir.write(sub + "last.jpg", bytes.substr(0, bytes.size() / 3));
        }
        form->FillPhotoList(true);
        QListWidget* list = form->ImageEnMView2;
        list->clearSelection();
        QCoreApplication::processEvents();
        const QImage shown = list->viewport()->grab().toImage();
        if (const char* shots = std::getenv("FL_SHOTS"))
            form->grab().save(QString::fromLatin1(shots) + "/photolist-" + c.last + ".png");

        const QSize box = list->visualItemRect(list->item(0)).size();
        EXPECT_GE(box.width(), 50);
        EXPECT_GE(box.height(), 50);
        for (int j = 0; j < list->count(); ++j) {
            SCOPED_TRACE("photo " + std::to_string(j));
            const QListWidgetItem* item = list->item(j);
            const QRect r = list->visualItemRect(item);
            EXPECT_EQ(r.size(), box);
            if (j == list->count() - 1 && (std::string(c.last) == "missing" || std::string(c.last) == "damaged")) {
                EXPECT_TRUE(item->icon().isNull());
                continue;
            }
            // The thumbnail as drawn, its icon at the bottom left, is on screen in its box whole.
            const QImage thumb = item->icon().pixmap(QSize(50, 50)).toImage();
            ASSERT_FALSE(thumb.isNull());
            EXPECT_LE(thumb.width(), 50);
            EXPECT_LE(thumb.height(), 50);
            const QImage icon = EffectIcon(j + 3);
            EXPECT_EQ(FindPicture(thumb, icon), QPoint(0, thumb.height() - 16));
            const QPoint at = FindPicture(shown.copy(r), thumb);
            EXPECT_NE(at, QPoint(-1, -1));
        }
    }
}

// Moving photos by drag and drop: p is the index the photos are dropped before.
TEST_F(AlbumsPage, DragReordersPhotos)
{
    struct Case {
        std::vector<int> selected; // in selection order
        int p;
        const char* result;
        int indexAfter; // Index starts at 2 ("C")
    };
    const Case cases[] = {
        {{0}, 4, "BCDAE", 1},
        {{0, 1}, 4, "CDABE", 0},
        {{2}, 2, "ABCDE", 2}, // onto its own place
        {{2}, 3, "ABCDE", 2}, // just after itself
        {{4}, 0, "EABCD", 3},
        {{2}, 0, "CABDE", 0},
        {{3, 0}, 3, "BCDAE", 1}, // D stays, A goes right after it
        {{4, 1}, 5, "ACDEB", 1},
    };
    AddAlbum("x", 5);
    const std::vector<std::string> original = Album(0).Photos;
    for (const Case& c : cases) {
        // Back to A..E, effect text = letter, Brightness = position.
        TSlideLists& a = Album(0);
        form->ImageEnMView1->setCurrentRow(0);
        a.Photos = original;
        for (int i = 0; i < 5; ++i) {
            a.Effects[size_t(i)] = std::string(1, char('A' + i));
            a.Adjusts.Get(i).Brightness = 'A' + i;
        }
        a.Index = 2;
        form->FillPhotoList(true);
        form->ImageEnMView2->clearSelection();
        for (int r : c.selected)
            form->ImageEnMView2->item(r)->setSelected(true);
        std::vector<QListWidgetItem*> items;
        for (int i = 0; i < 5; ++i)
            items.push_back(form->ImageEnMView2->item(i));

        form->MoveSelectedPhotos(c.p);

        std::string effects, adjusts, itemsOrder;
        for (int i = 0; i < 5; ++i) {
            effects += a.Effects[size_t(i)];
            adjusts += char(a.Adjusts.Get(i).Brightness);
            const auto it = std::find(items.begin(), items.end(), form->ImageEnMView2->item(i));
            itemsOrder += char('A' + (it - items.begin()));
            EXPECT_EQ(a.Photos[size_t(i)], original[size_t(effects.back() - 'A')]);
        }
        EXPECT_EQ(effects, c.result) << c.p;
        EXPECT_EQ(adjusts, c.result) << c.p;
        EXPECT_EQ(itemsOrder, c.result) << c.p;
        EXPECT_EQ(a.Index, c.indexAfter) << c.result;
        EXPECT_EQ(form->SelectedPhotos().size(), c.selected.size());
    }
}

// Ctrl+O and Ctrl+N run once per key press, even when the command moves the focus while it runs
// (the Open dialog, the save question and the loaded project all do): the key once went on up
// the parents and met the window's key filter again.
TEST_F(AlbumsPage, ProjectKeysRunOncePerPress)
{
    form->show();
    int runs = 0;
    auto moveFocus = [&] {
        ++runs;
        if (QWidget* w = QApplication::focusWidget())
            w->clearFocus();
    };
    TForm1::ProjectDialogHook = [&](bool, const QString&) {
        moveFocus();
        return QString();
    };
    onMessage = moveFocus;
    // Ctrl+O: the save question, then the Open dialog (cancelled); Ctrl+N: the save question.
    const struct {
        int key;
        int runs;
    } cases[] = {{Qt::Key_O, 2}, {Qt::Key_N, 1}};
    for (const auto& c : cases) {
        const int key = c.key;
        SCOPED_TRACE(key == Qt::Key_O ? "Ctrl+O" : "Ctrl+N");
        AddAlbum("k" + std::to_string(key) + "_", 1);
        answer = mbNo;
        // The add's progress panel took the activation for a while.
        form->activateWindow();
        ASSERT_TRUE(fltest::RunUntil([&] { return form->isActiveWindow(); }, 5000));
        form->ImageEnMView1->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), form->ImageEnMView1);
        runs = 0;
        QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier);
        QApplication::sendEvent(form->ImageEnMView1, &press);
        EXPECT_EQ(runs, c.runs);
    }
    TForm1::ProjectDialogHook = nullptr;
    onMessage = nullptr;
}

TEST_F(AlbumsPage, DropPointGivesTheInsertionIndex)
{
    AddAlbum("x", 5);
    QListWidget* list = form->ImageEnMView2;
    const QRect e = list->visualItemRect(list->item(4));
    const QRect a = list->visualItemRect(list->item(0));
    EXPECT_EQ(form->PhotoInsertionIndex(QPoint(e.left() + 2, e.center().y())), 4);
    EXPECT_EQ(form->PhotoInsertionIndex(QPoint(e.right() - 2, e.center().y())), 5);
    EXPECT_EQ(form->PhotoInsertionIndex(QPoint(a.left() + 2, a.center().y())), 0);
    EXPECT_EQ(form->PhotoInsertionIndex(QPoint(a.right() - 2, a.center().y())), 1);

    SelectPhotos({0});
    form->ImageEnMView2DragDrop(list, list, e.left() + 2, e.center().y());
    EXPECT_EQ(Names(0), (std::vector<std::string>{"x1.png", "x2.png", "x3.png", "x0.png", "x4.png"}));
}

// During a drag a bar shows where the photos will drop: in the gap before the photo they go in
// front of, or after the last photo; it goes away when the drag ends.
TEST_F(AlbumsPage, DropMarkerShowsWhereThePhotosGo)
{
    AddAlbum("x", 5);
    form->show();
    QListWidget* list = form->ImageEnMView2;
    for (int p = 0; p <= 5; ++p) {
        SCOPED_TRACE(p);
        form->ShowPhotoDropMarker(p);
        ASSERT_NE(form->PhotoDropMarker, nullptr);
        EXPECT_TRUE(form->PhotoDropMarker->isVisible());
        const QRect bar = form->PhotoDropMarker->geometry();
        if (p < 5) {
            const QRect r = list->visualItemRect(list->item(p));
            EXPECT_LE(bar.right(), r.left()) << "before photo p";
            EXPECT_GE(bar.left(), p == 0 ? r.left() - 12 : list->visualItemRect(list->item(p - 1)).right());
            EXPECT_EQ(bar.top(), r.top());
        } else {
            EXPECT_GE(bar.left(), list->visualItemRect(list->item(4)).right());
        }
        EXPECT_GE(bar.width(), 3);
    }
    form->ShowPhotoDropMarker(-1);
    EXPECT_FALSE(form->PhotoDropMarker->isVisible());
}

// Adding albums one after another, each followed by more photos, keeps every album in sight
// with its thumbnail and caption (a new album's item is added before its picture is set).
TEST_F(AlbumsPage, EveryAlbumStaysVisibleAfterEachAdd)
{
    form->show();
    QListWidget* albums = form->ImageEnMView1;
    for (int k = 0; k < 4; ++k) {
        AddAlbum("a" + std::to_string(k) + "_", 2);
        form->OpenDialog1Files = {QString::fromStdString(Photo("more" + std::to_string(k) + ".png", 3))};
        ASSERT_TRUE(form->AddPhotosFromDialog(false));
        form->SetAlbumCaption(form->CurrentAlbum);
        QCoreApplication::processEvents();
        ASSERT_EQ(albums->count(), k + 1);
        for (int i = 0; i <= k; ++i) {
            SCOPED_TRACE("album " + std::to_string(i) + " after add " + std::to_string(k));
            const QListWidgetItem* item = albums->item(i);
            const QRect r = albums->visualItemRect(item);
            const QSize picture = item->icon().actualSize(QSize(110, 80));
            const QFontMetrics fm(albums->font());
            EXPECT_FALSE(item->icon().isNull());
            EXPECT_EQ(item->text(), QStringLiteral("3 files - 00:00:15"));
            // Room for the picture and its caption.
            EXPECT_GE(r.height(), picture.height() + fm.height());
            EXPECT_GE(r.width(), std::max(picture.width(), fm.horizontalAdvance(item->text())));
            EXPECT_TRUE(albums->viewport()->rect().intersects(r));
            // One column, in line.
            EXPECT_EQ(r.left(), albums->visualItemRect(albums->item(0)).left());
        }
    }
}

TEST_F(AlbumsPage, PhotoListKeys)
{
    AddAlbum("k", 4);
    QListWidget* list = form->ImageEnMView2;
    list->clearSelection();
    Key(list, Qt::Key_B, Qt::ControlModifier);
    EXPECT_TRUE(list->selectedItems().isEmpty());
    Key(list, Qt::Key_A, Qt::NoModifier);
    EXPECT_TRUE(list->selectedItems().isEmpty());
    Key(list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(list->selectedItems().size(), 4);
    // No keyboard navigation of its own.
    SelectPhotos({1});
    list->setCurrentRow(1, QItemSelectionModel::NoUpdate);
    Key(list, Qt::Key_Right, Qt::NoModifier);
    EXPECT_EQ(form->SelectedPhotos(), std::vector<int>{1});
    Key(list, Qt::Key_Delete, Qt::NoModifier);
    EXPECT_EQ(Names(0), (std::vector<std::string>{"k0.png", "k2.png", "k3.png"}));
}

TEST_F(AlbumsPage, NineAlbumsAtMost)
{
    for (int i = 0; i < 9; ++i)
        AddAlbum("n" + std::to_string(i) + "_", 1);
    ASSERT_EQ(form->AlbumListCount(), 9);
    int dialogs = 0;
    TForm1::OpenPicturesDialogHook = [&](QWidget*, QStringList&) { return ++dialogs, false; };
    TForm1::BrowsePhotoFolderHook = [&](QWidget*, QString&) { return ++dialogs, false; };

    form->SnButton1Click(form->SnButton1);
    form->AddPictures1Click(form->AddPictures1);
    form->Add1Click(form->Add1);
    ASSERT_EQ(messages.size(), 3u);
    for (const auto& m : messages) {
        EXPECT_EQ(m.text, QStringLiteral("Max 9 slideshow"));
        EXPECT_EQ(m.title, QStringLiteral("Note"));
        EXPECT_EQ(m.buttons, mbOK);
        EXPECT_EQ(m.icon, TMsgIcon::Warning);
    }
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(form->AlbumListCount(), 9);
    // A drop adds into the current album, never a tenth.
    form->PhotoListFilesDropped({QString::fromStdString(Photo("extra.png", 3))});
    EXPECT_EQ(form->AlbumListCount(), 9);
    EXPECT_EQ(Album(8).Photos.size(), 2u);
    TForm1::BrowsePhotoFolderHook = nullptr;
}

TEST_F(AlbumsPage, AddPhotoWithoutAlbumsRunsAddPictures)
{
    int dialogs = 0;
    TForm1::OpenPicturesDialogHook = [&](QWidget*, QStringList& files) {
        ++dialogs;
        files = {QString::fromStdString(Photo("one.png", 0))};
        return true;
    };
    form->SnButton3Click(form->SnButton3);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(form->AlbumListCount(), 1);
    EXPECT_EQ(form->ImageEnMView1->item(0)->text(), QStringLiteral("1 files - 00:00:05"));
    EXPECT_EQ(form->SnProgressBar1->value(), 3);

    // With albums but none selected, nothing.
    form->ImageEnMView1->clearSelection();
    form->SnButton3Click(form->SnButton3);
    form->MenuItem1Click(form->MenuItem1);
    EXPECT_EQ(dialogs, 1);
}

// A photo whose picture takes seconds to decode (a metafile that is given up after its time
// limit) neither freezes the window nor keeps a second start from handing its project over:
// the decoding runs off this thread, and the views rebuild serves events while it waits.
TEST_F(AlbumsPage, ASlowPictureKeepsTheWindowServing)
{
    const std::string slow = dir.file("slow.wmf");
    dir.write("slow.wmf", fltest::readFile(std::string(FL_SOURCE_DIR) + "/tests/fixtures/hostile/slow_records.wmf"));
    const std::string fine = Photo("fine.png", 0);
    dir.write("p.sdz", "[Slides]\nCount=1\n[Slides0]\nCount=2\nIndex=0\nPhoto0=" + fine + "\nTrans0=1\nPhoto1=" + slow +
                           "\nTrans1=2\n[MenuAudio]\nCount=0\n[Menu]\nImage=0\n");
    const QString name = QString::fromStdString(dir.file("instance"));
    TSingleInstance primary(name);
    ASSERT_TRUE(primary.TryBecomePrimary());

    form->LoadProject(QString::fromStdString(dir.file("p.sdz")));
    auto handedOver = std::async(std::launch::async, [name] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return TSingleInstance::HandOver(QStringLiteral("\"/other.sdz\""), name);
    });
    form->RebuildAlbumViews();
    // Answered while the rebuild was still waiting for the slow picture.
    ASSERT_EQ(handedOver.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(handedOver.get());
    ASSERT_EQ(form->ImageEnMView2->count(), 2);
    EXPECT_FALSE(form->ImageEnMView2->item(0)->icon().isNull());
    EXPECT_TRUE(form->ImageEnMView2->item(1)->icon().isNull()); // given up: shown as unreadable
    EXPECT_EQ(Album(0).Photos.size(), 2u);
}

} // namespace
