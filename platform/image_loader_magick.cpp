// BMP, GIF, TIFF, PSD, TGA, PCX, DCX, ICO, CUR, WBMP and PNM through ImageMagick's Magick++.
// The coder is named explicitly from our own sniffing, so ImageMagick never picks a coder of its
// own (text, vector or delegate formats) for what we took for a picture. The size is pinged
// first and checked against the pixel limit before any pixel is decoded.
#include "platform/image_loader_decoders.h"

#include <Magick++.h>
#include <QtGlobal>
#include <mutex>

namespace imgload {

namespace {

void initMagick()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Magick::InitializeMagick(nullptr);
        // Upper bounds of our own; a system policy can only lower them.
        Magick::ResourceLimits::memory(MagickCore::MagickSizeType(1) << 30);
        Magick::ResourceLimits::map(MagickCore::MagickSizeType(2) << 30);
        Magick::ResourceLimits::disk(MagickCore::MagickSizeType(4) << 30);
        Magick::ResourceLimits::listLength(4096);
    });
}

const char* coder(Format f)
{
    // ImageMagick's coder names are our format names.
    switch (f) {
    case Format::Bmp:
    case Format::Gif:
    case Format::Tiff:
    case Format::Psd:
    case Format::Tga:
    case Format::Pcx:
    case Format::Dcx:
    case Format::Ico:
    case Format::Cur:
    case Format::Wbmp:
    case Format::Pnm: return formatName(f);
    default: return nullptr;
    }
}

// Icon files hold several sizes; the largest one is the picture. ImageMagick reads the entries in
// directory order.
std::size_t largestIconEntry(const Bytes& b)
{
    const std::size_t count = std::size_t(b.data[4] | (b.data[5] << 8));
    std::size_t best = 0;
    int bestArea = -1;
    for (std::size_t i = 0; i < count && 6 + 16 * (i + 1) <= b.size; ++i) {
        const std::uint8_t* e = b.data + 6 + 16 * i;
        const int w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
        if (w * h > bestArea) {
            bestArea = w * h;
            best = i;
        }
    }
    return best;
}

std::uint32_t le16(const std::uint8_t* p) { return std::uint32_t(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) { return le16(p) | (le16(p + 2) << 16); }
std::uint32_t be32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// The stored size of the formats whose header is simple, read before ImageMagick sees the file.
// For GIF the larger of the screen and the first frame counts.
bool headerSize(Format f, const Bytes& b, std::int64_t& w, std::int64_t& h)
{
    const std::uint8_t* d = b.data;
    switch (f) {
    case Format::Bmp:
        if (b.size < 26)
            return false;
        if (le32(d + 14) == 12) {
            w = le16(d + 18);
            h = le16(d + 20);
        } else {
            w = std::int32_t(le32(d + 18));
            h = std::int32_t(le32(d + 22));
            h = h < 0 ? -h : h;
        }
        return true;
    case Format::Psd:
        if (b.size < 26)
            return false;
        h = be32(d + 14);
        w = be32(d + 18);
        return true;
    case Format::Pcx:
        w = std::int64_t(le16(d + 8)) - le16(d + 4) + 1;
        h = std::int64_t(le16(d + 10)) - le16(d + 6) + 1;
        return true;
    case Format::Tga:
        w = le16(d + 12);
        h = le16(d + 14);
        return true;
    case Format::Gif: {
        if (b.size < 13)
            return false;
        w = le16(d + 6);
        h = le16(d + 8);
        std::size_t pos = 13;
        if (d[10] & 0x80)
            pos += 3u << ((d[10] & 7) + 1);
        while (pos < b.size) {
            if (d[pos] == 0x2C) {
                if (pos + 9 > b.size)
                    break;
                w = std::max<std::int64_t>(w, le16(d + pos + 5));
                h = std::max<std::int64_t>(h, le16(d + pos + 7));
                break;
            }
            if (d[pos] != 0x21 || pos + 2 > b.size)
                break;
            pos += 2; // introducer and label, then sub-blocks up to a zero length
            while (pos < b.size && d[pos] != 0)
                pos += 1 + d[pos];
            ++pos;
        }
        return true;
    }
    default:
        return false;
    }
}

// The coders report their progress row by row; a false answer ends the read.
struct Watch {
    const ImageLoadOptions* options;
    ImageLoadError stop = ImageLoadError::None;
};

MagickCore::MagickBooleanType onProgress(const char*, const MagickCore::MagickOffsetType,
                                         const MagickCore::MagickSizeType, void* data)
{
    auto* w = static_cast<Watch*>(data);
    w->stop = stopReason(*w->options);
    return w->stop == ImageLoadError::None ? MagickCore::MagickTrue : MagickCore::MagickFalse;
}

} // namespace

