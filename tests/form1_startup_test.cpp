// The main window starting and closing: caption and size, settings read at start, the close
// question, page navigation, the skin shape, the frame drag, and the hand-over from a second
// start of the program.
#include "app/app_paths.h"
#include "app/application.h"
#include "app/form1.h"
#include "app/wizard_form.h"
#include "engine/program_paths.h"
#include "platform/ini_file.h"
#include "platform/message_box.h"
#include "platform/single_instance.h"
#include "tests/form_fixture.h"
#include "tests/test_util.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QMouseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <csignal>
#include <cstdlib>
#include <QListWidget>
#include <filesystem>
#include <memory>
#include <gtest/gtest.h>
#include <QLocalServer>
#include <QLocalSocket>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

using fltest::RunUntil;

// Points the settings file and the work folder into a fresh temporary folder for one test and
// answers every message box.
class Form1Startup : public fltest::FormTest {
protected:
    void WriteConfig(const std::string& settings) { dir.write("Config.ini", "[Settings]\n" + settings); }

    // The settings file the build ships beside the program, made by the build's own script:
    // prog/Config.ini, where FormTest has the program look for it.
    std::string ShipConfig()
    {
        std::filesystem::create_directories(dir.file("prog/Data"));
        EXPECT_TRUE(fltest::spawn({"env", "HOME=/home/builder", "bash", ShipScript(), dir.file("prog/Data")}));
        return dir.file("prog/Config.ini");
    }
    static std::string ShipScript() { return std::string(FL_SOURCE_DIR) + "/data/ship_config.sh"; }

    // The shipped settings at work: three-second photos with two-second cross-fades, the usual
    // margin and motion, music looped, NTSC.
    static void ExpectShippedSettings(const TSlidedisc& job)
    {
        EXPECT_EQ(job.Albums[0]->PhotoDuration, 3);
        EXPECT_EQ(job.Albums[8]->TransDuration, 2);
        EXPECT_EQ(job.Cutting, 20);
        EXPECT_EQ(job.Amplitude, 50);
        EXPECT_TRUE(job.AudioLoop);
        EXPECT_EQ(job.GetVideoFormat(), 0);
    }

    // One album with one real photo, shown in the album list.
    void AddAlbum(TForm1& form)
    {
        const std::string photo = dir.file("photo.png");
        fltest::quadrants(320, 240).save(QString::fromStdString(photo));
        TSlideLists& album = *form.Builder->Albums[0];
        album.Photos.push_back(photo);
        album.Effects.push_back("9");
        album.Adjusts.AddDefault();
        form.RebuildAlbumViews();
    }

    // A project file of albums with the given photo counts, saved by a window of its own.
    std::string ProjectWith(const std::string& name, const std::vector<int>& photos)
    {
        TForm1 maker;
        for (size_t i = 0; i < photos.size(); ++i) {
            TSlideLists& album = *maker.Builder->Albums[i];
            for (int k = 0; k < photos[i]; ++k) {
                const std::string photo = dir.file(name + std::to_string(i) + "_" + std::to_string(k) + ".png");
                fltest::quadrants(32, 24).save(QString::fromStdString(photo));
                album.Photos.push_back(photo);
                album.Effects.push_back("9");
                album.Adjusts.AddDefault();
            }
        }
        maker.RebuildAlbumViews();
        const std::string path = dir.file(name + ".sdz");
        maker.SaveProject(QString::fromStdString(path));
        return path;
    }

    // Albums and photos as the window shows them: photos per album record, album items, photo
    // items (of the current album).
    static std::vector<int> Shown(const TForm1& form)
    {
        std::vector<int> counts;
        for (int i = 0; i < form.Builder->AlbumCount(); ++i)
            counts.push_back(int(form.Builder->Albums[size_t(i)]->Photos.size()));
        counts.push_back(form.ImageEnMView1->count());
        counts.push_back(form.ImageEnMView2->count());
        return counts;
    }
};

