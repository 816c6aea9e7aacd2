#pragma once
// The caption editor: shows a photo at its frame size with its captions drawn as the video draws
// them, and lets the user pick a caption and drag it with the mouse.
#include "engine/adjust.h"

#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>

// The mouse is on a caption whose measured box is `box` when strictly inside it on all four sides.
bool CaptionHit(const QRect& box, QPoint mouse);
// Where a grabbed caption's top-left goes: its box centred on the mouse (halves truncated).
QPoint GrabPosition(QSize box, QPoint mouse);

class TTextEditor : public QWidget {
    Q_OBJECT
public:
    // Sender is the control; text is the selected caption inside Texts.
    using TTextClickEvent = std::function<void(TTextEditor* Sender, TText& text)>;

    explicit TTextEditor(QWidget* parent = nullptr);
    ~TTextEditor() override;

    // Fired when the left button goes down on the control while a caption is selected, and when
    // a drag grabs another caption.
    TTextClickEvent OnClickButton;
    // The working copy of the photo's record (made by the first LoadBitmapA).
    std::unique_ptr<TAdjust> Texts;
    // The photo, ready to be drawn on.
    QImage Photo;
    // The selected caption 0..9, -1 for none.
    int Selected = -1;

    // Takes the photo and a copy of the record; sizes the control (the photo's size, at 0, 0),
    // its parent (4 pixels more each way), and the parent's window (190 pixels higher than the
    // parent, the parent centred in it).
    void LoadBitmapA(const QImage& Bitmap, const TAdjust& Adjust);
    // Composes the photo and the captions for a mouse position, hit-tests the captions there
    // and moves a grabbed caption when the left button is down; (-9999, -9999): no mouse.
    void ShowText(int X, int Y);
    void ShowText(int X, int Y, bool leftDown);
    // Repaints from the record.
    void Updata();

    // What the control shows (tests, the bench).
    const QImage& Composed() const { return composed_; }
    // The mouse was over a caption in the last pass with a mouse position.
    bool OverCaption() const { return over_; }

    void MouseMove(int X, int Y, bool leftDown);
    void MouseDown1(int X, int Y, bool leftDown);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void Compose(int X, int Y, bool leftDown, bool mouse);
    QImage composed_;
    bool dirty_ = true;
    bool over_ = false;
};
