// Disc writing from the main window: the writing control, the drive section of the export page,
// the disc checks, the write of a DVD folder or ISO image and its reports, the source row of
// "Burn DVD Folder or ISO", and the erase reports.
#include "app/form1.h"

#include "app/erase_form.h"
#include "app/export_form.h"
#include "platform/message_box.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;

// Static hook for choosing the burn source: when set, SnButton21Click calls it instead of the Qt
// file dialogs, passing whether a folder is wanted and the start path; an empty return counts as
// nothing chosen.
std::function<QString(bool, const QString&)> TForm1::BurnSourceDialogHook;

namespace {

// The button is created with the given parent, so Qt's parent-child ownership deletes it with the
// panel; the geometry is fixed.
QPushButton* MakeButton(const QString& caption, QWidget* parent, QRect place)
{
    auto* b = new QPushButton(caption, parent);
    b->setGeometry(place);
    return b;
}

// Closing line of every "no usable disc" prompt, placed after whatever ProblemOf reports.
const QString kInsertDisc = QStringLiteral("Please insert a writable disc.");

// What stood in the way of the drive, then an empty line; nothing when nothing did.
QString ProblemOf(const std::shared_ptr<IDeviceX>& device)
{
    // A null device gives an empty string and thus an empty result. A drive problem "Drive busy"
    // yields "Drive busy" plus a blank line, so the prompt reads it above kInsertDisc.
    const std::string problem = device ? device->Problem() : std::string();
    return problem.empty() ? QString() : QString::fromStdString(problem) + QStringLiteral("\n\n");
}

} // namespace

// Maps the engine's media constant to the text of MediaLabel; any value not listed shows as
// "Unknown".
QString TForm1::MediaName(int mediaType)
{
    switch (mediaType) {
    case mtNOT_LOADED: return QStringLiteral("No Media");
    case mtDVDROM: return QStringLiteral("DVD-ROM");
    case mtDVDRAM: return QStringLiteral("DVD-RAM");
    case mtDVDR: return QStringLiteral("DVD-R");
    case mtDVDRW: return QStringLiteral("DVD-R/W");
    case mtDVDPRW: return QStringLiteral("DVD+R/W");
    case mtDVDPR: return QStringLiteral("DVD+R");
    case mtDVDR_DUAL: return QStringLiteral("DVD-R Dual Layer");
    case mtDVDPR_DUAL: return QStringLiteral("DVD+R Dual Layer");
    case mtCDRW: return QStringLiteral("CD-R/W");
    case mtCDR: return QStringLiteral("CD-R");
    case mtBDR: return QStringLiteral("BD-R(Blu-Ray)");
    case mtBDRE: return QStringLiteral("BD-RE(Blu-Ray)");
    case mtBDROM: return QStringLiteral("BD-ROM(Blu-Ray)");
    case mtCDROM: return QStringLiteral("CDROM");
    default: return QStringLiteral("Unknown");
    }
}

// Rounds to the nearest whole factor, halves away from zero: 2.4 gives "2 X" and 2.5 gives "3 X".
QString TForm1::SpeedText(double factor) { return QString::number(std::llround(factor)) + QStringLiteral(" X"); }

// ------------------------------------------------------------------------------------------------
// Set-up and drive list