TEST_F(Form1Startup, CaptionSizeAndWorkFolder)
{
    TForm1 form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Slidedisc Studio "));
    EXPECT_EQ(form.size(), QSize(800, 600));
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(QDir(QString::fromStdString(dir.file("Slidedisc"))).exists());
    EXPECT_EQ(form.Builder->WorkFolder, dir.file("Slidedisc"));
    EXPECT_EQ(form.Builder->MenuVideoFile, dir.file("Slidedisc") + "/menu.mpg");
    EXPECT_EQ(form.Builder->Albums[8]->VideoFile, dir.file("Slidedisc") + "/album8.mpg");
    EXPECT_EQ(form.Builder->ToolFolder, "/usr/bin");
    EXPECT_EQ(form.Builder->MenuAudio, std::vector<std::string>{fltest::dataDir() + "/Music/m1.mp3"});
    EXPECT_EQ(form.Builder->Albums[0]->Audios, std::vector<std::string>{fltest::dataDir() + "/Music/a1.mp3"});
    // The first picture of the background folder is the menu background.
    EXPECT_EQ(form.Builder->MenuBackground.rfind(fltest::dataDir() + "/MenuBack/", 0), 0u);
    EXPECT_EQ(form.SnProgressBar1->maximum(), 5000);
    EXPECT_EQ(form.Label4GB->text(), QStringLiteral("| 4.7GB"));
    EXPECT_FALSE(form.Timer3->isActive());
    EXPECT_FALSE(form.Timer4->isActive());
    EXPECT_TRUE(messages.empty());
}

// Without a settings file every number reads 0, as the file would say; the program still renders.
TEST_F(Form1Startup, NoSettingsFileGivesZeros)
{
    TForm1 form;
    const TSlidedisc& job = *form.Builder;
    for (const auto& album : job.Albums) {
        EXPECT_EQ(album->PhotoDuration, 0);
        EXPECT_EQ(album->TransDuration, 0);
    }
    EXPECT_EQ(job.BackColor, 0);
    EXPECT_EQ(job.Cutting, 0);
    EXPECT_EQ(job.Amplitude, 0);
    EXPECT_FALSE(job.AudioLoop);
    EXPECT_EQ(job.GetVideoFormat(), 0);
    EXPECT_EQ(job.CanvasWidth, 640);
    EXPECT_EQ(job.Fps, 30);
    EXPECT_EQ(form.DvdNumber, 0);

    AddAlbum(form);
    QImage frame;
    form.Builder->RenderAlbumPhoto(frame, 0, 0);
    ASSERT_EQ(frame.size(), QSize(640, 480));
    // Cutting 0: the photo fills the frame's height, so the top-left corner shows its red quadrant.
    EXPECT_EQ(QColor(frame.pixel(160, 10)), QColor(255, 0, 0));
    QImage menu;
    form.Builder->RenderMenuPreview(menu);
    EXPECT_EQ(menu.size(), QSize(320, 240));
}

TEST_F(Form1Startup, SettingsAreRead)
{
    WriteConfig("PhotoDuration=5\nTransDuration=1\nBackColor=255\nAudioLoop=1\nVideoFormat=1\n"
                "Cutting=-10\nAmplitude=120\nDVDNumber=7\nWorkFolder=" + dir.path() + "\n");
    TForm1 form;
    const TSlidedisc& job = *form.Builder;
    EXPECT_EQ(job.Albums[4]->PhotoDuration, 5);
    EXPECT_EQ(job.Albums[4]->TransDuration, 1);
    EXPECT_EQ(job.BackColor, 255);
    EXPECT_TRUE(job.AudioLoop);
    EXPECT_EQ(job.GetVideoFormat(), 1);
    EXPECT_EQ(job.CanvasWidth, 720);
    EXPECT_EQ(job.Fps, 25);
    EXPECT_EQ(job.Cutting, -10);
    EXPECT_EQ(job.Amplitude, 120);
    EXPECT_EQ(form.DvdNumber, 7);
    EXPECT_EQ(job.WorkFolder, dir.path());
    EXPECT_EQ(job.Albums[2]->VideoFile, dir.path() + "/album2.mpg");
    EXPECT_EQ(BrowseFolder, QString::fromStdString(dir.path()));
    EXPECT_TRUE(messages.empty());
}

// A value that is not a number is shown; what was read before it stays, the rest of the start
// is skipped, and the window opens all the same.
TEST_F(Form1Startup, BadNumberIsShownAndWindowOpens)
{
    WriteConfig("TransDuration=7\nPhotoDuration=abc\nCutting=9\nShowWizard=1\n");
    TForm1 form;
    ASSERT_EQ(Texts(), std::vector<QString>{QStringLiteral("'abc' is not a valid integer value")});
    EXPECT_EQ(messages[0].title, QString());
    EXPECT_EQ(form.Builder->Albums[0]->TransDuration, 2); // read after the failing key: not reached
    EXPECT_EQ(form.Builder->Cutting, 20);
    EXPECT_FALSE(form.Timer4->isActive());
    form.show();
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Slidedisc Studio "));
}

