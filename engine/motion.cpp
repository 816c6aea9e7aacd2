#include "engine/motion.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <climits>
// Eight pixels at a time where the processor has AVX2 (chosen at run time).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define FL_MOTION_AVX2 1
#include <immintrin.h>
#else
#define FL_MOTION_AVX2 0
#endif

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

#if FL_MOTION_AVX2
bool HasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

// Bilinear weights and slide pixels of one frame pixel, from its pixel-centre position (u, v)
// in 32.32 fixed point rounded to 1/256: the four neighbours (positions past the edges take
// the edge pixels) and the weights of the right and lower ones.
struct Tap {
    std::uint32_t a, b, c, d; // upper left, upper right, lower left, lower right
    std::uint32_t wx, wy;
};

inline Tap tapAt(const SlideView& s, std::int64_t u, std::int64_t v)
{
    const std::int64_t ur = u + FixedHalfStep;
    const std::int64_t vr = v + FixedHalfStep;
    const int u0 = std::clamp(int(ur >> 32), 0, s.w - 1);
    const int u1 = std::min(u0 + 1, s.w - 1);
    const int iv = int(vr >> 32);
    const std::uint32_t* r0 = s.row(iv);
    const std::uint32_t* r1 = s.row(iv + 1);
    return {r0[u0], r0[u1], r1[u0], r1[u1], std::uint32_t((ur >> 24) & 0xFF), std::uint32_t((vr >> 24) & 0xFF)};
}

// One tap filtered: the two rows mixed across, then the results down.
inline std::uint32_t filterTap(const Tap& t)
{
    return mixPixel(mixPixel(t.a, t.b, t.wx), mixPixel(t.c, t.d, t.wx), t.wy);
}

#ifdef __SSE2__
// Four taps filtered at once with the arithmetic of mixPixel on 16-bit lanes, one lane per
// byte: a * (256 - w) + b * w + 128 never exceeds 16 bits, so a * 256 + (b - a) * w + 128
// computed modulo 2^16 is the same number, bit for bit.
inline __m128i mixLanes(__m128i a, __m128i b, __m128i w)
{
    const __m128i sum = _mm_add_epi16(_mm_slli_epi16(a, 8), _mm_mullo_epi16(_mm_sub_epi16(b, a), w));
    return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(128)), 8);
}

inline __m128i filterLanes(__m128i a, __m128i b, __m128i c, __m128i d, __m128i wx, __m128i wy)
{
    return mixLanes(mixLanes(a, b, wx), mixLanes(c, d, wx), wy);
}

inline void filterTaps4(const Tap* t, std::uint32_t* out)
{
    const __m128i a = _mm_setr_epi32(int(t[0].a), int(t[1].a), int(t[2].a), int(t[3].a));
    const __m128i b = _mm_setr_epi32(int(t[0].b), int(t[1].b), int(t[2].b), int(t[3].b));
    const __m128i c = _mm_setr_epi32(int(t[0].c), int(t[1].c), int(t[2].c), int(t[3].c));
    const __m128i d = _mm_setr_epi32(int(t[0].d), int(t[1].d), int(t[2].d), int(t[3].d));
    // Each weight on the four bytes of its pixel.
    const __m128i wx = _mm_setr_epi32(int(t[0].wx * 0x01010101u), int(t[1].wx * 0x01010101u),
                                      int(t[2].wx * 0x01010101u), int(t[3].wx * 0x01010101u));
    const __m128i wy = _mm_setr_epi32(int(t[0].wy * 0x01010101u), int(t[1].wy * 0x01010101u),
                                      int(t[2].wy * 0x01010101u), int(t[3].wy * 0x01010101u));
    const __m128i z = _mm_setzero_si128();
    const __m128i lo = filterLanes(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z), _mm_unpacklo_epi8(c, z),
                                   _mm_unpacklo_epi8(d, z), _mm_unpacklo_epi8(wx, z), _mm_unpacklo_epi8(wy, z));
    const __m128i hi = filterLanes(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z), _mm_unpackhi_epi8(c, z),
                                   _mm_unpackhi_epi8(d, z), _mm_unpackhi_epi8(wx, z), _mm_unpackhi_epi8(wy, z));
    const __m128i r = _mm_or_si128(_mm_packus_epi16(lo, hi), _mm_set1_epi32(int(0xFF000000u)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), r);
}
#else
inline void filterTaps4(const Tap* t, std::uint32_t* out)
{
    for (int i = 0; i < 4; ++i)
        out[i] = filterTap(t[i]);
}
#endif

