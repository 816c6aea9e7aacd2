// Adding photos: from the open dialog's list, from a folder and by a drop; skipped files, the
// progress panel and its Cancel, the new album's picture, and what holds still while the loop runs.
#include "app/add_photo_form.h"
#include "app/form1.h"
#include "engine/program_paths.h"
#include "platform/image_loader.h"
#include "platform/message_box.h"
#include "tests/form_fixture.h"
#include "tests/test_util.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>

void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {


const QColor kColours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan, Qt::magenta};

class AddPhotos : public fltest::FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        answer = mbNo;
        form = FormWithDurations(3, 2);
    }
    void TearDown() override
    {
        form.reset();
        FormTest::TearDown();
    }

    // A 40 x 30 picture in colour k; format from the name's extension (PNG or JPEG).
    std::string Photo(const std::string& name, int k = 0) { return SolidPhoto(name, kColours[k % 6]); }

    QStringList Photos(const std::string& prefix, int n)
    {
        QStringList files;
        for (int i = 0; i < n; ++i)
            files << QString::fromStdString(Photo(prefix + std::to_string(i) + ".png", i));
        return files;
    }

    TSlideLists& Album(int i) { return *form->Builder->Albums[size_t(i)]; }

    static QColor Centre(const QListWidgetItem* item)
    {
        const QImage img = item->icon().pixmap(QSize(110, 80)).toImage();
        return img.isNull() ? QColor() : img.pixelColor(img.width() / 2, img.height() / 2);
    }

    static bool Near(const QColor& a, const QColor& b)
    {
        return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8 && std::abs(a.blue() - b.blue()) <= 8;
    }

    // Runs action once, from inside the add loop, as soon as ready() holds.
    void DuringLoop(std::function<bool()> ready, std::function<void()> action)
    {
        auto* timer = new QTimer(form.get());
        timer->setInterval(0);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, ready, action] {
            if (!ready())
                return;
            timer->stop();
            action();
        });
        timer->start();
    }

    std::unique_ptr<TForm1> form;
};