TEST_F(Form1Startup, ShowWizardStartsTheWizardTimer)
{
    WriteConfig("ShowWizard=1\n");
    TForm1 form;
    EXPECT_TRUE(form.Timer4->isActive());
    EXPECT_FALSE(form.Timer3->isActive());
}

TEST_F(Form1Startup, CommandLineProjectStartsTheOpenTimer)
{
    const std::string project = ProjectWith("p", {2, 3});
    WriteConfig("ShowWizard=1\n");
    const QString saved = CommandLine;
    CommandLine = QStringLiteral("\"") + QString::fromStdString(project) + QStringLiteral("\"");
    {
        TForm1 form;
        EXPECT_TRUE(form.Timer3->isActive());
        EXPECT_FALSE(form.Timer4->isActive());
        EXPECT_TRUE(RunUntil([&] { return !form.Timer3->isActive(); }));
        EXPECT_EQ(form.OpenDialog2FileName, QString::fromStdString(project));
        // Both albums with their photos; the last album is the current one.
        EXPECT_EQ(Shown(form), (std::vector<int>{2, 3, 2, 3}));
        EXPECT_EQ(form.CurrentAlbum, 1);
        EXPECT_TRUE(messages.empty()) << "nothing to save, nothing missing";
    }
    // Without the quotes the path loses its first and last characters and names no file.
    CommandLine = QString::fromStdString(dir.file("p.sdz"));
    {
        TForm1 form;
        EXPECT_FALSE(form.Timer3->isActive());
        EXPECT_TRUE(form.Timer4->isActive());
    }
    CommandLine = saved;
}

TEST_F(Form1Startup, CloseWithoutAlbumsAsksNothing)
{
    TForm1 form;
    form.show();
    EXPECT_TRUE(form.close());
    EXPECT_TRUE(messages.empty());
    EXPECT_NE(fltest::readFile(dir.file("Config.ini")).find("[Settings]"), std::string::npos);
}

TEST_F(Form1Startup, CloseWithAlbumsAsks)
{
    struct Case {
        int answer;
        bool closes;
    };
    // Yes runs Save; a Save that writes nothing (no file chosen) must not lose the project.
    const Case cases[] = {{mbCancel, false}, {mbNo, true}, {mbYes, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        std::remove(dir.file("Config.ini").c_str());
        messages.clear();
        answer = c.answer;
        TForm1 form;
        AddAlbum(form);
        form.show();
        messages.clear();
        EXPECT_EQ(form.close(), c.closes);
        EXPECT_EQ(form.isVisible(), !c.closes);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages[0].text, QStringLiteral("The project has changed.\nDo you want to save the changes?"));
        EXPECT_EQ(messages[0].title, QStringLiteral("Confirm"));
        EXPECT_EQ(messages[0].buttons, mbYes | mbNo | mbCancel);
        EXPECT_EQ(messages[0].icon, TMsgIcon::Question);
        // The settings are written before the question, also when the close is cancelled.
        const std::string ini = fltest::readFile(dir.file("Config.ini"));
        EXPECT_NE(ini.find("PhotoDuration=0"), std::string::npos);
        EXPECT_NE(ini.find("WorkFolder=" + dir.file("Slidedisc")), std::string::npos);
        answer = mbNo;
    }
}

TEST_F(Form1Startup, PageNavigation)
{
    TForm1 form;
    auto disabled = [&] {
        std::vector<int> off;
        TVoreltButton* b[3] = {form.VoreltButton1, form.VoreltButton2, form.VoreltButton3};
        for (int i = 0; i < 3; ++i)
            if (!b[i]->Enabled())
                off.push_back(i);
        return off;
    };
    EXPECT_EQ(disabled(), std::vector<int>{0});
    EXPECT_EQ(form.PageControl1->currentWidget(), form.TabSheet1);

    // Without albums neither the menu nor the export page can be reached.
    emit form.VoreltButton2->OnClick(form.VoreltButton2);
    emit form.VoreltButton3->OnClick(form.VoreltButton3);
    EXPECT_EQ(Texts(), (std::vector<QString>{QStringLiteral("Please add photo to album"),
                                             QStringLiteral("Please add photo to album")}));
    EXPECT_EQ(disabled(), std::vector<int>{0});

    AddAlbum(form);
    messages.clear();
    struct Step {
        TVoreltButton* button;
        int page;
    };
    const Step steps[] = {{form.VoreltButton2, 1}, {form.VoreltButton3, 2}, {form.VoreltButton3, 2},
                          {form.VoreltButton1, 0}, {form.VoreltButton3, 2}, {form.VoreltButton2, 1},
                          {form.VoreltButton1, 0}};
    for (const Step& s : steps) {
        emit s.button->OnClick(s.button);
        EXPECT_EQ(disabled(), std::vector<int>{s.page});
        EXPECT_EQ(form.PageControl1->currentIndex(), s.page);
        EXPECT_EQ(form.CurrentPage(), s.page);
    }
    EXPECT_TRUE(messages.empty());
}