// Slide pixels and weights of the frame columns (the same on every row of an unturned slide):
// column x mixes u0[x] and u1[x] with weight wx[x] on each of its four bytes.
struct Columns {
    std::vector<std::int32_t> u0, u1;
    std::vector<std::uint32_t> wx;
};

#if FL_MOTION_AVX2
#pragma GCC push_options
#pragma GCC target("avx2")
inline __m256i mixLanes8(__m256i a, __m256i b, __m256i w)
{
    const __m256i sum = _mm256_add_epi16(_mm256_slli_epi16(a, 8), _mm256_mullo_epi16(_mm256_sub_epi16(b, a), w));
    return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(128)), 8);
}

// a and b mixed with the per-pixel weights w (each on the four bytes of its pixel), eight pixels.
inline __m256i mixPixels8(__m256i a, __m256i b, __m256i w)
{
    const __m256i z = _mm256_setzero_si256();
    const __m256i lo = mixLanes8(_mm256_unpacklo_epi8(a, z), _mm256_unpacklo_epi8(b, z), _mm256_unpacklo_epi8(w, z));
    const __m256i hi = mixLanes8(_mm256_unpackhi_epi8(a, z), _mm256_unpackhi_epi8(b, z), _mm256_unpackhi_epi8(w, z));
    return _mm256_or_si256(_mm256_packus_epi16(lo, hi), _mm256_set1_epi32(int(0xFF000000u)));
}

int filterAcrossAvx2(const std::uint32_t* r, const Columns& col, std::uint32_t* out,
                                                      int n)
{
    const auto* base = reinterpret_cast<const int*>(r);
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        const __m256i i0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(col.u0.data() + x));
        const __m256i i1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(col.u1.data() + x));
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(col.wx.data() + x));
        const __m256i m = mixPixels8(_mm256_i32gather_epi32(base, i0, 4), _mm256_i32gather_epi32(base, i1, 4), w);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), m);
    }
    return x;
}
#pragma GCC pop_options
#endif

// One slide row filtered across onto n frame columns.
inline void filterAcross(const std::uint32_t* r, const Columns& col, std::uint32_t* out, int n)
{
    int x = 0;
#if FL_MOTION_AVX2
    if (HasAvx2())
        x = filterAcrossAvx2(r, col, out, n);
#endif
#ifdef __SSE2__
    const __m128i z = _mm_setzero_si128();
    for (; x + 4 <= n; x += 4) {
        const std::int32_t* u0 = col.u0.data() + x;
        const std::int32_t* u1 = col.u1.data() + x;
        const __m128i a = _mm_setr_epi32(int(r[u0[0]]), int(r[u0[1]]), int(r[u0[2]]), int(r[u0[3]]));
        const __m128i b = _mm_setr_epi32(int(r[u1[0]]), int(r[u1[1]]), int(r[u1[2]]), int(r[u1[3]]));
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(col.wx.data() + x));
        const __m128i lo = mixLanes(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z), _mm_unpacklo_epi8(w, z));
        const __m128i hi = mixLanes(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z), _mm_unpackhi_epi8(w, z));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_or_si128(_mm_packus_epi16(lo, hi), _mm_set1_epi32(int(0xFF000000u))));
    }
#endif
    for (; x < n; ++x)
        out[x] = mixPixel(r[col.u0[std::size_t(x)]], r[col.u1[std::size_t(x)]], col.wx[std::size_t(x)] & 0xFF);
}

// Two filtered rows mixed down with weight w (of b) onto n frame pixels.
inline void mixDown(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t* out, int n, std::uint32_t w)
{
    int x = 0;
#ifdef __SSE2__
    const __m128i z = _mm_setzero_si128();
    const __m128i w16 = _mm_set1_epi16(short(w));
    for (; x + 4 <= n; x += 4) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        const __m128i lo = mixLanes(_mm_unpacklo_epi8(va, z), _mm_unpacklo_epi8(vb, z), w16);
        const __m128i hi = mixLanes(_mm_unpackhi_epi8(va, z), _mm_unpackhi_epi8(vb, z), w16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_or_si128(_mm_packus_epi16(lo, hi), _mm_set1_epi32(int(0xFF000000u))));
    }
