// The erase window.
#include "app/erase_form.h"

#include "app/form1.h"
#include "platform/message_box.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// FormShow writes this title back, because an erase start replaces it with the "Please Wait"
// title.
const QString kCaption = QStringLiteral("Erase Disc");

// The drive's blanking takes no cancel: the window stays until the erase has ended, and says why.
void RefuseClose()
{
    ShowMessage(QStringLiteral("An erase cannot be stopped. Please wait until it has ended."));
}
} // namespace

// There is no minimise or maximise box. The window stays above the main window and is modal, so
// nothing else is used while it is up.
TEraseForm::TEraseForm(TForm1* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      owner_(owner)
{
    setObjectName(QStringLiteral("EraseForm"));
    setWindowTitle(kCaption);
    setModal(true);

    auto* panel = new QVBoxLayout(this);
    panel->setContentsMargins(16, 16, 16, 16);
    panel->setSpacing(12);
    SnProgressBar1 = new QProgressBar(this);
    SnProgressBar1->setRange(0, 100);
    SnProgressBar1->setValue(0);
    SnProgressBar1->setMinimumWidth(320);
    QFont bold = SnProgressBar1->font();
    bold.setBold(true);
    SnProgressBar1->setFont(bold);
    panel->addWidget(SnProgressBar1);
    CheckBox1 = new QCheckBox(QStringLiteral("Quick Erase"), this);
    CheckBox1->setChecked(true);
    panel->addWidget(CheckBox1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    SnButton1 = new QPushButton(QStringLiteral("Erase"), this);
    SnButton2 = new QPushButton(QStringLiteral("Close"), this);
    // With auto-default off, Enter does not start an erase.
    SnButton1->setAutoDefault(false);
    SnButton2->setAutoDefault(false);
    buttons->addWidget(SnButton1);
    buttons->addWidget(SnButton2);
    panel->addLayout(buttons);
    // The window's size follows its layout and cannot be changed by the user.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    connect(SnButton1, &QPushButton::clicked, this, [this] { SnButton1Click(SnButton1); });
    connect(SnButton2, &QPushButton::clicked, this, [this] { SnButton2Click(SnButton2); });
}

void TEraseForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow(this);
}

void TEraseForm::FormShow(QObject* Sender)
{
    setWindowTitle(kCaption);
    // Each showing starts from an empty bar, whatever the last erase left.
    SnProgressBar1->setValue(0);
}

// No separate flag is kept: the Erase button is disabled only from a successful EraseDisc call
// until a success or error report arrives.
bool TEraseForm::Erasing() const { return !SnButton1->isEnabled(); }

void TEraseForm::SetControlsEnabled(bool enabled)
{
    SnButton1->setEnabled(enabled);
    SnButton2->setEnabled(enabled);
    CheckBox1->setEnabled(enabled);
}

void TEraseForm::SnButton1Click(QObject* Sender)
{
    // HaveWriter shows its own message when there is no drive.
    if (!owner_->HaveWriter())
        return;
    IDeviceX& device = *owner_->CurrentDevice;
    device.Refresh(false);
    const IDiscInfoX disc = device.GetDiscInfo();
    if (disc.GetMediaType() == mtNOT_LOADED) {
        ShowMessage(QStringLiteral("No disc in this driver."));
        return;
    }
    if (!disc.IsErasable()) {
        ShowMessage(QStringLiteral("The current disc is not re-writable."));
        return;
    }
    // The erase goes ahead only when the drive supports writing the exact media type of the loaded
    // disc. For example, a DVD+RW in a drive that supports only DVD-RW is refused.
    static const struct {
        int feature;
        int media;
    } pairs[] = {{dfWriteDVDRW, mtDVDRW}, {dfWriteDVDRam, mtDVDRAM}, {dfWriteDVDPRW, mtDVDPRW}, {dfWriteBDRE, mtBDRE}};
    bool supported = false;
    for (const auto& p : pairs) {
        if (device.IsFeatureSupported(p.feature) && disc.GetMediaType() == p.media) {
            supported = true;
            break;
        }
    }
    if (!supported) {
        ShowMessage(QStringLiteral("Selected drive does not support re-writable discs of this format."));
        return;
    }
    const bool quick = CheckBox1->isChecked();
    // The erase runs at the drive's maximum write speed. If the erase cannot start, the controls
    // stay enabled.
    if (!device.EraseDisc(quick, device.GetMaxWriteSpeed())) {
        ShowMessage(QStringLiteral("Can't Erase the Disc!"));
        return;
    }
    // This disabling is what makes Erasing() true and keeps the window from closing.
    SetControlsEnabled(false);
}

void TEraseForm::EraseStatus(int status, int progress)
{
    // Success does not reset the bar, while an error also shows its last progress. Statuses not
    // listed here are ignored.
    switch (status) {
    case esEraseStart:
        setWindowTitle(QStringLiteral("Erase Disc... Please Wait..."));
        SnProgressBar1->setValue(progress);
        break;
    case esEraseProgress:
        SnProgressBar1->setValue(progress);
        break;
    case esEraseSuccess:
        ShowMessage(QStringLiteral("Erase Completed!"));
        SetControlsEnabled(true);
        break;
    case esEraseError:
        ShowMessage(QStringLiteral("Error Erasing Disc!"));
        SetControlsEnabled(true);
        SnProgressBar1->setValue(progress);
        break;
    default:
        break;
    }
}

void TEraseForm::SnButton2Click(QObject* Sender) { close(); }

bool TEraseForm::FormCloseQuery(QObject* Sender) { return !Erasing(); }

// Esc reaches reject() and the close box reaches closeEvent(); both refuse with the same message
// while an erase runs.
void TEraseForm::reject()
{
    if (FormCloseQuery(this))
        QDialog::reject();
    else
        RefuseClose();
}

void TEraseForm::closeEvent(QCloseEvent* event)
{
    if (!FormCloseQuery(this)) {
        event->ignore();
        RefuseClose();
        return;
    }
    QDialog::closeEvent(event);
}
