// Enhanced metafiles: libemf2svg turns the records into SVG, Qt SVG draws it on white.
#include "platform/image_loader_decoders.h"

#include <QByteArray>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdlib>
#include <emf2svg.h>
#include <mutex>

namespace imgload {

namespace {

std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

struct SvgText {
    char* text = nullptr;
    ~SvgText() { std::free(text); }
};

} // namespace

ImageLoadResult decodeEmf(const Bytes& b, const ImageLoadOptions& o, bool headerOnly)
{
    // The header record must lie inside the file before the converter walks the records.
    const std::uint32_t headerSize = le32(b.data + 4);
    if (headerSize < 88 || headerSize > b.size || (headerSize & 3) != 0)
        return fail(ImageLoadError::Corrupt, "damaged EMF header");
    // The bounds in device pixels, both corners included.
    const std::int64_t left = std::int32_t(le32(b.data + 8)), top = std::int32_t(le32(b.data + 12));
    const std::int64_t right = std::int32_t(le32(b.data + 16)), bottom = std::int32_t(le32(b.data + 20));
    ImageLoadResult r;
    if (checkSize(r, right - left + 1, bottom - top + 1, o) != ImageLoadError::None || headerOnly)
        return r;

    generatorOptions opts{};
    opts.nameSpace = nullptr; // no prefix: the library would leak the prefix string it builds
    opts.verbose = false;
    opts.emfplus = true;
    opts.svgDelimiter = true;
    SvgText svg;
    std::size_t len = 0;
    // The converter is not documented as safe across threads; metafiles are rare.
    static std::mutex serial;
    std::unique_lock<std::mutex> lock(serial);
    // The converter reads its input only.
    if (!emf2svg(reinterpret_cast<char*>(const_cast<std::uint8_t*>(b.data)), b.size, &svg.text, &len, &opts) ||
        !svg.text || len == 0)
        return fail(ImageLoadError::Corrupt, "damaged metafile");
    lock.unlock();

    QSvgRenderer renderer(QByteArray(svg.text, qsizetype(len)));
    if (!renderer.isValid())
        return fail(ImageLoadError::Corrupt, "metafile gave no drawing");
    // The drawing starts at the bounds' top-left corner, one SVG unit a pixel.
    renderer.setViewBox(QRectF(0, 0, r.fullWidth, r.fullHeight));
    // Drawn only as large as the caller needs.
    int drawW = 0, drawH = 0;
    metafileDrawSize(r.fullWidth, r.fullHeight, o, drawW, drawH);
    QImage img(drawW, drawH, QImage::Format_RGB32);
    if (img.isNull())
        return fail(ImageLoadError::TooLarge, "out of memory");
    img.fill(Qt::white);
    QPainter painter(&img);
    renderer.render(&painter, QRectF(0, 0, drawW, drawH));
    painter.end();
    r.image = std::move(img);
    return r;
}

} // namespace imgload
