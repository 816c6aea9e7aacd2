// "Burn Disk" page: export types and their options, the Start action, the job's end, and the
// progress rows of the export window.
#include "app/form1.h"

#include "app/application.h"
#include "app/export_form.h"
#include "engine/slide_lists.h"
#include "platform/message_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const QString kBurnRow = QStringLiteral("Burn DVD Disk");

std::string Local(const QString& s) { return s.toStdString(); }

QPushButton* MakeButton(const QString& caption, QWidget* parent, QRect place)
{
    auto* b = new QPushButton(caption, parent);
    b->setGeometry(place);
    return b;
}

QLabel* MakeLabel(const QString& caption, QWidget* parent, QRect place)
{
    auto* l = new QLabel(caption, parent);
    l->setGeometry(place);
    return l;
}

QLineEdit* MakeEdit(QWidget* parent, QRect place, bool readOnly)
{
    auto* e = new QLineEdit(parent);
    e->setGeometry(place);
    e->setReadOnly(readOnly);
    return e;
}

// A folder of "Make DVD Folder" or "Make Mpeg File" with its Browse and Open buttons.
void MakeFolderRow(QWidget* page, QLineEdit*& edit, QPushButton*& browse, QPushButton*& open)
{
    MakeLabel(QStringLiteral("Output Folder:"), page, QRect(56, 24, 100, 24));
    edit = MakeEdit(page, QRect(160, 24, 360, 24), true);
    browse = MakeButton(QStringLiteral("Browse"), page, QRect(528, 22, 75, 28));
    open = MakeButton(QStringLiteral("Open"), page, QRect(610, 22, 75, 28));
}

// The contact link: blue, red while the mouse is over it.
QString LinkText(bool hovered)
{
    return QStringLiteral("<a href=\"#\" style=\"color: %1\">Have question or suggestion? Please contact us.</a>")
        .arg(hovered ? QStringLiteral("red") : QStringLiteral("blue"));
}

class TLinkHover : public QObject {
public:
    explicit TLinkHover(QLabel* label) : QObject(label), label_(label) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == label_ && (event->type() == QEvent::Enter || event->type() == QEvent::Leave))
            label_->setText(LinkText(event->type() == QEvent::Enter));
        return false;
    }

private:
    QLabel* label_;
};

// Hands one call from a worker thread to the GUI thread and lets the worker wait for its end.
// A worker that stops waiting (its job was cancelled before the call began) abandons the call,
// which then never runs.
struct TPendingCall {
    enum State { Pending, Running, Finished, Abandoned };
    std::mutex mutex;
    std::condition_variable cv;
    State state = Pending;
};

// Rows of the build steps: the menu, the albums and the DVD folder, or the albums alone.
int BuildRowCount(int exportType, int albums)
{
    return exportType == TForm1::etMakeMpeg ? albums : albums + 2;
}

// The text of build row `row` before its percentage.
QString RowPrefix(int exportType, int albums, int row)
{
    if (exportType == TForm1::etMakeMpeg)
        return QStringLiteral("Make Album ") + QString::number(row + 1) + QStringLiteral("... ");
    if (row == 0)
        return QStringLiteral("Make Menu... ");
    if (row <= albums)
        return QStringLiteral("Make Album ") + QString::number(row) + QStringLiteral("... ");
    return QStringLiteral("Make DVD Folder... ");
}

} // namespace

// ------------------------------------------------------------------------------------------------
// The page

