#pragma once
// Shows the preview frames of a TSlideshow: the last frame centred, the background colour when
// the slideshow is idle. Frames arrive as queued events on the GUI thread; painting happens here.
#include <QImage>
#include <QPointer>
#include <QWidget>

#include "engine/slideshow.h"

class TSlideshowView : public QWidget {
    Q_OBJECT
public:
    explicit TSlideshowView(QWidget* parent = nullptr);

    // Shows this slideshow's frames (none: only the background). The slideshow must live on the
    // GUI thread; its frame size is normally this widget's size.
    void SetSlideshow(TSlideshow* slideshow);
    TSlideshow* Slideshow() const { return slideshow_; }
    // The frame kept for repaints (null when idle).
    const QImage& Frame() const { return frame_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void ShowFrame(const QImage& frame);
    void ShowIdle();

    QPointer<TSlideshow> slideshow_;
    QImage frame_;
    QMetaObject::Connection frameConnection_;
    QMetaObject::Connection idleConnection_;
};