#endif
    for (; x < n; ++x)
        out[x] = mixPixel(a[x], b[x], w);
}

#if FL_MOTION_AVX2
#pragma GCC push_options
#pragma GCC target("avx2")
// Frame pixels [x0, x1) of a turned row, eight at a time: pixel x samples the slide at
// (u0 + x du, v0 - x dv), 32.32 fixed point, exactly as tapAt does. Returns the first pixel
// left undone. The slide must be small enough for 32-bit pixel offsets.
int filterTurnedAvx2(const SlideView& s, std::uint32_t* out, int x0, int x1,
                                                      std::int64_t u0, std::int64_t du, std::int64_t v0,
                                                      std::int64_t dv)
{
    const auto* base = reinterpret_cast<const int*>(s.bits);
    const __m256i stride = _mm256_set1_epi32(int(s.bpl / 4));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lastCol = _mm256_set1_epi32(s.w - 1);
    const __m256i lastRow = _mm256_set1_epi32(s.h - 1);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const __m256i spread = _mm256_set1_epi32(0x01010101);
    // Lanes 0..3 and 4..7 of the eight pixels, as 64-bit positions.
    const __m256i uStep = _mm256_set1_epi64x(8 * du), vStep = _mm256_set1_epi64x(-8 * dv);
    const std::int64_t ub = u0 + std::int64_t(x0) * du + FixedHalfStep;
    const std::int64_t vb = v0 - std::int64_t(x0) * dv + FixedHalfStep;
    __m256i uA = _mm256_setr_epi64x(ub, ub + du, ub + 2 * du, ub + 3 * du);
    __m256i uB = _mm256_add_epi64(uA, _mm256_set1_epi64x(4 * du));
    __m256i vA = _mm256_setr_epi64x(vb, vb - dv, vb - 2 * dv, vb - 3 * dv);
    __m256i vB = _mm256_sub_epi64(vA, _mm256_set1_epi64x(4 * dv));
    const __m256i highHalves = _mm256_setr_epi32(1, 3, 5, 7, 1, 3, 5, 7);
    const __m256i lowHalves = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    // Eight 32-bit values from the two registers: the whole part or the 1/256 steps.
    auto whole = [&](__m256i a, __m256i b) {
        return _mm256_blend_epi32(_mm256_permutevar8x32_epi32(a, highHalves), _mm256_permutevar8x32_epi32(b, highHalves),
                                  0xF0);
    };
    auto fraction = [&](__m256i a, __m256i b) {
        const __m256i fa = _mm256_permutevar8x32_epi32(_mm256_srli_epi64(a, 24), lowHalves);
        const __m256i fb = _mm256_permutevar8x32_epi32(_mm256_srli_epi64(b, 24), lowHalves);
        return _mm256_mullo_epi32(_mm256_and_si256(_mm256_blend_epi32(fa, fb, 0xF0), byte), spread);
    };
    int x = x0;
    for (; x + 8 <= x1; x += 8) {
        const __m256i c0 = _mm256_min_epi32(_mm256_max_epi32(whole(uA, uB), zero), lastCol);
        const __m256i c1 = _mm256_min_epi32(_mm256_add_epi32(c0, one), lastCol);
        const __m256i iv = whole(vA, vB);
        const __m256i r0 = _mm256_mullo_epi32(_mm256_min_epi32(_mm256_max_epi32(iv, zero), lastRow), stride);
        const __m256i r1 =
            _mm256_mullo_epi32(_mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(iv, one), zero), lastRow), stride);
        const __m256i wx = fraction(uA, uB), wy = fraction(vA, vB);
        const __m256i top = mixPixels8(_mm256_i32gather_epi32(base, _mm256_add_epi32(r0, c0), 4),
                                       _mm256_i32gather_epi32(base, _mm256_add_epi32(r0, c1), 4), wx);
        const __m256i bottom = mixPixels8(_mm256_i32gather_epi32(base, _mm256_add_epi32(r1, c0), 4),
                                          _mm256_i32gather_epi32(base, _mm256_add_epi32(r1, c1), 4), wx);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), mixPixels8(top, bottom, wy));
        uA = _mm256_add_epi64(uA, uStep);
        uB = _mm256_add_epi64(uB, uStep);
        vA = _mm256_add_epi64(vA, vStep);
        vB = _mm256_add_epi64(vB, vStep);
    }
    return x;
}
#pragma GCC pop_options
#endif

