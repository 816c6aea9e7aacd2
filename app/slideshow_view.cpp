/*
 * Paints the current slideshow frame, or only its background colour, centred in the widget.
 * SetSlideshow swaps the frame and idle connections from one slideshow to the next. The held frame
 * is replaced on every frame and cleared when the slideshow goes idle.
 */
#include "app/slideshow_view.h"

#include "engine/slideshow.h"
#include "platform/tcolor.h"

#include <QPainter>

TSlideshowView::TSlideshowView(QWidget* parent) : QWidget(parent)
{
    // paintEvent fills the whole rectangle itself, so Qt may skip erasing the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TSlideshowView::SetSlideshow(TSlideshow* slideshow)
{
    // Drops the previous slideshow's connections first, so its frames can no longer reach this
    // view.
    disconnect(frameConnection_);
    disconnect(idleConnection_);
    slideshow_ = slideshow;
    frame_ = QImage();
    if (slideshow) {
        frameConnection_ = connect(slideshow, &TSlideshow::FrameShown, this,
                                   [this](const QImage& frame, int) { ShowFrame(frame); });
        idleConnection_ = connect(slideshow, &TSlideshow::Idle, this, [this] { ShowIdle(); });
    }
    update();
}

void TSlideshowView::ShowFrame(const QImage& frame)
{
    frame_ = frame;
    update();
}

void TSlideshowView::ShowIdle()
{
    frame_ = QImage();
    update();
}

void TSlideshowView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // slideshow_ is a QPointer, so it reads null once the slideshow is destroyed, and the view
    // falls back to black.
    const TColor back = slideshow_ ? slideshow_->BackColor : clBlack;
    painter.fillRect(rect(), TColorToQColor(back));
    // With PreviewMode off, only the background is painted, even when a frame is held.
    if (slideshow_ && slideshow_->PreviewMode && !frame_.isNull()) {
        // Centred; a frame larger than the view is cut on both sides alike.
        const int x = (width() - frame_.width()) / 2;
        const int y = (height() - frame_.height()) / 2;
        painter.drawImage(x, y, frame_);
    }
}
