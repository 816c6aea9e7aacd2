/*
 * Lets the user edit one photo's rotation, flip, brightness, contrast, gamma and colour balance
 * against a live preview. The opener sets PhotoFile and Adjust, then shows the dialog. A show the
 * program asks for loads the picture once, already scaled, into BaseBitmap and copies the record
 * into the controls. Each control change copies BaseBitmap, runs ApplyAdjustChain on the copy with
 * ControlValues and hands the result to the TPreviewBox. OK writes the values back to the record,
 * Cancel leaves it as it was, and every way out passes through done, which drops the pictures.
 */
#include "app/adjust_form.h"

#include "app/form1.h"
#include "engine/render.h"
#include "platform/image_loader.h"
#include "platform/image_process.h"
#include "platform/message_box.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdint>

// Set by the first dialog constructed, and cleared only by that dialog's destructor.
TAdjustForm* AdjustForm = nullptr;

// ------------------------------------------------------------------------------------------------
// TPreviewBox

TPreviewBox::TPreviewBox(QWidget* parent) : QWidget(parent) {}

void TPreviewBox::SetPicture(const QImage& picture)
{
    picture_ = picture;
    update();
}

void TPreviewBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The background is painted even with no picture, so an empty preview still shows as a box.
    p.fillRect(rect(), palette().color(QPalette::Window).darker(110));
    if (picture_.isNull())
        return;
    // For example, a 273x204 picture in the 273x217 box keeps its size and sits 6 pixels down. A
    // widget of zero size gives an empty s, and nothing is drawn.
    QSize s = picture_.size().scaled(size(), Qt::KeepAspectRatio);
    if (s.isEmpty())
        return;
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s), picture_);
}

// ------------------------------------------------------------------------------------------------

namespace {

// The preview's size for a picture of sw x sh: 273 wide for a landscape one, else 217 high.
QSize PreviewSize(std::int64_t sw, std::int64_t sh)
{
    // Zero or negative sides give an empty size, which the callers treat as no picture.
    if (sw <= 0 || sh <= 0)
        return QSize();
    const bool landscape = sw > sh;
    // For example, 4000x3000 gives 273x204, 3000x4000 gives 162x217, and 1000x1000 is not
    // landscape, so it gives 217x217. 10000x5 gives 273x0, which is empty. The 64-bit products
    // keep 273 times a large side from overflowing int.
    const std::int64_t w = landscape ? TAdjustForm::kPreviewWidth : TAdjustForm::kPreviewHeight * sw / sh;
    const std::int64_t h = landscape ? TAdjustForm::kPreviewWidth * sh / sw : TAdjustForm::kPreviewHeight;
    return QSize(int(w), int(h));
}

} // namespace

QImage LoadAdjustPreview(const std::string& file)
{
    // From the stored size first, so that a big JPEG is decoded straight at about the preview's
    // scale; a picture whose size the probe does not find is still shown, decoded whole.
    int sw = 0, sh = 0;
    ImageLoadOptions opt;
    // A probed size too thin for the preview returns null before any decode.
    if (ProbeImageSize(file, sw, sh)) {
        const QSize box = PreviewSize(sw, sh);
        if (box.isEmpty())
            return QImage();
        opt.minWidth = box.width();
        opt.minHeight = box.height();
    }
    ImageLoadResult loaded = LoadImageFile(file, opt);
    if (!loaded.ok())
        return QImage();
    // The decoded image may be smaller than the stored picture, so the preview size comes from the
    // stored size whenever the loader reports it.
    const bool stored = loaded.fullWidth > 0 && loaded.fullHeight > 0;
    const QSize size = PreviewSize(stored ? loaded.fullWidth : loaded.image.width(),
                                   stored ? loaded.fullHeight : loaded.image.height());
    if (size.isEmpty())
        return QImage();
    // Resampled to exactly the computed size, not merely fitted into it.
    return imgproc::Resample(loaded.image, size.width(), size.height());
}

// ------------------------------------------------------------------------------------------------
// TAdjustForm

namespace {

QSlider* MakeBar(int min, int max, int tick)
{
    auto* bar = new QSlider(Qt::Horizontal);
    bar->setRange(min, max);
    bar->setTickInterval(tick);
    bar->setTickPosition(QSlider::TicksBelow);
    // Small enough for the column beside the preview: a wider minimum than the room there made the
    // layout run each bar under its value box.
    bar->setMinimumWidth(120);
    return bar;
}

QLineEdit* MakeValueEdit()
{
    auto* edit = new QLineEdit;
    edit->setReadOnly(true);
    edit->setFixedWidth(48);
    edit->setAlignment(Qt::AlignRight);
    QPalette pal = edit->palette();
    // Read-only, with no focus and a Base in the Button colour: these boxes only display the value
    // of the bar beside them.
    pal.setColor(QPalette::Base, pal.color(QPalette::Button));
    edit->setPalette(pal);
    edit->setFocusPolicy(Qt::NoFocus);
    return edit;
}

} // namespace