void TForm1::InitBurnEngine()
{
    // The drive section's buttons and the source row's, beside what the export page made.
    SpeedButton25 = MakeButton(QStringLiteral("Refresh"), Panel2, QRect(472, 22, 80, 28));
    SpeedButton1 = MakeButton(QStringLiteral("Eject"), Panel2, QRect(560, 22, 80, 28));
    SpeedButton35 = MakeButton(QStringLiteral("Erase"), Panel2, QRect(472, 54, 80, 28));
    MediaLabel = new QLabel(Panel2);
    MediaLabel->setGeometry(232, 56, 232, 24);
    SnButton21 = MakeButton(QStringLiteral("Browse"), Panel4, QRect(468, 34, 80, 28));
    SnButton22 = MakeButton(QStringLiteral("Open"), Panel4, QRect(556, 34, 80, 28));
    // QComboBox::activated fires only on a user's choice, so the clear and setCurrentIndex calls
    // in ListWriters and ShowMediaAndSpeeds do not re-enter these handlers.
    connect(ComboBox1, &QComboBox::activated, this, [this] { ComboBox1Change(ComboBox1); });
    connect(ComboBox2, &QComboBox::activated, this, [this] { ComboBox2Change(ComboBox2); });
    connect(SpeedButton25, &QPushButton::clicked, this, [this] { SpeedButton25Click(SpeedButton25); });
    connect(SpeedButton1, &QPushButton::clicked, this, [this] { SpeedButton1Click(SpeedButton1); });
    connect(SpeedButton35, &QPushButton::clicked, this, [this] { SpeedButton35Click(SpeedButton35); });
    connect(SnRadioButton1, &QRadioButton::clicked, this, [this] { SnRadioButton1Click(SnRadioButton1); });
    connect(SnRadioButton2, &QRadioButton::clicked, this, [this] { SnRadioButton2Click(SnRadioButton2); });
    connect(SnButton21, &QPushButton::clicked, this, [this] { SnButton21Click(SnButton21); });
    connect(SnButton22, &QPushButton::clicked, this, [this] { SnButton22Click(SnButton22); });
    // The erase dialog exists even if the engine fails below; DVDEngineX1EraseStatus checks it for
    // null before forwarding.
    EraseForm = new TEraseForm(this);

    // Both status signals are connected before Initialize, so no status the engine sends after
    // start-up is missed.
    DVDEngineX1 = std::make_unique<TDVDEngineX>();
    connect(DVDEngineX1.get(), &TDVDEngineX::OnWriteStatus, this, &TForm1::DVDEngineX1WriteStatus);
    connect(DVDEngineX1.get(), &TDVDEngineX::OnEraseStatus, this, &TForm1::DVDEngineX1EraseStatus);
    // On failure nothing below runs: DataImage stays unset, so HaveWriter answers "Cannot
    // initialize devices!" for every later drive action.
    if (!DVDEngineX1->Initialize(false)) {
        if (!DVDEngineX1->InitError().empty())
            std::fprintf(stderr, "Disc writing: %s\n", DVDEngineX1->InitError().c_str());
        ShowMessage(QStringLiteral("Cannot initialize devices!"));
        return;
    }
    ListWriters();
    // One data image serves all writes; its file layout is reset here so it starts empty, and the
    // volume settings set here are repeated before each write.
    DataImage = DVDEngineX1->CreateDataImage();
    FileLayout = DataImage->GetFileLayout();
    FileLayout->ResetLayout();
    DataImage->VolumeType = vtISO9660_UDF;
    DataImage->ISOLevel = 1;
    DataImage->UseFileDates = false;
}

// Guard for every drive action: engine trouble is reported before a missing drive. On false it has
// already shown the message, so callers just return.
bool TForm1::HaveWriter()
{
    if (!DVDEngineX1 || !DVDEngineX1->Initialized() || !DataImage) {
        ShowMessage(QStringLiteral("Cannot initialize devices!"));
        return false;
    }
    if (!CurrentDevice) {
        ShowMessage(QStringLiteral("Not support this device"));
        return false;
    }
    return true;
}

// Rebuilds the drive list so that combo row i always names engine device WriterDevices[i]. With
// device 0 a reader and devices 1 and 2 writers, rows 0 and 1 map to 1 and 2.
void TForm1::ListWriters()
{
    if (!DVDEngineX1 || !DVDEngineX1->Initialized()) {
        ShowMessage(QStringLiteral("Cannot initialize devices!"));
        return;
    }
    ComboBox1->clear();
    WriterDevices.clear();
    const int count = DVDEngineX1->GetDeviceCount();
    // All drive problems go out in one message, separated by blank lines, before the list is
    // filled.
    if (const auto& problems = DVDEngineX1->DriveProblems(); !problems.empty()) {
        QStringList lines;
        for (const std::string& p : problems)
            lines << QString::fromStdString(p);
        ShowMessage(lines.join(QStringLiteral("\n\n")));
    }
    for (int i = 0; i < count; ++i) {
        const auto device = DVDEngineX1->GetDevice(i);
        if (device && device->IsWriter()) {
            ComboBox1->addItem(QString::fromStdString(device->GetDeviceString()));
            WriterDevices.push_back(i);
        }
    }
    if (WriterDevices.empty()) {
        // The drive that was current may be gone: nothing may address it any more.
        CurrentDevice.reset();
        ShowMessage(QStringLiteral("Not support this device"));
        return;
    }
    // The first writer becomes current at once, and its media and speeds are read.
    ComboBox1->setCurrentIndex(0);
    CurrentDevice = DVDEngineX1->GetDevice(WriterDevices[0]);
    ShowMediaAndSpeeds();
}

