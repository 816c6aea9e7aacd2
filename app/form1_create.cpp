// Main window: construction, start-up steps, close question, shutdown, start-up timers and the
// single-instance hand-over.
#include "app/form1.h"

#include "app/app_paths.h"
#include "app/application.h"
#include "engine/program_paths.h"
#include "engine/slide_lists.h"
#include "platform/ini_file.h"
#include "platform/message_box.h"
#include "platform/single_instance.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <filesystem>
#include <system_error>

TForm1* Form1 = nullptr;

namespace {

bool IsRegularFile(const QString& path)
{
    std::error_code ec;
    return !path.isEmpty() && std::filesystem::is_regular_file(path.toStdString(), ec);
}

} // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent)
{
    Form1 = this;
    setObjectName(QStringLiteral("Form1"));

    Timer3 = new QTimer(this);
    Timer3->setInterval(1000);
    connect(Timer3, &QTimer::timeout, this, [this] { Timer3Timer(Timer3); });
    Timer4 = new QTimer(this);
    Timer4->setInterval(1);
    connect(Timer4, &QTimer::timeout, this, [this] { Timer4Timer(Timer4); });

    // The window's controls, as they stand before the creation handler runs.
    CreateFrame();
    CreateFoot();
    CreateAlbumsPage();
    CreateMenuPage();
    CreateExportPage();
    CreateDiscWriters();

    try {
        FormCreate(this);
    } catch (...) {
        // Shown as the top-level handler would; the window stands with what was set up so far.
        ShowException();
    }
}

