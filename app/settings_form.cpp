/*
 * Builds and runs the Settings dialog. The constructor creates the widgets, connects them to the
 * handler methods and calls FormCreate so the slider labels show values. Each show the program
 * itself makes centres the window, and FormShow copies the job object of Form1->Builder into the
 * widgets. OK parses both durations first. It then writes every value into the job and all its
 * albums, has Form1 rebuild what depends on them, and saves them with SaveToConfig. Reset only
 * refills the widgets, and Cancel rejects.
 */
#include "app/settings_form.h"

#include "app/app_paths.h"
#include "app/application.h"
#include "app/form1.h"
#include "engine/slide_lists.h"
#include "platform/errors.h"
#include "platform/ini_file.h"

#include <QStackedWidget>
#include <QCheckBox>
#include <QColorDialog>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSlider>
#include <QTabWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

// Set by the first TSettingForm constructed and cleared by that form's destructor. A second form
// never takes its place.
TSettingForm* SettingForm = nullptr;

namespace {

const char* const kSection = "Settings";

// Builds the colour from the red, green and blue parts of TColor, which keeps its own packing.
QColor ToQColor(TColor c) { return QColor(TColorRed(c), TColorGreen(c), TColorBlue(c)); }

} // namespace

// ------------------------------------------------------------------------------------------------
// TUpDown

TUpDown::TUpDown(QLineEdit* associate, int min, int max, QWidget* parent)
    : QWidget(parent), associate_(associate), min_(min), max_(max), position_(min)
{
    // The arrows are stacked with no margins or spacing, so together they are two 11-pixel buttons
    // high.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* up = new QToolButton(this);
    up->setArrowType(Qt::UpArrow);
    up->setFixedSize(16, 11);
    auto* down = new QToolButton(this);
    down->setArrowType(Qt::DownArrow);
    down->setFixedSize(16, 11);
    layout->addWidget(up);
    layout->addWidget(down);
    connect(up, &QToolButton::clicked, this, [this] { Step(1); });
    connect(down, &QToolButton::clicked, this, [this] { Step(-1); });
}

void TUpDown::setPosition(int value)
{
    // Clamps the value, so a value of 250 with a range of 1 to 100 is kept as 100.
    position_ = std::clamp(value, min_, max_);
}

void TUpDown::Step(int delta)
{
    // The arrows go on from the number the edit shows, when it shows one.
    bool ok = false;
    // With the edit showing "250" and a range of 1 to 100, a step up clamps to 100, stays at 100
    // and writes "100". With "abc", the last position is stepped instead.
    const int shown = associate_->text().toInt(&ok);
    if (ok)
        position_ = std::clamp(shown, min_, max_);
    setPosition(position_ + delta);
    // The edit's text is replaced on every click, so a text that is not a number is overwritten by
    // the stepped position.
    associate_->setText(QString::number(position_));
}

// ------------------------------------------------------------------------------------------------
// TSettingForm

