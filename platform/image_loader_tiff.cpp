// TIFF through libtiff, read from the open file a band of rows at a time and averaged down while
// read: for pictures too large to hold whole next to the file (a scan or an editor's export of
// 24 megapixels and more). Smaller ones go through ImageMagick, as they always did.
#include "platform/image_loader_decoders.h"

#include <QtGlobal>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <tiffio.h>
#include <vector>

namespace imgload {

namespace {

struct Source {
    int fd;
    std::int64_t size;
    std::int64_t pos = 0;
    std::string error;
};

tmsize_t readProc(thandle_t h, void* out, tmsize_t n)
{
    auto* s = static_cast<Source*>(h);
    const ssize_t got = readAt(s->fd, out, std::size_t(n), s->pos);
    if (got > 0)
        s->pos += got;
    return tmsize_t(got);
}
tmsize_t writeProc(thandle_t, void*, tmsize_t) { return -1; }
toff_t seekProc(thandle_t h, toff_t off, int whence)
{
    auto* s = static_cast<Source*>(h);
    std::int64_t to = whence == SEEK_SET ? std::int64_t(off) : whence == SEEK_CUR ? s->pos + std::int64_t(off) : s->size + std::int64_t(off);
    if (to < 0)
        return toff_t(-1);
    s->pos = to;
    return toff_t(to);
}
int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t h) { return toff_t(static_cast<Source*>(h)->size); }
int mapProc(thandle_t, void**, toff_t*) { return 0; }
void unmapProc(thandle_t, void*, toff_t) {}

int onError(TIFF*, void* user, const char*, const char* fmt, va_list ap)
{
    auto* s = static_cast<Source*>(user);
    if (s->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        s->error = text;
    }
    return 1;
}
int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct Closer {
    TIFF* tif;
    ~Closer()
    {
        if (tif)
            TIFFClose(tif);
    }
};

// A camera raw in TIFF clothes is LibRaw's; so is anything libtiff has no plain picture for.
bool plainPicture(TIFF* tif)
{
    // Four bytes known to libtiff, given back as a pointer to them with no count before it.
    std::uint8_t* dng = nullptr;
    if (TIFFGetField(tif, TIFFTAG_DNGVERSION, &dng))
        return false;
    // Raws keep their sensor data in sub-directories, behind a reduced preview.
    std::uint16_t subCount = 0;
    void* subs = nullptr;
    std::uint32_t subfileType = 0;
    if (TIFFGetField(tif, TIFFTAG_SUBIFD, &subCount, &subs) && subCount > 0)
        return false;
    if (TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &subfileType) && (subfileType & FILETYPE_REDUCEDIMAGE))
        return false;
    std::uint16_t photometric = 0, compression = COMPRESSION_NONE;
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        return false;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_PALETTE:
    case PHOTOMETRIC_SEPARATED:
    case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_CIELAB:
        break;
    default:
        return false;
    }
    // Old-style JPEG is what raw files put their previews in.
    return compression != COMPRESSION_OJPEG && TIFFIsCODECConfigured(compression);
}

// Premultiplied R,G,B,A (libtiff's packing) to B,G,R,X over white.
inline std::uint32_t toPixel(std::uint32_t abgr)
{
    const std::uint32_t a = TIFFGetA(abgr), back = 255 - a;
    auto c = [back](std::uint32_t v) { return std::min<std::uint32_t>(255, v + back); };
    return 0xFF000000u | (c(TIFFGetR(abgr)) << 16) | (c(TIFFGetG(abgr)) << 8) | c(TIFFGetB(abgr));
}

// Rows of a band larger than this are not read as a band: a file of one huge compressed strip
// (a scanned page in one CCITT strip, an LZW export) is read a row at a time instead.
constexpr std::int64_t kMaxBandBytes = std::int64_t(64) << 20;

// The layouts read a row at a time: grey of 1 to 16 bits, RGB of 8 or 16, samples side by side,
// extra samples (alpha) left out.
struct RowLayout {
    std::uint16_t photometric = 0, bits = 0, samples = 0;
    bool readable() const
    {
        const bool grey = (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
                          samples >= 1 && (bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16);
        const bool rgb = photometric == PHOTOMETRIC_RGB && samples >= 3 && (bits == 8 || bits == 16);
        return grey || rgb;
    }
    // Sample i of a row, scaled to 0..255.
    std::uint32_t sample(const std::uint8_t* row, std::int64_t i) const
    {
        switch (bits) {
        case 16: {
            std::uint16_t v;
            std::memcpy(&v, row + 2 * i, 2); // libtiff gives samples in the machine's order
            return (std::uint32_t(v) * 255u + 32767u) / 65535u;
        }
        case 8: return row[i];
        default: {
            const std::int64_t bit = i * bits;
            const std::uint32_t max = (1u << bits) - 1;
            const std::uint32_t v = (row[bit / 8] >> (8 - bits - bit % 8)) & max;
            return v * 255u / max;
        }
        }
    }
    std::uint32_t pixel(const std::uint8_t* row, std::int64_t x) const
    {
        if (photometric == PHOTOMETRIC_RGB) {
            const std::int64_t i = x * samples;
            return 0xFF000000u | (sample(row, i) << 16) | (sample(row, i + 1) << 8) | sample(row, i + 2);
        }
        std::uint32_t g = sample(row, x * samples);
        if (photometric == PHOTOMETRIC_MINISWHITE)
            g = 255 - g;
        return 0xFF000000u | (g << 16) | (g << 8) | g;
    }
};

} // namespace

