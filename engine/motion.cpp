#include "engine/motion.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

const char* PhotoEffectName(int kind)
{
    if (kind < 0 || kind >= PhotoEffectCount)
        return "";
    return PhotoEffectNames[std::size_t(kind)];
}

TPhotoEffect PhotoEffectFromText(const std::string& text)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t i = 0, end = text.size();
    while (i < end && blank(text[i]))
        ++i;
    while (end > i && blank(text[end - 1]))
        --end;
    bool negative = false;
    if (i < end && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i == end)
        return 0;
    int value = 0;
    for (; i < end; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
        if (value >= PhotoEffectCount)
            return 0; // also keeps long digit strings from overflowing
    }
    return negative ? 0 : value; // "-0" is 0 as well
}

TPhotoEffect PhotoEffectFromText(const QString& text)
{
    return PhotoEffectFromText(text.toStdString());
}

namespace {

// The turn factor is held in extended precision; the product is rounded to float.
constexpr long double TurnFactor = 0.1L;

float turnAngle(float r, float d, bool left)
{
    const float base = left ? r / 2 - d : d - r / 2;
    return float(static_cast<long double>(base) * TurnFactor);
}

// Pan of kinds 1..4 on the unmoved rectangle.
void applyPan(int pan, float d, float r, TMotionRect& m)
{
    switch (pan) {
    case 1: m.x = d - r / 2; break;
    case 2: m.x = r / 2 - d; break;
    case 3: m.y = r / 2 - d; break;
    case 4: m.y = d - r / 2; break;
    default: break;
    }
}

} // namespace

TMotionPlacement MotionPlacement(int kind, int j, int total, float r, int Wi, int Hi)
{
    if (total < 1)
        total = 1;
    kind = ValidPhotoEffect(kind);
    const float W = float(Wi);
    const float H = float(Hi);
    const float q = Wi > 0 ? H / W : 0.0f;
    const float d = float(j) * r / float(total);

    TMotionPlacement p;
    TMotionRect& m = p.rect;
    m = {0, 0, W, H};

    auto zoomIn = [&] { // kind 5
        m.x = -d / 2;
        m.y = -d / 2;
        m.w = W + d;
        m.h = H + d * q;
    };
    auto zoomOut = [&] { // kind 6
        m.x = (d - r) / 2;
        m.y = (d - r) / 2;
        m.w = W + r - d;
        m.h = H + (r - d) * q;
    };

    switch (kind) {
    case 1: case 2: case 3: case 4:
        applyPan(kind, d, r, m);
        break;
    case 5: zoomIn(); break;
    case 6: zoomOut(); break;
    case 7: case 8: break;
    case 9: case 10: case 11: case 12:
        applyPan(kind - 8, d, r, m);
        m.x = m.x - d / 2;
        m.y = m.y - d / 2;
        m.w = m.w + d;
        m.h = m.h + d * q;
        break;
    case 13: case 14: case 15: case 16:
        applyPan(kind - 12, d, r, m);
        m.x = m.x + d / 2 - r / 2;
        m.y = m.y + d / 2 - r / 2;
        m.w = m.w - d + r;
        m.h = m.h - d * q + r * q;
        break;
    case 17: case 18: zoomIn(); break;
    case 19: case 20: zoomOut(); break;
    default: break;
    }

    switch (kind) {
    case 7: case 17: case 19:
        p.turns = true;
        p.angle = turnAngle(r, d, true);
        break;
    case 8: case 18: case 20:
        p.turns = true;
        p.angle = turnAngle(r, d, false);
        break;
    default: break;
    }
    return p;
}

