// The project commands: the save question before New and Open, which file Save writes, the
// dialogs, the project menu and the keys, and commands held back while a loop over photos runs.
#include "app/audio_form.h"
#include "app/form1.h"
#include "engine/program_paths.h"
#include "platform/ini_file.h"
#include "platform/message_box.h"
#include "tests/form_fixture.h"
#include "tests/test_util.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QMenu>
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {


struct DialogCall {
    bool save;
    QString fileName;
};

class ProjectCommands : public fltest::FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        // The dialogs answer from the queue; an empty queue is Cancel.
        TForm1::ProjectDialogHook = [this](bool save, const QString& fileName) {
            dialogs.push_back({save, fileName});
            if (choices.empty())
                return QString();
            const QString path = QString::fromStdString(choices.front());
            choices.pop_front();
            return path;
        };
        photo = dir.file("photo.png");
        fltest::quadrants(16, 12).save(QString::fromStdString(photo));
    }
    // Album 0 gets count photos and the views follow.
    void MakeProject(TForm1& form, int count = 1, const std::string& title = "Mine")
    {
        TSlideLists& album = *form.Builder->Albums[0];
        for (int i = 0; i < count; ++i) {
            album.Photos.push_back(photo);
            album.Effects.push_back("9");
            album.Adjusts.AddDefault();
        }
        album.ThumbText = title;
        form.RebuildAlbumViews();
    }

    // A project file at project whose first album holds these photos, each made as a small picture.
    void SaveProjectOf(const std::vector<std::string>& photos, const std::string& project)
    {
        for (const std::string& p : photos)
            fltest::quadrants(16, 12).save(QString::fromStdString(p));
        TForm1 maker;
        TSlideLists& album = *maker.Builder->Albums[0];
        for (const std::string& p : photos) {
            album.Photos.push_back(p);
            album.Effects.push_back("9");
            album.Adjusts.AddDefault();
        }
        maker.RebuildAlbumViews();
        maker.SaveProject(QString::fromStdString(project));
    }

    // A project file of its own holding one album of `count` photos titled `title`.
    std::string ProjectFile(const std::string& name, int count, const std::string& title)
    {
        TForm1 other;
        MakeProject(other, count, title);
        const std::string path = dir.file(name);
        other.SaveProject(QString::fromStdString(path));
        return path;
    }

    int PhotoCount(const std::string& path) { return TIniFile(path).ReadInteger("Slides0", "Count", -1); }
    std::string Title(const std::string& path) { return TIniFile(path).ReadString("Slides0", "ThumbText", ""); }
    bool Exists(const std::string& path) { return std::filesystem::exists(path); }
    // The names in the test's folder, sorted.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string photo;
    std::vector<DialogCall> dialogs;
    std::deque<std::string> choices;
};

const QString kQuestion = QStringLiteral("The project has changed.\nDo you want to save the changes?");

