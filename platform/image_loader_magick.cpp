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
    switch (f) {
    case Format::Bmp: return "BMP";
    case Format::Gif: return "GIF";
    case Format::Tiff: return "TIFF";
    case Format::Psd: return "PSD";
    case Format::Tga: return "TGA";
    case Format::Pcx: return "PCX";
    case Format::Dcx: return "DCX";
    case Format::Ico: return "ICO";
    case Format::Cur: return "CUR";
    case Format::Wbmp: return "WBMP";
    case Format::Pnm: return "PNM";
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

} // namespace

ImageLoadResult decodeMagick(const Bytes& b, Format f, const ImageLoadOptions& o, bool headerOnly)
{
    const char* name = coder(f);
    if (!name)
        return fail(ImageLoadError::Unsupported, "no coder for this format");
    initMagick();
    ImageLoadResult r;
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
        img.read(blob);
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
