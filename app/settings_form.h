#pragma once
// The "Settings" window: video format, work folder, photo fitting and timing, background colour
// and music loop. It loads from the main window's job object each time it is shown; OK applies
// the values and writes them to the settings file.
#include "platform/tcolor.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QTabWidget;
class QToolButton;
class TForm1;

// Up-down arrows beside an edit: they step the edit's number within Min..Max. The edit itself
// accepts any text.
class TUpDown : public QWidget {
public:
    TUpDown(QLineEdit* associate, int min, int max, QWidget* parent = nullptr);
    int Position() const { return position_; }
    void setPosition(int value);
    void Step(int delta);

private:
    QLineEdit* associate_;
    int min_, max_;
    int position_;
};

class TSettingForm : public QDialog {
    Q_OBJECT
public:
    explicit TSettingForm(QWidget* parent = nullptr);
    ~TSettingForm() override;

    void FormCreate(QObject* Sender);
    void FormShow(QObject* Sender);
    void Button1Click(QObject* Sender); // OK
    void Button3Click(QObject* Sender); // Reset
    void Button2Click(QObject* Sender); // Cancel
    void Panel1Click(QObject* Sender);
    void SpeedButton31Click(QObject* Sender); // Browse
    void SpeedButton32Click(QObject* Sender); // Open
    void TrackBar1Change(QObject* Sender);
    void TrackBar2Change(QObject* Sender);
    // Writes the window's values to the settings file; a file that cannot be written is shown.
    void SaveToConfig();

    // The swatch's colour.
    TColor SwatchColor() const { return swatch_; }
    void SetSwatchColor(TColor color);

    QTabWidget* PageControl1 = nullptr;
    QRadioButton* RadioButton1 = nullptr; // "NTSC (USA)"
    QRadioButton* RadioButton2 = nullptr; // "PAL (EURO)"
    QLineEdit* Edit1 = nullptr;           // work folder (read-only)
    QPushButton* SpeedButton31 = nullptr; // "Browse"
    QPushButton* SpeedButton32 = nullptr; // "Open"
    QSlider* TrackBar1 = nullptr;         // cutting -100..100
    QSlider* TrackBar2 = nullptr;         // amplitude 0..200
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QLineEdit* Edit2 = nullptr;           // photo duration
    TUpDown* UpDown1 = nullptr;
    QLineEdit* Edit3 = nullptr;           // transition duration
    TUpDown* UpDown2 = nullptr;
    QPushButton* Panel1 = nullptr;        // colour swatch
    QCheckBox* CheckBox1 = nullptr;       // "Loop Music"
    QPushButton* Button1 = nullptr;       // "OK"
    QPushButton* Button2 = nullptr;       // "Cancel"
    QPushButton* Button3 = nullptr;       // "Reset"

protected:
    void showEvent(QShowEvent* event) override;

private:
    TColor swatch_ = 0;
};

// The settings window while it exists (the first one made).
extern TSettingForm* SettingForm;
