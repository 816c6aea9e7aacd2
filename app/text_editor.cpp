/*
 * Composes a photo and its captions into an off-screen image and lets the user drag the captions
 * with the mouse. LoadBitmapA stores the photo and a copy of the captions and sizes the widget and
 * its parent boxes. Compose draws the captions, moves the one under a held left button, sets the
 * cursor and marks the selected caption with a dotted frame. Paints reuse the composed image until
 * a load or Updata marks it dirty. Mouse events pass through MouseMove and MouseDown1, which send
 * the newly selected caption to OnClickButton.
 */
#include "app/text_editor.h"

#include "engine/captions.h"
#include "platform/font_resolver.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>

namespace {

// Used only for repaint passes, which run with the button treated as up and with the mouse flag
// off. Such a pass can neither grab a caption nor change the cursor.
constexpr int kNoMouse = -9999;

// The dotted frame: the dots invert the pixels under them, the gaps and the inside keep theirs.
void DrawDottedFrame(QImage& img, int left, int top, int w, int h)
{
    if (w <= 0 || h <= 0)
        return;
    const int right = left + w - 1, bottom = top + h - 1;
    auto dot = [&](int x, int y) {
        // Pixels where (x + y) % 4 is 2 or 3 are skipped, which gives two dots on and two off.
        if (x < 0 || y < 0 || x >= img.width() || y >= img.height() || (x + y) % 4 >= 2)
            return;
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        // Inverts red, green and blue and forces the pixel opaque, so 0xFF102030 becomes
        // 0xFFEFDFCF. This assumes a 32-bit image.
        line[x] = (line[x] ^ 0x00FFFFFF) | 0xFF000000;
    };
    for (int x = left; x <= right; ++x) {
        dot(x, top);
        // A one-pixel-high frame would otherwise invert the same row twice and restore it. The
        // side loop below also skips the corners for the same reason.
        if (bottom != top)
            dot(x, bottom);
    }
    for (int y = top + 1; y < bottom; ++y) {
        dot(left, y);
        if (right != left)
            dot(right, y);
    }
}

} // namespace

bool CaptionHit(const QRect& box, QPoint mouse)
{
    // The comparisons are strict, so a box at x 10 with width 20 hits only for x from 11 to 29.
    // Points on the border miss, and an empty box never hits.
    return box.width() > 0 && box.height() > 0 && box.x() < mouse.x() && mouse.x() < box.x() + box.width() &&
           box.y() < mouse.y() && mouse.y() < box.y() + box.height();
}

QPoint GrabPosition(QSize box, QPoint mouse)
{
    // Centres the box on the mouse: a 40 by 20 box grabbed at (100, 50) moves to (80, 40).
    return QPoint(mouse.x() - box.width() / 2, mouse.y() - box.height() / 2);
}

