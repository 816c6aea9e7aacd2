/*
 * Runs the "Music" dialog: a three-column list of file, play state and length, with buttons to
 * add, delete, reorder, play and stop, and a slider that follows and seeks the one stream being
 * played. Each show rebuilds the rows from Files, and FormClose, which done calls for every way of
 * closing, rebuilds Files from the rows. Playing frees the previous stream before making a new
 * one. A one-second timer moves the slider and the State text of the playing row, and a non-empty
 * State marks which row plays. A seek runs only after the slider's release has been handled.
 */
#include "app/audio_form.h"
#include "app/project_names.h"

#include "app/form1.h"
#include "platform/message_box.h"

#include <QByteArray>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QTreeWidget>

// Qt name-filter form, split on ";;" before use; the first entry takes all four types.
const char* const TAudioForm::kFilter = "*.mp3 *.wma *.wav *.ogg (*.mp3 *.wma *.wav *.ogg);;*.mp3 (*.mp3);;"
                                        "*.wma (*.wma);;*.wav (*.wav);;*.ogg (*.ogg)";
std::function<bool(QWidget*, QStringList&)> TAudioForm::OpenDialogHook;

namespace {

// Column indices of ListView1's three columns.
enum { kFile = 0, kState = 1, kLength = 2 };

QPushButton* Button(QWidget* parent, const QString& text, QRect place)
{
    auto* b = new QPushButton(text, parent);
    b->setGeometry(place);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

} // namespace

TAudioForm::TAudioForm(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Music"));
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(491, 323);

    SpeedButton1 = Button(this, QStringLiteral("Add"), QRect(8, 8, 75, 25));
    SpeedButton2 = Button(this, QStringLiteral("Delete"), QRect(88, 8, 75, 25));
    SpeedButton3 = Button(this, QStringLiteral("  Up  "), QRect(168, 8, 75, 25));
    SpeedButton4 = Button(this, QStringLiteral("Down"), QRect(248, 8, 75, 25));

    ListView1 = new QTreeWidget(this);
    ListView1->setGeometry(8, 40, 475, 240);
    ListView1->setColumnCount(3);
    ListView1->setHeaderLabels({QStringLiteral("File"), QStringLiteral("State"), QStringLiteral("Length")});
    ListView1->setRootIsDecorated(false);
    ListView1->setItemsExpandable(false);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setTextElideMode(Qt::ElideLeft);
    ListView1->header()->setStretchLastSection(false);
    ListView1->setColumnWidth(kFile, 300);
    ListView1->setColumnWidth(kState, 80);
    ListView1->setColumnWidth(kLength, 80);
    ListView1->headerItem()->setTextAlignment(kState, Qt::AlignCenter);
    ListView1->headerItem()->setTextAlignment(kLength, Qt::AlignCenter);

    SpeedButton5 = Button(this, QStringLiteral("Play"), QRect(8, 290, 75, 25));
    SpeedButton6 = Button(this, QStringLiteral("Stop"), QRect(88, 290, 75, 25));
    TrackBar1 = new QSlider(Qt::Horizontal, this);
    TrackBar1->setGeometry(172, 292, 224, 22);
    TrackBar1->setTickPosition(QSlider::NoTicks);
    // Empty range and disabled until a file plays; Play sets the maximum to the file's length in
    // seconds.
    TrackBar1->setRange(0, 0);
    TrackBar1->setEnabled(false);
    // The filter catches the slider's mouse release, so each drag or click on it ends in a seek.
    TrackBar1->installEventFilter(this);
    Button1 = Button(this, QStringLiteral("Close"), QRect(408, 290, 75, 25));
    Timer1 = new QTimer(this);
    // Ticks every second; Play starts it, and Stop and a vanished stream stop it.
    Timer1->setInterval(1000);

    connect(SpeedButton1, &QPushButton::clicked, this, [this] { SpeedButton1Click(SpeedButton1); });
    connect(SpeedButton2, &QPushButton::clicked, this, [this] { SpeedButton2Click(SpeedButton2); });
    connect(SpeedButton3, &QPushButton::clicked, this, [this] { SpeedButton3Click(SpeedButton3); });
    connect(SpeedButton4, &QPushButton::clicked, this, [this] { SpeedButton4Click(SpeedButton4); });
    connect(SpeedButton5, &QPushButton::clicked, this, [this] { SpeedButton5Click(SpeedButton5); });
    connect(SpeedButton6, &QPushButton::clicked, this, [this] { SpeedButton6Click(SpeedButton6); });
    // A double click plays the row it selects, with the list as sender.
    connect(ListView1, &QTreeWidget::itemDoubleClicked, this, [this] { SpeedButton5Click(ListView1); });
    // Only Close gives Accepted; done writes the rows back into Files either way.
    connect(Button1, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(Timer1); });
}