TEST_F(AddPhotos, UnreadableFileIsSkipped)
{
    dir.write("bad.jpg", "this is not a picture");
    form->OpenDialog1Files = {QString::fromStdString(Photo("one.png", 0)), QString::fromStdString(dir.file("bad.jpg")),
                              QString::fromStdString(Photo("three.jpg", 2))};
    ASSERT_TRUE(form->AddPhotosFromDialog(true));
    const TSlideLists& a = Album(0);
    EXPECT_EQ(a.Photos, (std::vector<std::string>{dir.file("one.png"), dir.file("three.jpg")}));
    ASSERT_EQ(a.Effects.size(), 2u);
    ASSERT_EQ(a.Adjusts.Count(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(a.Adjusts.Get(i), TAdjust());
    EXPECT_EQ(form->ImageEnMView2->count(), 2);
    EXPECT_EQ(form->AddPhotoForm->SnProgressBar1->value(), 66);
    EXPECT_FALSE(form->AddPhotoForm->isVisible());
    EXPECT_FALSE(form->AddPhotoFormVisible());
    EXPECT_TRUE(messages.empty());
    // The new album shows the first chosen file.
    EXPECT_EQ(form->AlbumListCount(), 1);
    EXPECT_EQ(Centre(form->ImageEnMView1->item(0)), kColours[0]);
}

TEST_F(AddPhotos, EffectsAreRandomCombinedKinds)
{
    form->OpenDialog1Files = Photos("e", 40);
    ASSERT_TRUE(form->AddPhotosFromDialog(true));
    ASSERT_EQ(Album(0).Effects.size(), 40u);
    for (const std::string& e : Album(0).Effects) {
        const int v = std::stoi(e);
        EXPECT_GE(v, 9);
        EXPECT_LE(v, 20);
        EXPECT_EQ(std::to_string(v), e);
    }
}

TEST_F(AddPhotos, FolderOrderExtensionsAndHiddenFiles)
{
    Photo("pics/b.PNG", 1);
    Photo("pics/a.jpg", 0);
    dir.write("pics/c.txt", "text");
    Photo("pics/.x.jpg", 2);
    std::filesystem::create_directories(dir.file("pics/sub.jpg"));
    Photo("pics/sub.jpg/inner.jpg", 3);
    const QString folder = QString::fromStdString(dir.file("pics"));
    ASSERT_TRUE(form->AddPhotosFromFolder(folder, true));
    EXPECT_EQ(Album(0).Photos, (std::vector<std::string>{dir.file("pics/a.jpg"), dir.file("pics/b.PNG")}));
    EXPECT_TRUE(Near(Centre(form->ImageEnMView1->item(0)), kColours[0])); // a.jpg, give or take JPEG

    // ListImageFiles on its own: one extension, letter case ignored.
    std::vector<std::string> list;
    ListImageFiles(folder, QStringLiteral("png"), list);
    EXPECT_EQ(list, std::vector<std::string>{dir.file("pics/b.PNG")});
}

// Which files of a folder are its pictures: each extension in any letter case, and a longer
// extension that begins with a three-letter one (scanners and cameras write ".tiff"); not the
// kinds that only the open dialog takes, nor hidden files, nor folders. Every one is a real
// picture of its kind, so only the name decides.
TEST_F(AddPhotos, FolderTakesItsExtensionsInAnyLetterCase)
{
    const struct {
        const char* name;
        bool taken;
        bool folder = false;
    } entries[] = {
        {"a.tif", true},  {"b.tiff", true}, {"c.TIFF", true},  {"d.Jpg", true},         {"e.jpeg", true},
        {"f.ico", false}, {"g.ppm", false}, {".h.jpg", false}, {"x.jpg", false, true},
    };
    std::vector<std::string> taken;
    for (const auto& e : entries) {
        const std::string name = std::string("pics/") + e.name;
        const std::string path = Photo(e.folder ? name + "/inner.jpg" : name);
        ASSERT_TRUE(LoadImageFile(path).ok()) << e.name; // only the name keeps it out
        if (e.taken)
            taken.push_back(path);
    }
    ASSERT_TRUE(form->AddPhotosFromFolder(QString::fromStdString(dir.file("pics")), true));
    EXPECT_EQ(Album(0).Photos, taken); // once each, in the names' order
    EXPECT_TRUE(messages.empty());
}

TEST_F(AddPhotos, FolderWithAnUnreadablePictureInTheMiddle)
{
    Photo("f/1.png", 0);
    dir.write("f/2.png", "broken");
    Photo("f/3.png", 2);
    ASSERT_TRUE(form->AddPhotosFromFolder(QString::fromStdString(dir.file("f")), true));
    EXPECT_EQ(Album(0).Photos, (std::vector<std::string>{dir.file("f/1.png"), dir.file("f/3.png")}));
    EXPECT_EQ(form->ImageEnMView2->count(), 2);
}

// A PNG of 10000 x 10000 stored interlaced: its rows are complete only after the last pass, so
// it would have to be held whole, more than the decoders may use. Only the header and the start
// of the data: the loader refuses it before it reads the pixels.
std::string TooLargeToDecodePng()
{
    auto crc = [](const std::string& bytes) {
        std::uint32_t c = 0xFFFFFFFFu;
        for (unsigned char b : bytes) {
            c ^= b;
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return c ^ 0xFFFFFFFFu;
    };
    auto be32 = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    auto chunk = [&](const std::string& type, const std::string& data) {
        return be32(std::uint32_t(data.size())) + type + data + be32(crc(type + data));
    };
    const std::string ihdr = be32(10000) + be32(10000) + std::string("\x08\x02\x00\x00\x01", 5);
    return std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", std::string("\x78\x9C\x03\x00", 4)) +
           chunk("IEND", "");
}

// A photo too large to decode within the memory budget is left out, and the user is told which
// one and why; the others are added.
TEST_F(AddPhotos, PhotosTooLargeToDecodeAreNamed)
{
    Photo("big/1.png", 0);
    dir.write("big/2.png", TooLargeToDecodePng());
    Photo("big/3.jpg", 2);
    ASSERT_TRUE(form->AddPhotosFromFolder(QString::fromStdString(dir.file("big")), true));
    EXPECT_EQ(Album(0).Photos, (std::vector<std::string>{dir.file("big/1.png"), dir.file("big/3.jpg")}));
    ASSERT_EQ(messages.size(), 1u);
    const QString text = messages[0].text;
    EXPECT_TRUE(text.contains(QString::fromStdString(dir.file("big/2.png")))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("memory"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("1.png"))) << text.toStdString();
    EXPECT_FALSE(form->AddPhotoForm->isVisible());

    // The same from the open dialog's list.
    messages.clear();
    form->OpenDialog1Files = {QString::fromStdString(dir.file("big/2.png")), QString::fromStdString(dir.file("big/1.png"))};
    ASSERT_TRUE(form->AddPhotosFromDialog(false));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].text.contains(QString::fromStdString(dir.file("big/2.png"))));
}

// Photos left out because the user may not read them, or because they take too long to draw,
// are named with why; a file that is no picture at all is still skipped without a word.
TEST_F(AddPhotos, PhotosLeftOutAreNamedWithWhy)
{
    Photo("mixed/1.png", 0);
    Photo("mixed/2.png", 1);
    dir.write("mixed/3.wmf", fltest::slowPolylineWmf(5'000'000));
    dir.write("mixed/4.jpg", "not a picture");
    Photo("mixed/5.jpg", 2);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(dir.file("mixed/2.png").c_str(), 0);
    {
        fltest::AsOtherUser other;
        ASSERT_TRUE(form->AddPhotosFromFolder(QString::fromStdString(dir.file("mixed")), true));
    }
    EXPECT_EQ(Album(0).Photos, (std::vector<std::string>{dir.file("mixed/1.png"), dir.file("mixed/5.jpg")}));
    ASSERT_EQ(messages.size(), 1u);
    const QStringList lines = messages[0].text.split(QLatin1Char('\n'));
    auto line = [&](const std::string& name) {
        const QString path = QString::fromStdString(dir.file(name)) + QStringLiteral(": ");
        for (const QString& l : lines)
            if (l.startsWith(path))
                return l;
        return QString();
    };
    EXPECT_TRUE(line("mixed/2.png").contains(QStringLiteral("permission denied"))) << messages[0].text.toStdString();
    EXPECT_TRUE(line("mixed/3.wmf").contains(QStringLiteral("too long"))) << messages[0].text.toStdString();
    EXPECT_FALSE(messages[0].text.contains(QStringLiteral("4.jpg"))) << messages[0].text.toStdString();
    EXPECT_FALSE(messages[0].text.contains(QStringLiteral("1.png"))) << messages[0].text.toStdString();
}

// An add that ends without any photo leaves no empty album behind, and the album that was
// shown before is shown again.
TEST_F(AddPhotos, NoEmptyAlbumIsLeftBehind)
{
    std::filesystem::create_directories(dir.file("empty"));
    dir.write("empty/notes.txt", "x");
    dir.write("junk.png", "junk");

    // Without albums.
    EXPECT_FALSE(form->AddPhotosFromFolder(QString::fromStdString(dir.file("empty")), true));
    EXPECT_EQ(form->AlbumListCount(), 0);
    form->OpenDialog1Files = {QString::fromStdString(dir.file("junk.png"))};
    EXPECT_FALSE(form->AddPhotosFromDialog(true));
    EXPECT_EQ(form->AlbumListCount(), 0);

    // With two albums, the first one shown.
    form->OpenDialog1Files = Photos("a", 2);
    ASSERT_TRUE(form->AddPhotosFromDialog(true));
    form->OpenDialog1Files = Photos("b", 3);
    ASSERT_TRUE(form->AddPhotosFromDialog(true));
    form->ImageEnMView1->setCurrentRow(0);
    ASSERT_EQ(form->CurrentAlbum, 0);

    TForm1::BrowsePhotoFolderHook = [&](QWidget*, QString& folder) {
        folder = QString::fromStdString(dir.file("empty"));
        return true;
    };
    form->Add1Click(form->Add1);
    EXPECT_EQ(form->PhotoFolder, QString::fromStdString(dir.file("empty")));
    form->OpenDialog1Files = {QString::fromStdString(dir.file("junk.png"))};
    EXPECT_FALSE(form->AddPhotosFromDialog(true));

    EXPECT_EQ(form->AlbumListCount(), 2);
    EXPECT_EQ(form->Builder->AlbumCount(), 2);
    EXPECT_EQ(form->CurrentAlbum, 0);
    EXPECT_EQ(form->SelectedAlbum(), 0);
    EXPECT_EQ(form->ImageEnMView2->count(), 2);
    EXPECT_FALSE(form->AddPhotoFormVisible());
    EXPECT_TRUE(form->SnButton1->isEnabled());

    // The next new album lands right behind the others.
    form->OpenDialog1Files = Photos("c", 1);
    ASSERT_TRUE(form->AddPhotosFromDialog(true));
    EXPECT_EQ(form->CurrentAlbum, 2);
    EXPECT_EQ(form->Builder->AlbumCount(), 3);
}

// Every layout of the photo list goes over all its items: a folder of thousands of photos took
// a time that grew with the square of their number while the list was laid out after each one.
// The photos enter the album one by one, the list takes them in batches.
TEST_F(AddPhotos, ListIsLaidOutInBatches)
{
    const int n = 400;
    for (int i = 0; i < n; ++i)
        Photo("many/" + std::to_string(1000 + i) + ".png", i);
    const int before = form->PhotoListLayouts();
    ASSERT_TRUE(form->AddPhotosFromFolder(QString::fromStdString(dir.file("many")), true));
    EXPECT_EQ(int(Album(0).Photos.size()), n);
    ASSERT_EQ(form->ImageEnMView2->count(), n);
    EXPECT_LT(form->PhotoListLayouts() - before, n / 4);
    // Every photo has its item, in order, with its picture and icon.
    EXPECT_TRUE(Near(form->ImageEnMView2->item(n - 1)->icon().pixmap(QSize(50, 50)).toImage().pixelColor(25, 10),
                     kColours[(n - 1) % 6]));
}

// What the photo list keeps per photo is counted, stays small (the 40 x 30 picture once, three
// bytes a pixel, and the item with the photo's record), and goes when the photos go.
TEST_F(AddPhotos, PhotoListMemoryIsCountedAndBounded)
{
    const int n = 60;
    for (int i = 0; i < n; ++i)
        Photo("kept/" + std::to_string(100 + i) + ".png", i);
    const std::int64_t before = KeptPictureBytes();
    ASSERT_TRUE(form->AddPhotosFromFolder(QString::fromStdString(dir.file("kept")), true));
    ASSERT_EQ(form->ImageEnMView2->count(), n);
    const std::int64_t perPhoto = (KeptPictureBytes() - before) / n;
    EXPECT_GT(perPhoto, 40 * 30 * 3 - 1);
    EXPECT_LE(perPhoto, 40 * 32 * 3 + 2048 + 512);
    form->DeleteCurrentAlbum();
    EXPECT_EQ(form->ImageEnMView2->count(), 0);
    EXPECT_EQ(KeptPictureBytes(), before);
}

TEST_F(AddPhotos, CancelKeepsWhatWasAdded)
{
    for (int i = 0; i < 6; ++i)
        Photo("c/" + std::to_string(i) + ".png", i);
    // Cancel is pressed while the first photo is in; the loop sees it after the photo it is
    // loading then, and stops.
    DuringLoop([&] { return Album(0).Photos.size() >= 1 && form->AddPhotoForm->isVisible(); },
               [&] { form->AddPhotoForm->SnButton1->click(); });
    EXPECT_TRUE(form->AddPhotosFromFolder(QString::fromStdString(dir.file("c")), true));
    const size_t kept = Album(0).Photos.size();
    EXPECT_GE(kept, 1u);
    EXPECT_LT(kept, 6u);
    EXPECT_EQ(Album(0).Photos[0], dir.file("c/0.png"));
    EXPECT_EQ(int(kept), form->ImageEnMView2->count());
    EXPECT_EQ(Album(0).Effects.size(), kept);
    EXPECT_EQ(size_t(Album(0).Adjusts.Count()), kept);
    // The first photo is the album picture; the page is usable again.
    EXPECT_EQ(Centre(form->ImageEnMView1->item(0)), kColours[0]);
    EXPECT_FALSE(form->AddPhotoForm->isVisible());
    EXPECT_FALSE(form->AddPhotoFormVisible());
    EXPECT_TRUE(form->SnButton2->isEnabled());
    EXPECT_TRUE(form->SnButton16->isEnabled());
}

TEST_F(AddPhotos, CancelReachesTheLoopWhileASlowPictureDecodes)
{
    // The first photo is a metafile that takes seconds to draw; Cancel pressed meanwhile ends the
    // add at once rather than after it.
    Photo("s/1.png", 1);
    dir.write("s/0.wmf", fltest::readFile(std::string(FL_SOURCE_DIR) + "/tests/fixtures/hostile/slow_records.wmf"));
    bool cancelled = false;
    DuringLoop([&] { return form->AddPhotoForm->isVisible(); },
               [&] {
                   form->AddPhotoForm->SnButton1->click();
                   cancelled = true;
               });
    form->OpenDialog1Files = {QString::fromStdString(dir.file("s/0.wmf")), QString::fromStdString(dir.file("s/1.png"))};
    form->AddPhotosFromDialog(true);
    EXPECT_TRUE(cancelled) << "the cancel ran while the slow picture was still decoding";
    EXPECT_TRUE(Album(0).Photos.empty());
    EXPECT_FALSE(form->AddPhotoForm->isVisible());
}

// Cancel while a huge picture of a few megabytes decodes (it would take the whole time limit):
// the add returns at once, the decode under way stopped rather than waited for.
TEST_F(AddPhotos, CancelStopsASlowDecode)
{
    std::filesystem::create_directories(dir.file("h"));
    fltest::writeBlackPng(dir.file("h/huge.png"), 60000, 60000, 8, true);
    QElapsedTimer sinceStart, sinceCancel;
    DuringLoop([&] { return form->AddPhotoForm->isVisible() && sinceStart.elapsed() > 300; },
               [&] {
                   form->AddPhotoForm->SnButton1->click();
                   sinceCancel.start();
               });
    sinceStart.start();
    form->AddPhotosFromFolder(QString::fromStdString(dir.file("h")), true);
    ASSERT_TRUE(sinceCancel.isValid());
    EXPECT_LT(sinceCancel.elapsed(), 3000); // hang guard: the decode alone runs for 10 s
    EXPECT_EQ(form->ImageEnMView2->count(), 0);
    EXPECT_FALSE(form->AddPhotoForm->isVisible());
}

TEST_F(AddPhotos, EscCancelsTheDialogAdd)
{
    form->OpenDialog1Files = Photos("d", 6);
    // The album takes each photo at once; the list shows them in batches.
    DuringLoop([&] { return Album(0).Photos.size() >= 2; },
               [&] {
                   QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                   QApplication::sendEvent(form->AddPhotoForm, &esc);
               });
    EXPECT_TRUE(form->AddPhotosFromDialog(true));
    EXPECT_GE(Album(0).Photos.size(), 2u);
    EXPECT_LT(Album(0).Photos.size(), 6u);
}

// While the loop runs, the page and the foot buttons are disabled, and the window cannot be
// closed nor a project command run from the keyboard.
TEST_F(AddPhotos, TheLoopHoldsOffCloseAndProjectKeys)
{
    form->show();
    form->OpenDialog1Files = Photos("g", 3);
    bool checked = false;
    DuringLoop([&] { return form->ImageEnMView2->count() >= 1; }, [&] {
        checked = true;
        EXPECT_TRUE(form->AddPhotoFormVisible());
        EXPECT_FALSE(form->IsIdle());
        EXPECT_FALSE(form->SnButton1->isEnabled());
        EXPECT_FALSE(form->SnButton15->isEnabled());
        EXPECT_FALSE(form->SnButton16->isEnabled());
        EXPECT_FALSE(form->SnButton17->isEnabled());
        EXPECT_FALSE(form->ImageEnMView2->isEnabled());

        EXPECT_FALSE(form->close());
        EXPECT_TRUE(form->isVisible());

        // A Ctrl+S to a control of the window goes nowhere; Esc still reaches the window.
        struct Seen : QObject {
            int keys = 0;
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (e->type() == QEvent::KeyPress)
                    ++keys;
                return false;
            }
        } seen;
        form->SnButton16->installEventFilter(&seen);
        for (int key : {Qt::Key_S, Qt::Key_N, Qt::Key_O}) {
            QKeyEvent k(QEvent::KeyPress, key, Qt::ControlModifier);
            QApplication::sendEvent(form->SnButton16, &k);
        }
        EXPECT_EQ(seen.keys, 0);
        QKeyEvent plain(QEvent::KeyPress, Qt::Key_S, Qt::NoModifier);
        QApplication::sendEvent(form->SnButton16, &plain);
        EXPECT_EQ(seen.keys, 1);
        form->SnButton16->removeEventFilter(&seen);
    });
    ASSERT_TRUE(form->AddPhotosFromDialog(true));
    EXPECT_TRUE(checked);
    EXPECT_EQ(Album(0).Photos.size(), 3u);
    // The close question was never asked inside the loop; afterwards closing works again.
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(form->AddPhotoFormVisible());
    EXPECT_TRUE(form->IsIdle());
    EXPECT_TRUE(form->close());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].title, QStringLiteral("Confirm"));
}