// The save question before New, Open and a project handed over by a later start (a file
// manager's double click): Yes saves and goes on, No goes on, Cancel keeps the open project.
TEST_F(ProjectCommands, SaveQuestionBeforeNewOpenAndHandOver)
{
    const std::string other = ProjectFile("other.sdz", 3, "Other");
    enum Command { New, Open, HandOver };
    struct Case {
        Command command;
        int answer;
        bool saved;
        bool replaced;
    };
    const Case cases[] = {
        {New, mbYes, true, true},      {New, mbNo, false, true},      {New, mbCancel, false, false},
        {Open, mbYes, true, true},     {Open, mbNo, false, true},     {Open, mbCancel, false, false},
        {HandOver, mbYes, true, true}, {HandOver, mbNo, false, true}, {HandOver, mbCancel, false, false},
    };
    const char* const names[] = {"New, ", "Open, ", "Hand-over, "};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(names[c.command]) + std::to_string(c.answer));
        TForm1 form;
        MakeProject(form, 2);
        const std::string mine = dir.file("mine.sdz");
        std::remove(mine.c_str());
        form.OpenDialog2FileName = QString::fromStdString(mine); // Save writes without a dialog
        messages.clear();
        dialogs.clear();
        choices = {other};
        answer = c.answer;
        if (c.command == Open)
            form.OpenProjectMenuClick(nullptr);
        else if (c.command == New)
            form.NewProjectMenuClick(nullptr);
        else
            form.OpenForwardedProject(QStringLiteral("\"") + QString::fromStdString(other) + QStringLiteral("\""));

        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, kQuestion);
        EXPECT_EQ(messages[0].title, QStringLiteral("Confirm"));
        EXPECT_EQ(messages[0].buttons, mbYes | mbNo | mbCancel);
        EXPECT_EQ(messages[0].icon, TMsgIcon::Question);
        EXPECT_EQ(Exists(mine), c.saved);
        if (c.saved) {
            EXPECT_EQ(PhotoCount(mine), 2);
        }
        // Only Open asks for a file, and only when it goes on.
        EXPECT_EQ(dialogs.size(), size_t(c.command == Open && c.replaced ? 1 : 0));
        const TSlideLists& album = *form.Builder->Albums[0];
        if (!c.replaced) {
            EXPECT_EQ(album.Photos.size(), 2u);
            EXPECT_EQ(form.ImageEnMView2->count(), 2);
            EXPECT_EQ(form.OpenDialog2FileName, QString::fromStdString(mine));
        } else if (c.command != New) {
            EXPECT_EQ(album.Photos.size(), 3u);
            EXPECT_EQ(form.ImageEnMView2->count(), 3);
            EXPECT_EQ(album.ThumbText, "Other");
            EXPECT_EQ(form.OpenDialog2FileName, QString::fromStdString(other));
        } else {
            EXPECT_EQ(form.Builder->AlbumCount(), 0);
            EXPECT_TRUE(form.OpenDialog2FileName.isEmpty());
            EXPECT_TRUE(form.SaveDialog1FileName.isEmpty());
        }
    }
}

// Yes to the question on a project that has no file runs Save As; cancelling its dialog must not
// go on to replace the project that the user asked to keep.
TEST_F(ProjectCommands, CancelledSaveAsStopsNewAndOpen)
{
    const std::string other = ProjectFile("other.sdz", 3, "Other");
    for (bool open : {false, true}) {
        SCOPED_TRACE(open ? "Open" : "New");
        TForm1 form;
        MakeProject(form, 2);
        answer = mbYes;
        dialogs.clear();
        choices.clear(); // the Save As dialog is cancelled
        if (open)
            form.OpenProjectMenuClick(nullptr);
        else
            form.NewProjectMenuClick(nullptr);
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_TRUE(dialogs[0].save);
        EXPECT_EQ(form.Builder->Albums[0]->Photos.size(), 2u);
        EXPECT_EQ(form.Builder->Albums[0]->ThumbText, "Mine");
    }
    // With a name chosen, the save happens and the command goes on.
    TForm1 form;
    MakeProject(form, 2);
    answer = mbYes;
    dialogs.clear();
    choices = {dir.file("kept.sdz"), other};
    form.OpenProjectMenuClick(nullptr);
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_TRUE(dialogs[0].save);
    EXPECT_FALSE(dialogs[1].save);
    EXPECT_EQ(PhotoCount(dir.file("kept.sdz")), 2);
    EXPECT_EQ(form.Builder->Albums[0]->ThumbText, "Other");
}

