// The two further disc writers: the main window creates them and binds their events, but the
// program writes discs through the writing control and starts neither of them.
#include "app/export_form.h"
#include "app/form1.h"
#include "burn/burner.h"
#include "burn/cdrecord_writer.h"
#include "platform/message_box.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

// Makes both writers and routes each callback they expose here to the matching handler on this
// window; the lambdas capture this, so the handlers run against this window's widgets.
void TForm1::CreateDiscWriters()
{
    Burner1 = std::make_unique<TBurn>(nullptr);
    Burner1->OnBurnProcee = [this](QObject* s, int v) { Burner1BurnProcee(s, v); };
    Burner1->OnBurnDone = [this](QObject* s) { Burner1BurnDone(s); };
    Burner1->OnBurnEraseProcee = [this](QObject* s, int v) { Burner1BurnEraseProcee(s, v); };
    Burner1->OnBurnEraseDone = [this](QObject* s) { Burner1BurnEraseDone(s); };
    Burner1->OnBurnGetDeviceDone = [this](QObject* s, const QStringList& l) { Burner1BurnGetDeviceDone(s, l); };
    Burner1->OnBurnGetDeviceSpeedDone = [this](QObject* s, const QStringList& l) {
        Burner1BurnGetDeviceSpeedDone(s, l);
    };
    // OnBurnSetDeviceDone stays unbound.

    CDDVDBurner1 = std::make_unique<TCDDVDBurner>(nullptr);
    CDDVDBurner1->OnGetDeviceDone = [this](QObject* s, const QStringList& l) { CDDVDBurner1GetDeviceDone(s, l); };
    CDDVDBurner1->OnGetBurnDone = [this](QObject* s, const QStringList& l) { CDDVDBurner1GetBurnDone(s, l); };
}

namespace {

// The burn row: row 0 for "Burn DVD Folder or ISO", else the row after the album rows.
int BurnRow(TForm1& f)
{
    // With three albums, for example, the burn row is 3 + 2 = 5.
    return f.ExportType() == TForm1::etBurnDvdFolder ? 0 : f.Builder->AlbumCount() + 2;
}

void SetRow(TForm1& f, int row, int value, const QString& text)
{
    // A row outside 0 to kProgressRows - 1, or one lacking its bar or its label, is left alone, so
    // callers can pass any computed row.
    if (row < 0 || row >= TForm1::kProgressRows || !f.ProgressBars[row] || !f.ProgressLabels[row])
        return; // the row does not exist
    // The bar value is clamped, so 130 shows as 100 and -5 as 0, while the label keeps the text as
    // given.
    f.ProgressBars[row]->setValue(std::clamp(value, 0, 100));
    f.ProgressLabels[row]->setText(text);
}

} // namespace

void TForm1::Burner1BurnProcee(QObject*, int Value)
{
    const QString c = SnEdit4->text();
    // Copies counts the discs still to burn, so the current copy is the total minus the remainder
    // plus one: with 3 requested and Copies at 2, this reads "2/3".
    const QString copy = QString::number(c.toInt() - Burner1->Copies + 1) + "/" + c;
    const int row = BurnRow(*this);
    QString text = "Burn DVD Disk " + copy + " ... ";
    // Row 0 keeps showing the percentage even at 100; Burner1BurnDone writes "Done" there.
    if (Value >= 100 && row != 0)
        text += "Done";
    else
        text += QString::number(Value) + "%";
    SetRow(*this, row, Value, text);
}

void TForm1::Burner1BurnDone(QObject*)
{
    // Only these two export types eject the disc once it is written.
    if (ExportType() == etBurnVideoDvd || ExportType() == etBurnDvdFolder)
        Burner1->BurnerEject();
    const QString c = SnEdit4->text();
    const QString copy = QString::number(c.toInt() - Burner1->Copies + 1) + "/" + c;
    SetRow(*this, BurnRow(*this), 100, "Burn DVD Disk " + copy + " ... Done");
    // One copy is finished; the export ends when none remain or the user answers anything but Yes
    // to the request for another blank disc.
    Burner1->Copies = Burner1->Copies - 1;
    if (Burner1->Copies <= 0 ||
        MessageBox(QStringLiteral("Please insert a blank disc"), QStringLiteral("Note"), mbYes | mbNo, TMsgIcon::Warning) !=
            mbYes) {
        FinishExport();
        return;
    }
    // The radio button chooses the source: the job's DVD folder with mode 0, or the path typed
    // into SnEdit5 with mode 1.
    if (SnRadioButton1->isChecked())
        BurnDisc(QString::fromStdString(Builder->DvdFolder), 0);
    else
        BurnDisc(SnEdit5->text(), 1);
}

void TForm1::Burner1BurnEraseProcee(QObject*, int) {}

void TForm1::Burner1BurnEraseDone(QObject*) {}

void TForm1::Burner1BurnGetDeviceDone(QObject*, const QStringList& TextList)
{
    ComboBox1->clear();
    ComboBox1->addItems(TextList);
    // The last device listed is selected, and its speeds are requested; the speed box shows a
    // waiting entry until Burner1BurnGetDeviceSpeedDone replaces it.
    ComboBox1->setCurrentIndex(ComboBox1->count() - 1);
    ComboBox2->clear();
    ComboBox2->addItem(QStringLiteral("Please Waiting..."));
    ComboBox2->setCurrentIndex(0);
    Burner1->BurnerGetWriteSpeed();
    // Once the device list has arrived, every widget in Panel2 and SnButton7 become usable.
    for (QWidget* w : Panel2->findChildren<QWidget*>())
        w->setEnabled(true);
    SnButton7->setEnabled(true);
}

void TForm1::Burner1BurnGetDeviceSpeedDone(QObject*, const QStringList& TextList)
{
    ComboBox2->clear();
    ComboBox2->addItems(TextList);
    ComboBox2->setCurrentIndex(ComboBox2->count() - 1);
}

void TForm1::CDDVDBurner1GetDeviceDone(QObject*, const QStringList& TextList)
{
    ComboBox1->clear();
    ComboBox1->addItems(TextList);
    // The first device is selected here, whereas Burner1 selects the last; an empty list leaves
    // nothing selected.
    if (ComboBox1->count() > 0)
        ComboBox1->setCurrentIndex(0);
}

void TForm1::CDDVDBurner1GetBurnDone(QObject*, const QStringList&)
{
    // The label always reads copy 1 of the total, because this handler uses no copy count.
    SetRow(*this, BurnRow(*this), 100, "Burn DVD Disk 1/" + SnEdit4->text() + " ... Done");
    FinishExport();
}