// The window is the skin's non-white pixels: outer white rows and columns and enclosed holes are
// cut away; a skin without any opaque pixel keeps the whole window.
TEST_F(Form1Startup, SkinShape)
{
    TForm1 form;
    QImage skin(40, 30, QImage::Format_RGB32);
    skin.fill(Qt::white);
    for (int y = 5; y < 25; ++y)
        for (int x = 4; x < 36; ++x)
            skin.setPixel(x, y, qRgb(30, 60, 90));
    for (int y = 12; y < 16; ++y)
        for (int x = 15; x < 20; ++x)
            skin.setPixel(x, y, qRgb(255, 255, 255));
    form.SetWindowRegionFromBitmap(skin, qRgb(255, 255, 255));
    const QRegion r = form.mask();
    EXPECT_TRUE(r.contains(QPoint(4, 5)));
    EXPECT_TRUE(r.contains(QPoint(35, 24)));
    EXPECT_TRUE(r.contains(QPoint(14, 12)));
    EXPECT_FALSE(r.contains(QPoint(15, 12)));  // the hole
    EXPECT_FALSE(r.contains(QPoint(19, 15)));
    EXPECT_FALSE(r.contains(QPoint(10, 4)));   // white row above
    EXPECT_FALSE(r.contains(QPoint(10, 25)));  // white row below
    EXPECT_FALSE(r.contains(QPoint(3, 10)));
    EXPECT_FALSE(r.contains(QPoint(36, 10)));

    skin.fill(Qt::white);
    form.SetWindowRegionFromBitmap(skin, qRgb(255, 255, 255));
    EXPECT_TRUE(form.mask().isEmpty()); // no mask: the full window

    // The real skin: its rounded corner is outside, the page area inside.
    form.SetWindowRegionFromBitmap(form.Image1, qRgb(255, 255, 255));
    EXPECT_FALSE(form.mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(form.mask().contains(QPoint(400, 300)));
    EXPECT_TRUE(form.mask().contains(QPoint(400, 1)));
}

TEST_F(Form1Startup, FrameDragMovesWindowWithLeftButton)
{
    TForm1 form;
    form.move(100, 100);
    form.show();
    const QPoint start = form.pos();
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(at), QPointF(form.Image3->mapToGlobal(at)), button, held, Qt::NoModifier);
        QApplication::sendEvent(form.Image3, &e);
    };
    send(QEvent::MouseButtonPress, QPoint(10, 10), Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, QPoint(30, 25), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(form.pos(), start + QPoint(20, 15));
    send(QEvent::MouseButtonRelease, QPoint(10, 10), Qt::LeftButton, Qt::NoButton);

    send(QEvent::MouseButtonPress, QPoint(10, 10), Qt::RightButton, Qt::RightButton);
    send(QEvent::MouseMove, QPoint(40, 40), Qt::NoButton, Qt::RightButton);
    EXPECT_EQ(form.pos(), start + QPoint(20, 15));
}

// ------------------------------------------------------------------------------------------------
// A second start of the real program hands its command line to the running copy and ends.

class Form1SecondStart : public Form1Startup {
protected:
    // Starts the program with args (in folder `in`, when given) and waits for it to end while
    // serving this copy's events. Returns its exit status, or -1 when it did not end in time;
    // what it wrote to standard error goes to `err`.
    int RunSecondCopy(const std::vector<std::string>& args, const std::string& in = {}, std::string* err = nullptr)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        env.push_back("FRAMELOOM_INSTANCE=" + name.toStdString());
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back("SDL_AUDIODRIVER=dummy");
        std::vector<char*> envp;
        for (auto& s : env)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string program = std::string(FL_BINARY_DIR) + "/frameloom";
        std::vector<std::string> argvs{program};
        argvs.insert(argvs.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : argvs)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        const std::string errFile = dir.file("second-copy.err");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!in.empty())
            posix_spawn_file_actions_addchdir_np(&actions, in.c_str());
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return -2;
        int status = 0;
        const bool ended = RunUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30000);
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        if (err)
            *err = fltest::readFile(errFile);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
    }

    // Runs while a message box is up, as its event loop would.
    int OnMessage(const TMessageRequest& r) override
    {
        const int result = Form1Startup::OnMessage(r);
        if (whileShown) {
            auto run = std::move(whileShown);
            whileShown = nullptr;
            run();
        }
        return result;
    }

    QString name = QString::fromStdString(dir.file("instance"));
    std::function<void()> whileShown;
};