// Counts the times a file is opened, from the kernel's own notices.
class OpenCount {
public:
    explicit OpenCount(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // Closes too: the kernel folds a notice into the same one queued just before it.
        watch_ = fd_ >= 0 ? inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_CLOSE) : -1;
    }
    ~OpenCount()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return watch_ >= 0; }
    // Opens since the last call (the notices of an open are queued as it returns).
    int Take()
    {
        int opens = 0;
        alignas(inotify_event) char buf[4096];
        for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;)
            for (char* p = buf; p < buf + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
                opens += (reinterpret_cast<inotify_event*>(p)->mask & IN_OPEN) != 0;
        return opens;
    }

private:
    int fd_;
    int watch_ = -1;
};

// A new album's picture and its first photo's thumbnail come from one decode: a picture that
// takes most of the time limit to decode would otherwise take twice that to add. The photo that
// stands for the album is the first that loads, whether or not the first file does.
TEST_F(AddPhotos, TheAlbumPictureComesFromTheSameDecode)
{
    struct Case {
        const char* name;
        bool firstIsJunk;
        bool fromFolder;
    } cases[] = {
        {"dialog", false, false},
        {"dialog, first file no picture", true, false},
        {"folder", false, true},
        {"folder, first file no picture", true, true},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form.reset();
        form = FormWithDurations(3, 2);
        const std::string folder = "once" + std::to_string(k) + "/";
        if (c.firstIsJunk)
            dir.write(folder + "a.png", "not a picture");
        const std::string photo = Photo(folder + "b.png", k);
        OpenCount opens(photo);
        ASSERT_TRUE(opens.ok());
        if (c.fromFolder) {
            ASSERT_TRUE(form->AddPhotosFromFolder(QString::fromStdString(dir.file(folder)), true));
        } else {
            form->OpenDialog1Files.clear();
            if (c.firstIsJunk)
                form->OpenDialog1Files << QString::fromStdString(dir.file(folder + "a.png"));
            form->OpenDialog1Files << QString::fromStdString(photo);
            ASSERT_TRUE(form->AddPhotosFromDialog(true));
        }
        EXPECT_EQ(opens.Take(), 1);
        EXPECT_EQ(Album(0).Photos, std::vector<std::string>{photo});
        ASSERT_EQ(form->ImageEnMView1->count(), 1);
        EXPECT_TRUE(Near(Centre(form->ImageEnMView1->item(0)), kColours[k % 6]));
        ASSERT_EQ(form->ImageEnMView2->count(), 1);
        EXPECT_TRUE(Near(Centre(form->ImageEnMView2->item(0)), kColours[k % 6]));
        ++k;
    }
}

