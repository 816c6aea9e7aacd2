/*
 * Composes the DVD menu page into the Page image and paints that image. Each mouse move recomposes
 * it: in edit mode a held button moves, the button under the mouse is highlighted, and frames and
 * titles are drawn. Buttons are the leading non-empty Thumbs. HitTest and Fire route releases to
 * OnClickButton in play mode and double clicks to OnDClickButton in edit mode.
 */
#include "app/dvd_menu.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace {

// QFontMetrics built on Page uses this resolution, so point sizes give the same pixels whatever
// the screen's dpi.
constexpr int kDotsPerMetre = 3780; // text at 96 dpi, as on the DVD's menu page

// Fills a ring `thickness` pixels wide whose outer edge lies `inset` pixels inside img.
void FillRing(QPainter& p, int w, int h, int inset, int thickness, const QColor& colour)
{
    // Size inside the inset: a width of 100 with inset 1 gives 98.
    const int iw = w - 2 * inset, ih = h - 2 * inset;
    if (iw <= 0 || ih <= 0)
        return;
    // Thickness is capped at half the inner size, rounded up: on a 3-pixel-high picture a ring of
    // 2 fills it.
    const int t = std::min({thickness, (iw + 1) / 2, (ih + 1) / 2});
    // Top, bottom, left and right bands; the corners are painted twice.
    p.fillRect(inset, inset, iw, t, colour);
    p.fillRect(inset, inset + ih - t, iw, t, colour);
    p.fillRect(inset, inset, t, ih, colour);
    p.fillRect(inset + iw - t, inset, t, ih, colour);
}

} // namespace

TDVDMenu::TDVDMenu(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Moves arrive without a button held, so hovering alone highlights a button.
    setMouseTracking(true);
}

int TDVDMenu::GetCount() const
{
    // A null QImage has width 0, so an empty slot ends the count, and slots after it are ignored.
    for (int i = 0; i < kSlots; ++i)
        if (Thumbs[size_t(i)].width() == 0)
            return i;
    return kSlots;
}

void TDVDMenu::ClearData()
{
    for (QImage& t : Thumbs)
        t = QImage();
}

int TDVDMenu::HitTest(int X, int Y) const
{
    for (int i = 0; i < kSlots; ++i) {
        const QImage& t = Thumbs[size_t(i)];
        // Strict comparisons: a point on a picture's edge misses it, and a zero-width picture can
        // never be hit.
        if (ButtonX[size_t(i)] < X && X < ButtonX[size_t(i)] + t.width() && ButtonY[size_t(i)] < Y &&
            Y < ButtonY[size_t(i)] + t.height())
            return i;
    }
    return -1;
}

void TDVDMenu::MakeBitmap(int X, int Y)
{
    // Takes the live mouse-button state instead of one from an event.
    MakeBitmap(X, Y, QGuiApplication::mouseButtons() & Qt::LeftButton);
}

void TDVDMenu::MakeBitmap(int X, int Y, bool leftButtonDown)
{
    // Without a background, the page is black and the widget's size, at least 1×1 so the painter
    // has a target.
    Page = Background.isNull() ? QImage(std::max(width(), 1), std::max(height(), 1), QImage::Format_RGB32)
                               : Background.convertToFormat(QImage::Format_RGB32);
    if (Background.isNull())
        Page.fill(Qt::black);
    Page.setDotsPerMeterX(kDotsPerMetre);
    Page.setDotsPerMeterY(kDotsPerMetre);
    bool hovered = false, dragged = false;
    {
        QPainter page(&Page);
        // Pictures after the first empty one are neither drawn nor moved.
        for (int i = 0; i < GetCount(); ++i) {
            QImage& thumb = Thumbs[size_t(i)];
            const int W = thumb.width(), H = thumb.height();
            int& bx = ButtonX[size_t(i)];
            int& by = ButtonY[size_t(i)];
            TColor brush = NormalColor;
            if (bx < X && X < bx + W && by < Y && Y < by + H) {
                // dragged lets one button per pass move, the first under the mouse in slot order.
                // For example, a 100-wide button on a 360-wide page with the mouse at x 20 gives
                // clamp(-30, 0, 260) = 0.
                if (!PlayMode && leftButtonDown && !dragged) {
                    // Centred on the mouse, but never off the page: a button dropped outside
                    // could not be grabbed again.
                    bx = std::clamp(X - W / 2, 0, std::max(0, Page.width() - W));
                    by = std::clamp(Y - H / 2, 0, std::max(0, Page.height() - H));
                    dragged = true;
                }
                brush = HighlightColor;
                hovered = true;
            }
            // The frame goes into the button picture itself, over its outer three pixels.
            if (thumb.format() != QImage::Format_RGB32)
                thumb = thumb.convertToFormat(QImage::Format_RGB32);
            {
                // The rings are drawn into the stored picture, overwriting its outer three pixels
                // for good; each pass repaints them in the current colours.
                QPainter t(&thumb);
                // A 1-pixel ring in FrameColor, then a 2-pixel ring inside it in the highlight or
                // normal colour.
                FillRing(t, W, H, 0, 1, TColorToQColor(FrameColor));
                FillRing(t, W, H, 1, 2, TColorToQColor(brush));
            }
            page.drawImage(QPoint(bx, by), thumb);

            const TFont& font = Fonts[size_t(i)];
            page.setFont(font);
            page.setPen(TColorToQColor(font.Color));
            const QFontMetrics fm(font, &Page);
            // The title is centred under the picture: W 100 and a 60-pixel text give left = bx +
            // 20. Its top is 5 pixels below the picture, with the baseline at top plus ascent.
            const int left = bx + (W - fm.horizontalAdvance(Captions[size_t(i)])) / 2;
            const int top = by + H + 5;
            page.drawText(QPoint(left, top + fm.ascent()), Captions[size_t(i)]);
        }
    }
    // Over any button: a hand in play mode, move arrows in edit mode.
    if (hovered)
        setCursor(PlayMode ? Qt::PointingHandCursor : Qt::SizeAllCursor);
    else
        unsetCursor();
}

void TDVDMenu::RefreshMenu()
{
    // (0, 0) misses every button because of the strict test, so nothing is highlighted or moved.
    MakeBitmap(0, 0, false);
    update();
}

void TDVDMenu::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (Page.isNull())
        p.fillRect(rect(), Qt::black);
    else
        p.drawImage(QPoint(0, 0), Page);
}

void TDVDMenu::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    MakeBitmap(pos.x(), pos.y(), event->buttons() & Qt::LeftButton);
    // repaint draws at once rather than waiting for the event loop, so a dragged button follows
    // the mouse.
    repaint();
    QWidget::mouseMoveEvent(event);
}

void TDVDMenu::Fire(const TIndexEvent& handler, QPoint pos)
{
    const int slot = HitTest(pos.x(), pos.y());
    // Only a hit on a button with a handler set fires.
    if (slot < 0 || !handler)
        return;
    unsetCursor();
    handler(this, slot);
}

void TDVDMenu::mouseReleaseEvent(QMouseEvent* event)
{
    if (PlayMode && event->button() == Qt::LeftButton)
        Fire(OnClickButton, event->position().toPoint());
    QWidget::mouseReleaseEvent(event);
}

void TDVDMenu::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!PlayMode && event->button() == Qt::LeftButton)
        Fire(OnDClickButton, event->position().toPoint());
    QWidget::mouseDoubleClickEvent(event);
}