TForm1::~TForm1()
{
    try {
        FormDestroy(this);
    } catch (...) {
        ShowException();
    }
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::FormCreate(QObject* Sender)
{
    // 1. The music player starts the audio output for the whole program.
    AudioPlayer = std::make_unique<TBassPlay>(0);
    // 2. The speed list of the burn options.
    ResetSpeedList();
    // 3. Dropping files on the photo list is set up by the albums page itself.

    // 4. Caption: a later copy finds the running one by it.
    QApplication::setApplicationName(QStringLiteral("Slidedisc Studio "));
    setWindowTitle(QStringLiteral("Slidedisc Studio "));
    setFixedSize(800, 600);

    // 5. First page; the export options' first page is shown by SetupExportPage.
    ShowPage(0);

    // 6. The tool files come from Debian packages: nothing is renamed in system folders.

    // 7. Window shape from the skin picture.
    SetWindowRegionFromBitmap(Image1, qRgb(255, 255, 255));

    // 8. The default work folder.
    const std::string work = DefaultWorkFolder();
    {
        std::error_code ec;
        std::filesystem::create_directory(work, ec);
    }

    // 9. The job object; its thread waits until a job is started.
    Builder = std::make_unique<TSlidedisc>();
    Builder->SetVideoFormat(0);
    Builder->AudioLoop = true;

    // 10. Defaults of the job; the settings file replaces the ones it holds.
    const std::string data = ProgramDataFolder();
    Builder->MenuBackground = data + "/MenuBack/01.jpg";
    Builder->MenuAudio = {data + "/Music/m1.mp3"};
    Builder->MenuVideoFile = work + "/menu.mpg";
    Builder->Cutting = 20;
    Builder->Amplitude = 50;
    Builder->Fps = 30;
    Builder->DvdFolder = work;
    Builder->WorkFolder = work;
    Builder->ToolFolder = ToolFolder();
    Builder->BackColor = 0;
    PaintMenuBackColor(0);
    BrowseFolder = QString::fromStdString(Builder->WorkFolder);

    // 11. Album defaults.
    for (int i = 0; i < TSlidedisc::kAlbums; ++i) {
        TSlideLists& album = *Builder->Albums[i];
        album.ThumbFont = font();
        album.VideoFile = VideoFileFor(work, i);
        album.Audios.push_back(data + "/Music/a1.mp3");
        album.PhotoDuration = 3;
        album.TransDuration = 2;
    }

    // 12. The look of the thumbnail lists is set by their pages.
    // 13-15. Background list, the first picture as menu background, the menu control.
    LoadMenuBackgrounds();
    // 16.
    BuildMenuPreview();
    // 17-18. Export options and export type list.
    SetupExportPage();
    // 19. Disc writing control.
    InitBurnEngine();

    // 20. Progress events of the job (OnDone is bound by each Start).
    Builder->OnMenuProgress = [this](TSlidedisc* s, int percent) { BuilderMenuProgress(s, percent); };
    Builder->OnAlbumProgress = [this](void* s, int album, int percent) { BuilderAlbumProgress(s, album, percent); };
    Builder->OnFolderProgress = [this](TSlidedisc* s, int percent) { BuilderFolderProgress(s, percent); };

    // 21. Settings; a value that is not a number ends the creation here (shown by the caller).
    LoadSettings();
    // 22.
    RegisterProjectFileType();
    // 23.
    const int showWizard = TIniFile(SettingsFileToRead()).ReadInteger("Settings", "ShowWizard", 0);
    // 24. A project on the command line, else the wizard when wanted.
    if (IsRegularFile(ProjectPathFromCommandLine(CommandLine)))
        Timer3->start();
    else if (showWizard != 0)
        Timer4->start();
}

void TForm1::FormClose(QObject* Sender, bool& Action)
{
    SaveSettings();
    if (AlbumListCount() <= 0)
        return;
    switch (MessageBox(QStringLiteral("The project has changed.\nDo you want to save the changes?"),
                       QStringLiteral("Confirm"), mbYes | mbNo | mbCancel, TMsgIcon::Question)) {
    case mbYes:
        // A save that did not happen (its Save As dialog cancelled) keeps the window open:
        // closing would lose the project the user just asked to keep.
        if (!SaveProjectMenuClick(Sender))
            Action = false;
        break;
    case mbNo:
        break;
    default:
        Action = false;
        break;
    }
}

void TForm1::FormDestroy(QObject* Sender)
{
    if (destroyed_)
        return;
    destroyed_ = true;
    PlayerStop(Sender);
    AudioPlayer.reset();
    Builder.reset();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    bool action = true;
    try {
        FormClose(this, action);
    } catch (...) {
        // As with the class library: an error in the close handler leaves the window open.
        ShowException();
        action = false;
    }
    if (action)
        event->accept();
    else
        event->ignore();
}

void TForm1::Timer3Timer(QObject* Sender)
{
    // Inside a loop over photos (which lets events run) the albums must not be replaced: the
    // timer goes on and tries again a second later.
    if (ProjectCommandsBlocked())
        return;
    Timer3->stop();
    const QString path = ProjectPathFromCommandLine(CommandLine);
    if (!IsRegularFile(path))
        return;
    LoadProject(path);
    // The opened file is the project's file from now on, as after Open.
    OpenDialog2FileName = path;
    SaveDialog1FileName.clear();
    RebuildAlbumViews();
    ReportMissingPhotos();
}

void TForm1::OpenForwardedProject(const QString& commandLine)
{
    const QString path = ProjectPathFromCommandLine(commandLine);
    if (!IsRegularFile(path))
        return;
    if (ProjectCommandsBlocked())
        return;
    // Handed over before the start-up step, this project takes its place: the wizard does not
    // come up in the middle of the load, and a command-line project, the earlier request, does
    // not put this one out a moment later.
    Timer3->stop();
    Timer4->stop();
    // A double click on a project file must not cost the user the open project's edits: the
    // question Open asks comes first, and Cancel keeps the open project.
    if (!AskToSaveProject(this))
        return;
    LoadProject(path);
    OpenDialog2FileName = path;
    SaveDialog1FileName.clear();
    RebuildAlbumViews();
    UpdateDiscUsage();
    ReportMissingPhotos();
}

bool TForm1::IsIdle() const
{
    if (Builder && Builder->Busy())
        return false;
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return false;
    return !AddPhotoFormVisible();
}

bool TForm1::ProjectHandedOverWaiting() const
{
    if (!instance_)
        return false;
    for (const QString& text : instance_->Queued())
        if (IsRegularFile(ProjectPathFromCommandLine(text)))
            return true;
    return false;
}

void TForm1::AttachSingleInstance(TSingleInstance& instance)
{
    instance_ = &instance;
    QPointer<TForm1> self(this);
    instance.SetBusyCheck([self] { return self && !self->IsIdle(); });
    connect(&instance, &TSingleInstance::CommandLineReceived, this, [this](const QString& text) {
        try {
            OpenForwardedProject(text);
        } catch (...) {
            ShowException();
        }
    });
}