ImageLoadResult decodeMagick(const Bytes& b, Format f, const ImageLoadOptions& o, bool headerOnly)
{
    const char* name = coder(f);
    if (!name)
        return fail(ImageLoadError::Unsupported, "no coder for this format");
    ImageLoadResult r;
    std::int64_t hw = 0, hh = 0;
    if (headerSize(f, b, hw, hh) && (checkSize(r, hw, hh, o) != ImageLoadError::None || headerOnly))
        return r;
    r = ImageLoadResult();
    initMagick();
    try {
        const Magick::Blob blob(b.data, b.size);
        const std::size_t frame = (f == Format::Ico || f == Format::Cur) ? largestIconEntry(b) : 0;
        Magick::Image img;
        img.quiet(true); // warnings are not failures
        img.subImage(frame);
        img.subRange(1);
        img.magick(name);
        img.ping(blob);
        if (checkSize(r, std::int64_t(img.columns()), std::int64_t(img.rows()), o) != ImageLoadError::None ||
            headerOnly)
            return r;

        img = Magick::Image();
        img.quiet(true);
        img.subImage(frame);
        img.subRange(1);
        img.magick(name);
        Watch watch{&o};
        MagickCore::SetImageInfoProgressMonitor(img.imageInfo(), onProgress, &watch);
        try {
            img.read(blob);
        } catch (...) {
            if (watch.stop == ImageLoadError::None)
                throw;
        }
        if (watch.stop != ImageLoadError::None)
            return stopped(o, watch.stop, r.fullWidth, r.fullHeight);
        MagickCore::SetImageInfoProgressMonitor(img.imageInfo(), nullptr, nullptr);
        const std::int64_t w = std::int64_t(img.columns()), h = std::int64_t(img.rows());
        if (checkSize(r, w, h, o) != ImageLoadError::None)
            return r;
        if (img.colorSpace() != Magick::sRGBColorspace && img.colorSpace() != Magick::RGBColorspace &&
            img.colorSpace() != Magick::GRAYColorspace)
            img.colorSpace(Magick::sRGBColorspace);
        if (img.matte()) {
            img.backgroundColor(Magick::Color("white"));
            img.alphaChannel(MagickCore::RemoveAlphaChannel);
        }
        QImage out(int(w), int(h), QImage::Format_RGB32);
        if (out.isNull())
            return fail(ImageLoadError::TooLarge, "out of memory");
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        const char* map = "BGRA";
#else
        const char* map = "ARGB";
#endif
        img.write(0, 0, std::size_t(w), std::size_t(h), map, Magick::CharPixel, out.bits());
        // Whatever alpha survived, the result is opaque.
        for (int y = 0; y < out.height(); ++y) {
            auto* p = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
            for (int x = 0; x < out.width(); ++x)
                p[x] |= 0xFF000000u;
        }
        r.image = std::move(out);
        return r;
    } catch (const Magick::ErrorResourceLimit& e) {
        ImageLoadResult t = fail(ImageLoadError::TooLarge, e.what());
        t.fullWidth = r.fullWidth;
        t.fullHeight = r.fullHeight;
        return t;
    } catch (const std::exception& e) {
        return fail(ImageLoadError::Corrupt, e.what());
    } catch (...) {
        return fail(ImageLoadError::Corrupt, "ImageMagick failed");
    }
}

} // namespace imgload
