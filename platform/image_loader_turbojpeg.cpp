// JPEG through libjpeg-turbo's TurboJPEG interface: errors come back as return codes (libjpeg's
// default handler would exit), and the picture is decoded straight into the QImage's buffer.
#include "platform/image_loader_decoders.h"

#include <QtGlobal>
#include <cstring>
#include <turbojpeg.h>

namespace imgload {

namespace {

// One TurboJPEG handle per thread, made on first use.
class Handle {
public:
    Handle() : h_(tjInitDecompress()) {}
    ~Handle()
    {
        if (h_)
            tjDestroy(h_);
    }
    tjhandle get() const { return h_; }
private:
    tjhandle h_;
};

tjhandle threadHandle()
{
    thread_local Handle h;
    return h.get();
}

// True when an Adobe APP14 segment comes before the first scan. Photoshop, which writes nearly all
// CMYK JPEGs, stores CMYK inverted and marks it so.
bool hasAdobeMarker(const Bytes& b)
{
    std::size_t pos = 2;
    while (pos + 4 <= b.size) {
        if (b.data[pos] != 0xFF)
            return false;
        const std::uint8_t m = b.data[pos + 1];
        if (m == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        if (m == 0xDA || m == 0xD9)
            return false;
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            pos += 2;
            continue;
        }
        const std::size_t len = (std::size_t(b.data[pos + 2]) << 8) | b.data[pos + 3];
        if (len < 2)
            return false;
        if (m == 0xEE && len >= 7 && pos + 9 <= b.size && std::memcmp(b.data + pos + 4, "Adobe", 5) == 0)
            return true;
        pos += 2 + len;
    }
    return false;
}

// Smallest of TurboJPEG's factors of at most 1/2 whose result still covers the wanted box; 1/1 when
// none does or no box is asked for.
tjscalingfactor chooseScale(int w, int h, const ImageLoadOptions& o)
{
    tjscalingfactor best{1, 1};
    if (o.minWidth <= 0 || o.minHeight <= 0)
        return best;
    int n = 0;
    const tjscalingfactor* f = tjGetScalingFactors(&n);
    for (int i = 0; f && i < n; ++i) {
        if (f[i].num * 2 > f[i].denom)
            continue;
        const int sw = TJSCALED(w, f[i]), sh = TJSCALED(h, f[i]);
        if (sw < o.minWidth || sh < o.minHeight)
            continue;
        if (std::int64_t(f[i].num) * best.denom < std::int64_t(best.num) * f[i].denom)
            best = f[i];
    }
    return best;
}

bool decodeInto(tjhandle tj, const Bytes& b, QImage& img, int pixelFormat, int flags)
{
    return tjDecompress2(tj, b.data, (unsigned long)b.size, img.bits(), img.width(), int(img.bytesPerLine()),
                         img.height(), pixelFormat, flags) == 0;
}

} // namespace

ImageLoadResult decodeJpeg(const Bytes& b, const ImageLoadOptions& o, bool headerOnly)
{
    tjhandle tj = threadHandle();
    if (!tj)
        return fail(ImageLoadError::Corrupt, "cannot start the JPEG decoder");
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(tj, b.data, (unsigned long)b.size, &w, &h, &subsamp, &colorspace) != 0)
        return fail(ImageLoadError::Corrupt, tjGetErrorStr2(tj));
    ImageLoadResult r;
    if (checkSize(r, w, h, o) != ImageLoadError::None || headerOnly)
        return r;

    const tjscalingfactor sf = chooseScale(w, h, o);
    const int sw = TJSCALED(w, sf), sh = TJSCALED(h, sf);
    QImage img(sw, sh, QImage::Format_RGB32);
    if (img.isNull())
        return fail(ImageLoadError::TooLarge, "out of memory");

    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    const int rgbFormat = TJPF_BGRX;
#else
    const int rgbFormat = TJPF_XRGB;
#endif
    const int pixelFormat = cmyk ? TJPF_CMYK : rgbFormat;
    // A warning means damaged or truncated data: such a photo is skipped rather than shown with
    // grey bands. Stray bytes between segments are the one warning that leaves the picture whole.
    int flags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
    if (!decodeInto(tj, b, img, pixelFormat, flags)) {
        const bool warning = tjGetErrorCode(tj) == TJERR_WARNING;
        std::string msg = tjGetErrorStr2(tj);
        if (!warning || msg.find("extraneous bytes before marker") == std::string::npos)
            return fail(ImageLoadError::Corrupt, msg);
        flags &= ~TJFLAG_STOPONWARNING;
        if (!decodeInto(tj, b, img, pixelFormat, flags) && tjGetErrorCode(tj) != TJERR_WARNING)
            return fail(ImageLoadError::Corrupt, tjGetErrorStr2(tj));
    }

    if (cmyk) {
        const bool inverted = hasAdobeMarker(b);
        for (int y = 0; y < sh; ++y) {
            auto* line = reinterpret_cast<std::uint8_t*>(img.scanLine(y));
            auto* out = reinterpret_cast<std::uint32_t*>(line);
            for (int x = 0; x < sw; ++x) {
                std::uint32_t c = line[4 * x], m = line[4 * x + 1], ye = line[4 * x + 2], k = line[4 * x + 3];
                if (!inverted) {
                    c = 255 - c;
                    m = 255 - m;
                    ye = 255 - ye;
                    k = 255 - k;
                }
                // c, m, ye, k now hold the amount of paper left uncovered by each ink.
                const std::uint32_t rr = (c * k + 127) / 255, gg = (m * k + 127) / 255, bb = (ye * k + 127) / 255;
                out[x] = 0xFF000000u | (rr << 16) | (gg << 8) | bb;
            }
        }
    }
    r.image = std::move(img);
    return r;
}

} // namespace imgload