// Which file Save writes after Open, Save As and New.
TEST_F(ProjectCommands, SaveWritesTheProjectsFile)
{
    const std::string a = ProjectFile("a.sdz", 1, "A");
    const std::string b = dir.file("b.sdz");
    answer = mbNo;

    // Never saved or opened: Save runs Save As.
    {
        TForm1 form;
        MakeProject(form, 2);
        choices = {b};
        EXPECT_TRUE(form.SaveProjectMenuClick(nullptr));
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_TRUE(dialogs[0].save);
        EXPECT_EQ(PhotoCount(b), 2);
        EXPECT_EQ(form.SaveDialog1FileName, QString::fromStdString(b));
        // Save As B, then Save: B, without a dialog.
        form.Builder->Albums[0]->Photos.push_back(photo);
        form.Builder->Albums[0]->Effects.push_back("1");
        form.Builder->Albums[0]->Adjusts.AddDefault();
        EXPECT_TRUE(form.SaveProjectMenuClick(nullptr));
        EXPECT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(PhotoCount(b), 3);

        // Then Open A, then Save: A is written, not B.
        dialogs.clear();
        choices = {a};
        form.OpenProjectMenuClick(nullptr);
        EXPECT_TRUE(form.SaveDialog1FileName.isEmpty());
        form.Builder->Albums[0]->ThumbText = "A changed";
        EXPECT_TRUE(form.SaveProjectMenuClick(nullptr));
        EXPECT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(Title(a), "A changed");
        EXPECT_EQ(PhotoCount(b), 3);

        // New, then Save with albums added: Save As runs.
        form.NewProjectMenuClick(nullptr);
        MakeProject(form, 1, "Fresh");
        dialogs.clear();
        choices.clear();
        EXPECT_FALSE(form.SaveProjectMenuClick(nullptr));
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_TRUE(dialogs[0].save);
        EXPECT_EQ(Title(a), "A changed");
    }

    // Open with the dialog cancelled changes nothing.
    {
        TForm1 form;
        MakeProject(form, 2);
        form.OpenDialog2FileName = QString::fromStdString(b);
        form.SaveDialog1FileName = QString::fromStdString(b);
        choices.clear();
        dialogs.clear();
        form.OpenProjectMenuClick(nullptr);
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_FALSE(dialogs[0].save);
        EXPECT_EQ(dialogs[0].fileName, QString::fromStdString(b));
        EXPECT_EQ(form.Builder->Albums[0]->Photos.size(), 2u);
        EXPECT_EQ(form.SaveDialog1FileName, QString::fromStdString(b));
    }
}

// A project opened from the command line or handed over by a second start is the file Save writes.
TEST_F(ProjectCommands, HandedOverProjectIsSavedToItsFile)
{
    const std::string a = ProjectFile("a.sdz", 1, "A");
    const std::string c = ProjectFile("c.sdz", 1, "C");
    const std::string before = dir.file("before.sdz");
    TForm1 form;
    MakeProject(form, 2);
    form.SaveDialog1FileName = QString::fromStdString(before);
    answer = mbNo; // the save question: the open project is dropped
    form.OpenForwardedProject(QStringLiteral("\"") + QString::fromStdString(a) + QStringLiteral("\""));
    EXPECT_EQ(form.Builder->Albums[0]->ThumbText, "A");
    form.Builder->Albums[0]->ThumbText = "A again";
    EXPECT_TRUE(form.SaveProjectMenuClick(nullptr));
    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(Title(a), "A again");
    EXPECT_FALSE(Exists(before));

    // LoadProject alone makes its file the project's file too.
    form.LoadProject(QString::fromStdString(c));
    form.RebuildAlbumViews();
    form.Builder->Albums[0]->ThumbText = "C again";
    EXPECT_TRUE(form.SaveProjectMenuClick(nullptr));
    EXPECT_EQ(Title(c), "C again");
    EXPECT_EQ(Title(a), "A again");
}