TEST_F(Form1SecondStart, HandsOverTheProjectPath)
{
    TSingleInstance primary(name);
    ASSERT_TRUE(primary.TryBecomePrimary());
    std::vector<QString> received;
    QObject::connect(&primary, &TSingleInstance::CommandLineReceived, [&](const QString& t) { received.push_back(t); });

    const std::string project = dir.file("my project.sdz");
    dir.write("my project.sdz", "[Slides]\nCount=0\n");
    EXPECT_EQ(RunSecondCopy({project}), 0);
    ASSERT_TRUE(RunUntil([&] { return !received.empty(); }));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(ProjectPathFromCommandLine(received[0]), QString::fromStdString(project));
}

TEST_F(Form1SecondStart, WithoutPathChangesNothing)
{
    TSingleInstance primary(name);
    ASSERT_TRUE(primary.TryBecomePrimary());
    std::vector<QString> received;
    QObject::connect(&primary, &TSingleInstance::CommandLineReceived, [&](const QString& t) { received.push_back(t); });

    EXPECT_EQ(RunSecondCopy({}), 0);
    RunUntil([] { return false; }, 300);
    EXPECT_TRUE(received.empty());
    EXPECT_FALSE(QDir(QString::fromStdString(dir.file("Slidedisc"))).exists()); // no window was made
}

// The running window takes a handed-over project only while idle, and only a file that exists.
TEST_F(Form1SecondStart, RunningWindowOpensHandedOverFileWhenIdle)
{
    TForm1 form;
    TSingleInstance primary(name);
    ASSERT_TRUE(primary.TryBecomePrimary());
    form.AttachSingleInstance(primary);
    EXPECT_TRUE(form.IsIdle());

    const std::string project = ProjectWith("p", {1, 4});
    EXPECT_EQ(RunSecondCopy({project}), 0);
    ASSERT_TRUE(RunUntil([&] { return form.OpenDialog2FileName == QString::fromStdString(project); }));
    EXPECT_EQ(Shown(form), (std::vector<int>{1, 4, 2, 4}));
    EXPECT_TRUE(messages.empty()) << "no project was open: no question";

    // With a project open the save question comes first; Cancel keeps the open project.
    const std::string other = ProjectWith("q", {3});
    answer = mbCancel;
    EXPECT_EQ(RunSecondCopy({other}), 0);
    ASSERT_TRUE(RunUntil([&] { return !messages.empty(); }));
    EXPECT_EQ(messages[0].text, QStringLiteral("The project has changed.\nDo you want to save the changes?"));
    EXPECT_EQ(form.OpenDialog2FileName, QString::fromStdString(project));
    EXPECT_EQ(Shown(form), (std::vector<int>{1, 4, 2, 4}));
    // No: the handed-over project replaces it.
    answer = mbNo;
    messages.clear();
    EXPECT_EQ(RunSecondCopy({other}), 0);
    ASSERT_TRUE(RunUntil([&] { return form.OpenDialog2FileName == QString::fromStdString(other); }));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(Shown(form), (std::vector<int>{3, 1, 3}));

    // A name that is no file, or one that project names cannot hold, is not sent: the later
    // copy says so and fails.
    dir.write("bad\xff.sdz", "[Slides]\nCount=0\n");
    const struct {
        std::string argument;
        std::string said;
    } refused[] = {
        {dir.file("missing.sdz"), dir.file("missing.sdz") + ": no such project file"},
        {dir.file("bad\xff.sdz"), ": a project file whose name is not valid UTF-8 cannot be opened"},
    };
    messages.clear();
    form.OpenDialog2FileName.clear();
    for (const auto& r : refused) {
        SCOPED_TRACE(r.said);
        std::string err;
        EXPECT_EQ(RunSecondCopy({r.argument}, {}, &err), 1);
        EXPECT_NE(err.find(r.said), std::string::npos) << err;
    }
    RunUntil([] { return false; }, 300);
    EXPECT_TRUE(form.OpenDialog2FileName.isEmpty());
    EXPECT_TRUE(messages.empty());
}