void TForm1::CreateExportPage()
{
    QWidget* page = TabSheet3;

    MakeLabel(QStringLiteral("Export:"), page, QRect(56, 28, 60, 28));
    ComboBoxEx1 = new QComboBox(page);
    ComboBoxEx1->setGeometry(160, 28, 360, 28); // in line with the fields below it
    ComboBoxEx1->setMaxVisibleItems(8);
    ComboBoxEx1->addItems({QStringLiteral("  Burn Video DVD"), QStringLiteral("  Make DVD Folder or ISO"),
                           QStringLiteral("  Make Mpeg File"), QStringLiteral("  Burn DVD Folder or ISO")});
    connect(ComboBoxEx1, &QComboBox::currentIndexChanged, this, [this] { SnComboBox1Change(ComboBoxEx1); });

    PageControl2 = new QStackedWidget(page);
    PageControl2->setGeometry(0, 76, 766, 280);
    TabSheet4 = new QWidget;
    TabSheet4->setAccessibleName(QStringLiteral("Burn Video DVD"));
    TabSheet5 = new QWidget;
    TabSheet5->setAccessibleName(QStringLiteral("Make DVD Folder"));
    TabSheet6 = new QWidget;
    TabSheet6->setAccessibleName(QStringLiteral("Make Mpeg File"));
    TabSheet7 = new QWidget;
    TabSheet7->setAccessibleName(QStringLiteral("Burn DVD Folder"));
    for (QWidget* w : {TabSheet4, TabSheet5, TabSheet6, TabSheet7})
        PageControl2->addWidget(w);

    // Drive section: on the "Burn Video DVD" page, moved to "Burn DVD Folder" for export type 3.
    Panel2 = new QWidget(TabSheet4);
    Panel2->setGeometry(56, 0, 650, 120);
    MakeLabel(QStringLiteral("Drive:"), Panel2, QRect(0, 24, 80, 24));
    ComboBox1 = new QComboBox(Panel2);
    ComboBox1->setGeometry(104, 24, 360, 24);
    MakeLabel(QStringLiteral("Speed:"), Panel2, QRect(0, 56, 80, 24));
    ComboBox2 = new QComboBox(Panel2);
    ComboBox2->setGeometry(104, 56, 120, 24);
    ComboBox2->addItem(QStringLiteral("Max"));
    MakeLabel(QStringLiteral("Disc Name:"), Panel2, QRect(0, 88, 80, 24));
    SnEdit6 = MakeEdit(Panel2, QRect(104, 88, 240, 24), false);
    SnEdit6->setText(QStringLiteral("My Slideshow"));
    SnEdit4 = MakeEdit(Panel2, QRect(360, 88, 40, 24), false);
    SnEdit4->setText(QStringLiteral("1"));
    SnEdit4->hide();

    // Source row of "Burn DVD Folder or ISO".
    Panel4 = new QWidget(TabSheet7);
    Panel4->setGeometry(56, 120, 650, 120);
    SnRadioButton1 = new QRadioButton(QStringLiteral("DVD Folder"), Panel4);
    SnRadioButton1->setGeometry(0, 8, 120, 24);
    SnRadioButton1->setChecked(true);
    SnRadioButton2 = new QRadioButton(QStringLiteral("DVD ISO"), Panel4);
    SnRadioButton2->setGeometry(0, 72, 120, 24);
    SnEdit5 = MakeEdit(Panel4, QRect(0, 36, 460, 24), true);
    Label10 = MakeLabel(QStringLiteral("Please select VIDEO_TS directory"), Panel4, QRect(130, 8, 300, 24));
    Panel4->hide();

    // "Make DVD Folder".
    MakeFolderRow(TabSheet5, SnEdit2, SnButton11, SnButton12);
    CheckBox1 = new QCheckBox(QStringLiteral("Save ISO file"), TabSheet5);
    CheckBox1->setGeometry(160, 60, 200, 24);
    CheckBox1->setChecked(true);
    connect(SnButton11, &QPushButton::clicked, this, [this] { SnButton11Click(SnButton11); });
    connect(SnButton12, &QPushButton::clicked, this, [this] { SnButton12Click(SnButton12); });

    // "Make Mpeg File".
    MakeFolderRow(TabSheet6, SnEdit3, SnButton13, SnButton14);
    connect(SnButton13, &QPushButton::clicked, this, [this] { SnButton13Click(SnButton13); });
    connect(SnButton14, &QPushButton::clicked, this, [this] { SnButton14Click(SnButton14); });

    SnButton7 = MakeButton(QStringLiteral("Start"), page, QRect(606, 372, 100, 34));
    connect(SnButton7, &QPushButton::clicked, this, [this] { SnButton7Click(SnButton7); });

    SnURLLabel1 = MakeLabel(LinkText(false), page, QRect(56, 430, 400, 20));
    SnURLLabel1->setCursor(Qt::PointingHandCursor);
    SnURLLabel1->installEventFilter(new TLinkHover(SnURLLabel1));
    connect(SnURLLabel1, &QLabel::linkActivated, this, [this] { Emailmyquestion1Click(SnURLLabel1); });

    ExportForm = new TExportForm(this);
}

