// Enhanced metafiles: libemf2svg turns the records into SVG, Qt SVG draws it on white.
#include "platform/image_loader_decoders.h"

#include <QByteArray>
#include <QPainter>
#include <QSvgRenderer>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>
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

    int drawW = 0, drawH = 0;
    metafileDrawSize(r.fullWidth, r.fullHeight, o, drawW, drawH);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, o.metafileTimeLimitMs));
    // Neither the converter nor the SVG renderer can be stopped inside a record: both run in a
    // child process that is killed at the deadline, and hand back the drawn pixels.
    static std::mutex serial;
    std::unique_lock<std::mutex> lock(serial);
    std::vector<std::uint8_t> pixels;
    const ChildRun run = runInChild(
        deadline,
        [&](std::vector<std::uint8_t>& out) {
            generatorOptions opts{};
            opts.nameSpace = nullptr; // no prefix: the library would leak the prefix string it builds
            opts.verbose = false;
            opts.emfplus = true;
            opts.svgDelimiter = true;
            SvgText svg;
            std::size_t len = 0;
            // The converter reads its input only.
            if (!emf2svg(reinterpret_cast<char*>(const_cast<std::uint8_t*>(b.data)), b.size, &svg.text, &len, &opts) ||
                !svg.text || len == 0)
                return false;
            QSvgRenderer renderer(QByteArray(svg.text, qsizetype(len)));
            if (!renderer.isValid())
                return false;
            // The drawing starts at the bounds' top-left corner, one SVG unit a pixel.
            renderer.setViewBox(QRectF(0, 0, r.fullWidth, r.fullHeight));
            QImage img(drawW, drawH, QImage::Format_RGB32);
            if (img.isNull())
                return false;
            img.fill(Qt::white);
            QPainter painter(&img);
            renderer.render(&painter, QRectF(0, 0, drawW, drawH));
            painter.end();
            for (int y = 0; y < drawH; ++y)
                out.insert(out.end(), img.constScanLine(y), img.constScanLine(y) + std::size_t(drawW) * 4);
            return true;
        },
        pixels, &lock, o.cancel);
    if (run == ChildRun::Cancelled)
        return stopped(o, ImageLoadError::Cancelled);
    if (run == ChildRun::TimedOut)
        return tookTooLong(o);
    if (run != ChildRun::Done || pixels.size() != std::size_t(drawW) * std::size_t(drawH) * 4)
        return fail(ImageLoadError::Corrupt, "damaged metafile");
    QImage img(drawW, drawH, QImage::Format_RGB32);
    if (img.isNull())
        return fail(ImageLoadError::TooLarge, "out of memory");
    for (int y = 0; y < drawH; ++y)
        std::memcpy(img.scanLine(y), pixels.data() + std::size_t(y) * drawW * 4, std::size_t(drawW) * 4);
    r.image = std::move(img);
    return r;
}

} // namespace imgload