TAdjustForm::TAdjustForm(QWidget* parent) : QDialog(parent)
{
    // Only the first dialog becomes AdjustForm; later ones leave it pointing at the first.
    if (!AdjustForm)
        AdjustForm = this;
    setWindowTitle(QStringLiteral("Adjust"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setFixedSize(624, 416);

    auto* settings = new QGroupBox(QStringLiteral("Adjust Settings"), this);
    settings->setGeometry(8, 8, 608, 360);
    auto* root = new QHBoxLayout(settings);

    auto* left = new QVBoxLayout;
    auto* geometry = new QGridLayout;
    ComboBox1 = new QComboBox;
    ComboBox1->addItems({QStringLiteral("None"), QStringLiteral("Rotate by 90°"), QStringLiteral("Rotate by 180°"),
                         QStringLiteral("Rotate by 270°")});
    ComboBox2 = new QComboBox;
    ComboBox2->addItems({QStringLiteral("None"), QStringLiteral("Flip Horizontal"), QStringLiteral("Flip Vertical")});
    geometry->addWidget(new QLabel(QStringLiteral("Rotate:")), 0, 0);
    geometry->addWidget(ComboBox1, 0, 1);
    geometry->addWidget(new QLabel(QStringLiteral("Flip:")), 1, 0);
    geometry->addWidget(ComboBox2, 1, 1);
    left->addLayout(geometry);
    auto* previewBox = new QGroupBox(QStringLiteral("Preview"));
    auto* previewLayout = new QVBoxLayout(previewBox);
    ImageEnView1 = new TPreviewBox;
    ImageEnView1->setFixedSize(kPreviewWidth, kPreviewHeight);
    previewLayout->addWidget(ImageEnView1);
    left->addWidget(previewBox);
    left->addStretch();
    root->addLayout(left);

    auto* right = new QVBoxLayout;
    auto row = [](QGridLayout* grid, int r, const QString& label, QSlider* bar, QLineEdit* edit) {
        grid->addWidget(new QLabel(label), r, 0);
        grid->addWidget(bar, r, 1);
        grid->addWidget(edit, r, 2);
    };
    auto* bc = new QGroupBox(QStringLiteral("Brightness / Contrast"));
    auto* bcGrid = new QGridLayout(bc);
    TrackBar4 = MakeBar(-100, 100, 5);
    TrackBar5 = MakeBar(-100, 100, 5);
    TrackBar6 = MakeBar(1, 100, 3);
    Edit4 = MakeValueEdit();
    Edit5 = MakeValueEdit();
    Edit6 = MakeValueEdit();
    row(bcGrid, 0, QStringLiteral("Brightness:"), TrackBar4, Edit4);
    row(bcGrid, 1, QStringLiteral("Contrast:"), TrackBar5, Edit5);
    row(bcGrid, 2, QStringLiteral("Gamma:"), TrackBar6, Edit6);
    right->addWidget(bc);
    auto* cb = new QGroupBox(QStringLiteral("Color Balance"));
    auto* cbGrid = new QGridLayout(cb);
    TrackBar1 = MakeBar(-100, 100, 5);
    TrackBar2 = MakeBar(-100, 100, 5);
    TrackBar3 = MakeBar(-100, 100, 5);
    Edit1 = MakeValueEdit();
    Edit2 = MakeValueEdit();
    Edit3 = MakeValueEdit();
    row(cbGrid, 0, QStringLiteral("Red:"), TrackBar1, Edit1);
    row(cbGrid, 1, QStringLiteral("Green:"), TrackBar2, Edit2);
    row(cbGrid, 2, QStringLiteral("Blue:"), TrackBar3, Edit3);
    right->addWidget(cb);
    right->addStretch();
    // The bars of both groups start and end in line.
    const int labelWidth = QLabel(QStringLiteral("Brightness:")).sizeHint().width();
    bcGrid->setColumnMinimumWidth(0, labelWidth);
    cbGrid->setColumnMinimumWidth(0, labelWidth);
    bcGrid->setColumnStretch(1, 1);
    cbGrid->setColumnStretch(1, 1);
    root->addLayout(right);

    Button3 = new QPushButton(QStringLiteral("Reset"), this);
    Button3->setGeometry(8, 378, 80, 28);
    Button4 = new QPushButton(QStringLiteral("Reset All Photos"), this);
    Button4->setGeometry(96, 378, 130, 28);
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setGeometry(456, 378, 75, 28);
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    Button2->setGeometry(541, 378, 75, 28);

    // Gamma starts at 10, shown as 1.00. It is set before any signal is connected, so no preview
    // work runs during construction.
    TrackBar6->setValue(10);
    for (QSlider* bar : {TrackBar1, TrackBar2, TrackBar3, TrackBar4, TrackBar5, TrackBar6})
        connect(bar, &QSlider::valueChanged, this, [this, bar] { TrackBar1Change(bar); });
    for (QComboBox* box : {ComboBox1, ComboBox2})
        connect(box, &QComboBox::currentIndexChanged, this, [this, box] { TrackBar1Change(box); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
    // Cancel ends with code 2 and never touches Adjust. Because done is overridden, this path
    // frees the pictures too.
    connect(Button2, &QPushButton::clicked, this, [this] { done(2); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(Button3); });
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(Button4); });
}

TAdjustForm::~TAdjustForm()
{
    if (AdjustForm == this)
        AdjustForm = nullptr;
}

void TAdjustForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only a show the program asks for reloads the picture and the controls. A spontaneous one
    // from the window system, such as a restore from minimised, keeps the current state.
    if (!event->spontaneous())
        FormShow(this);
}

void TAdjustForm::FormShow(QObject* Sender)
{
    // Updating stops each setValue below from redrawing the preview with half-set values; a single
    // redraw follows at the end.
    Updating = true;
    // Decoded once per showing, at the preview's scale; every change starts again from it. A
    // picture that does not load, or is too thin for the preview, leaves the preview empty.
    BaseBitmap = LoadAdjustPreview(PhotoFile);
    // With no record, the controls keep whatever values they held last.
    if (Adjust) {
        // Clamped to the combo boxes' item counts, 4 and 3, so a stored 7 selects the last
        // rotation.
        ComboBox1->setCurrentIndex(std::clamp(Adjust->Rotate, 0, 3));
        ComboBox2->setCurrentIndex(std::clamp(Adjust->Flip, 0, 2));
        // Sliders clamp to their ranges, so a stored brightness of 150 shows and is saved back as
        // 100.
        TrackBar4->setValue(Adjust->Brightness);
        TrackBar5->setValue(Adjust->Contrast);
        TrackBar6->setValue(Adjust->Gamma); // below 1 shows as 1
        TrackBar1->setValue(Adjust->Red);
        TrackBar2->setValue(Adjust->Green);
        TrackBar3->setValue(Adjust->Blue);
    }
    Updating = false;
    TrackBar1Change(this);
}

TAdjust TAdjustForm::ControlValues() const
{
    TAdjust a;
    a.Rotate = ComboBox1->currentIndex();
    a.Flip = ComboBox2->currentIndex();
    a.Brightness = TrackBar4->value();
    a.Contrast = TrackBar5->value();
    a.Gamma = TrackBar6->value();
    a.Red = TrackBar1->value();
    a.Green = TrackBar2->value();
    a.Blue = TrackBar3->value();
    return a;
}

void TAdjustForm::TrackBar1Change(QObject* Sender)
{
    if (Updating)
        return;
    Edit4->setText(QString::number(TrackBar4->value()));
    Edit5->setText(QString::number(TrackBar5->value()));
    // Gamma shows as a tenth of the bar value: 10 shows 1.00, and 25 shows 2.50.
    Edit6->setText(QString::number(TrackBar6->value() * 0.1, 'f', 2));
    Edit1->setText(QString::number(TrackBar1->value()));
    Edit2->setText(QString::number(TrackBar2->value()));
    Edit3->setText(QString::number(TrackBar3->value()));
    // The video's own chain, on a fresh copy, so a change never compounds an earlier one.
    QImage picture = BaseBitmap.copy();
    ApplyAdjustChain(picture, ControlValues());
    ImageEnView1->SetPicture(picture);
}

void TAdjustForm::Button3Click(QObject* Sender)
{
    // Resets only the controls, with one redraw at the end; the record changes only if OK follows.
    Updating = true;
    ComboBox1->setCurrentIndex(0);
    ComboBox2->setCurrentIndex(0);
    for (QSlider* bar : {TrackBar1, TrackBar2, TrackBar3, TrackBar4, TrackBar5})
        bar->setValue(0);
    // 10 is the neutral gamma, 1.00.
    TrackBar6->setValue(10);
    Updating = false;
    TrackBar1Change(Sender);
}

void TAdjustForm::Button1Click(QObject* Sender)
{
    if (Adjust) {
        const TAdjust v = ControlValues();
        // Copied field by field, so the record's other fields, such as its captions, which
        // ControlValues leaves at their defaults, are kept.
        Adjust->Rotate = v.Rotate;
        Adjust->Flip = v.Flip;
        Adjust->Brightness = v.Brightness;
        Adjust->Contrast = v.Contrast;
        Adjust->Gamma = v.Gamma;
        Adjust->Red = v.Red;
        Adjust->Green = v.Green;
        Adjust->Blue = v.Blue;
    }
    // Ends with code 1, after the record has been written.
    done(1);
}

void TAdjustForm::Button4Click(QObject* Sender)
{
    if (MessageBox(QStringLiteral("All photos adjust will be using reset\nDo you want to continue?"),
                   QStringLiteral("Note"), mbYes | mbNo, TMsgIcon::Warning) != mbYes)
        return;
    // The controls are reset first, then the owner resets the album, and the dialog stays open.
    Button3Click(Sender);
    if (Form1)
        Form1->ResetAlbumAdjustments();
}

void TAdjustForm::done(int r)
{
    // QDialog's reject, used by Esc and the title bar's close button, also reaches this override,
    // so every way out frees the pictures.
    FormClose(this);
    QDialog::done(r);
}

void TAdjustForm::FormClose(QObject* Sender)
{
    // BaseBitmap stays null while the dialog is hidden, and the next FormShow loads it again.
    BaseBitmap = QImage();
    ImageEnView1->SetPicture(QImage());
}