// Does nothing without a current drive. Refresh runs first so the media label and speeds reflect
// the disc now in the tray.
void TForm1::ShowMediaAndSpeeds()
{
    if (!CurrentDevice)
        return;
    ComboBox2->clear();
    CurrentDevice->Refresh(false);
    MediaLabel->setText(MediaName(CurrentDevice->GetDiscInfo().GetMediaType()));
    if (const std::string problem = CurrentDevice->Problem(); !problem.empty())
        ShowMessage(QString::fromStdString(problem));
    const int n = CurrentDevice->GetWriteSpeedCount();
    // A drive that reports no speeds gets the single entry "Max", so the speed box is never empty
    // for a drive.
    if (n == 0)
        ComboBox2->addItem(QStringLiteral("Max"));
    for (int i = 0; i < n; ++i)
        ComboBox2->addItem(SpeedText(CurrentDevice->CalculateDisplaySpeed(CurrentDevice->GetWriteSpeedValue(i))));
    if (ComboBox2->count() > 0)
        ComboBox2->setCurrentIndex(0);
}

void TForm1::ComboBox1Change(QObject* Sender)
{
    const int line = ComboBox1->currentIndex();
    // Rejects -1 from an empty combo and any row beyond the map, so GetDevice only sees indices
    // ListWriters collected.
    if (!DVDEngineX1 || line < 0 || line >= int(WriterDevices.size()))
        return;
    CurrentDevice = DVDEngineX1->GetDevice(WriterDevices[size_t(line)]);
    ShowMediaAndSpeeds();
}

// The speed shown is the disc's; writes run at the drive's own speed.
void TForm1::ComboBox2Change(QObject* Sender) {}

void TForm1::SpeedButton25Click(QObject* Sender) { ListWriters(); }

void TForm1::SpeedButton1Click(QObject* Sender)
{
    if (!HaveWriter())
        return;
    // The caption is the only record of the tray state: "Eject" ejects and then offers "Load", and
    // the reverse.
    if (SpeedButton1->text() == QStringLiteral("Eject")) {
        CurrentDevice->Eject();
        SpeedButton1->setText(QStringLiteral("Load"));
    } else {
        CurrentDevice->Load();
        SpeedButton1->setText(QStringLiteral("Eject"));
    }
}

void TForm1::SpeedButton35Click(QObject* Sender)
{
    if (!HaveWriter())
        return;
    // Modal; erase progress reaches the dialog through DVDEngineX1EraseStatus while it is open.
    EraseForm->exec();
}

// ------------------------------------------------------------------------------------------------
// Disc checks

bool TForm1::IsDiscWritable()
{
    if (!CurrentDevice)
        return false;
    CurrentDevice->Refresh(false);
    // True only when the loaded media matches one of the seven pairs and the drive supports
    // writing that kind. A DVD+R in a drive with dfWriteDVDPR passes; a CD-R or a dual-layer disc
    // never does, having no pair.
    const int m = CurrentDevice->GetDiscInfo().GetMediaType();
    static const struct {
        int feature;
        int media;
    } pairs[] = {{dfWriteDVDRam, mtDVDRAM}, {dfWriteDVDR, mtDVDR},   {dfWriteDVDRW, mtDVDRW}, {dfWriteDVDPRW, mtDVDPRW},
                 {dfWriteDVDPR, mtDVDPR},   {dfWriteBDR, mtBDR},     {dfWriteBDRE, mtBDRE}};
    for (const auto& p : pairs)
        if (CurrentDevice->IsFeatureSupported(p.feature) && m == p.media)
            return true;
    return false;
}

// A disc must be loaded and open. An empty tray or a closed disc gets the drive problem and the
// insert prompt; an open disc of a kind the drive cannot write gets the caller's rejectText.
bool TForm1::ExportDiscCheck(const QString& rejectText)
{
    if (!HaveWriter())
        return false;
    CurrentDevice->Refresh(false);
    const IDiscInfoX disc = CurrentDevice->GetDiscInfo();
    if (disc.GetMediaType() != mtNOT_LOADED && disc.IsOpen()) {
        if (!IsDiscWritable()) {
            ShowMessage(rejectText);
            return false;
        }
        return true;
    }
    ShowMessage(ProblemOf(CurrentDevice) + kInsertDisc);
    return false;
}

