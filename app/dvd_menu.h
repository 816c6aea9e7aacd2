#pragma once
// The DVD menu page at half size on the "Edit Menu" page: the background, up to nine album
// buttons (picture with a frame) and a title under each.
//
// Edit mode: a button follows the mouse while the left button is held on it, a double click
// fires OnDClickButton. Play mode: a button release fires OnClickButton. The owner fills the
// public arrays and calls RefreshMenu; the control knows nothing of albums or files.
#include "engine/slide_lists.h"
#include "platform/tcolor.h"

#include <QImage>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>

class TDVDMenu : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSlots = 9;
    // (Sender, slot 0..8)
    using TIndexEvent = std::function<void(QObject* sender, int index)>;

    explicit TDVDMenu(QWidget* parent = nullptr);

    TIndexEvent OnClickButton;   // play mode: a button released
    TIndexEvent OnDClickButton;  // edit mode: a button double-clicked

    QImage Background;  // the menu background at control size; the owner renders into it
    QImage Page;        // the composed page that paintEvent shows
    // Button pictures; a null or zero-width picture is no button and ends the list of buttons.
    std::array<QImage, kSlots> Thumbs;
    std::array<QString, kSlots> Captions;
    std::array<int, kSlots> ButtonX{};  // control pixels
    std::array<int, kSlots> ButtonY{};
    TColor NormalColor = 0;     // inner ring of a button not under the mouse
    TColor FrameColor = 0;      // outer 1-pixel frame of every button
    TColor HighlightColor = 0;  // inner ring of a button under the mouse
    std::array<TFont, kSlots> Fonts;
    bool PlayMode = false;

    // Leading buttons: the index of the first empty picture, or 9.
    int GetCount() const;
    // Empties the nine pictures; titles, fonts and places stay.
    void ClearData();
    // Composes Page for the mouse at (X, Y): the button under it highlighted and, in edit mode
    // with the left button held, centred on the mouse (kept inside the page). Sets the cursor.
    void MakeBitmap(int X, int Y);
    void MakeBitmap(int X, int Y, bool leftButtonDown);
    // MakeBitmap(0, 0) and a repaint.
    void RefreshMenu();
    // The first slot 0..8 whose picture holds (X, Y) strictly inside; -1 for none.
    int HitTest(int X, int Y) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void Fire(const TIndexEvent& event, QPoint pos);
};