// New empties photos, effects, adjustments and the thumbnail choice, nothing else.
TEST_F(ProjectCommands, NewKeepsMusicAndLayout)
{
    TForm1 form;
    MakeProject(form, 3);
    TSlideLists& album = *form.Builder->Albums[0];
    album.Index = 2;
    album.Audios = {dir.file("song.mp3")};
    album.ThumbX = 44;
    album.PhotoDuration = 7;
    form.Builder->MenuAudio = {dir.file("menu.mp3")};
    form.OpenDialog2FileName = QStringLiteral("/x.sdz");
    form.SaveDialog1FileName = QStringLiteral("/y.sdz");
    form.ShowPage(2);
    answer = mbNo;
    form.NewProjectMenuClick(nullptr);
    EXPECT_TRUE(album.Photos.empty());
    EXPECT_TRUE(album.Effects.empty());
    EXPECT_EQ(album.Adjusts.Count(), 0);
    EXPECT_EQ(album.Index, 0);
    EXPECT_EQ(album.Audios, std::vector<std::string>{dir.file("song.mp3")});
    EXPECT_EQ(album.ThumbText, "Mine");
    EXPECT_EQ(album.ThumbX, 44);
    EXPECT_EQ(album.PhotoDuration, 7);
    EXPECT_EQ(form.Builder->MenuAudio, std::vector<std::string>{dir.file("menu.mp3")});
    EXPECT_TRUE(form.OpenDialog2FileName.isEmpty());
    EXPECT_TRUE(form.SaveDialog1FileName.isEmpty());
    EXPECT_EQ(form.CurrentPage(), 0);

    // Without a project there is no question.
    messages.clear();
    form.NewProjectMenuClick(nullptr);
    EXPECT_TRUE(messages.empty());
}