TTextEditor::TTextEditor(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

TTextEditor::~TTextEditor() = default;

void TTextEditor::LoadBitmapA(const QImage& Bitmap, const TAdjust& Adjust)
{
    if (!Texts)
        Texts = std::make_unique<TAdjust>();
    *Texts = Adjust;
    // The widget takes the photo's exact size, and its parent box is 4 pixels larger in each
    // direction.
    setGeometry(0, 0, Bitmap.width(), Bitmap.height());
    if (QWidget* box = parentWidget()) {
        box->resize(Bitmap.width() + 4, Bitmap.height() + 4);
        if (QWidget* window = box->parentWidget()) {
            // The window's height is fixed at the box's height plus 190, and the box is centred
            // horizontally in it.
            window->setFixedSize(window->width(), box->height() + 190);
            box->move((window->width() - box->width()) / 2, box->y());
        }
    }
    // Converting to RGB32 is what lets DrawDottedFrame write the copies of Photo as 32-bit pixels.
    Photo = Bitmap.convertToFormat(QImage::Format_RGB32);
    fontres::SetTextResolution(Photo);
    dirty_ = true;
    update();
}

void TTextEditor::ShowText(int X, int Y)
{
    ShowText(X, Y, QGuiApplication::mouseButtons() & Qt::LeftButton);
}

void TTextEditor::ShowText(int X, int Y, bool leftDown)
{
    Compose(X, Y, leftDown, true);
    update();
}

void TTextEditor::Compose(int X, int Y, bool leftDown, bool mouse)
{
    // Without a photo, a black image of the widget's size is used, at least 1 by 1 pixels.
    composed_ = Photo.isNull() ? QImage(std::max(1, width()), std::max(1, height()), QImage::Format_RGB32) : Photo.copy();
    if (Photo.isNull())
        composed_.fill(Qt::black);
    fontres::SetTextResolution(composed_);
    bool over = false, grabbed = false;
    QRect frame;
    if (Texts) {
        QPainter p(&composed_);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        p.setRenderHint(QPainter::Antialiasing, true);
        for (int i = 0; i < TAdjust::MaxTexts; ++i) {
            TText& t = Texts->Texts[size_t(i)];
            // The first empty caption ends the list. Captions stored after it are neither drawn
            // nor hit.
            if (t.Caption.empty())
                break;
            // A caption that cannot be drawn measures as an empty box: never hit, never drawn.
            const QRectF box = CaptionBox(p, t, t.X, t.Y, t.FSize);
            const int bx = int(box.x()), by = int(box.y()), bw = int(box.width()), bh = int(box.height());
            if (CaptionHit(QRect(bx, by, bw, bh), QPoint(X, Y))) {
                // Only the first caption hit in a pass is grabbed and selected, but any later hit
                // still sets the move cursor.
                if (leftDown && !grabbed) {
                    const QPoint to = GrabPosition(QSize(bw, bh), QPoint(X, Y));
                    t.X = to.x();
                    t.Y = to.y();
                    Selected = i;
                    grabbed = true;
                }
                over = true;
            }
            DrawCaption(p, t, t.X, t.Y, t.bX, t.bY, t.FSize);
            if (i == Selected)
                frame = QRect(t.X, t.Y, bw, bh);
        }
    }
    // Only a pass with a mouse position decides the cursor: a repaint while the mouse rests on a
    // caption keeps the move cursor.
    if (mouse) {
        over_ = over;
        const Qt::CursorShape shape = over ? Qt::SizeAllCursor : Qt::ArrowCursor;
        if (cursor().shape() != shape)
            setCursor(shape);
    }
    // The dotted frame is drawn after the painter has gone out of scope, so the direct pixel
    // writes come after all the caption drawing.
    if (Texts && Selected >= 0 && Selected < TAdjust::MaxTexts && !Texts->Texts[size_t(Selected)].Caption.empty())
        DrawDottedFrame(composed_, frame.x(), frame.y(), frame.width(), frame.height());
    dirty_ = false;
}

void TTextEditor::Updata()
{
    // Marks the image stale so the next paint recomposes it without a mouse position.
    dirty_ = true;
    update();
}

void TTextEditor::paintEvent(QPaintEvent* event)
{
    // A paint that is not stale shows the last composed image as it is, including a frame drawn by
    // a mouse pass.
    if (dirty_ || composed_.isNull())
        Compose(kNoMouse, kNoMouse, false, false);
    QPainter p(this);
    p.drawImage(0, 0, composed_);
}

void TTextEditor::MouseMove(int X, int Y, bool leftDown)
{
    const int before = Selected;
    ShowText(X, Y, leftDown);
    // A drag that passes over another caption grabs it: the window's controls must show that
    // caption before their next change is written into it.
    if (Selected != before && OnClickButton && Selected >= 0 && Selected < TAdjust::MaxTexts && Texts)
        OnClickButton(this, Texts->Texts[size_t(Selected)]);
}

void TTextEditor::MouseDown1(int X, int Y, bool leftDown)
{
    ShowText(X, Y, leftDown);
    // A press reports whichever caption is selected, even when it was already selected.
    if (OnClickButton && Selected >= 0 && Selected < TAdjust::MaxTexts && Texts)
        OnClickButton(this, Texts->Texts[size_t(Selected)]);
}

namespace {

// The position as the low and high 16-bit words of a mouse message, unsigned.
QPoint MessagePoint(const QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    // The mask turns a negative coordinate into a large one: x = -1 becomes 65535, which lies
    // outside any caption box.
    return QPoint(p.x() & 0xFFFF, p.y() & 0xFFFF);
}

} // namespace

void TTextEditor::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = MessagePoint(event);
    // The left button counts as down if either the event or the application's global button state
    // says so.
    MouseMove(p.x(), p.y(), (event->buttons() | QGuiApplication::mouseButtons()) & Qt::LeftButton);
}

void TTextEditor::mousePressEvent(QMouseEvent* event)
{
    // Only the left button selects and grabs. Other buttons are ignored.
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint p = MessagePoint(event);
    MouseDown1(p.x(), p.y(), true);
}