// Frame pixels [x0, x1) of one row from the taps tap(x): four at a time, the rest one by one.
template <typename TapOf>
inline void filterSpan(std::uint32_t* out, int x0, int x1, TapOf&& tapOf)
{
    int x = x0;
    for (; x + 4 <= x1; x += 4) {
        const Tap t[4] = {tapOf(x), tapOf(x + 1), tapOf(x + 2), tapOf(x + 3)};
        filterTaps4(t, out + x);
    }
    for (; x < x1; ++x)
        out[x] = filterTap(tapOf(x));
}

inline std::int64_t toFixed(double v) { return std::llround(v * 4294967296.0); }

// Draws the slide scaled into the placement's rectangle and, when turned, rotated
// about (w/2, h/2), with bilinear filtering: each frame pixel is mapped back onto
// the slide. Unturned, a pixel is drawn when its centre lies in the rectangle; turned,
// the edges are anti-aliased by the pixel's distance to them. The rest of the frame
// gets the background (only what the slide leaves uncovered is filled). QPainter is
// not used here: it snaps plain translations to whole pixels, which makes slow pans
// stutter, and it spreads large blends over Qt's global thread pool, which two
// renderers would share.
void drawPlaced(const QImage& src, QImage& frame, const TMotionPlacement& p, bool turned, QRgb back)
{
    const double rx = p.rect.x, ry = p.rect.y, w = p.rect.w, h = p.rect.h;
    if (!(w > 0 && h > 0) || src.width() <= 0 || src.height() <= 0) {
        frame.fill(back);
        return;
    }
    const int fw = frame.width();
    const int fh = frame.height();
    const double kx = src.width() / w; // slide pixels per frame pixel
    const double ky = src.height() / h;
    // A rectangle far off or far too small (an absurd amplitude) would overflow the
    // fixed-point positions; the frame then keeps just the background.
    const double reach = (std::max(fw, fh) + std::abs(rx) + std::abs(ry) + w + h) * std::max({kx, ky, 1.0});
    if (!(reach < 1e9)) {
        frame.fill(back);
        return;
    }
    const SlideView view(src);

    if (!turned) {
        int x0, x1, y0, y1;
        coveredSpan(rx, w, fw, x0, x1);
        coveredSpan(ry, h, fh, y0, y1);
        if (x0 >= x1 || y0 >= y1) {
            frame.fill(back);
            return;
        }
        for (int y = 0; y < fh; ++y) {
            auto* line = reinterpret_cast<std::uint32_t*>(frame.scanLine(y));
            if (y < y0 || y >= y1) {
                std::fill_n(line, fw, back);
            } else {
                std::fill_n(line, x0, back);
                std::fill_n(line + x1, fw - x1, back);
            }
        }
        const std::int64_t du = toFixed(kx);
        const std::int64_t u0 = toFixed((x0 + 0.5 - rx) * kx - 0.5) + FixedHalfStep;
        // The columns are the same on every row: their slide pixels and weights once. Each slide
        // row is filtered across once and kept while the next frame row needs it too, as it
        // mostly does (a slide of the frame's size is stepped through by at most a row).
        const int n = x1 - x0;
        Columns columns;
        columns.u0.resize(std::size_t(n));
        columns.u1.resize(std::size_t(n));
        columns.wx.resize(std::size_t(n));
        for (int x = 0; x < n; ++x) {
            const std::int64_t ur = u0 + std::int64_t(x) * du;
            const int c0 = std::clamp(int(ur >> 32), 0, view.w - 1);
            columns.u0[std::size_t(x)] = c0;
            columns.u1[std::size_t(x)] = std::min(c0 + 1, view.w - 1);
            columns.wx[std::size_t(x)] = std::uint32_t((ur >> 24) & 0xFF) * 0x01010101u;
        }
        std::vector<std::uint32_t> across(std::size_t(n) * 2);
        std::uint32_t* rowsAcross[2] = {across.data(), across.data() + n};
        int rowOf[2] = {-1, -1};  // slide row held in each
        auto filtered = [&](int k, int avoid) -> const std::uint32_t* {
            for (int i = 0; i < 2; ++i)
                if (rowOf[i] == k)
                    return rowsAcross[i];
            const int i = rowOf[0] == avoid ? 1 : 0;
            filterAcross(view.row(k), columns, rowsAcross[i], n);
            rowOf[i] = k;
            return rowsAcross[i];
        };
        for (int y = y0; y < y1; ++y) {
            const std::int64_t vr = toFixed((y + 0.5 - ry) * ky - 0.5) + FixedHalfStep;
            const int iv = int(vr >> 32);
            const auto wy = std::uint32_t((vr >> 24) & 0xFF);
            const int k0 = std::clamp(iv, 0, view.h - 1);
            const int k1 = std::clamp(iv + 1, 0, view.h - 1);
            auto* out = reinterpret_cast<std::uint32_t*>(frame.scanLine(y)) + x0;
            const std::uint32_t* top = filtered(k0, k1);
            if (wy == 0) {
                std::memcpy(out, top, std::size_t(n) * 4);
                continue;
            }
            const std::uint32_t* bottom = filtered(k1, k0);
            mixDown(top, bottom, out, n, wy);
        }
        return;
    }

    frame.fill(back);
    const double a = double(p.angle) * std::numbers::pi / 180.0;
    const double cs = std::cos(a), sn = std::sin(a);
    const double cx = w / 2, cy = h / 2;
    const std::int64_t du = toFixed(cs * kx);
    const std::int64_t dv = toFixed(sn * ky);
    // Pixels whose centre lies at least half a pixel inside every edge are drawn whole; that
    // span of a row is found from the four edge distances, which are linear along the row, with
    // a small allowance for rounding. The pixels left and right of it are weighed one by one.
    constexpr double kSlack = 1e-6;
#if FL_MOTION_AVX2
    const bool offsetsFit = view.bpl % 4 == 0 && std::int64_t(view.h) * (view.bpl / 4) < INT32_MAX;
#endif
    for (int y = 0; y < fh; ++y) {
        // Rectangle point under the pixel centre (0.5, y + 0.5): turned back about (cx, cy).
        const double qx = 0.5 - cx, qy = y + 0.5 - cy;
        const double px0 = cx + cs * qx + sn * qy - rx;
        const double py0 = cy - sn * qx + cs * qy - ry;
        auto* out = reinterpret_cast<std::uint32_t*>(frame.scanLine(y));
        const std::int64_t u0 = toFixed(px0 * kx - 0.5);
        const std::int64_t v0 = toFixed(py0 * ky - 0.5);
        auto tapOf = [&](int x) { return tapAt(view, u0 + std::int64_t(x) * du, v0 - std::int64_t(x) * dv); };

        // Distances to the left, right, top and bottom edges at x: base + slope * x.
        const double base[4] = {px0, w - px0, py0, h - py0};
        const double slope[4] = {cs, -cs, -sn, sn};
        double lo = 0, hi = fw - 1;
        for (int k = 0; k < 4; ++k) {
            const double need = 0.5 + kSlack - base[k];  // slope * x >= need
            if (slope[k] > 0)
                lo = std::max(lo, std::ceil(need / slope[k]));
            else if (slope[k] < 0)
                hi = std::min(hi, std::floor(need / slope[k]));
            else if (need > 0)
                hi = -1;
        }
        int whole0 = 0, whole1 = 0;  // [whole0, whole1): drawn whole
        if (lo <= hi) {
            whole0 = int(lo);
            whole1 = int(hi) + 1;
        }
        auto edgePixel = [&](int x) {
            const double px = px0 + x * cs, py = py0 - x * sn;
            const double edge = std::min(std::min(px, w - px), std::min(py, h - py)) + 0.5;
            if (edge <= 0)
                return;
            const std::uint32_t pixel = filterTap(tapOf(x));
            out[x] = edge >= 1 ? pixel : mixPixel(back, pixel, std::uint32_t(edge * 256));
        };
        for (int x = 0; x < whole0; ++x)
            edgePixel(x);
        int from = whole0;
#if FL_MOTION_AVX2
        if (HasAvx2() && offsetsFit)
            from = filterTurnedAvx2(view, out, whole0, whole1, u0, du, v0, dv);
#endif
        filterSpan(out, from, whole1, tapOf);
        for (int x = std::max(whole0, whole1); x < fw; ++x)
            edgePixel(x);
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

    drawPlaced(src, frame, p, turned, TColorToQRgb(back));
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
