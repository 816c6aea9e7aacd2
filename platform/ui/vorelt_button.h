#pragma once
// A picture button: one of four pictures by state (normal, mouse over, pressed, disabled),
// an optional caption on top, and OnMouseDown repeated while the left button is held.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <stdexcept>

// A state picture could not be read.
class EPictureLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TVoreltButton : public QWidget {
    Q_OBJECT
public:
    explicit TVoreltButton(QWidget* parent = nullptr);
    ~TVoreltButton() override;

    // Pictures are drawn unscaled at the top-left corner.
    const QImage& PictureNormal1() const { return normal_; }
    const QImage& PictureEnter1() const { return enter_; }
    const QImage& PictureDown1() const { return down_; }
    const QImage& PictureDisable1() const { return disable_; }
    void setPictureNormal1(const QImage& picture);
    void setPictureEnter1(const QImage& picture);
    void setPictureDown1(const QImage& picture);
    void setPictureDisable1(const QImage& picture);

    // True sizes the button to the normal picture; the value is not kept (reads false).
    bool AutoSize() const { return false; }
    void setAutoSize(bool value);

    // path names any one of four numbered bitmaps <folder>/<base>1.bmp .. <base>4.bmp (the digit
    // before the extension is dropped to find <base>). Loads 1 as disabled, 2 as down, 3 as enter,
    // 4 as normal, then sizes the button to the normal picture. A bare name looks in "/".
    // A file that cannot be read throws EPictureLoadError; pictures loaded before it stay, the
    // later ones stay empty. Reads empty.
    QString LoadAllPicture() const { return {}; }
    void setLoadAllPicture(const QString& path);

    // The button's own enabled state, false at creation. It hides QWidget::setEnabled on purpose:
    // the widget itself stays enabled, so a button that is "disabled" here shows its disabled
    // picture and ignores hover and press, but still receives the mouse and still emits OnClick.
    bool Enabled() const { return enabled_; }
    void setEnabled(bool value);

    // Milliseconds between repeats of OnMouseDown while held (the first after 250 ms); 0 = none.
    int Timer() const { return timer_; }
    void setTimer(int ms) { timer_ = ms; }

    const QFont& Font() const { return font_; }
    void setFont(const QFont& font);
    // The colour of the caption (part of the font in the original control set).
    const QColor& FontColor() const { return fontColor_; }
    void setFontColor(const QColor& color);
    const QString& Caption() const { return caption_; }
    void setCaption(const QString& text);
    int CaptionX() const { return captionX_; }
    int CaptionY() const { return captionY_; }
    void setCaptionX(int x);
    void setCaptionY(int y);

    // Shows the mouse-over picture (true) or the normal one (false) as if the mouse were on it.
    void ShowMouseEnter(bool value);

signals:
    // Left button released over the button after it was pressed there; fires also when the
    // button's own Enabled is false. Sender is the button.
    void OnClick(QObject* Sender);
    // Left button released (anywhere), and repeats while held when Timer is set. Sender is null.
    void OnMouseDown(QObject* Sender);
    // The mouse came over an enabled button. Sender is null.
    void OnMouseEnter(QObject* Sender);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void onRepeatTick();
    void mouseLeft();
    bool mouseDownConnected() const;

    QImage normal_, enter_, down_, disable_;
    bool enabled_ = false;
    int timer_ = 0;
    QFont font_;
    QColor fontColor_ = Qt::black;
    QString caption_;
    int captionX_ = 0;
    int captionY_ = 0;

    QTimer repeatTimer_;
    bool mouseInside_ = false; // set only by ShowMouseEnter
    bool hover_ = false;       // the mouse is over the enabled button
    bool pressed_ = false;     // showing the pressed picture
    bool leftHeld_ = false;    // the left button went down here and has not come up
    bool clickArmed_ = false;  // a left press started here; a release inside is a click
};
