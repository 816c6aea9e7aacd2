#include "platform/ui/vorelt_button.h"
#include <QFileInfo>
#include <QImageReader>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace {

// Delay before the first repeat of a held press.
constexpr int kFirstRepeatMs = 250;

QImage loadPicture(const QString& path)
{
    // Regular files only: a FIFO or device must not hang the button.
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        throw EPictureLoadError("Cannot open file \"" + path.toStdString() + "\"");
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    QImage img = reader.read();
    if (img.isNull())
        throw EPictureLoadError("Picture not valid: \"" + path.toStdString() + "\" (" +
                                reader.errorString().toStdString() + ")");
    return img;
}

} // namespace

TVoreltButton::TVoreltButton(QWidget* parent) : QWidget(parent)
{
    // Clear background: whatever the pictures leave uncovered shows the parent.
    setAttribute(Qt::WA_NoSystemBackground);
    repeatTimer_.setTimerType(Qt::PreciseTimer);
    connect(&repeatTimer_, &QTimer::timeout, this, &TVoreltButton::onRepeatTick);
}

TVoreltButton::~TVoreltButton()
{
    repeatTimer_.stop();
    repeatTimer_.disconnect();
}

void TVoreltButton::setPictureNormal1(const QImage& picture)
{
    normal_ = picture;
    update();
}

void TVoreltButton::setPictureEnter1(const QImage& picture)
{
    enter_ = picture;
    update();
}

void TVoreltButton::setPictureDown1(const QImage& picture)
{
    down_ = picture;
    update();
}

void TVoreltButton::setPictureDisable1(const QImage& picture)
{
    disable_ = picture;
    update();
}

void TVoreltButton::setAutoSize(bool value)
{
    if (value)
        resize(normal_.size());
}

void TVoreltButton::setLoadAllPicture(const QString& path)
{
    normal_ = enter_ = down_ = disable_ = QImage();
    update();

    // The folder part as written, without a trailing separator; a bare name leaves it empty.
    const int slash = path.lastIndexOf('/');
    QString folder = slash >= 0 ? path.left(slash) : QString();
    QString base = path.mid(slash + 1);
    const int dot = base.lastIndexOf('.');
    if (dot >= 0)
        base.truncate(dot);
    base.chop(1); // the state digit
    while (folder.endsWith('/'))
        folder.chop(1);
    const QString stem = folder + "/" + base;

    disable_ = loadPicture(stem + "1.bmp");
    down_ = loadPicture(stem + "2.bmp");
    enter_ = loadPicture(stem + "3.bmp");
    normal_ = loadPicture(stem + "4.bmp");
    setAutoSize(true);
    update();
}

void TVoreltButton::setEnabled(bool value)
{
    enabled_ = value;
    // The setter shows the normal picture: a mouse-over or press from before the button was
    // disabled (a disabled button sees no leave) must not outlast it.
    hover_ = false;
    pressed_ = false;
    update();
}

void TVoreltButton::setFont(const QFont& font)
{
    font_ = font;
    update();
}

void TVoreltButton::setFontColor(const QColor& color)
{
    fontColor_ = color;
    update();
}

void TVoreltButton::setCaption(const QString& text)
{
    caption_ = text;
    update();
}

void TVoreltButton::setCaptionX(int x)
{
    captionX_ = x;
    update();
}

void TVoreltButton::setCaptionY(int y)
{
    captionY_ = y;
    update();
}

void TVoreltButton::ShowMouseEnter(bool value)
{
    mouseInside_ = value;
    update();
}

void TVoreltButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QImage* pic = &normal_;
    int dx = 0;
    if (!enabled_)
        pic = &disable_;
    else if (pressed_) {
        pic = &down_;
        dx = 1; // the caption sinks with the button
    } else if (hover_ || mouseInside_)
        pic = &enter_;
    if (!pic->isNull())
        p.drawImage(0, 0, *pic);
    if (!caption_.isEmpty()) {
        p.setFont(font_);
        p.setPen(fontColor_);
        // Text box top-left at the caption point, as the pictures' layout expects.
        const QRect box(captionX_ + dx, captionY_ + dx, std::max(1, width() * 4), std::max(1, height() * 4));
        p.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, caption_);
    }
}

bool TVoreltButton::mouseDownConnected() const
{
    static const QMetaMethod signal = QMetaMethod::fromSignal(&TVoreltButton::OnMouseDown);
    return isSignalConnected(signal);
}

void TVoreltButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    leftHeld_ = true;
    clickArmed_ = true;
    if (enabled_) {
        pressed_ = true;
        update();
        if (mouseDownConnected() && timer_ != 0 && !repeatTimer_.isActive())
            repeatTimer_.start(kFirstRepeatMs);
    }
    event->accept();
}

void TVoreltButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    leftHeld_ = false;
    const bool inside = rect().contains(event->position().toPoint());
    if (enabled_) {
        pressed_ = false;
        hover_ = true;
        update();
        if (!inside)
            mouseLeft();
        if (mouseDownConnected()) {
            emit OnMouseDown(nullptr);
            repeatTimer_.stop();
        }
    }
    const bool click = clickArmed_ && inside;
    clickArmed_ = false;
    event->accept();
    if (click)
        emit OnClick(this);
}

void TVoreltButton::enterEvent(QEnterEvent* event)
{
    if (enabled_) {
        hover_ = true;
        update();
        emit OnMouseEnter(nullptr);
    }
    QWidget::enterEvent(event);
}

void TVoreltButton::leaveEvent(QEvent* event)
{
    if (enabled_)
        mouseLeft();
    QWidget::leaveEvent(event);
}

void TVoreltButton::mouseLeft()
{
    hover_ = false;
    pressed_ = false;
    update();
}

void TVoreltButton::hideEvent(QHideEvent* event)
{
    // A hidden widget loses the mouse grab and will see no release: the press is over.
    leftHeld_ = false;
    clickArmed_ = false;
    pressed_ = false;
    hover_ = false;
    repeatTimer_.stop();
    QWidget::hideEvent(event);
}

void TVoreltButton::onRepeatTick()
{
    if (!leftHeld_) {
        repeatTimer_.stop();
        return;
    }
    if (timer_ <= 0) { // repeats switched off while held
        repeatTimer_.stop();
        return;
    }
    if (mouseDownConnected()) {
        repeatTimer_.setInterval(timer_);
        emit OnMouseDown(nullptr);
    }
}