// Save, Save As over an existing name, and Yes to the save question, each onto a full disk: the
// message says so, the file on disk opens whole as it was, nothing is left beside it, and the
// project keeps its file and its albums.
TEST_F(ProjectCommands, SaveOntoAFullDiskKeepsTheProject)
{
    const std::string kept = ProjectFile("kept.sdz", 1, "Kept");
    const std::string open = ProjectFile("open.sdz", 2, "Open");
    const QString failed = QString::fromStdString("Unable to write to " + kept);
    enum Command { Save, SaveAs, YesBeforeNew };
    struct Case {
        const char* what;
        Command command;
        std::vector<QString> texts;
    };
    const Case cases[] = {
        {"Save", Save, {failed}},
        {"Save As", SaveAs, {failed}},
        {"Yes to the question before New", YesBeforeNew, {kQuestion, failed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TForm1 form;
        ASSERT_TRUE(form.LoadProject(QString::fromStdString(c.command == SaveAs ? open : kept)));
        form.RebuildAlbumViews();
        MakeProject(form, 3, "Grown"); // larger than the room left
        const int photos = int(form.Builder->Albums[0]->Photos.size());
        const QString openName = form.OpenDialog2FileName;
        messages.clear();
        answer = mbYes;
        choices = {kept};
        const std::string before = fltest::readFile(kept);
        const std::vector<std::string> names = Names();
        {
            fltest::FileSizeLimit full(256);
            switch (c.command) {
            case Save: EXPECT_FALSE(form.SaveProjectMenuClick(nullptr)); break;
            case SaveAs: EXPECT_FALSE(form.SaveProjectAsMenuClick(nullptr)); break;
            case YesBeforeNew: form.NewProjectMenuClick(nullptr); break;
            }
        }
        EXPECT_EQ(Texts(), c.texts);
        EXPECT_EQ(fltest::readFile(kept), before);
        EXPECT_EQ(Names(), names); // nothing left beside it
        EXPECT_EQ(PhotoCount(kept), 1);
        EXPECT_EQ(Title(kept), "Kept");
        // The window holds the project as it was, with the same file behind Save.
        EXPECT_EQ(int(form.Builder->Albums[0]->Photos.size()), photos);
        EXPECT_EQ(form.ImageEnMView2->count(), photos);
        EXPECT_EQ(form.OpenDialog2FileName, openName);
        EXPECT_TRUE(form.SaveDialog1FileName.isEmpty());
    }
    TForm1 reopened;
    ASSERT_TRUE(reopened.LoadProject(QString::fromStdString(kept)));
    EXPECT_EQ(reopened.Builder->Albums[0]->Photos.size(), 1u);
    EXPECT_EQ(reopened.Builder->Albums[0]->ThumbText, "Kept");
}

// The "Project" button's menu offers the four commands, and its items run them.
TEST_F(ProjectCommands, ProjectMenu)
{
    TForm1 form;
    form.SnButton16Click(form.SnButton16);
    ASSERT_NE(form.PopupMenu5, nullptr);
    const QList<QAction*> items = form.PopupMenu5->actions();
    ASSERT_EQ(items.size(), 4);
    const char* texts[] = {"&New Project", "&Open Project", "&Save Project", "Save &As Project"};
    const QKeySequence keys[] = {QKeySequence(Qt::CTRL | Qt::Key_N), QKeySequence(Qt::CTRL | Qt::Key_O),
                                 QKeySequence(Qt::CTRL | Qt::Key_S), QKeySequence()};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(items[i]->text(), QString::fromLatin1(texts[i]));
        EXPECT_EQ(items[i]->shortcut(), keys[i]);
    }
    form.PopupMenu5->hide();

    MakeProject(form, 1);
    choices = {dir.file("menu.sdz")};
    items[3]->trigger();
    EXPECT_EQ(PhotoCount(dir.file("menu.sdz")), 1);
    items[2]->trigger(); // Save: to the file just chosen, no dialog
    EXPECT_EQ(dialogs.size(), 1u);
}

// Ctrl+N, Ctrl+O and Ctrl+S reach the commands, but not while the views are being rebuilt.
TEST_F(ProjectCommands, KeysAndLoops)
{
    TForm1 form;
    MakeProject(form, 2);
    answer = mbNo;

    form.RebuildingViews = true;
    form.FormKeyDown(&form, Qt::Key_N, Qt::ControlModifier);
    form.FormKeyDown(&form, Qt::Key_O, Qt::ControlModifier);
    form.FormKeyDown(&form, Qt::Key_S, Qt::ControlModifier);
    form.SnButton16Click(form.SnButton16);
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(form.Builder->Albums[0]->Photos.size(), 2u);
    EXPECT_TRUE(form.PopupMenu5 == nullptr || !form.PopupMenu5->isVisible());

    form.RebuildingViews = false;
    form.FormKeyDown(&form, Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(dialogs.size(), 1u); // Save As, cancelled
    form.FormKeyDown(&form, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(dialogs.size(), 2u);
    EXPECT_FALSE(dialogs[1].save);
    form.FormKeyDown(&form, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(form.Builder->AlbumCount(), 0);
    EXPECT_FALSE(form.RebuildingViews);
}

// After an open the album list shows the albums with their captions, the last album is current
// and the photo list shows its photos with its thumbnail photo selected; a project without
// albums leaves both lists empty.
TEST_F(ProjectCommands, OpenRebuildsTheViews)
{
    const std::string two = dir.file("two.sdz");
    {
        TForm1 other;
        for (int i = 0; i < 2; ++i) {
            TSlideLists& album = *other.Builder->Albums[i];
            for (int j = 0; j < 2 + i; ++j) {
                album.Photos.push_back(photo);
                album.Effects.push_back(std::to_string(j));
                album.Adjusts.AddDefault();
            }
        }
        other.Builder->Albums[1]->Index = 2;
        other.SaveProject(QString::fromStdString(two));
    }
    dir.write("empty.sdz", "[Slides]\nCount=0\n");

    TForm1 form;
    MakeProject(form, 4);
    for (auto& album : form.Builder->Albums) {
        album->PhotoDuration = 3;
        album->TransDuration = 2;
    }
    answer = mbNo;
    choices = {two};
    form.OpenProjectMenuClick(nullptr);
    ASSERT_EQ(form.ImageEnMView1->count(), 2);
    EXPECT_EQ(form.ImageEnMView1->item(0)->text(), QStringLiteral("2 files - 00:00:10"));
    EXPECT_EQ(form.ImageEnMView1->item(1)->text(), QStringLiteral("3 files - 00:00:15"));
    EXPECT_EQ(form.CurrentAlbum, 1);
    EXPECT_EQ(form.SelectedAlbum(), 1);
    EXPECT_EQ(form.ImageEnMView2->count(), 3);
    EXPECT_EQ(form.ImageEnMView2->currentRow(), 2);
    EXPECT_FALSE(form.AddPhotoFormVisible());
    EXPECT_FALSE(form.RebuildingViews);
    // 5 photos x 5 s x 30 fps x 0.02 MB
    EXPECT_EQ(form.SnProgressBar1->toolTip(), QStringLiteral("0.01 GB"));

    choices = {dir.file("empty.sdz")};
    form.OpenProjectMenuClick(nullptr);
    EXPECT_EQ(form.ImageEnMView1->count(), 0);
    EXPECT_EQ(form.ImageEnMView2->count(), 0);
    EXPECT_EQ(form.AlbumListCount(), 0);
    EXPECT_EQ(form.CurrentAlbum, -1);
}

// While a loop over photos runs the commands wait.
TEST_F(ProjectCommands, HeldOffDuringPhotoLoop)
{
    TForm1 form;
    MakeProject(form, 2);
    form.BeginPhotoLoop();
    ASSERT_TRUE(form.AddPhotoFormVisible());
    form.NewProjectMenuClick(nullptr);
    form.OpenProjectMenuClick(nullptr);
    EXPECT_FALSE(form.SaveProjectMenuClick(nullptr));
    EXPECT_FALSE(form.SaveProjectAsMenuClick(nullptr));
    form.EndPhotoLoop();
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(form.Builder->Albums[0]->Photos.size(), 2u);
}

// Opening a project whose photo files are gone says which ones, once, so that nobody saves
// the loss unknowingly; a project with all its photos opens without a word.
TEST_F(ProjectCommands, OpenNamesThePhotosThatAreGone)
{
    const std::string a = dir.file("a.png"), b = dir.file("b.png"), c = dir.file("c.png");
    const std::string project = dir.file("gone.sdz");
    SaveProjectOf({a, b, c}, project);

    TForm1 form;
    choices = {project};
    form.OpenProjectMenuClick(nullptr);
    EXPECT_TRUE(messages.empty());

    std::remove(a.c_str());
    std::remove(c.c_str());
    choices = {project};
    answer = mbNo;
    form.OpenProjectMenuClick(nullptr);
    ASSERT_EQ(messages.size(), 2u); // the save question, then the missing photos
    const TMessageRequest& note = messages[1];
    EXPECT_EQ(note.title, QStringLiteral("Note"));
    EXPECT_EQ(note.icon, TMsgIcon::Warning);
    EXPECT_TRUE(note.text.contains(QString::fromStdString(a))) << note.text.toStdString();
    EXPECT_TRUE(note.text.contains(QString::fromStdString(c))) << note.text.toStdString();
    EXPECT_FALSE(note.text.contains(QString::fromStdString(b))) << note.text.toStdString();
    EXPECT_EQ(form.Builder->Albums[0]->Photos, std::vector<std::string>{b});
    EXPECT_EQ(form.ImageEnMView2->count(), 1);
}

// The real project dialogs: each starts in the open project's folder, else in the user's
// documents folder (home when there is none), also after the music window's dialog was last
// in the program's own music folder.
TEST_F(ProjectCommands, DialogsStartInTheUsersFolders)
{
    TForm1::ProjectDialogHook = nullptr;
    TAudioForm::OpenDialogHook = nullptr;
    const QString music = QString::fromStdString(fltest::dataDir() + "/Music");
    const QString home = QString::fromStdString(dir.path());
    const QString documents = home + QStringLiteral("/Documents");
    const QString projects = QString::fromStdString(dir.file("projects"));
    QDir().mkpath(projects);
    std::vector<std::string> shown;
    // Answers the next file dialog: notes its folder, then accepts `choose` or cancels.
    auto answerDialog = [&](const QString& choose) {
        auto* timer = new QTimer;
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, [&shown, timer, choose] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            timer->stop();
            timer->deleteLater();
            shown.push_back(dialog->directory().absolutePath().toStdString());
            if (choose.isEmpty()) {
                dialog->reject();
            } else {
                // Typed in full, as a user may: the dialog need not have listed its folder yet.
                auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                ASSERT_NE(edit, nullptr);
                edit->setText(choose);
                QMetaObject::invokeMethod(dialog, "accept");
                // A dialog that would not take the choice must not wait for a user.
                QTimer::singleShot(10000, dialog, [dialog] { dialog->reject(); });
            }
        });
        timer->start();
    };

    answer = mbNo; // the save question before Open
    TForm1 form;
    MakeProject(form);
    {
        // Music added from the program's music folder.
        TAudioForm audio;
        answerDialog(music + QStringLiteral("/a1.mp3"));
        audio.SpeedButton1Click(&audio);
        ASSERT_EQ(shown.size(), 1u);
    }
    const struct {
        const char* name;
        bool makeDocuments;
        QString project; // the open project's file
        QString expected;
    } cases[] = {
        {"no project file, no documents folder", false, QString(), home},
        {"no project file", true, QString(), documents},
        {"a project opened from a folder", true, projects + QStringLiteral("/a.sdz"), projects},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.makeDocuments)
            QDir().mkpath(documents);
        form.OpenDialog2FileName = c.project;
        form.SaveDialog1FileName.clear();
        shown.clear();
        answerDialog(QString());
        form.SaveProjectAsMenuClick(&form);
        answerDialog(QString());
        form.OpenProjectMenuClick(&form);
        EXPECT_EQ(shown, (std::vector<std::string>{c.expected.toStdString(), c.expected.toStdString()}));
    }
    // Saved as a new file: the next dialog starts where it was saved.
    ASSERT_EQ(form.OpenDialog2FileName, projects + QStringLiteral("/a.sdz"));
    const QString saved = projects + QStringLiteral("/sub/b.sdz");
    QDir().mkpath(projects + QStringLiteral("/sub"));
    shown.clear();
    answerDialog(saved);
    EXPECT_TRUE(form.SaveProjectAsMenuClick(&form));
    EXPECT_TRUE(Exists(saved.toStdString()));
    answerDialog(QString());
    form.SaveProjectAsMenuClick(&form);
    EXPECT_EQ(shown, (std::vector<std::string>{projects.toStdString(), projects.toStdString() + "/sub"}));
}

// A photo the user may not read (the file, or the folder it lies in) is named when the project
// opens, with why, and stays in the project: it is there, unlike a photo that is gone.
TEST_F(ProjectCommands, OpenNamesThePhotosThatMayNotBeRead)
{
    std::filesystem::create_directories(dir.file("shut"));
    const std::string a = dir.file("a.png"), b = dir.file("b.png"), c = dir.file("shut/c.png");
    const std::string project = dir.file("closed.sdz");
    SaveProjectOf({a, b, c}, project);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(a.c_str(), 0);
    ::chmod(dir.file("shut").c_str(), 0);

    TForm1 form;
    {
        fltest::AsOtherUser other;
        form.OpenProjectFile(QString::fromStdString(project));
    }
    ::chmod(dir.file("shut").c_str(), 0755);
    ASSERT_EQ(messages.size(), 1u);
    const QString text = messages[0].text;
    EXPECT_TRUE(text.contains(QStringLiteral("permission denied"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromStdString(a))) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromStdString(c))) << text.toStdString();
    EXPECT_FALSE(text.contains(QString::fromStdString(b))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("could not be found"))) << text.toStdString();
    EXPECT_EQ(form.Builder->Albums[0]->Photos, (std::vector<std::string>{a, b, c}));
}

} // namespace