// A relative name is the file in the folder where it was typed, not in the running copy's.
TEST_F(Form1SecondStart, ARelativeNameIsTheFileWhereItWasTyped)
{
    const std::string typedHere = dir.file("typed");
    const std::string ownFolder = dir.file("own");
    std::filesystem::create_directories(typedHere);
    std::filesystem::create_directories(ownFolder);
    std::filesystem::rename(ProjectWith("trip", {2, 1}), typedHere + "/trip.sdz");
    std::filesystem::rename(ProjectWith("other", {5}), ownFolder + "/trip.sdz");
    struct Restore {
        QString saved = QDir::currentPath();
        ~Restore() { QDir::setCurrent(saved); }
    } restore;
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(ownFolder)));

    TForm1 form;
    TSingleInstance primary(name);
    ASSERT_TRUE(primary.TryBecomePrimary());
    form.AttachSingleInstance(primary);
    std::string err;
    EXPECT_EQ(RunSecondCopy({"trip.sdz"}, typedHere, &err), 0) << err;
    ASSERT_TRUE(RunUntil([&] { return !form.OpenDialog2FileName.isEmpty(); }));
    EXPECT_EQ(form.OpenDialog2FileName, QString::fromStdString(typedHere + "/trip.sdz"));
    EXPECT_EQ(Shown(form), (std::vector<int>{2, 1, 2, 1}));

    // Where the typed name is no file, the running copy's own file of that name is not opened.
    form.OpenDialog2FileName.clear();
    std::filesystem::remove(typedHere + "/trip.sdz");
    EXPECT_EQ(RunSecondCopy({"trip.sdz"}, typedHere, &err), 1);
    EXPECT_NE(err.find(typedHere + "/trip.sdz: no such project file"), std::string::npos) << err;
    RunUntil([] { return false; }, 300);
    EXPECT_TRUE(form.OpenDialog2FileName.isEmpty());
    EXPECT_TRUE(messages.empty());
}

// A running copy that does not take the project: the later copy says so and fails.
TEST_F(Form1SecondStart, AHandOverNotTakenIsReported)
{
    const std::string project = dir.file("p.sdz");
    dir.write("p.sdz", "[Slides]\nCount=0\n");
    const struct {
        const char* what;
        std::function<void(QLocalSocket*)> serve;
    } answers[] = {
        {"closed unanswered", [](QLocalSocket* s) { s->abort(); }},
        {"a wrong answer", [](QLocalSocket* s) { s->write("x"); s->flush(); }},
    };
    for (const auto& a : answers) {
        SCOPED_TRACE(a.what);
        QLocalServer server;
        QLocalServer::removeServer(name);
        ASSERT_TRUE(server.listen(name));
        QObject::connect(&server, &QLocalServer::newConnection, [&] {
            while (QLocalSocket* s = server.nextPendingConnection()) {
                QObject::connect(s, &QLocalSocket::readyRead, s, [s, &a, &project] {
                    if (s->bytesAvailable() >= qint64(8 + project.size() + 2))
                        a.serve(s);
                });
            }
        });
        std::string err;
        EXPECT_EQ(RunSecondCopy({project}, {}, &err), 1);
        EXPECT_NE(err.find(project + ": the running copy of the program did not take the project"), std::string::npos)
            << err;
    }
}

// A second copy started while the running one still builds its window (a start-up message box
// is up) is answered, and its project opens once the window is there.
TEST_F(Form1SecondStart, AProjectHandedOverDuringStartUpOpensOnceTheWindowIsUp)
{
    const std::string project = ProjectWith("p", {2, 3});
    WriteConfig("PhotoDuration=abc\n");
    TSingleInstance primary(name);
    ASSERT_TRUE(primary.TryBecomePrimary());
    HoldHandOvers(primary);
    int exitCode = -9;
    whileShown = [&] { exitCode = RunSecondCopy({project}); };
    TForm1 form;
    EXPECT_EQ(exitCode, 0);
    ASSERT_EQ(Texts(), std::vector<QString>{QStringLiteral("'abc' is not a valid integer value")});
    form.AttachSingleInstance(primary);
    form.show();
    ASSERT_TRUE(RunUntil([&] { return form.OpenDialog2FileName == QString::fromStdString(project); }));
    EXPECT_EQ(Shown(form), (std::vector<int>{2, 3, 2, 3}));
    EXPECT_EQ(primary.QueuedCount(), 0);
}