TEST_F(AddPhotos, ProgressPanel)
{
    TAddPhotoForm& panel = *form->AddPhotoForm;
    panel.ShowProgress(false);
    EXPECT_EQ(panel.width(), 445);
    EXPECT_EQ(panel.height(), 31);
    EXPECT_FALSE(form->SnButton3->isEnabled());
    EXPECT_FALSE(form->SnButton15->isEnabled());
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&panel, &esc);
    EXPECT_TRUE(panel.isVisible());
    form->AddPhotoFormEscape();
    EXPECT_TRUE(panel.isVisible());
    panel.close();
    EXPECT_TRUE(form->SnButton3->isEnabled());
    EXPECT_TRUE(form->SnButton15->isEnabled());

    panel.SnProgressBar1->setValue(40);
    panel.ShowProgress(true);
    EXPECT_EQ(panel.width(), 503);
    EXPECT_EQ(panel.SnProgressBar1->value(), 0);
    QApplication::sendEvent(&panel, &esc);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_TRUE(form->SnButton3->isEnabled());
    panel.ShowProgress(true);
    form->AddPhotoFormEscape();
    EXPECT_FALSE(panel.isVisible());
}

TEST_F(AddPhotos, MenuCommandsAndDrop)
{
    // "Add Pictures" of the album menu: a new album, its caption and the usage bar.
    TForm1::OpenPicturesDialogHook = [&](QWidget*, QStringList& files) {
        files = Photos("m", 2);
        return true;
    };
    form->AddPictures1Click(form->AddPictures1);
    ASSERT_EQ(form->AlbumListCount(), 1);
    EXPECT_EQ(form->ImageEnMView1->item(0)->text(), QStringLiteral("2 files - 00:00:10"));

    // "Add Directory" of the photo menu adds into the current album; the folder is offered
    // again next time.
    Photo("dir/z.png", 4);
    QString offered;
    TForm1::BrowsePhotoFolderHook = [&](QWidget*, QString& folder) {
        offered = folder;
        folder = QString::fromStdString(dir.file("dir"));
        return true;
    };
    form->MenuItem2Click(form->MenuItem2);
    EXPECT_TRUE(offered.isEmpty());
    EXPECT_EQ(Album(0).Photos.size(), 3u);
    EXPECT_EQ(form->ImageEnMView1->item(0)->text(), QStringLiteral("3 files - 00:00:15"));
    form->MenuItem2Click(form->MenuItem2);
    EXPECT_EQ(offered, QString::fromStdString(dir.file("dir")));
    EXPECT_EQ(Album(0).Photos.size(), 4u); // the same file twice is added twice

    // A cancelled dialog adds nothing.
    TForm1::OpenPicturesDialogHook = [](QWidget*, QStringList&) { return false; };
    form->MenuItem1Click(form->MenuItem1);
    form->AddPictures1Click(form->AddPictures1);
    EXPECT_EQ(form->AlbumListCount(), 1);
    EXPECT_EQ(Album(0).Photos.size(), 4u);

    // Dropped files go into the current album.
    form->PhotoListFilesDropped(Photos("drop", 2));
    EXPECT_EQ(Album(0).Photos.size(), 6u);
    EXPECT_EQ(form->ImageEnMView2->count(), 6);
    EXPECT_EQ(form->ImageEnMView1->item(0)->text(), QStringLiteral("6 files - 00:00:30"));
    EXPECT_EQ(form->SnProgressBar1->value(), 18);
    EXPECT_TRUE(messages.empty());
}

TEST_F(AddPhotos, DropWithoutAlbumsMakesOne)
{
    form->PhotoListFilesDropped(Photos("n", 3));
    ASSERT_EQ(form->AlbumListCount(), 1);
    EXPECT_EQ(Album(0).Photos.size(), 3u);
    EXPECT_EQ(form->ImageEnMView1->item(0)->text(), QStringLiteral("3 files - 00:00:15"));
}

} // namespace