namespace {

// Gives `img` the size w x h in Format_RGB32 with a buffer of its own, keeping the
// existing buffer when it already fits (no allocation in the steady state).
void fitImage(QImage& img, int w, int h)
{
    if (img.width() == w && img.height() == h && img.format() == QImage::Format_RGB32
        && img.isDetached())
        return;
    img = QImage(w, h, QImage::Format_RGB32);
}

// Source pixels as Format_RGB32 without copying when they already are.
QImage asRgb32(const QImage& src)
{
    if (src.format() == QImage::Format_RGB32)
        return src;
    return src.convertToFormat(QImage::Format_RGB32);
}

void copyPixels(const QImage& src, QImage& dst)
{
    const int h = dst.height();
    const qsizetype row = qsizetype(dst.width()) * 4;
    if (src.bytesPerLine() == dst.bytesPerLine() && src.bytesPerLine() == row) {
        std::memcpy(dst.bits(), src.constBits(), std::size_t(row) * std::size_t(h));
        return;
    }
    for (int y = 0; y < h; ++y)
        std::memcpy(dst.scanLine(y), src.constScanLine(y), std::size_t(row));
}

// Linear mix of two pixels, w/256 of b; red with blue and green in separate lanes.
inline std::uint32_t mixPixel(std::uint32_t a, std::uint32_t b, std::uint32_t w)
{
    const std::uint32_t v = 256 - w;
    const std::uint32_t rb = (((a & 0xFF00FFu) * v + (b & 0xFF00FFu) * w + 0x800080u) >> 8) & 0xFF00FFu;
    const std::uint32_t g = ((((a >> 8) & 0xFFu) * v + ((b >> 8) & 0xFFu) * w + 0x80u) >> 8) & 0xFFu;
    return 0xFF000000u | rb | (g << 8);
}

// First and one-past-last frame pixel whose centre lies in [start, start + length).
void coveredSpan(double start, double length, int limit, int& from, int& to)
{
    from = std::max(0, int(std::ceil(start - 0.5)));
    to = std::min(limit, int(std::ceil(start + length - 0.5)));
}

// The slide's pixels, read without going through QImage per pixel.
struct SlideView {
    const std::uint8_t* bits;
    qsizetype bpl;
    int w;
    int h;
    explicit SlideView(const QImage& img)
        : bits(img.constBits()), bpl(img.bytesPerLine()), w(img.width()), h(img.height()) {}
    const std::uint32_t* row(int y) const
    {
        return reinterpret_cast<const std::uint32_t*>(bits + qsizetype(std::clamp(y, 0, h - 1)) * bpl);
    }
};

constexpr std::int64_t FixedHalfStep = std::int64_t(1) << 23; // rounds to the nearest 1/256

// Horizontal bilinear sample of one slide row at pixel-centre position u (32.32 fixed).
inline std::uint32_t sampleRow(const std::uint32_t* r, int w, std::int64_t u)
{
    const std::int64_t ur = u + FixedHalfStep;
    const int iu = int(ur >> 32);
    const auto wx = std::uint32_t((ur >> 24) & 0xFF);
    const int u0 = std::clamp(iu, 0, w - 1);
    return wx ? mixPixel(r[u0], r[std::min(u0 + 1, w - 1)], wx) : (r[u0] | 0xFF000000u);
}

// Bilinear sample at pixel-centre coordinates (u, v) in 32.32 fixed point;
// positions past the edges take the edge pixels.
inline std::uint32_t sampleBilinear(const SlideView& s, std::int64_t u, std::int64_t v)
{
    const std::int64_t vr = v + FixedHalfStep;
    const int iv = int(vr >> 32);
    const auto wy = std::uint32_t((vr >> 24) & 0xFF);
    const std::uint32_t p = sampleRow(s.row(iv), s.w, u);
    return wy ? mixPixel(p, sampleRow(s.row(iv + 1), s.w, u), wy) : p;
}

inline std::int64_t toFixed(double v) { return std::llround(v * 4294967296.0); }

// Draws the slide scaled into the placement's rectangle and, when turned, rotated
// about (w/2, h/2), with bilinear filtering: each frame pixel is mapped back onto
// the slide. Unturned, a pixel is drawn when its centre lies in the rectangle; turned,
// the edges are anti-aliased by the pixel's distance to them. `frame` already holds
// the background. QPainter is not used here: it snaps plain translations to whole
// pixels, which makes slow pans stutter, and it spreads large blends over Qt's global
// thread pool, which two renderers would share.
void drawPlaced(const QImage& src, QImage& frame, const TMotionPlacement& p, bool turned, QRgb back)
{
    const double rx = p.rect.x, ry = p.rect.y, w = p.rect.w, h = p.rect.h;
    if (!(w > 0 && h > 0) || src.width() <= 0 || src.height() <= 0)
        return;
    const int fw = frame.width();
    const int fh = frame.height();
    const double kx = src.width() / w; // slide pixels per frame pixel
    const double ky = src.height() / h;
    // A rectangle far off or far too small (an absurd amplitude) would overflow the
    // fixed-point positions; the frame then keeps just the background.
    const double reach = (std::max(fw, fh) + std::abs(rx) + std::abs(ry) + w + h) * std::max({kx, ky, 1.0});
    if (!(reach < 1e9))
        return;
    const SlideView view(src);

    if (!turned) {
        int x0, x1, y0, y1;
        coveredSpan(rx, w, fw, x0, x1);
        coveredSpan(ry, h, fh, y0, y1);
        if (x0 >= x1 || y0 >= y1)
            return;
        const std::int64_t du = toFixed(kx);
        const std::int64_t u0 = toFixed((x0 + 0.5 - rx) * kx - 0.5);
        for (int y = y0; y < y1; ++y) {
            const std::int64_t vr = toFixed((y + 0.5 - ry) * ky - 0.5) + FixedHalfStep;
            const int iv = int(vr >> 32);
            const auto wy = std::uint32_t((vr >> 24) & 0xFF);
            const std::uint32_t* r0 = view.row(iv);
            const std::uint32_t* r1 = view.row(iv + 1);
            auto* out = reinterpret_cast<std::uint32_t*>(frame.scanLine(y));
            std::int64_t u = u0;
            if (wy == 0) {
                for (int x = x0; x < x1; ++x, u += du)
                    out[x] = sampleRow(r0, view.w, u);
            } else {
                for (int x = x0; x < x1; ++x, u += du)
                    out[x] = mixPixel(sampleRow(r0, view.w, u), sampleRow(r1, view.w, u), wy);
            }
        }
        return;
    }

    const double a = double(p.angle) * std::numbers::pi / 180.0;
    const double cs = std::cos(a), sn = std::sin(a);
    const double cx = w / 2, cy = h / 2;
    const std::int64_t du = toFixed(cs * kx);
    const std::int64_t dv = toFixed(sn * ky);
    for (int y = 0; y < fh; ++y) {
        // Rectangle point under the pixel centre (0.5, y + 0.5): turned back about (cx, cy).
        const double qx = 0.5 - cx, qy = y + 0.5 - cy;
        double px = cx + cs * qx + sn * qy - rx;
        double py = cy - sn * qx + cs * qy - ry;
        auto* out = reinterpret_cast<std::uint32_t*>(frame.scanLine(y));
        std::int64_t u = toFixed(px * kx - 0.5);
        std::int64_t v = toFixed(py * ky - 0.5);
        for (int x = 0; x < fw; ++x, px += cs, py -= sn, u += du, v -= dv) {
            const double edge = std::min(std::min(px, w - px), std::min(py, h - py)) + 0.5;
            if (edge <= 0)
                continue;
            const std::uint32_t pixel = sampleBilinear(view, u, v);
            out[x] = edge >= 1 ? pixel : mixPixel(back, pixel, std::uint32_t(edge * 256));
        }
    }
}

} // namespace