// A project handed over while a start-up message is up is what the user asked for: it opens in
// the wizard's place, as a project on the command line does. Were the wizard shown, its user
// would open a project of their own, be asked about it, and get the handed-over one instead.
TEST_F(Form1SecondStart, AProjectHandedOverDuringStartUpTakesThePlaceOfTheWizard)
{
    const std::string project = ProjectWith("p", {2, 3});
    const std::string mine = ProjectWith("m", {1});
    WriteConfig("ShowWizard=1\n");
    // No drive to write with: a message at start, and start goes on.
    setenv("FRAMELOOM_PSEUDO_DRIVES", dir.file("no such drives.ini").c_str(), 1);
    TForm1::ProjectDialogHook = [&](bool, const QString&) { return QString::fromStdString(mine); };
    answer = mbNo;
    // The wizard's timer or the hand-over's delivery may come first once the window is up.
    for (const bool deliveredFirst : {false, true}) {
        SCOPED_TRACE(deliveredFirst ? "delivered first" : "wizard timer first");
        messages.clear();
        TSingleInstance primary(name);
        ASSERT_TRUE(primary.TryBecomePrimary());
        HoldHandOvers(primary);
        int exitCode = -9;
        whileShown = [&] { exitCode = RunSecondCopy({project}); };
        TForm1 form;
        TWizardForm wizard(&form);
        EXPECT_EQ(exitCode, 0);
        ASSERT_EQ(Texts(), std::vector<QString>{QStringLiteral("Not support this device")});
        ASSERT_TRUE(form.Timer4->isActive());

        bool wizardShown = false;
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            if (wizard.isVisible() && !wizardShown) {
                wizardShown = true;
                wizard.SnButton2->click(); // "Open Project"
            }
        });
        user.start(5);
        form.AttachSingleInstance(primary);
        form.show();
        if (deliveredFirst)
            primary.Deliver();
        ASSERT_TRUE(RunUntil([&] { return primary.QueuedCount() == 0 && !form.Timer4->isActive(); }));
        RunUntil([] { return false; }, 300);
        EXPECT_FALSE(wizardShown);
        EXPECT_EQ(form.OpenDialog2FileName, QString::fromStdString(project));
        EXPECT_EQ(Shown(form), (std::vector<int>{2, 3, 2, 3}));
        EXPECT_EQ(Texts().size(), 1u) << "no question about a project nobody opened";
    }
}

// Handed over while the command-line project still waits for its timer, the later project is
// the one the user gets; it is not put out by the earlier one a moment later.
TEST_F(Form1SecondStart, AProjectHandedOverDuringStartUpTakesThePlaceOfTheCommandLineOne)
{
    const std::string first = ProjectWith("a", {1});
    const std::string later = ProjectWith("b", {2, 2});
    struct Restore {
        QString saved = CommandLine;
        ~Restore() { CommandLine = saved; }
    } restore;
    CommandLine = QStringLiteral("\"") + QString::fromStdString(first) + QStringLiteral("\"");
    setenv("FRAMELOOM_PSEUDO_DRIVES", dir.file("no such drives.ini").c_str(), 1);
    TSingleInstance primary(name);
    ASSERT_TRUE(primary.TryBecomePrimary());
    HoldHandOvers(primary);
    int exitCode = -9;
    whileShown = [&] { exitCode = RunSecondCopy({later}); };
    TForm1 form;
    EXPECT_EQ(exitCode, 0);
    form.AttachSingleInstance(primary);
    form.show();
    ASSERT_TRUE(RunUntil([&] { return primary.QueuedCount() == 0 && !form.Timer3->isActive(); }));
    RunUntil([] { return false; }, 300);
    EXPECT_EQ(form.OpenDialog2FileName, QString::fromStdString(later));
    EXPECT_EQ(Shown(form), (std::vector<int>{2, 2, 2, 2}));
    EXPECT_EQ(Texts().size(), 1u);
}

