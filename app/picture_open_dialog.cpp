#include "app/picture_open_dialog.h"

#include "platform/image_loader.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QThreadPool>
#include <QVBoxLayout>
#include <atomic>
#include <memory>
#include <mutex>

namespace {

constexpr int kPreviewSize = 200;

// Entry name as shown, patterns as Qt matches them (blank-separated).
const char* const kEntries[][2] = {
    {"Image Type (*.tif;*.gif;*.jpg;*.pcx;*.bmp;*.ico;*.cur;*.png;*.wmf;*.emf;*.tga;*.pxm;*.wbmp;*.jp2;*.j2k;*.dcx;*.crw;*.psd)",
     "*.tif *.gif *.jpg *.pcx *.bmp *.ico *.cur *.png *.wmf *.emf *.tga *.pxm *.wbmp *.jp2 *.j2k *.dcx *.crw *.psd"},
    {"\xE6\x89\x80\xE6\x9C\x89\xE6\x96\x87\xE4\xBB\xB6 (*.*)", "*"},
    {"TIFF Bitmap (*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif)", "*.tif *.tiff *.fax *.g3n *.g3f *.xif"},
    {"CompuServe Bitmap (*.gif)", "*.gif"},
    {"JPEG Bitmap (*.jpg;*.jpeg;*.jpe;*.jif)", "*.jpg *.jpeg *.jpe *.jif"},
    {"PaintBrush (*.pcx)", "*.pcx"},
    {"Windows Bitmap (*.bmp;*.dib;*.rle)", "*.bmp *.dib *.rle"},
    {"Windows Icon (*.ico)", "*.ico"},
    {"Windows Cursor (*.cur)", "*.cur"},
    {"Portable Network Graphics (*.png)", "*.png"},
    {"Windows Metafile (*.wmf)", "*.wmf"},
    {"Enhanced Windows Metafile (*.emf)", "*.emf"},
    {"Targa Bitmap (*.tga;*.targa;*.vda;*.icb;*.vst;*.pix)", "*.tga *.targa *.vda *.icb *.vst *.pix"},
    {"Portable Pixmap, GrayMap, BitMap (*.pxm;*.ppm;*.pgm;*.pbm)", "*.pxm *.ppm *.pgm *.pbm"},
    {"Wireless Bitmap (*.wbmp)", "*.wbmp"},
    {"JPEG2000 (*.jp2)", "*.jp2"},
    {"JPEG2000 Code Stream (*.j2k;*.jpc;*.j2c)", "*.j2k *.jpc *.j2c"},
    {"Multipage PCX (*.dcx)", "*.dcx"},
    {"Camera RAW (*.crw;*.cr2;*.nef;*.raw;*.pef;*.raf;*.x3f;*.bay;*.orf;*.srf;*.mrw;*.dcr;*.sr2)",
     "*.crw *.cr2 *.nef *.raw *.pef *.raf *.x3f *.bay *.orf *.srf *.mrw *.dcr *.sr2"},
    {"Photoshop PSD (*.psd)", "*.psd"},
};

// The preview decodes on a pool thread, so that a slow picture never holds up the dialog; only
// the newest request is shown. The state outlives the dialog for decodes still running.
struct PreviewState {
    std::mutex mutex;
    bool alive = true;                // the preview box still exists
    std::atomic<unsigned> request{0}; // the newest request
};

struct Preview {
    QImage picture; // fitted into the preview box; null when the file is no picture
    QString caption;
};

// The picture at path fitted into the preview box, with its size underneath.
Preview DecodePreview(const QString& path)
{
    ImageLoadOptions options;
    options.minWidth = kPreviewSize;
    options.minHeight = kPreviewSize;
    const ImageLoadResult r = LoadImageFile(path.toStdString(), options);
    if (!r.ok())
        return {};
    return {r.image.scaled(kPreviewSize, kPreviewSize, Qt::KeepAspectRatio, Qt::SmoothTransformation),
            QString::number(r.fullWidth) + QStringLiteral(" x ") + QString::number(r.fullHeight)};
}

// Empties the preview at once and fills it when the picture at path is decoded.
void ShowPreview(const std::shared_ptr<PreviewState>& state, QWidget* box, QLabel* picture, QLabel* caption,
                 const QString& path)
{
    picture->clear();
    caption->clear();
    const unsigned request = ++state->request;
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return;
    QThreadPool::globalInstance()->start([state, request, box, picture, caption, path] {
        if (state->request != request)
            return; // the cursor moved on before this one started
        const Preview shown = DecodePreview(path);
        std::lock_guard<std::mutex> lock(state->mutex);
        if (!state->alive)
            return;
        QMetaObject::invokeMethod(
            box,
            [state, request, picture, caption, shown] {
                if (state->request != request || shown.picture.isNull())
                    return;
                picture->setPixmap(QPixmap::fromImage(shown.picture));
                caption->setText(shown.caption);
            },
            Qt::QueuedConnection);
    });
}

} // namespace

QStringList PictureFilterEntries()
{
    QStringList entries;
    for (const auto& entry : kEntries)
        entries << QString::fromUtf8(entry[0]);
    return entries;
}

void SetUpPictureOpenDialog(QFileDialog& dialog)
{
    // Qt's own dialog: the preview goes into its layout.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Each filter is "<entry> (<patterns Qt matches>)"; the dialog hides the last parentheses, so
    // every entry reads as its name, with its pattern list once.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    QStringList filters;
    for (const auto& entry : kEntries)
        filters << QString::fromUtf8(entry[0]) + QStringLiteral(" (") + QString::fromUtf8(entry[1]) + QStringLiteral(")");
    dialog.setNameFilters(filters);
    dialog.selectNameFilter(filters.first());

    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (!grid)
        return;
    auto* box = new QWidget(&dialog);
    box->setObjectName(QStringLiteral("PicturePreview"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(8, 0, 0, 0);
    auto* picture = new QLabel(box);
    picture->setObjectName(QStringLiteral("PreviewPicture"));
    picture->setFixedSize(kPreviewSize, kPreviewSize);
    picture->setAlignment(Qt::AlignCenter);
    // A soft shadow under the picture.
    auto* shadow = new QGraphicsDropShadowEffect(picture);
    shadow->setBlurRadius(12);
    shadow->setOffset(3, 3);
    picture->setGraphicsEffect(shadow);
    auto* caption = new QLabel(box);
    caption->setObjectName(QStringLiteral("PreviewCaption"));
    caption->setAlignment(Qt::AlignHCenter);
    column->addWidget(picture);
    column->addWidget(caption);
    column->addStretch(1);
    grid->addWidget(box, 1, grid->columnCount(), grid->rowCount() - 1, 1);
    auto state = std::make_shared<PreviewState>();
    QObject::connect(box, &QObject::destroyed, [state] {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->alive = false;
    });
    QObject::connect(&dialog, &QFileDialog::currentChanged, box, [state, box, picture, caption](const QString& path) {
        ShowPreview(state, box, picture, caption, path);
    });
    dialog.resize(std::max(dialog.width(), 860), std::max(dialog.height(), 480));
}

bool RunPictureOpenDialog(QWidget* owner, QStringList& files)
{
    QFileDialog dialog(owner);
    SetUpPictureOpenDialog(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    files = dialog.selectedFiles();
    return !files.isEmpty();
}