ImageLoadResult decodeTiffFile(int fd, std::int64_t size, const ImageLoadOptions& o, bool headerOnly)
{
    Source src{fd, size, 0, {}};
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts)
        return fail(ImageLoadError::TooLarge, "out of memory");
    TIFFOpenOptionsSetErrorHandlerExtR(opts, onError, &src);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, onWarning, &src);
    // No single block of libtiff's beyond half the budget (a strip's compressed data, read whole).
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(kDecodeBudgetBytes / 2));
    // "m": read, never map; single uncompressed strips are cut into small ones (libtiff's default).
    TIFF* tif = TIFFClientOpenExt("picture", "rm", &src, readProc, writeProc, seekProc, closeProc, sizeProc, mapProc,
                                  unmapProc, opts);
    TIFFOpenOptionsFree(opts);
    const Closer closer{tif};
    if (!tif)
        return fail(ImageLoadError::Corrupt, src.error.empty() ? "not a readable TIFF file" : src.error);
    if (!plainPicture(tif))
        return fail(ImageLoadError::Unsupported, "not a plain TIFF picture");
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    ImageLoadResult r;
    if (checkSize(r, w, h, o) != ImageLoadError::None || headerOnly)
        return r;

    char why[1024] = "";
    if (!TIFFRGBAImageOK(tif, why))
        return fail(ImageLoadError::Unsupported, why);
    // A band is whole strips or whole rows of tiles, so that each is decoded once.
    std::uint32_t band = 0;
    if (TIFFIsTiled(tif))
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &band);
    else
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &band);
    band = std::clamp<std::uint32_t>(band, 1, h);
    if (band < 16)
        band = std::min<std::uint32_t>(h, (16 + band - 1) / band * band);
    // Divided, not multiplied: the sides and the band may be as large as a header can state.
    if (w > kMaxBandBytes / 4 / band) {
        RowLayout layout;
        std::uint16_t planar = PLANARCONFIG_CONTIG;
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &layout.photometric);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &layout.bits);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
        TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
        if (TIFFIsTiled(tif) || planar != PLANARCONFIG_CONTIG || !layout.readable())
            return fail(ImageLoadError::Unsupported, "TIFF strips too large to read in bands");
        const std::int64_t rowBytes = TIFFScanlineSize64(tif);
        if (rowBytes < (std::int64_t(w) * layout.samples * layout.bits + 7) / 8)
            return fail(ImageLoadError::Corrupt, "damaged TIFF data");
        // The stored row, libtiff's copy of a strip's compressed data; the rest is Rows'.
        std::int64_t packed = 0;
        for (std::uint32_t i = 0; i < TIFFNumberOfStrips(tif); ++i)
            packed = std::max<std::int64_t>(packed, std::int64_t(TIFFGetStrileByteCount(tif, i)));
        Rows rows;
        if (!rows.start(r, int(w), int(h), rowBytes + std::min(packed, size), o))
            return r;
        std::vector<std::uint8_t> in(static_cast<std::size_t>(rowBytes));
        for (std::uint32_t y = 0; y < h; ++y) {
            if (const ImageLoadError stop = stopReason(o); stop != ImageLoadError::None)
                return stopped(o, stop, int(w), int(h));
            if (TIFFReadScanline(tif, in.data(), y, 0) < 0 || !src.error.empty())
                return fail(ImageLoadError::Corrupt, src.error.empty() ? "damaged TIFF data" : src.error);
            for (std::uint32_t x = 0; x < w; ++x)
                rows.row[x] = layout.pixel(in.data(), x);
            rows.add();
        }
        r.image = std::move(rows.out);
        return r;
    }

    // The band and libtiff's strip or tile buffer (at most as large); the rest is Rows'.
    const std::int64_t bandBytes = std::int64_t(w) * band * 4;
    Rows rows;
    if (!rows.start(r, int(w), int(h), bandBytes * 2, o))
        return r;

    TIFFRGBAImage img;
    if (!TIFFRGBAImageBegin(&img, tif, 0, why))
        return fail(ImageLoadError::Corrupt, why);
    struct Ender {
        TIFFRGBAImage* img;
        ~Ender() { TIFFRGBAImageEnd(img); }
    } ender{&img};
    // Rows in stored order: a band is never turned on its own.
    img.req_orientation = img.orientation;
    std::vector<std::uint32_t> raster;
    try {
        raster.resize(std::size_t(w) * band);
    } catch (const std::bad_alloc&) {
        return fail(ImageLoadError::TooLarge, "out of memory");
    }
    for (std::uint32_t y = 0; y < h; y += band) {
        if (const ImageLoadError stop = stopReason(o); stop != ImageLoadError::None)
            return stopped(o, stop, int(w), int(h));
        const std::uint32_t inBand = std::min(band, h - y);
        img.row_offset = int(y);
        img.col_offset = 0;
        if (!TIFFRGBAImageGet(&img, raster.data(), w, inBand))
            return fail(ImageLoadError::Corrupt, src.error.empty() ? "damaged TIFF data" : src.error);
        // A read error or a damaged strip is reported without failing the call.
        if (!src.error.empty())
            return fail(ImageLoadError::Corrupt, src.error);
        for (std::uint32_t i = 0; i < inBand; ++i) {
            const std::uint32_t* in = raster.data() + std::size_t(i) * w;
            for (std::uint32_t x = 0; x < w; ++x)
                rows.row[x] = toPixel(in[x]);
            rows.add();
        }
    }
    r.image = std::move(rows.out);
    return r;
}

} // namespace imgload