void DrawMotion(const QImage& source, QImage& frame, int j, int total, int kind, TColor back,
                const TMotionSettings& settings)
{
    const int fw = settings.FrameWidth;
    const int fh = settings.FrameHeight;
    if (fw <= 0 || fh <= 0) {
        frame = QImage();
        return;
    }
    // Taken before the frame is resized, so that source may even be the frame itself.
    const QImage src = asRgb32(source);
    fitImage(frame, fw, fh);
    if (src.isNull()) {
        frame.fill(TColorToQRgb(back));
        return;
    }
    const TMotionPlacement p = MotionPlacement(kind, j, total, settings.MotionRange, src.width(), src.height());
    const bool turned = p.turns && p.angle != 0.0f;

    // The unmoved slide on a frame of its own size: copy, so that it stays bit for bit.
    if (!turned && src.width() == fw && src.height() == fh
        && p.rect == TMotionRect{0, 0, float(fw), float(fh)}) {
        copyPixels(src, frame);
        return;
    }

    const QRgb backRgb = TColorToQRgb(back);
    frame.fill(backRgb);
    drawPlaced(src, frame, p, turned, backRgb);
}

namespace {

// One row of 32-bit pixels: (alpha * a + (255 - alpha) * b) div 255 on every byte,
// then the X byte set to 0xFF. For x <= 65025, x div 255 == (x + 1 + (x >> 8)) >> 8,
// which stays in 16 bits; the 16-byte blocks use the compiler's vector types so the
// loop is vector code at the default optimisation level on any target.
typedef std::uint8_t U8x16 __attribute__((vector_size(16)));
constexpr int XByte = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? 3 : 0; // of 0xffRRGGBB in memory
typedef std::uint16_t U16x16 __attribute__((vector_size(32)));

void blendRow(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* t, int pixels,
              std::uint16_t alpha)
{
    const std::uint16_t beta = std::uint16_t(255 - alpha);
    const int bytes = pixels * 4;
    int k = 0;
    U8x16 xMask = {};
    for (int i = XByte; i < 16; i += 4)
        xMask[i] = 0xFF;
    for (; k + 16 <= bytes; k += 16) {
        U8x16 va, vb;
        std::memcpy(&va, a + k, 16);
        std::memcpy(&vb, b + k, 16);
        const U16x16 x = __builtin_convertvector(va, U16x16) * alpha + __builtin_convertvector(vb, U16x16) * beta;
        const U16x16 q = (x + 1 + (x >> 8)) >> 8;
        const U8x16 r = __builtin_convertvector(q, U8x16) | xMask;
        std::memcpy(t + k, &r, 16);
    }
    for (; k < bytes; ++k) {
        const unsigned x = unsigned(alpha * a[k] + beta * b[k]);
        t[k] = (k & 3) == XByte ? 0xFF : std::uint8_t((x + 1 + (x >> 8)) >> 8);
    }
}

} // namespace