void TForm1::ShowExportWorkFolder(const QString& folder)
{
    SnEdit2->setText(folder);
    SnEdit3->setText(folder);
}

void TForm1::ResetSpeedList()
{
    ComboBox2->clear();
    ComboBox2->addItem(QStringLiteral("Max"));
    ComboBox2->setCurrentIndex(0);
}

void TForm1::SetupExportPage()
{
    PageControl2->setCurrentIndex(0);
    const QSignalBlocker block(ComboBoxEx1);
    ComboBoxEx1->setCurrentIndex(etBurnVideoDvd);
}

void TForm1::SelectFirstExportType(QObject* Sender)
{
    {
        const QSignalBlocker block(ComboBoxEx1);
        ComboBoxEx1->setCurrentIndex(etBurnVideoDvd);
    }
    SnComboBox1Change(Sender);
}

void TForm1::SnComboBox1Change(QObject* Sender)
{
    const int type = ComboBoxEx1->currentIndex();
    if (type < 0 || type >= PageControl2->count())
        return;
    PageControl2->setCurrentIndex(type);
    const QString work = Builder ? QString::fromStdString(Builder->WorkFolder) : QString();
    switch (type) {
    case etBurnVideoDvd:
        Panel4->hide();
        Panel2->setParent(TabSheet4);
        Panel2->move(56, 0);
        Panel2->show();
        break;
    case etMakeDvdFolder:
        SnEdit2->setText(work);
        break;
    case etMakeMpeg:
        SnEdit3->setText(work);
        break;
    case etBurnDvdFolder:
        Panel4->show();
        Panel2->setParent(TabSheet7);
        Panel2->move(56, 0);
        Panel2->show();
        break;
    }
}

void TForm1::SnButton11Click(QObject* Sender)
{
    QString folder = BrowseFolder;
    if (BrowseForFolder(this, folder)) {
        BrowseFolder = folder;
        SetWorkFolder(folder);
        SaveSettings();
    }
    update();
}

void TForm1::SnButton13Click(QObject* Sender)
{
    QString folder = BrowseFolder;
    if (BrowseForFolder(this, folder)) {
        BrowseFolder = folder;
        SetWorkFolder(folder);
        SaveSettings();
    }
    update();
}

void TForm1::SnButton12Click(QObject* Sender)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(SnEdit2->text()));
}

void TForm1::SnButton14Click(QObject* Sender)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(SnEdit3->text()));
}

// ------------------------------------------------------------------------------------------------
// Files and folders

QString TForm1::CheckVideoTsFolder(const QString& Folder)
{
    auto holdsVob = [](const std::string& folder) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.empty() || name[0] == '.')
                continue; // hidden
            std::string ext = it->path().extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
            std::error_code fec;
            if (ext == ".vob" && it->is_regular_file(fec))
                return true;
        }
        return false;
    };
    if (Folder.isEmpty())
        return QStringLiteral("0");
    if (holdsVob(Local(Folder)))
        return Folder;
    const QString sub = Folder + QStringLiteral("/VIDEO_TS");
    if (holdsVob(Local(sub)))
        return sub;
    return QStringLiteral("0");
}

QString TForm1::MakeIsoPath(const QString& Folder) { return Folder + QStringLiteral(".iso"); }