// The settings file the build puts beside the program: the settings window's defaults, so a
// first start renders at once, and the wizard at start; no work folder of the building user, so
// the running user's own default serves. A file that exists (the user's) is never replaced.
// Outside a writable program folder it is copied to the user's config folder once.
TEST_F(Form1Startup, ShippedSettingsFile)
{
    const std::string shipped = ShipConfig();
    const std::string data = dir.file("prog/Data");
    const std::string script = ShipScript();
    const std::string text = fltest::readFile(shipped);
    for (const char* line : {"PhotoDuration=3", "TransDuration=2", "BackColor=0", "Cutting=20", "Amplitude=50",
                             "AudioLoop=1", "VideoFormat=0", "DVDNumber=0", "ShowWizard=1"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    for (const char* absent : {"WorkFolder", "/home/builder"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;

    // A start with it: three-second photos with two-second cross-fades, the usual look, the
    // wizard about to show and the running user's work folder.
    std::filesystem::copy_file(shipped, dir.file("Config.ini"));
    {
        TForm1 form;
        EXPECT_TRUE(form.Timer4->isActive());
        EXPECT_EQ(form.Builder->WorkFolder, dir.file("Slidedisc"));
        ExpectShippedSettings(*form.Builder);
        EXPECT_EQ(form.DvdNumber, 0);
        EXPECT_TRUE(messages.empty());
    }

    // The user's settings survive the next build.
    dir.write("prog/Config.ini", "[Settings]\nPhotoDuration=9\n");
    ASSERT_TRUE(fltest::spawn({"bash", script, data}));
    EXPECT_EQ(fltest::readFile(shipped), "[Settings]\nPhotoDuration=9\n");

    // Seeding the config folder: once, never over a file there.
    const std::string seeded = dir.file("config/frameloom/Config.ini");
    EXPECT_TRUE(SeedConfigFile(shipped, seeded));
    EXPECT_EQ(fltest::readFile(seeded), "[Settings]\nPhotoDuration=9\n");
    dir.write("config/frameloom/Config.ini", "[Settings]\nPhotoDuration=4\n");
    EXPECT_FALSE(SeedConfigFile(shipped, seeded));
    EXPECT_EQ(fltest::readFile(seeded), "[Settings]\nPhotoDuration=4\n");
    EXPECT_FALSE(SeedConfigFile(dir.file("none.ini"), dir.file("config/other.ini")));

    // A full disk puts no file in place, a cut one least of all: the next start tries again.
    const std::string full = dir.file("full/frameloom/Config.ini");
    {
        fltest::FileSizeLimit limit(8);
        EXPECT_FALSE(SeedConfigFile(shipped, full));
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("full/frameloom")));
    EXPECT_TRUE(SeedConfigFile(shipped, full));
    EXPECT_EQ(fltest::readFile(full), "[Settings]\nPhotoDuration=9\n");
}

// A first start with the settings folder on a full disk: the copy of the shipped settings fails,
// and the program still runs with them, not with a zero for each. A close once there is room
// again keeps them, the wizard's key included.
TEST_F(Form1Startup, ShippedSettingsWhenTheirCopyFails)
{
    ShipConfig();
    const std::string user = dir.file("Config.ini");
    {
        std::unique_ptr<TForm1> form;
        {
            fltest::FileSizeLimit full(16);
            form = std::make_unique<TForm1>();
        }
        ASSERT_FALSE(std::filesystem::exists(user)) << "the copy must fail for this test";
        EXPECT_TRUE(form->Timer4->isActive());
        ExpectShippedSettings(*form->Builder);
        form->Timer4->stop(); // the wizard would wait for a click
        form->show();
        EXPECT_TRUE(form->close());
        EXPECT_TRUE(messages.empty());
    }
    const TIniFile saved(user);
    const std::pair<const char*, std::string> keys[] = {
        {"PhotoDuration", "3"}, {"TransDuration", "2"}, {"BackColor", "0"}, {"Cutting", "20"},
        {"Amplitude", "50"}, {"AudioLoop", "1"}, {"VideoFormat", "0"}, {"DVDNumber", "0"},
        {"ShowWizard", "1"}, {"WorkFolder", dir.file("Slidedisc")}};
    for (const auto& [key, value] : keys)
        EXPECT_EQ(saved.ReadString("Settings", key, "<missing>"), value) << key;
}

// Where the copy of the shipped settings does not fit but a smaller save would (the wizard's
// box, one key), that save puts no file in place that holds its key alone: every start after
// would read a zero for the rest.
TEST_F(Form1Startup, ASaveSmallerThanTheFailedCopyKeepsTheShippedKeys)
{
    ShipConfig();
    {
        fltest::FileSizeLimit nearlyFull(64);
        TForm1 form;
        TWizardForm wizard(&form);
        wizard.CheckBox1->setChecked(false);
    }
    const std::string user = dir.file("Config.ini");
    if (std::filesystem::exists(user)) {
        EXPECT_EQ(TIniFile(user).ReadString("Settings", "PhotoDuration", "<missing>"), "3");
    }
    TForm1 next;
    EXPECT_EQ(next.Builder->Albums[0]->PhotoDuration, 3);
    EXPECT_EQ(next.Builder->Amplitude, 50);
}

} // namespace