void CrossFade(const QImage& a, const QImage& b, QImage& target, int alpha)
{
    const std::uint16_t al = std::uint16_t(alpha & 0xFF);
    const int w = a.width();
    const int h = a.height();
    if (a.isNull()) {
        target = QImage();
        return;
    }

    // Unusual inputs (another format, b smaller or larger than a) go through copies
    // of the usual shape; the steady state takes none of these branches.
    QImage ac, bc;
    const QImage* pa = &a;
    const QImage* pb = &b;
    if (a.format() != QImage::Format_RGB32) {
        ac = a.convertToFormat(QImage::Format_RGB32);
        pa = &ac;
    }
    if (b.format() != QImage::Format_RGB32 || b.width() != w || b.height() != h) {
        bc = QImage(w, h, QImage::Format_RGB32);
        bc.fill(0xFF000000u);
        const QImage bs = b.convertToFormat(QImage::Format_RGB32);
        const int cw = std::min(w, bs.width());
        for (int y = 0; y < std::min(h, bs.height()); ++y)
            std::memcpy(bc.scanLine(y), bs.constScanLine(y), std::size_t(cw) * 4);
        pb = &bc;
    }
    // target may be the same object as a: its pixels are then blended in place (bits()
    // below detaches first, and a's pointer is taken after that). When target is b and
    // gets a new buffer, b's pixels stay alive through a shallow copy.
    if (&target == pb) {
        bc = b;
        pb = &bc;
    }
    if (&target != pa)
        fitImage(target, w, h);

    std::uint8_t* tbits = target.bits(); // detaches if shared
    const qsizetype tbpl = target.bytesPerLine();
    const std::uint8_t* abits = pa->constBits();
    const qsizetype abpl = pa->bytesPerLine();
    const std::uint8_t* bbits = pb->constBits();
    const qsizetype bbpl = pb->bytesPerLine();
    for (int y = 0; y < h; ++y)
        blendRow(abits + y * abpl, bbits + y * bbpl, tbits + y * tbpl, w, al);
}