void TForm1::CreateEmptyFile(const QString& Path)
{
    const std::string path = Local(Path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        throw std::runtime_error("Cannot create file \"" + path + "\". " + std::strerror(errno));
    ::close(fd);
}

void TForm1::DeleteFolder(const QString& Path)
{
    std::error_code ec;
    fs::remove_all(Local(Path), ec);
}

bool TForm1::MakeOutputFolder()
{
    const int first = DvdNumber;
    bool wrapped = false;
    for (;;) {
        // After the last number the count starts again at 1 and takes the first free one.
        if (DvdNumber == INT32_MAX) {
            if (wrapped) {
                ShowMessage(QStringLiteral("Cannot create the folder ") + QString::fromStdString(Builder->WorkFolder) +
                            QStringLiteral("/DVD1"));
                DvdNumber = first;
                return false;
            }
            wrapped = true;
            DvdNumber = 0;
        }
        ++DvdNumber;
        const QString folder = QString::fromStdString(Builder->WorkFolder) + QStringLiteral("/DVD") +
                               QString::number(DvdNumber);
        // A number whose ISO file exists is taken too: the export empties (and, failing, removes)
        // the ISO file beside its folder, which must never be someone else's.
        struct stat st {};
        if (::lstat(Local(MakeIsoPath(folder)).c_str(), &st) == 0)
            continue;
        if (::mkdir(Local(folder).c_str(), 0777) == 0) {
            Builder->DvdFolder = Local(folder);
            exportDvdFolder_ = folder;
            return true;
        }
        // Only a name that is taken moves on to the next number; any other failure would fail
        // for every number.
        if (errno != EEXIST) {
            const int error = errno;
            DvdNumber = first;
            ShowMessage(QStringLiteral("Cannot create the folder ") + folder + QStringLiteral("\n") +
                        QString::fromLocal8Bit(std::strerror(error)));
            return false;
        }
    }
}

// ------------------------------------------------------------------------------------------------
// Start

void TForm1::SnButton7Click(QObject* Sender)
{
    TSlidedisc& job = *Builder;
    exportOver_ = false;
    job.SaveIso = CheckBox1->isChecked();
    job.OnDone = [this](TSlidedisc* s) { BuilderDone(s); };

    const int type = ComboBoxEx1->currentIndex();
    const int albums = job.AlbumCount();
    auto startJob = [&](int mode) {
        exportType_ = type;
        exportBuildDone_.store(false);
        job.Mode = mode;
        job.Start();
    };

    switch (type) {
    case etBurnVideoDvd:
    case etMakeDvdFolder: {
        // Refused before a disc is asked for or anything is made; the folder number is not
        // known yet, so the longest one stands for it.
        const std::string longest = job.WorkFolder + "/DVD" + std::to_string(INT32_MAX);
        if (const std::string why = job.ToolPathProblem(longest, longest + ".iso"); !why.empty()) {
            ShowMessage(QString::fromStdString(why));
            return;
        }
        if (type == etBurnVideoDvd &&
            !ExportDiscCheck(QStringLiteral("Not support the disc.\n\nPlease insert a writable disc.")))
            return;
        exportDvdFolder_.clear();
        ExportIsoFile.clear();
        if (!MakeOutputFolder())
            return;
        job.IsoFile = Local(MakeIsoPath(exportDvdFolder_));
        CreateEmptyFile(QString::fromStdString(job.IsoFile));
        ExportIsoFile = QString::fromStdString(job.IsoFile);
        CreateProgressRows(albums + (type == etBurnVideoDvd ? 3 : 2));
        ProgressLabels[0]->setText(QStringLiteral("Make Menu"));
        for (int k = 1; k <= albums; ++k)
            ProgressLabels[k]->setText(QStringLiteral("Make Album ") + QString::number(k));
        ProgressLabels[albums + 1]->setText(QStringLiteral("Make DVD Folder"));
        if (type == etBurnVideoDvd)
            ProgressLabels[albums + 2]->setText(kBurnRow);
        startJob(0);
        break;
    }
    case etMakeMpeg: {
        exportDvdFolder_.clear();
        ExportIsoFile.clear();
        CreateProgressRows(albums);
        for (int i = 0; i < albums; ++i)
            ProgressLabels[i]->setText(QStringLiteral("Make Album ") + QString::number(i + 1));
        job.WorkFolder = Local(SnEdit3->text());
        // The album videos go into the output folder.
        for (int i = 0; i < TSlidedisc::kAlbums; ++i)
            job.Albums[i]->VideoFile = VideoFileFor(job.WorkFolder, i);
        startJob(1);
        break;
    }
    case etBurnDvdFolder: {
        const bool folderSource = SnRadioButton1->isChecked();
        if (folderSource) {
            const QString folder = CheckVideoTsFolder(SnEdit5->text());
            if (folder == QStringLiteral("0")) {
                MessageBox(QStringLiteral("The DVD Folder is not usable\nPlease select VIDEO_TS directory"),
                           QStringLiteral("Note"), mbOK, TMsgIcon::Warning);
                return;
            }
            SnEdit5->setText(folder);
        } else {
            std::error_code ec;
            if (!fs::is_regular_file(Local(SnEdit5->text()), ec)) {
                MessageBox(QStringLiteral("The DVD ISO is not usable\nPlease select a ISO file"), QStringLiteral("Note"),
                           mbOK, TMsgIcon::Warning);
                return;
            }
        }
        if (!ExportDiscCheck(QStringLiteral("Not Support the Disc.\n\nPlease insert a writable disc.")))
            return;
        exportType_ = type;
        exportDvdFolder_.clear();
        ExportIsoFile.clear();
        CreateProgressRows(1);
        ProgressLabels[0]->setText(kBurnRow);
        if (folderSource) {
            // The folder above VIDEO_TS ("/VIDEO_TS" is 9 characters).
            const QString source = SnEdit5->text();
            job.DvdFolder = Local(source.left(std::max<qsizetype>(0, source.size() - 9)));
            BurnDisc(QString::fromStdString(job.DvdFolder), 0);
        } else {
            BurnDisc(SnEdit5->text(), 1);
        }
        break;
    }
    default:
        return;
    }

    ExportStartTime = QTime::currentTime();
    ExportForm->exec();
}

QString TForm1::ElapsedTimeText() const
{
    int seconds = ExportStartTime.secsTo(QTime::currentTime());
    if (seconds < 0)
        seconds += 24 * 3600; // past midnight
    return FormatDuration(seconds);
}

// ------------------------------------------------------------------------------------------------
// The job's end

void TForm1::BuilderDone(TSlidedisc* Sender)
{
    if (QThread::currentThread() != thread()) {
        // The job thread: the build is over. Run the rest on the GUI thread and wait for it, so
        // that the job stays busy until the export has been finished or the disc write started.
        exportBuildDone_.store(true);
        auto call = std::make_shared<TPendingCall>();
        QMetaObject::invokeMethod(
            this,
            [this, Sender, call] {
                {
                    std::lock_guard<std::mutex> lock(call->mutex);
                    if (call->state != TPendingCall::Pending)
                        return;
                    call->state = TPendingCall::Running;
                }
                try {
                    BuilderDone(Sender);
                } catch (...) {
                    ShowException();
                }
                {
                    std::lock_guard<std::mutex> lock(call->mutex);
                    call->state = TPendingCall::Finished;
                }
                call->cv.notify_all();
            },
            Qt::QueuedConnection);
        std::unique_lock<std::mutex> lock(call->mutex);
        while (call->state != TPendingCall::Finished) {
            // A cancel (the window's or the job's destruction, which blocks the GUI thread) gives
            // up a call that has not begun.
            if (call->state == TPendingCall::Pending && Sender->Cancelled()) {
                call->state = TPendingCall::Abandoned;
                return;
            }
            call->cv.wait_for(lock, std::chrono::milliseconds(20));
        }
        return;
    }

    const TJobResult result = Sender->LastResult();
    if (result.Cancelled) {
        EndExportWindow();
        return;
    }
    if (!result.Ok) {
        // Nothing of a failed build is of use: its folder and ISO file go.
        RemoveUnfinishedOutput();
        ShowExportFailure(result);
        return;
    }
    // Progress arrives in steps (the menu's once a second), so a short step may end between two
    // reports: a job that succeeded has done every step.
    MarkRowsDone(BuildRowCount(exportType_, Sender->AlbumCount()));
    BurnDisc(QString::fromStdString(Sender->DvdFolder), 0);
}

void TForm1::ShowExportFailure(const TJobResult& result)
{
    const std::string& step = result.FailedStep;
    const int albums = Builder->AlbumCount();
    int row = -1;
    if (step == "menu" || step == "spumux")
        row = 0;
    else if (step.rfind("album", 0) == 0)
        row = std::atoi(step.c_str() + 5) - (exportType_ == etMakeMpeg ? 1 : 0);
    else if (step == "dvdauthor" || step == "iso")
        row = albums + 1;
    QString title = QStringLiteral("Export");
    if (row >= 0 && row < BuildRowCount(exportType_, albums)) {
        // The steps before it have ended, whatever their last report said.
        MarkRowsDone(row);
        const QString prefix = RowPrefix(exportType_, albums, row);
        title = prefix.left(prefix.size() - 4); // without "... "
        if (ProgressLabels[row])
            ProgressLabels[row]->setText(prefix.trimmed() + QStringLiteral(" Failed"));
        // The bar may stand full from the step's last report: red, so that it does not say done.
        if (ProgressBars[row])
            ProgressBars[row]->setStyleSheet(QStringLiteral("QProgressBar::chunk { background-color: rgb(192, 0, 0); }"));
    }
    EndExportWindow();
    const QString text = title + QStringLiteral(" failed.\n\n") + QString::fromStdString(result.Error);
    ExportForm->ShowWhenNotAsking([text] { MessageBox(text, QStringLiteral("Error"), mbOK, TMsgIcon::Error); });
}

void TForm1::MarkRowsDone(int count)
{
    const int albums = Builder->AlbumCount();
    for (int i = 0; i < count; ++i)
        SetProgressRow(i, 100, RowPrefix(exportType_, albums, i));
}

void TForm1::EndExportWindow()
{
    exportOver_ = true;
    ExportForm->Timer1->stop();
    ExportForm->Button1->setText(QStringLiteral("Close"));
    ExportForm->Button2->setEnabled(true);
}

void TForm1::FinishExport()
{
    EndExportWindow();
    QString title;
    const QString text = ExportDoneText(title);
    ExportForm->ShowWhenNotAsking([text, title] { MessageBox(text, title, mbOK, TMsgIcon::Warning); });
}

void TForm1::RemoveCancelledOutput()
{
    // A build that had raised its done event is complete: its folder is the user's result.
    if (exportBuildDone_.load())
        return;
    RemoveUnfinishedOutput();
}

// ------------------------------------------------------------------------------------------------
// Progress rows

void TForm1::CreateProgressRows(int Count)
{
    for (int i = 0; i < kProgressRows; ++i) {
        delete ProgressBars[i];
        delete ProgressLabels[i];
        ProgressBars[i] = nullptr;
        ProgressLabels[i] = nullptr;
    }
    Count = std::clamp(Count, 0, kProgressRows);
    // A new export: reports still on their way from an earlier one are dropped.
    exportRun_.fetch_add(1);
    QWidget* box = ExportForm->RowsBox;
    const QRect barPlace = ExportForm->ProgressBar->geometry();
    const QRect labelPlace = ExportForm->Label->geometry();
    for (int i = 0; i < Count; ++i) {
        auto* bar = new QProgressBar(box);
        bar->setGeometry(barPlace.translated(0, 20 * i));
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
        bar->setStyleSheet(QStringLiteral("QProgressBar::chunk { background-color: rgb(0, 128, 0); }"));
        bar->show();
        auto* label = new QLabel(box);
        label->setGeometry(labelPlace.translated(0, 20 * i));
        label->setAttribute(Qt::WA_TranslucentBackground);
        label->show();
        ProgressBars[i] = bar;
        ProgressLabels[i] = label;
    }
    // Room for every row; the scroll box scrolls when they are more than it shows.
    box->setMinimumHeight(labelPlace.top() + 20 * std::max(Count - 1, 0) + labelPlace.height() + 8);
}

void TForm1::SetProgressRow(int row, int percent, const QString& prefix)
{
    if (row < 0 || row >= kProgressRows || !ProgressBars[row] || !ProgressLabels[row])
        return;
    ProgressBars[row]->setValue(std::clamp(percent, 0, 100));
    ProgressLabels[row]->setText(percent >= 100 ? prefix + QStringLiteral("Done")
                                                : prefix + QString::number(percent) + QStringLiteral("%"));
}

void TForm1::PostToExportRun(std::function<void()> fn)
{
    const int run = exportRun_.load();
    // Queued from any thread; reports of one thread keep their order.
    QMetaObject::invokeMethod(
        this,
        [this, run, fn = std::move(fn)] {
            if (run == exportRun_.load())
                fn();
        },
        Qt::QueuedConnection);
}

void TForm1::BuilderMenuProgress(TSlidedisc* Sender, int Percent)
{
    PostToExportRun([this, Percent] { SetProgressRow(0, Percent, QStringLiteral("Make Menu... ")); });
}

void TForm1::BuilderAlbumProgress(void* Sender, int Album, int Percent)
{
    PostToExportRun([this, Album, Percent] {
        const int row = exportType_ == etMakeMpeg ? Album : Album + 1;
        SetProgressRow(row, Percent, QStringLiteral("Make Album ") + QString::number(Album + 1) + QStringLiteral("... "));
    });
}

void TForm1::BuilderFolderProgress(TSlidedisc* Sender, int Percent)
{
    PostToExportRun([this, Percent] {
        SetProgressRow(Builder->AlbumCount() + 1, Percent, QStringLiteral("Make DVD Folder... "));
    });
}