// ------------------------------------------------------------------------------------------------
// The write

void TForm1::BurnDisc(const QString& path, int isImage)
{
    // Only the two burn export types write; any other goes straight to FinishExport.
    if (exportType_ != etBurnVideoDvd && exportType_ != etBurnDvdFolder) {
        FinishExport();
        return;
    }
    if (!HaveWriter()) {
        EndExportWindow();
        return;
    }
    // Built for both modes but used only for a folder, whose VIDEO_TS must hold VIDEO_TS.IFO.
    const std::string videoTs = path.toStdString() + "/VIDEO_TS";
    if (!isImage) {
        // Without its IFO file a folder is no DVD-Video: nothing is written.
        std::error_code ec;
        if (!fs::is_regular_file(videoTs + "/VIDEO_TS.IFO", ec)) {
            EndExportWindow();
            MessageBox(QStringLiteral("The DVD Folder is not usable\nPlease select VIDEO_TS directory"),
                       QStringLiteral("Note"), mbOK, TMsgIcon::Warning);
            return;
        }
    }
    // Each pass reads the disc again. An unusable disc ends in a Yes/No prompt: Yes retries after
    // the user changes the disc, No ends through FinishExport. A started write returns at once;
    // its end arrives through DVDEngineX1WriteStatus.
    for (;;) {
        if (!isImage)
            FileLayout->AddDVDVideoLayout(videoTs);
        CurrentDevice->Refresh(false);
        const IDiscInfoX disc = CurrentDevice->GetDiscInfo();
        QString prompt;
        if (disc.GetMediaType() == mtNOT_LOADED || !disc.IsOpen()) {
            prompt = ProblemOf(CurrentDevice) + kInsertDisc;
        } else if (!IsDiscWritable()) {
            prompt = QStringLiteral("Not Support the Disc.\n\n") + kInsertDisc;
        } else {
            // Every setting is applied again on each attempt: image 1, disc-at-once, no verify,
            // cache, test or buffer protection, and the disc left open.
            DataImage->ImageID = 1;
            DataImage->VerifyData = false;
            DataImage->CacheMode = false;
            DataImage->TestMode = false;
            DataImage->CloseDisc = false;
            DataImage->BufferProtect = false;
            DataImage->DataWriteMode = dmDAO;
            DataImage->VolumeType = vtISO9660_UDF;
            const bool started = isImage ? DataImage->WriteDiscFromImageFile(path.toStdString(), CurrentDevice)
                                         : DataImage->WriteDisc(CurrentDevice);
            // True only means the write was launched; EngineWriting stays set until a final status
            // clears it.
            if (started) {
                EngineWriting = true;
                return;
            }
            prompt = QStringLiteral("Disc Write could not be started.\n\n") + ProblemOf(CurrentDevice) + kInsertDisc;
        }
        if (MessageBox(prompt, QStringLiteral("Note"), mbYes | mbNo, TMsgIcon::Question) != mbYes)
            break;
    }
    FinishExport();
}

void TForm1::CancelDiscWrite()
{
    // The engine's answer arrives as wsWriteCancelled, which clears EngineWriting and closes the
    // export window.
    if (DataImage)
        DataImage->CancelWrite();
}