TAudioForm::~TAudioForm()
{
    // FormClose sets Stream to 0 after freeing it, so this free does not reach a stale handle.
    AudioStreamFree(Stream);
}

bool TAudioForm::IsMusicFile(const QString& path)
{
    // Only the last suffix counts: "a.tar.MP3" gives "mp3".
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("mp3") || suffix == QLatin1String("wma") || suffix == QLatin1String("wav") ||
           suffix == QLatin1String("ogg");
}

QString TAudioForm::LengthText(const QString& path)
{
    if (!IsMusicFile(path))
        return QStringLiteral("Error");
    // Measured from the decoded data; nothing reaches the speakers.
    const std::int64_t seconds = AudioFileSeconds(path.toStdString());
    if (seconds < 0)
        return QStringLiteral("Error");
    return TForm1::FormatDuration(int(seconds));
}

void TAudioForm::AddRow(const QString& path)
{
    auto* item = new QTreeWidgetItem(ListView1);
    item->setText(kFile, path);
    // State starts empty; an empty State marks a row that is not playing.
    item->setText(kState, QString());
    item->setText(kLength, LengthText(path));
    item->setTextAlignment(kState, Qt::AlignCenter);
    item->setTextAlignment(kLength, Qt::AlignCenter);
}

int TAudioForm::SelectedRow() const
{
    const QList<QTreeWidgetItem*> selected = ListView1->selectedItems();
    // -1 means no selection, and every caller returns or skips on it.
    return selected.isEmpty() ? -1 : ListView1->indexOfTopLevelItem(selected.first());
}

void TAudioForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Each show replaces the rows with what the opener put in Files.
    FormShow(this);
}

void TAudioForm::FormShow(QObject* Sender)
{
    ListView1->clear();
    for (const QString& f : Files)
        AddRow(f);
    // topLevelItem(-1) is null on an empty list, so an empty Files selects nothing.
    if (QTreeWidgetItem* last = ListView1->topLevelItem(ListView1->topLevelItemCount() - 1))
        ListView1->setCurrentItem(last);
}

void TAudioForm::SpeedButton1Click(QObject* Sender)
{
    QStringList chosen;
    // The hook replaces the dialog; a false answer cancels the add just as Cancel does.
    if (OpenDialogHook) {
        if (!OpenDialogHook(this, chosen))
            return;
    } else {
        QFileDialog dialog(this);
        dialog.setFileMode(QFileDialog::ExistingFiles);
        dialog.setNameFilters(QString::fromLatin1(kFilter).split(QStringLiteral(";;")));
        // Uses the folder of the first file of the last add; the first add opens the dialog's
        // default folder.
        if (!initialFolder_.isEmpty())
            dialog.setDirectory(initialFolder_);
        if (dialog.exec() != QDialog::Accepted)
            return;
        chosen = dialog.selectedFiles();
    }
    if (chosen.isEmpty())
        return;
    // Set before the names are checked, so the folder is remembered even when every file is
    // refused.
    initialFolder_ = QFileInfo(chosen.first()).absolutePath();
    // The music lists go into the project file, one name a line.
    std::vector<std::string> names;
    for (const QString& f : chosen)
        names.push_back(QFile::encodeName(f).toStdString());
    // Only the names left in the list after this check become rows.
    RefuseUnsavablePaths(names, QStringLiteral("music files"));
    for (const std::string& f : names)
        AddRow(QFile::decodeName(QByteArray::fromStdString(f)));
    // When every name was refused, no row was added and the current row stays as it was.
    if (names.empty())
        return;
    ListView1->setCurrentItem(ListView1->topLevelItem(ListView1->topLevelItemCount() - 1));
}

void TAudioForm::SpeedButton2Click(QObject* Sender)
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    // Deleting the playing row first stops the stream, the timer and the slider.
    if (!ListView1->topLevelItem(row)->text(kState).isEmpty())
        SpeedButton6Click(Sender);
    // takeTopLevelItem detaches the item and leaves it to the caller, hence the delete.
    delete ListView1->takeTopLevelItem(row);
}

