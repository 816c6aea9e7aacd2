#pragma once
// "Music": edits one ordered list of music files (an album's or the menu's). The opener fills
// Files, runs the window modally and takes Files back; closing it any way writes the rows back
// into Files; only "Close" counts as OK.
#include "platform/audio_stream.h"

#include <QDialog>
#include <QStringList>
#include <functional>

class QPushButton;
class QSlider;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

class TAudioForm : public QDialog {
    Q_OBJECT
public:
    explicit TAudioForm(QWidget* parent = nullptr);
    ~TAudioForm() override;

    QStringList Files;  // the list being edited, one full path per entry

    QPushButton* SpeedButton1 = nullptr; // "Add"
    QPushButton* SpeedButton2 = nullptr; // "Delete"
    QPushButton* SpeedButton3 = nullptr; // "  Up  "
    QPushButton* SpeedButton4 = nullptr; // "Down"
    QTreeWidget* ListView1 = nullptr;    // "File", "State", "Length"
    QPushButton* SpeedButton5 = nullptr; // "Play"
    QPushButton* SpeedButton6 = nullptr; // "Stop"
    QSlider* TrackBar1 = nullptr;        // position in whole seconds
    QPushButton* Button1 = nullptr;      // "Close"
    QTimer* Timer1 = nullptr;            // 1000 ms while a file plays

    // The stream of the file being listened to; 0 before the first play.
    TAudioHandle Stream = 0;

    void FormShow(QObject* Sender);
    void SpeedButton1Click(QObject* Sender); // "Add"
    void SpeedButton2Click(QObject* Sender); // "Delete"
    void SpeedButton3Click(QObject* Sender); // "  Up  "
    void SpeedButton4Click(QObject* Sender); // "Down"
    void SpeedButton5Click(QObject* Sender); // "Play", double click
    void SpeedButton6Click(QObject* Sender); // "Stop"
    void Timer1Timer(QObject* Sender);
    // The slider was let go: the stream goes to its position.
    void TrackBarReleased();
    void FormClose(QObject* Sender);

    // Appends a row for path with its measured length ("Error" when it cannot be decoded).
    void AddRow(const QString& path);
    // "hh:mm:ss" of a file, or "Error"; nothing is played.
    static QString LengthText(const QString& path);
    // The music types the window opens: ".mp3", ".wma", ".wav" and ".ogg" in any letter case.
    // The decoder would take any film or container with a sound track too.
    static bool IsMusicFile(const QString& path);
    int SelectedRow() const;

    // The open dialog's filter.
    static const char* const kFilter;
    // Stands in for the open dialog when set (tests): fills the chosen files, true on OK.
    static std::function<bool(QWidget* owner, QStringList& files)> OpenDialogHook;

    // Every way of closing writes the rows back into Files; only "Close" gives OK, so that the
    // close box and Esc leave the opener's list as it was.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void MoveRow(int from, int to);
    QString initialFolder_;
};
