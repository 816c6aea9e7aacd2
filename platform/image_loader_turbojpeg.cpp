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

struct Header {
    int width = 0, height = 0, components = 0;
    // An Adobe APP14 segment came before the frame. Photoshop, which writes nearly all CMYK JPEGs,
    // stores CMYK inverted and marks it so.
    bool adobe = false;
};

// Walks the segments up to the frame header. Our own walk rather than TurboJPEG's header call:
// that call takes its stop-on-warning setting from the handle's previous decode.
bool readHeader(const Bytes& b, Header& h)
{
    std::size_t pos = 2;
    while (pos + 4 <= b.size) {
        if (b.data[pos] != 0xFF) { // stray bytes between segments
            ++pos;
            continue;
        }
        const std::uint8_t m = b.data[pos + 1];
        if (m == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        if (m == 0xDA || m == 0xD9 || m == 0x00)
            return false;
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            pos += 2;
            continue;
        }
        const std::size_t len = (std::size_t(b.data[pos + 2]) << 8) | b.data[pos + 3];
        if (len < 2 || pos + 2 + len > b.size)
            return false;
        const std::uint8_t* seg = b.data + pos + 4;
        if (m == 0xEE && len >= 7 && std::memcmp(seg, "Adobe", 5) == 0)
            h.adobe = true;
        const bool frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (frame) {
            if (len < 8)
                return false;
            h.height = (seg[1] << 8) | seg[2];
            h.width = (seg[3] << 8) | seg[4];
            h.components = seg[5];
            return true;
        }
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
    Header head;
    if (!readHeader(b, head))
        return fail(ImageLoadError::Corrupt, "no JPEG frame header");
    const int w = head.width, h = head.height;
    ImageLoadResult r;
    if (checkSize(r, w, h, o) != ImageLoadError::None || headerOnly)
        return r;

    const tjscalingfactor sf = chooseScale(w, h, o);
    const int sw = TJSCALED(w, sf), sh = TJSCALED(h, sf);
    QImage img(sw, sh, QImage::Format_RGB32);
    if (img.isNull())
        return fail(ImageLoadError::TooLarge, "out of memory");

    const bool cmyk = head.components == 4; // CMYK or YCCK; libjpeg turns YCCK into CMYK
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
        const bool inverted = head.adobe;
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