void TAudioForm::MoveRow(int from, int to)
{
    // Take then insert keeps the item's texts, State included, so a playing row keeps its time
    // after a move.
    QTreeWidgetItem* item = ListView1->takeTopLevelItem(from);
    ListView1->insertTopLevelItem(to, item);
    ListView1->setCurrentItem(item);
}

void TAudioForm::SpeedButton3Click(QObject* Sender)
{
    const int row = SelectedRow();
    // Row 0 cannot go up, and -1 (no selection) fails the same test.
    if (row > 0)
        MoveRow(row, row - 1);
}

void TAudioForm::SpeedButton4Click(QObject* Sender)
{
    const int row = SelectedRow();
    // The last row cannot go down: with 4 rows, row 3 fails 3 < 3.
    if (row >= 0 && row < ListView1->topLevelItemCount() - 1)
        MoveRow(row, row + 1);
}

void TAudioForm::SpeedButton5Click(QObject* Sender)
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    QTreeWidgetItem* item = ListView1->topLevelItem(row);
    const QString path = item->text(kFile);
    if (QFileInfo(path).isFile()) {
        item->setText(kState, QString());
        // The previous stream is freed before the new one is made, so Stream holds one handle at a
        // time.
        AudioStreamFree(Stream);
        // Only the four music suffixes are opened; any other file gets handle 0.
        Stream = IsMusicFile(path) ? AudioStreamCreateFile(path.toStdString()) : 0;
        if (!AudioChannelPlay(Stream, false)) {
            ShowMessage(QStringLiteral("Can't play the file."));
            return;
        }
        // The slider's range becomes 0 to the stream's length, truncated to whole seconds.
        TrackBar1->setMaximum(int(AudioChannelSeconds(Stream)));
        Timer1->start();
        TrackBar1->setEnabled(true);
    }
    // Only one row carries a State text at a time, and Timer1Timer updates the first one it finds.
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i)
        ListView1->topLevelItem(i)->setText(kState, QString());
    item->setText(kState, QStringLiteral("00:00:00"));
}

void TAudioForm::SpeedButton6Click(QObject* Sender)
{
    AudioChannelStop(Stream);
    Timer1->stop();
    TrackBar1->setEnabled(false);
    // Reset to 0 and left disabled until the next play.
    TrackBar1->setValue(0);
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i)
        ListView1->topLevelItem(i)->setText(kState, QString());
}

void TAudioForm::Timer1Timer(QObject* Sender)
{
    // A stream that is gone (freed elsewhere, its file unreadable) ends the display.
    if (AudioChannelGetLength(Stream) == 0) {
        SpeedButton6Click(Sender);
        return;
    }
    // The byte position becomes seconds, truncated for the slider and the row text.
    const int seconds = int(AudioChannelBytes2Seconds(Stream, AudioChannelGetPosition(Stream)));
    // While the user holds the slider, the timer leaves its value alone, so a drag is not pulled
    // back each second.
    if (!TrackBar1->isSliderDown())
        TrackBar1->setValue(seconds);
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = ListView1->topLevelItem(i);
        if (!item->text(kState).isEmpty()) {
            // Only the playing row's time changes, and the loop stops there.
            item->setText(kState, TForm1::FormatDuration(seconds));
            break;
        }
    }
}

void TAudioForm::TrackBarReleased()
{
    // The slider's whole seconds become a byte position in the stream.
    AudioChannelSetPosition(Stream, AudioChannelSeconds2Bytes(Stream, float(TrackBar1->value())));
}

bool TAudioForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == TrackBar1 && event->type() == QEvent::MouseButtonRelease) {
        // The slider takes its new value first; the seek follows.
        const bool handled = QDialog::eventFilter(watched, event);
        // Tied to this dialog, so the queued seek is dropped if the dialog is destroyed first.
        QTimer::singleShot(0, this, [this] { TrackBarReleased(); });
        return handled;
    }
    return QDialog::eventFilter(watched, event);
}

void TAudioForm::FormClose(QObject* Sender)
{
    // Freed and zeroed before the stop, so the stop and the destructor both see handle 0.
    AudioStreamFree(Stream);
    Stream = 0;
    SpeedButton6Click(Sender);
    // Files is rebuilt from the rows in their shown order, so adds, deletes and moves all reach
    // the opener.
    Files.clear();
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i)
        Files << ListView1->topLevelItem(i)->text(kFile);
}

void TAudioForm::done(int result)
{
    // Rows go back into Files before the dialog closes, whatever the result.
    FormClose(this);
    QDialog::done(result);
}