void TForm1::DVDEngineX1WriteStatus(int imageId, int imageProgress, int status)
{
    const int p = imageProgress;
    const bool video = exportType_ == etBurnVideoDvd;
    // A video burn uses the row after the albums, so 3 albums give row 5; a folder or ISO burn
    // uses row 0.
    const int row = video ? Builder->AlbumCount() + 2 : 0;
    const QString prefix = QStringLiteral("Burn DVD Disk 1/") + SnEdit4->text() + QStringLiteral(" ... ");
    auto setRow = [&](int value, const QString& text) {
        // Rows outside kProgressRows or without both widgets are ignored; the value is clamped to
        // 0..100.
        if (row < 0 || row >= kProgressRows || !ProgressBars[row] || !ProgressLabels[row])
            return;
        ProgressBars[row]->setValue(std::clamp(value, 0, 100));
        ProgressLabels[row]->setText(text);
    };
    switch (status) {
    case wsWriting:
    case wsWritingLeadIn:
        // A video burn shows "Done" at 100 instead of "100%".
        setRow(p, video && p >= 100 ? prefix + QStringLiteral("Done") : prefix + QString::number(p) + QStringLiteral("%"));
        break;
    case wsClosingTrack:
        // Every sector is on the disc; the drive closes it, which can take a minute, and a
        // cancel can no longer stop it. The word is longer than a percentage: the label takes
        // the room up to its bar.
        setRow(100, prefix + QStringLiteral("Closing"));
        if (row >= 0 && row < kProgressRows && ProgressBars[row] && ProgressLabels[row]) {
            QLabel* label = ProgressLabels[row];
            // The label never shrinks and grows towards its size hint only up to 4 pixels before
            // the bar. With the label at x 10, width 60 and the bar at x 120, room is 106: a hint
            // of 90 gives 90, a hint of 150 gives 106.
            const int room = ProgressBars[row]->x() - label->x() - 4;
            label->resize(std::clamp(label->sizeHint().width(), label->width(), std::max(room, label->width())),
                          label->height());
        }
        break;
    case wsWriteSuccess:
        if (BurnFinishing)
            return; // its "All Done!" is open already
        // The flag stays set while FinishExport runs, so a second success status arriving
        // meanwhile is dropped instead of finishing twice.
        BurnFinishing = true;
        setRow(100, prefix + QStringLiteral("Done"));
        FinishExport();
        EngineWriting = false;
        BurnFinishing = false;
        break;
    case wsWriteCancelled:
        // Cancel and error close the export window before their message.
        EngineWriting = false;
        EndExportWindow();
        ShowMessage(QStringLiteral("Write Cancelled!"));
        break;
    case wsWriteError:
        EngineWriting = false;
        EndExportWindow();
        ShowMessage(QStringLiteral("Write Error!"));
        break;
    default:
        break;
    }
}

void TForm1::DVDEngineX1EraseStatus(int deviceIndex, int status, int progress)
{
    // Erase status is only forwarded; the dialog decides what to show.
    if (EraseForm)
        EraseForm->EraseStatus(status, progress);
}

// ------------------------------------------------------------------------------------------------
// Source row of "Burn DVD Folder or ISO"

void TForm1::SnRadioButton1Click(QObject* Sender)
{
    // Folder mode puts the edit and its buttons in the upper row and refills the edit from
    // Builder->DvdFolder.
    SnEdit5->move(0, 36);
    SnButton21->move(468, 34);
    SnButton22->move(556, 34);
    SnEdit5->setText(QString::fromStdString(Builder->DvdFolder));
    Label10->show();
}

void TForm1::SnRadioButton2Click(QObject* Sender)
{
    // ISO mode moves the same widgets to the lower row and keeps the edit's text.
    SnEdit5->move(0, 94);
    SnButton21->move(468, 92);
    SnButton22->move(556, 92);
    Label10->hide();
}

void TForm1::SnButton21Click(QObject* Sender)
{
    // Folder mode starts at BrowseFolder and remembers the choice; ISO mode starts at the edit's
    // text and filters *.iso. An empty result leaves everything as it was.
    const bool folder = SnRadioButton1->isChecked();
    QString chosen;
    if (BurnSourceDialogHook) {
        chosen = BurnSourceDialogHook(folder, folder ? BrowseFolder : SnEdit5->text());
    } else if (folder) {
        chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Please choose directory"), BrowseFolder);
    } else {
        chosen = QFileDialog::getOpenFileName(this, QString(), SnEdit5->text(), QStringLiteral("*.iso"));
    }
    if (chosen.isEmpty())
        return;
    if (folder)
        BrowseFolder = chosen;
    SnEdit5->setText(chosen);
}

void TForm1::SnButton22Click(QObject* Sender)
{
    const QString text = SnEdit5->text();
    // Opens the folder holding the path: "/media/out/VIDEO_TS" opens "/media/out". Text without a
    // slash is opened as it stands.
    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
    QDesktopServices::openUrl(QUrl::fromLocalFile(slash >= 0 ? text.left(slash) : text));
}
