#include "engine/motion.h"
#include <QPainter>
#include <QRectF>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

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

// Integer part and 8-bit fraction of a source offset; the fraction is 0..255.
void splitOffset(float v, int& whole, std::uint32_t& frac)
{
    const float f = std::floor(v);
    whole = int(f);
    long w = std::lround(double(v - f) * 256.0);
    if (w >= 256) {
        ++whole;
        w = 0;
    }
    frac = std::uint32_t(w);
}

// First and one-past-last frame pixel whose centre lies in [start, start + length).
void coveredSpan(float start, float length, int limit, int& from, int& to)
{
    from = std::max(0, int(std::ceil(double(start) - 0.5)));
    to = std::min(limit, int(std::ceil(double(start) + double(length) - 0.5)));
}

// The slide at its own size, moved by (rx, ry) frame pixels, fractions filtered
// bilinearly (a plain translation in QPainter snaps to whole pixels, which makes a
// slow pan stutter). `frame` already holds the background.
void drawShifted(const QImage& src, QImage& frame, float rx, float ry)
{
    const int sw = src.width();
    const int sh = src.height();
    int x0, x1, y0, y1;
    coveredSpan(rx, float(sw), frame.width(), x0, x1);
    coveredSpan(ry, float(sh), frame.height(), y0, y1);
    if (x0 >= x1 || y0 >= y1)
        return;
    int ix, iy;
    std::uint32_t wx, wy;
    splitOffset(-rx, ix, wx);
    splitOffset(-ry, iy, wy);

    for (int y = y0; y < y1; ++y) {
        const int sy0 = std::clamp(y + iy, 0, sh - 1);
        const int sy1 = std::min(sy0 + 1, sh - 1);
        const auto* r0 = reinterpret_cast<const std::uint32_t*>(src.constScanLine(sy0));
        const auto* r1 = reinterpret_cast<const std::uint32_t*>(src.constScanLine(sy1));
        auto* out = reinterpret_cast<std::uint32_t*>(frame.scanLine(y));
        for (int x = x0; x < x1; ++x) {
            const int sx0 = std::clamp(x + ix, 0, sw - 1);
            const int sx1 = std::min(sx0 + 1, sw - 1);
            std::uint32_t p = wx ? mixPixel(r0[sx0], r0[sx1], wx) : (r0[sx0] | 0xFF000000u);
            if (wy) {
                const std::uint32_t q = wx ? mixPixel(r1[sx0], r1[sx1], wx) : r1[sx0];
                p = mixPixel(p, q, wy);
            }
            out[x] = p;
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
    fitImage(frame, fw, fh);

    if (source.isNull()) {
        frame.fill(TColorToQRgb(back));
        return;
    }
    const QImage src = asRgb32(source);
    const TMotionPlacement p = MotionPlacement(kind, j, total, settings.MotionRange, src.width(), src.height());
    const bool turned = p.turns && p.angle != 0.0f;

    // The unmoved slide on a frame of its own size: copy, so that it stays bit for bit.
    if (!turned && src.width() == fw && src.height() == fh
        && p.rect == TMotionRect{0, 0, float(fw), float(fh)}) {
        copyPixels(src, frame);
        return;
    }

    frame.fill(TColorToQRgb(back));
    if (!turned && p.rect.w == float(src.width()) && p.rect.h == float(src.height())) {
        drawShifted(src, frame, p.rect.x, p.rect.y);
        return;
    }
    QPainter painter(&frame);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.setRenderHint(QPainter::Antialiasing, turned);
    if (turned) {
        const qreal cx = qreal(p.rect.w / 2);
        const qreal cy = qreal(p.rect.h / 2);
        painter.translate(cx, cy);
        painter.rotate(qreal(p.angle));
        painter.translate(-cx, -cy);
    }
    painter.drawImage(QRectF(p.rect.x, p.rect.y, p.rect.w, p.rect.h), src);
    painter.end();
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
        if (!b.isNull()) {
            QPainter p(&bc);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.drawImage(0, 0, b);
        }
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
