#pragma once
// The "Photo Effect" window: picks the motion effect of one photo while a small preview plays
// that photo with the effect over and over; two commands set the effect of every photo of the
// current album at once.
#include "engine/adjust.h"

#include <string>
#include <QDialog>
#include <memory>

class QListWidget;
class QPushButton;
class QTimer;
class QWidget;
class TSlideshow;
class TSlideshowView;

class TEffectForm : public QDialog {
    Q_OBJECT
public:
    explicit TEffectForm(QWidget* parent = nullptr);
    ~TEffectForm() override;

    std::string PhotoFile;     // picture of the edited photo, as the file system's bytes
    int Effect = 0;            // the effect shown and chosen
    TAdjust* Adjust = nullptr; // the edited photo's record (not owned)
    std::unique_ptr<TSlideshow> Preview;

    QWidget* ScrollBox1 = nullptr;      // 249 x 241, holds the preview
    TSlideshowView* PreviewView = nullptr;
    QListWidget* ListView1 = nullptr;   // the 21 effects
    QPushButton* Button1 = nullptr;     // "OK"
    QPushButton* Button2 = nullptr;     // "Cancel"
    QPushButton* Button4 = nullptr;     // "Set All Photos Effect Use Current Effect"
    QPushButton* Button3 = nullptr;     // "Random All Photos Effect"
    QTimer* Timer1 = nullptr;           // 50 ms, restarts the preview

    void FormCreate(QObject* Sender);
    void FormShow(QObject* Sender);
    void FormClose(QObject* Sender);
    void StartPreview();
    void OnSlideshowEnd(TSlideshow* Sender);
    void Timer1Timer(QObject* Sender);
    void ListView1Click(QObject* Sender);
    void Button4Click(QObject* Sender);
    void Button3Click(QObject* Sender);

    // Previews started since the window was made (tests watch the loop with it).
    int PreviewStarts() const { return previewStarts_; }

    void done(int r) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void StopPreview();
    int previewStarts_ = 0;
    // Frames the running preview has shown; a run that showed none is not restarted.
    int framesShown_ = 0;
};

// The effect window while it exists (the first one made).
extern TEffectForm* EffectForm;
