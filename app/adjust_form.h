#pragma once
// The "Adjust" window: rotation, flip, brightness, contrast, gamma and colour balance of one
// picture's adjustment, with a live preview made by the same picture operations as the video.
#include "engine/adjust.h"

#include <string>
#include <QDialog>
#include <QImage>

class QComboBox;
class QLineEdit;
class QPushButton;
class QSlider;

// The preview: shows its picture fitted into its box, aspect kept, centred.
class TPreviewBox : public QWidget {
public:
    explicit TPreviewBox(QWidget* parent = nullptr);
    void SetPicture(const QImage& picture);
    const QImage& Picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
};

class TAdjustForm : public QDialog {
    Q_OBJECT
public:
    explicit TAdjustForm(QWidget* parent = nullptr);
    ~TAdjustForm() override;

    static constexpr int kPreviewWidth = 273;
    static constexpr int kPreviewHeight = 217;

    std::string PhotoFile;      // picture of the edited photo, as the file system's bytes
    TAdjust* Adjust = nullptr;  // the edited record (not owned); set and cleared by the opener
    QImage BaseBitmap;          // the picture scaled to the preview; null while not shown
    bool Updating = false;      // the window sets its own controls

    QComboBox* ComboBox1 = nullptr; // rotate
    QComboBox* ComboBox2 = nullptr; // flip
    QSlider* TrackBar4 = nullptr;   // brightness
    QSlider* TrackBar5 = nullptr;   // contrast
    QSlider* TrackBar6 = nullptr;   // gamma x 10
    QSlider* TrackBar1 = nullptr;   // red
    QSlider* TrackBar2 = nullptr;   // green
    QSlider* TrackBar3 = nullptr;   // blue
    QLineEdit* Edit4 = nullptr;
    QLineEdit* Edit5 = nullptr;
    QLineEdit* Edit6 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QLineEdit* Edit3 = nullptr;
    TPreviewBox* ImageEnView1 = nullptr;
    QPushButton* Button1 = nullptr; // "OK"
    QPushButton* Button2 = nullptr; // "Cancel"
    QPushButton* Button3 = nullptr; // "Reset"
    QPushButton* Button4 = nullptr; // "Reset All Photos"

    void FormShow(QObject* Sender);
    void FormClose(QObject* Sender);
    // Redraws the preview from BaseBitmap with the controls' values.
    void TrackBar1Change(QObject* Sender);
    void Button1Click(QObject* Sender); // OK
    void Button3Click(QObject* Sender); // Reset
    void Button4Click(QObject* Sender); // Reset All Photos
    // The eight values the controls hold, as a record (captions default).
    TAdjust ControlValues() const;

    void done(int r) override;

protected:
    void showEvent(QShowEvent* event) override;
};

// The picture at path scaled for the preview: landscape to 273 wide, portrait or square to 217
// high, aspect kept, Lanczos3. Null when it does not load or a side would come to 0 pixels.
QImage LoadAdjustPreview(const std::string& path);

// The adjust window while it exists (the first one made).
extern TAdjustForm* AdjustForm;