TSettingForm::TSettingForm(QWidget* parent) : QDialog(parent)
{
    // Only the first form registers itself, so the pointer keeps naming that form while later ones
    // exist.
    if (!SettingForm)
        SettingForm = this;
    setWindowTitle(QStringLiteral("Settings"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    auto* root = new QVBoxLayout(this);
    PageControl1 = new QTabWidget(this);
    root->addWidget(PageControl1);
    auto* general = new QWidget;
    PageControl1->addTab(general, QStringLiteral("General"));
    auto* page = new QVBoxLayout(general);

    auto* format = new QGroupBox(QStringLiteral("Video Format:"));
    auto* formatLayout = new QHBoxLayout(format);
    RadioButton1 = new QRadioButton(QStringLiteral("NTSC (USA)"));
    RadioButton2 = new QRadioButton(QStringLiteral("PAL (EURO)"));
    RadioButton1->setChecked(true);
    formatLayout->addWidget(RadioButton1);
    formatLayout->addWidget(RadioButton2);
    formatLayout->addStretch();
    page->addWidget(format);

    auto* work = new QGroupBox(QStringLiteral("Work Folder:"));
    auto* workLayout = new QHBoxLayout(work);
    Edit1 = new QLineEdit;
    Edit1->setReadOnly(true);
    SpeedButton31 = new QPushButton(QStringLiteral("Browse"));
    SpeedButton32 = new QPushButton(QStringLiteral("Open"));
    workLayout->addWidget(Edit1, 1);
    workLayout->addWidget(SpeedButton31);
    workLayout->addWidget(SpeedButton32);
    page->addWidget(work);

    auto* album = new QGroupBox(QStringLiteral("Album Settings"));
    auto* grid = new QGridLayout(album);
    // The sliders get their starting values before the connections at the end of the constructor,
    // so no label is set yet. FormCreate fills the labels.
    TrackBar1 = new QSlider(Qt::Horizontal);
    TrackBar1->setRange(-100, 100);
    TrackBar1->setTickInterval(10);
    TrackBar1->setTickPosition(QSlider::TicksBelow);
    TrackBar1->setValue(20);
    Label6 = new QLabel;
    TrackBar2 = new QSlider(Qt::Horizontal);
    TrackBar2->setRange(0, 200);
    TrackBar2->setTickInterval(10);
    TrackBar2->setTickPosition(QSlider::TicksBelow);
    TrackBar2->setValue(50);
    Label7 = new QLabel;
    grid->addWidget(new QLabel(QStringLiteral("Image Cutting:")), 0, 0);
    grid->addWidget(TrackBar1, 0, 1, 1, 3);
    grid->addWidget(Label6, 0, 4);
    grid->addWidget(new QLabel(QStringLiteral("Image Amplitude:")), 1, 0);
    grid->addWidget(TrackBar2, 1, 1, 1, 3);
    grid->addWidget(Label7, 1, 4);

    Edit2 = new QLineEdit(QStringLiteral("3"));
    Edit2->setFixedWidth(48);
    UpDown1 = new TUpDown(Edit2, 1, 100);
    UpDown1->setPosition(3);
    Edit3 = new QLineEdit(QStringLiteral("2"));
    Edit3->setFixedWidth(48);
    UpDown2 = new TUpDown(Edit3, 1, 100);
    UpDown2->setPosition(2);
    auto editWithArrows = [](QLineEdit* edit, TUpDown* arrows) {
        auto* box = new QWidget;
        auto* l = new QHBoxLayout(box);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(1);
        l->addWidget(edit);
        l->addWidget(arrows);
        l->addStretch();
        return box;
    };
    grid->addWidget(new QLabel(QStringLiteral("Photo Duration (Sec):")), 2, 0);
    grid->addWidget(editWithArrows(Edit2, UpDown1), 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Trans Duration (Sec):")), 2, 2);
    grid->addWidget(editWithArrows(Edit3, UpDown2), 2, 3);

    // A push button is used as the colour swatch: SetSwatchColor paints its background, and a
    // click opens the colour picker.
    Panel1 = new QPushButton;
    Panel1->setFixedSize(48, 20);
    Panel1->setCursor(Qt::PointingHandCursor);
    CheckBox1 = new QCheckBox(QStringLiteral("Loop Music"));
    grid->addWidget(new QLabel(QStringLiteral("Back Color:")), 3, 0);
    grid->addWidget(Panel1, 3, 1);
    grid->addWidget(CheckBox1, 3, 2, 1, 2);
    page->addWidget(album);

    auto* buttons = new QHBoxLayout;
    Button3 = new QPushButton(QStringLiteral("Reset"));
    Button1 = new QPushButton(QStringLiteral("OK"));
    Button2 = new QPushButton(QStringLiteral("Cancel"));
    Button1->setDefault(true);
    buttons->addWidget(Button3);
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    root->addLayout(buttons);

    // Sets both swatch_ and the button's style, so the stored value and the shown colour agree
    // from the start.
    SetSwatchColor(0);

    connect(TrackBar1, &QSlider::valueChanged, this, [this] { TrackBar1Change(TrackBar1); });
    connect(TrackBar2, &QSlider::valueChanged, this, [this] { TrackBar2Change(TrackBar2); });
    connect(Panel1, &QPushButton::clicked, this, [this] { Panel1Click(Panel1); });
    connect(SpeedButton31, &QPushButton::clicked, this, [this] { SpeedButton31Click(SpeedButton31); });
    connect(SpeedButton32, &QPushButton::clicked, this, [this] { SpeedButton32Click(SpeedButton32); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(Button2); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(Button3); });

    // Fills Label6 and Label7 here, because the slider values were set before their valueChanged
    // signals were connected.
    FormCreate(this);
}

TSettingForm::~TSettingForm()
{
    // Clears the global only when this form is the one it names, so destroying a later form leaves
    // the first one registered.
    if (SettingForm == this)
        SettingForm = nullptr;
}

void TSettingForm::FormCreate(QObject* Sender)
{
    PageControl1->setCurrentIndex(0);
    TrackBar1Change(TrackBar1);
    TrackBar2Change(TrackBar2);
}

void TSettingForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // On the screen's middle, not over the main window.
    if (!event->spontaneous())
        CentreOnScreen(this);
    // Qt marks a show as spontaneous when it comes from the window system, for example when a
    // minimized window is restored. Those shows neither move the window nor reload it, so unsaved
    // edits survive.
    if (!event->spontaneous())
        FormShow(this);
}

void TSettingForm::SetSwatchColor(TColor color)
{
    swatch_ = color;
    Panel1->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 1px solid #808080; }")
                              .arg(ToQColor(color).name()));
}

void TSettingForm::FormShow(QObject* Sender)
{
    // Without a job the widgets keep whatever they last showed.
    if (!Form1 || !Form1->Builder)
        return;
    const TSlidedisc& job = *Form1->Builder;
    // The durations are taken from the first album only, while OK writes them into every album.
    const TSlideLists& first = *job.Albums[0];
    Edit2->setText(QString::number(first.PhotoDuration));
    // The text and the arrow position are both set, so the first arrow click steps from the job's
    // value.
    UpDown1->setPosition(first.PhotoDuration);
    Edit3->setText(QString::number(first.TransDuration));
    UpDown2->setPosition(first.TransDuration);
    TrackBar1->setValue(job.Cutting);
    TrackBar2->setValue(job.Amplitude);
    // Called directly because setValue emits valueChanged only when the value actually changes.
    TrackBar1Change(TrackBar1);
    TrackBar2Change(TrackBar2);
    SetSwatchColor(job.BackColor);
    CheckBox1->setChecked(job.AudioLoop);
    // Any format value other than 0 selects PAL. OK writes back 0 for NTSC and 1 for PAL.
    if (job.GetVideoFormat() != 0)
        RadioButton2->setChecked(true);
    else
        RadioButton1->setChecked(true);
    // The work folder reaches the edit as UTF-8 text through fromStdString.
    Edit1->setText(QString::fromStdString(job.WorkFolder));
}

void TSettingForm::TrackBar1Change(QObject* Sender)
{
    Label6->setText(QString::number(TrackBar1->value()) + QStringLiteral(" pixels"));
}

void TSettingForm::TrackBar2Change(QObject* Sender)
{
    Label7->setText(QString::number(TrackBar2->value()) + QStringLiteral(" pixels"));
}

void TSettingForm::Panel1Click(QObject* Sender)
{
    // The picker opens on the current swatch colour. A cancelled picker returns an invalid colour,
    // which leaves the swatch unchanged.
    const QColor chosen = QColorDialog::getColor(ToQColor(swatch_), this);
    if (chosen.isValid())
        SetSwatchColor(MakeTColor(chosen.red(), chosen.green(), chosen.blue()));
}

void TSettingForm::SpeedButton31Click(QObject* Sender)
{
    BrowseFolder = Edit1->text();
    // The browse starts at the folder shown in the edit, and the edit changes only when the browse
    // returns true.
    if (BrowseForFolder(this, BrowseFolder))
        Edit1->setText(BrowseFolder);
    update();
}

void TSettingForm::SpeedButton32Click(QObject* Sender)
{
    // Opens the folder in the desktop's file manager. An empty edit gives an empty local URL.
    QDesktopServices::openUrl(QUrl::fromLocalFile(Edit1->text()));
}

void TSettingForm::Button3Click(QObject* Sender)
{
    // Reset only fills the widgets. Nothing reaches the job or the settings file until OK is
    // pressed.
    TrackBar1->setValue(20);
    TrackBar2->setValue(50);
    Edit2->setText(QStringLiteral("3"));
    Edit3->setText(QStringLiteral("1"));
    SetSwatchColor(0);
    CheckBox1->setChecked(true);
    // Edit1 is read-only, so Browse and Reset are the two ways to change the folder in this
    // window.
    Edit1->setText(QString::fromStdString(DefaultWorkFolder()));
}

void TSettingForm::Button2Click(QObject* Sender) { reject(); }

void TSettingForm::Button1Click(QObject* Sender)
{
    // The durations are read before anything is applied: a text that is not a number is shown
    // and the window stays open on it, with every other change the user has made in it.
    int durations[2] = {0, 0};
    QLineEdit* const edits[2] = {Edit2, Edit3};
    for (int i = 0; i < 2; ++i) {
        try {
            // Any exception StrToInt throws stops OK here, before the job has been touched. The
            // offending edit is focused and its text selected so it can be retyped.
            durations[i] = StrToInt(edits[i]->text().toStdString());
        } catch (...) {
            ShowException();
            edits[i]->setFocus();
            edits[i]->selectAll();
            return;
        }
    }
    // The result is set before the apply step, and accept() at the end runs even when that step
    // throws.
    setResult(QDialog::Accepted);
    try {
        if (Form1 && Form1->Builder) {
            TSlidedisc& job = *Form1->Builder;
            for (auto& album : job.Albums) {
                // Every album gets the same durations, including albums that had their own values
                // before.
                album->PhotoDuration = durations[0];
                album->TransDuration = durations[1];
            }
            job.AudioLoop = CheckBox1->isChecked();
            job.BackColor = swatch_;
            // The main window's menu background is repainted with the new colour at once.
            Form1->PaintMenuBackColor(swatch_);
            job.Cutting = TrackBar1->value();
            job.Amplitude = TrackBar2->value();
            job.SetVideoFormat(RadioButton1->isChecked() ? 0 : 1);
            // The export page shows and uses it at once, and the next save writes it.
            Form1->SetWorkFolder(Edit1->text());
            // Unsaved drags and titles of the menu editor go into the albums before the rebuild.
            if (Form1->PageControl1->currentIndex() == 1)
                Form1->CopyMenuEditorToAlbums();
            // The menu preview is rebuilt after every job value is set, so it reflects the new
            // cutting, amplitude, colour and format.
            Form1->BuildMenuPreview();
            // SaveToConfig catches only EIniError. Any other exception it throws is reported by
            // the catch below, and the dialog still closes as accepted.
            SaveToConfig();
            Form1->UpdateDiscUsage();
            const int count = job.AlbumCount();
            // Each album caption is refreshed, since captions may show the durations just changed.
            for (int i = 0; i < count; ++i)
                Form1->SetAlbumCaption(i);
            Form1->RefreshAlbumList();
        }
    } catch (...) {
        ShowException();
    }
    accept();
}

void TSettingForm::SaveToConfig()
{
    try {
        TIniFile ini = OpenSettingsToSave();
        // The durations are stored as the edits' raw text, which OK has already checked as
        // numbers.
        ini.WriteString(kSection, "PhotoDuration", Edit2->text().toStdString());
        ini.WriteString(kSection, "TransDuration", Edit3->text().toStdString());
        ini.WriteInteger(kSection, "BackColor", swatch_);
        ini.WriteInteger(kSection, "Cutting", TrackBar1->value());
        ini.WriteInteger(kSection, "Amplitude", TrackBar2->value());
        // The loop and format flags are stored as the strings "1"/"0" and "0" for NTSC / "1" for
        // PAL, while colour, cutting and amplitude are stored as integers.
        ini.WriteString(kSection, "AudioLoop", CheckBox1->isChecked() ? "1" : "0");
        ini.WriteString(kSection, "VideoFormat", RadioButton1->isChecked() ? "0" : "1");
        ini.WriteString(kSection, "WorkFolder", Edit1->text().toStdString());
        // The values are written to the file only here, so a failure is reported before anything
        // is confirmed as saved.
        ini.UpdateFile();
    } catch (const EIniError&) {
        // The values are in effect for this run; the user learns that they will not last.
        ShowException();
    }
}
