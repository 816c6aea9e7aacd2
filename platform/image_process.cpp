/*
 * Resamples, rotates, flips and adjusts the tones of 32-bit RGB QImages. Resampling is a separable
 * Lanczos3 filter in 14-bit fixed point: makeTaps builds per-axis weight tables for just the
 * visible output range, filterRow applies the horizontal taps to one source row, and filterColumn
 * blends those filtered rows vertically into an output row. ResampleInto keeps the filtered rows
 * in a ring so that rows shared by neighbouring output rows can be reused. Tone changes are
 * 256-entry lookup tables that are built, composed and then applied by ApplyLuts to every pixel;
 * rotations and flips only move whole pixels.
 */
#include "platform/image_process.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace imgproc {

namespace {

// 14 bits gives kWeightOne = 16384, which fits an int16 with headroom for taps slightly above one,
// so the weights can feed _mm_madd_epi16 directly.
constexpr int kWeightBits = 14;
constexpr int kWeightOne = 1 << kWeightBits;

// ARGB32 is passed through unconverted, so the resampler filters its alpha byte like any other
// channel.
QImage asRgb32(const QImage& img)
{
    if (img.format() == QImage::Format_RGB32 || img.format() == QImage::Format_ARGB32)
        return img;
    return img.convertToFormat(QImage::Format_RGB32);
}

// Normalised sinc, sin(pi x)/(pi x); the x == 0 case returns the limit 1 instead of computing 0/0.
double sinc(double x)
{
    if (x == 0.0)
        return 1.0;
    x *= M_PI;
    return std::sin(x) / x;
}

// Lanczos window with a = 3: zero outside (-3, 3).
double lanczos3Exact(double t)
{
    if (t <= -3.0 || t >= 3.0)
        return 0.0;
    return sinc(t) * sinc(t / 3.0);
}

// Lanczos3 sampled finely once and read with linear interpolation: far more precise than the
// 14-bit weights, and it keeps sin() out of the per-tap work.
double lanczos3(double t)
{
    constexpr int kSteps = 4096; // samples per unit
    static const std::vector<double> table = [] {
        // Since t < 3, i is at most 3*kSteps-1, so table[i + 1] always lies inside the table.
        std::vector<double> v(3 * kSteps + 2);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = lanczos3Exact(double(i) / kSteps);
        return v;
    }();
    t = std::fabs(t);
    if (t >= 3.0)
        return 0.0;
    const double pos = t * kSteps;
    const size_t i = size_t(pos);
    const double f = pos - double(i);
    return table[i] + (table[i + 1] - table[i]) * f;
}

// Fixed-point filter taps of every output position in [outBegin, outEnd) along one axis.
struct Taps {
    std::vector<int> start; // first source index, per output position
    std::vector<int> count; // number of taps
    std::vector<std::int16_t> weights; // stride `stride`, sums to kWeightOne
    // Every output position owns a fixed slot of `stride` weights, so its taps start at index
    // position*stride.
    int stride = 0;
    // The largest count over all positions; ResampleInto sizes its row ring from this value.
    int maxCount = 0;
};

// When shrinking, the kernel is stretched by the scale so that it averages over every source pixel
// it covers. Example: src 1000, dst 250 gives scale 4, support 12 and stride 26; output 0 has
// centre 2, so lo = 0 and hi = 14. When enlarging, the plain kernel is used.
Taps makeTaps(int srcSize, int dstSize, int outBegin, int outEnd)
{
    Taps t;
    const double scale = double(srcSize) / double(dstSize);
    const double filterScale = std::max(scale, 1.0);
    const double support = 3.0 * filterScale;
    t.stride = int(std::ceil(support)) * 2 + 2;
    const int n = outEnd - outBegin;
    t.start.resize(size_t(n));
    t.count.resize(size_t(n));
    t.weights.assign(size_t(n) * size_t(t.stride), 0);
    std::vector<double> w(size_t(t.stride));
    for (int o = outBegin; o < outEnd; ++o) {
        const double centre = (o + 0.5) * scale;
        int lo = std::max(0, int(std::floor(centre - support)));
        int hi = std::min(srcSize, int(std::ceil(centre + support)));
        // Caps the window at the slot size so that the weight writes never run into the next
        // position's slot.
        if (hi - lo > t.stride)
            hi = lo + t.stride;
        double sum = 0.0;
        for (int x = lo; x < hi; ++x) {
            w[size_t(x - lo)] = lanczos3((x + 0.5 - centre) / filterScale);
            sum += w[size_t(x - lo)];
        }
        std::int16_t* iw = &t.weights[size_t(o - outBegin) * size_t(t.stride)];
        if (sum == 0.0) { // cannot happen for Lanczos3, but never divide by zero
            // Fallback: the nearest source pixel with full weight.
            lo = std::clamp(int(centre), 0, srcSize - 1);
            hi = lo + 1;
            iw[0] = kWeightOne;
        } else {
            std::int32_t isum = 0;
            int biggest = 0;
            for (int x = lo; x < hi; ++x) {
                // Each weight is rounded on its own, so isum can miss kWeightOne by a few units;
                // the fix-up below assigns that remainder.
                const std::int32_t v = std::int32_t(std::lround(w[size_t(x - lo)] / sum * kWeightOne));
                iw[x - lo] = std::int16_t(v);
                isum += v;
                // The largest tap is tracked because adding the remainder there changes the
                // kernel's shape the least. Exact sums keep a flat area of 200 at exactly 200.
                if (v > iw[biggest])
                    biggest = x - lo;
            }
            // Exact normalisation: the rounding remainder goes to the largest tap.
            iw[biggest] = std::int16_t(iw[biggest] + kWeightOne - isum);
            // Drop taps that rounded to zero at both ends.
            int first = 0, last = hi - lo - 1;
            // At least one tap always remains, and zeros inside the window are kept; after the
            // memmove, iw[0] is the weight of the new lo.
            while (first < last && iw[first] == 0)
                ++first;
            while (last > first && iw[last] == 0)
                --last;
            if (first > 0)
                std::memmove(iw, iw + first, sizeof(std::int16_t) * size_t(last - first + 1));
            lo += first;
            hi = lo + (last - first + 1);
        }
        t.start[size_t(o - outBegin)] = lo;
        t.count[size_t(o - outBegin)] = hi - lo;
        t.maxCount = std::max(t.maxCount, hi - lo);
    }
    return t;
}

// Adds half a unit (8192) and then shifts, which rounds to nearest. Negative lobes can push the
// result past 0..255, which is clamped. Example: 200*16384 + 100 gives 200.
inline unsigned char clampRound(std::int32_t acc)
{
    acc = (acc + (kWeightOne >> 1)) >> kWeightBits;
    return (unsigned char)(acc < 0 ? 0 : (acc > 255 ? 255 : acc));
}

#if defined(__SSE2__)
// Two 16-bit weights in every 32-bit lane, for _mm_madd_epi16 over interleaved pairs.
inline __m128i weightPair(std::int16_t a, std::int16_t b)
{
    // Going through uint16 keeps the two's-complement bits of negative weights, so each 32-bit
    // lane computes pixel_a*w_a + pixel_b*w_b.
    return _mm_set1_epi32(int(std::uint32_t(std::uint16_t(a)) | (std::uint32_t(std::uint16_t(b)) << 16)));
}

// memcpy gives an unaligned 4-byte load of one pixel into the low lane.
inline __m128i loadPixel(const unsigned char* p)
{
    int v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}
#endif

// One source row filtered horizontally into `out` (4 bytes per output column).
void filterRow(const unsigned char* src, const Taps& tx, unsigned char* out)
{
    const int n = int(tx.start.size());
    for (int o = 0; o < n; ++o) {
        // p points at the first tap's source pixel; the taps then walk right one pixel at a time.
        const unsigned char* p = src + size_t(tx.start[size_t(o)]) * 4;
        const std::int16_t* w = &tx.weights[size_t(o) * size_t(tx.stride)];
        const int cnt = tx.count[size_t(o)];
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        __m128i acc = _mm_setzero_si128();
        int k = 0;
        for (; k + 3 < cnt; k += 4) {
            // Four pixels at once; pairs of neighbours interleaved channel by channel as 16-bit
            // values [c0 of k, c0 of k+1, c1 of k, ...], each pair times [w_k, w_k+1].
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * k));
            // y is x moved down by one pixel, so byte interleaving pairs each pixel with its right
            // neighbour. Only the (k, k+1) and (k+2, k+3) halves are used.
            const __m128i y = _mm_srli_si128(x, 4);
            const __m128i p01 = _mm_unpacklo_epi8(_mm_unpacklo_epi8(x, y), zero);
            const __m128i p23 = _mm_unpacklo_epi8(_mm_unpackhi_epi8(x, y), zero);
            acc = _mm_add_epi32(acc, _mm_madd_epi16(p01, weightPair(w[k], w[k + 1])));
            acc = _mm_add_epi32(acc, _mm_madd_epi16(p23, weightPair(w[k + 2], w[k + 3])));
        }
        for (; k + 1 < cnt; k += 2) {
            const __m128i ab = _mm_unpacklo_epi8(_mm_unpacklo_epi8(loadPixel(p + 4 * k), loadPixel(p + 4 * k + 4)), zero);
            acc = _mm_add_epi32(acc, _mm_madd_epi16(ab, weightPair(w[k], w[k + 1])));
        }
        // An odd last tap is paired with weight 0. Unpacking against zero twice places its
        // channels in the even 16-bit slots and zeros in the odd ones.
        if (k < cnt) {
            const __m128i a = _mm_unpacklo_epi8(_mm_unpacklo_epi8(loadPixel(p + 4 * k), zero), zero);
            acc = _mm_add_epi32(acc, _mm_madd_epi16(a, weightPair(w[k], 0)));
        }
        // acc holds the four channel sums in byte order. The saturating packs then clamp to
        // 0..255, exactly as clampRound does.
        acc = _mm_srai_epi32(_mm_add_epi32(acc, _mm_set1_epi32(kWeightOne >> 1)), kWeightBits);
        acc = _mm_packs_epi32(acc, acc);
        acc = _mm_packus_epi16(acc, acc);
        const int v = _mm_cvtsi128_si32(acc);
        std::memcpy(out, &v, 4);
#else
        std::int32_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;
        for (int k = 0; k < cnt; ++k, p += 4) {
            const std::int32_t wk = w[k];
            a0 += wk * p[0];
            a1 += wk * p[1];
            a2 += wk * p[2];
            a3 += wk * p[3];
        }
        out[0] = clampRound(a0);
        out[1] = clampRound(a1);
        out[2] = clampRound(a2);
        out[3] = clampRound(a3);
#endif
        out += 4;
    }
}

// Output row = weighted sum of already filtered rows, rounded and clamped.
void filterColumn(const unsigned char* const* rows, const std::int16_t* w, int cnt, size_t rowBytes, unsigned char* out)
{
    // The vertical pass uses the same weight for every byte of a row, so bytes are filtered
    // without regard to channel. SSE handles 16 bytes per step, and the scalar loop finishes the
    // rest.
    size_t j = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi32(kWeightOne >> 1);
    for (; j + 16 <= rowBytes; j += 16) {
        __m128i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
        int k = 0;
        // Rows are taken in pairs; an odd last row is paired with a zero row and weight 0.
        for (; k < cnt; k += 2) {
            const __m128i ra = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + j));
            const bool pair = k + 1 < cnt;
            const __m128i rb = pair ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k + 1] + j)) : zero;
            const __m128i ww = weightPair(w[k], pair ? w[k + 1] : std::int16_t(0));
            const __m128i lo = _mm_unpacklo_epi8(ra, rb), hi = _mm_unpackhi_epi8(ra, rb);
            a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), ww));
            a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), ww));
            a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), ww));
            a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), ww));
        }
        a0 = _mm_srai_epi32(_mm_add_epi32(a0, half), kWeightBits);
        a1 = _mm_srai_epi32(_mm_add_epi32(a1, half), kWeightBits);
        a2 = _mm_srai_epi32(_mm_add_epi32(a2, half), kWeightBits);
        a3 = _mm_srai_epi32(_mm_add_epi32(a3, half), kWeightBits);
        const __m128i r = _mm_packus_epi16(_mm_packs_epi32(a0, a1), _mm_packs_epi32(a2, a3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), r);
    }
#endif
    for (; j < rowBytes; ++j) {
        std::int32_t a = 0;
        for (int k = 0; k < cnt; ++k)
            a += std::int32_t(w[k]) * rows[k][j];
        out[j] = clampRound(a);
    }
}

template <typename F>
void forEachPixel(QImage& img, F f)
{
    // A format other than RGB32 or ARGB32 replaces the caller's image with an RGB32 copy; an
    // ARGB32 alpha is left to f.
    if (img.isNull())
        return;
    if (img.format() != QImage::Format_RGB32 && img.format() != QImage::Format_ARGB32)
        img = img.convertToFormat(QImage::Format_RGB32);
    const int w = img.width(), h = img.height();
    const qsizetype bpl = img.bytesPerLine();
    uchar* bits = img.bits();
    for (int y = 0; y < h; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(bits + bpl * y);
        for (int x = 0; x < w; ++x)
            row[x] = f(row[x]);
    }
}

} // namespace

// Writes the w x h resample of srcIn at (dx, dy) in dst, clipped to dst; taps are built only for
// the visible part. Example: w 500, dst width 300, dx -100 gives ox0 = 100, ox1 = 400 and outW
// 300.
void ResampleInto(const QImage& srcIn, int w, int h, QImage& dst, int dx, int dy)
{
    if (srcIn.isNull() || w <= 0 || h <= 0 || dst.isNull())
        return;
    const QImage src = asRgb32(srcIn);
    // Visible part of the w x h result inside dst.
    const int ox0 = std::max(0, -dx), oy0 = std::max(0, -dy);
    const int ox1 = int(std::min<std::int64_t>(w, std::int64_t(dst.width()) - dx));
    const int oy1 = int(std::min<std::int64_t>(h, std::int64_t(dst.height()) - dy));
    if (ox0 >= ox1 || oy0 >= oy1)
        return;
    const Taps tx = makeTaps(src.width(), w, ox0, ox1);
    const Taps ty = makeTaps(src.height(), h, oy0, oy1);
    const int outW = ox1 - ox0;
    const size_t rowBytes = size_t(outW) * 4;

    // Horizontally filtered source rows, kept in a ring just large enough for one output row.
    const int ring = std::max(1, ty.maxCount);
    std::vector<unsigned char> rows(rowBytes * size_t(ring));
    std::vector<int> slotRow(size_t(ring), -1);
    std::vector<const unsigned char*> tapRows(static_cast<size_t>(ring));

    const uchar* srcBits = src.constBits();
    const qsizetype srcBpl = src.bytesPerLine();
    uchar* dstBits = dst.bits();
    const qsizetype dstBpl = dst.bytesPerLine();

    for (int oy = oy0; oy < oy1; ++oy) {
        const int i = oy - oy0;
        const int start = ty.start[size_t(i)];
        const int cnt = ty.count[size_t(i)];
        for (int k = 0; k < cnt; ++k) {
            const int sy = start + k;
            const int slot = sy % ring;
            unsigned char* r = &rows[size_t(slot) * rowBytes];
            // A row still cached from the previous output row is not filtered again.
            if (slotRow[size_t(slot)] != sy) {
                filterRow(srcBits + srcBpl * sy, tx, r);
                slotRow[size_t(slot)] = sy;
            }
            tapRows[size_t(k)] = r;
        }
        // The visible output row lands at dst row dy+oy and column dx+ox0.
        uchar* out = dstBits + dstBpl * (dy + oy) + size_t(dx + ox0) * 4;
        filterColumn(tapRows.data(), &ty.weights[size_t(i) * size_t(ty.stride)], cnt, rowBytes, out);
        // RGB32 keeps its unused byte at 0xFF.
        QRgb* px = reinterpret_cast<QRgb*>(out);
        // This also overwrites any filtered alpha, so the result is opaque even for ARGB32 input.
        for (int x = 0; x < outW; ++x)
            px[x] |= 0xFF000000u;
    }
}

// Returns a null image for bad input or when the w x h allocation fails.
QImage Resample(const QImage& src, int w, int h)
{
    if (src.isNull() || w <= 0 || h <= 0)
        return QImage();
    QImage out(w, h, QImage::Format_RGB32);
    if (out.isNull())
        return out;
    ResampleInto(src, w, h, out, 0, 0);
    return out;
}

ChannelLut IdentityLut()
{
    ChannelLut l;
    for (int v = 0; v < 256; ++v)
        l.v[v] = (unsigned char)v;
    return l;
}

// The offset is widened to 64 bits so that v + offset cannot overflow near INT_MAX. Example:
// offset 30 maps 240 to 255.
ChannelLut OffsetLut(int offset)
{
    ChannelLut l;
    const std::int64_t off = offset;
    for (int v = 0; v < 256; ++v)
        l.v[v] = (unsigned char)std::clamp<std::int64_t>(v + off, 0, 255);
    return l;
}

// A positive value stretches around 127.5 and a negative one flattens toward it. Example: value 50
// gives k = 2, so 100 maps to 73 and 200 clamps to 255; value -50 maps 200 to 164.
ChannelLut ContrastLut(int value)
{
    value = std::clamp(value, -100, 100);
    if (value == 0)
        return IdentityLut();
    // k for 100 would be infinite: a factor this large already makes a threshold.
    const double k = value < 0 ? (100.0 + value) / 100.0 : (value >= 100 ? 1e6 : 100.0 / (100.0 - value));
    ChannelLut l;
    for (int v = 0; v < 256; ++v) {
        const double r = std::floor(127.5 + (v - 127.5) * k + 0.5);
        l.v[v] = (unsigned char)std::clamp(r, 0.0, 255.0);
    }
    return l;
}

ChannelLut GammaLut(double gamma)
{
    // This test also rejects NaN.
    if (!(gamma > 0.0))
        return IdentityLut();
    ChannelLut l;
    for (int v = 0; v < 256; ++v) {
        // Example: gamma 2 maps 64 to floor(255*sqrt(64/255) + 0.5) = 128.
        const double r = std::floor(255.0 * std::pow(v / 255.0, 1.0 / gamma) + 0.5);
        l.v[v] = (unsigned char)std::clamp(r, 0.0, 255.0);
    }
    return l;
}

// The result applies first, then second, to each value.
ChannelLut Compose(const ChannelLut& first, const ChannelLut& second)
{
    ChannelLut l;
    for (int v = 0; v < 256; ++v)
        l.v[v] = second.v[first.v[v]];
    return l;
}

void ApplyLuts(QImage& img, const ChannelLut& r, const ChannelLut& g, const ChannelLut& b)
{
    forEachPixel(img, [&](QRgb p) {
        // The top byte is kept; only the colour channels go through the tables.
        return (p & 0xFF000000u) | (QRgb(r.v[qRed(p)]) << 16) | (QRgb(g.v[qGreen(p)]) << 8) | QRgb(b.v[qBlue(p)]);
    });
}

// Each channel gets its own clamped offset.
void IntensityRGBall(QImage& img, int r, int g, int b)
{
    ApplyLuts(img, OffsetLut(r), OffsetLut(g), OffsetLut(b));
}

void Contrast(QImage& img, int value)
{
    if (value == 0)
        return;
    const ChannelLut l = ContrastLut(value);
    ApplyLuts(img, l, l, l);
}

void GammaCorrect(QImage& img, double gamma)
{
    if (!(gamma > 0.0))
        return;
    const ChannelLut l = GammaLut(gamma);
    ApplyLuts(img, l, l, l);
}

// Rotates src into a dst that is already sized; any other angle or a size mismatch leaves dst
// untouched. dst is written as 32-bit pixels.
void RotateInto(const QImage& srcIn, QImage& dst, int degrees)
{
    if (srcIn.isNull() || dst.isNull())
        return;
    const QImage src = asRgb32(srcIn);
    const int w = src.width(), h = src.height();
    const bool swap = degrees == 90 || degrees == 270;
    if (degrees != 90 && degrees != 180 && degrees != 270)
        return;
    if (dst.width() != (swap ? h : w) || dst.height() != (swap ? w : h))
        return;
    const uchar* sb = src.constBits();
    const qsizetype sbpl = src.bytesPerLine();
    uchar* db = dst.bits();
    const qsizetype dbpl = dst.bytesPerLine();
    auto S = [&](int x, int y) { return reinterpret_cast<const QRgb*>(sb + sbpl * y)[x]; };
    auto D = [&](int x, int y) -> QRgb& { return reinterpret_cast<QRgb*>(db + dbpl * y)[x]; };
    if (degrees == 180) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                D(w - 1 - x, h - 1 - y) = S(x, y);
        return;
    }
    // Quarter turns walk in tiles so that both images are read and written cache-friendly.
    constexpr int T = 32;
    for (int ty = 0; ty < h; ty += T)
        for (int tx = 0; tx < w; tx += T) {
            const int ye = std::min(h, ty + T), xe = std::min(w, tx + T);
            for (int y = ty; y < ye; ++y)
                for (int x = tx; x < xe; ++x) {
                    // Example: with w 4, 90 degrees sends source (3, 0) to dst (0, 0), while 270
                    // sends source (0, 0) to dst (h-1, 0).
                    if (degrees == 90) // counter-clockwise: the top-right corner becomes the top-left
                        D(y, w - 1 - x) = S(x, y);
                    else // 270: the top-left corner becomes the top-right
                        D(h - 1 - y, x) = S(x, y);
                }
        }
}

// Returns the input unchanged for other angles or when the allocation fails.
QImage Rotate(const QImage& img, int degrees)
{
    if (img.isNull() || (degrees != 90 && degrees != 180 && degrees != 270))
        return img;
    const bool swap = degrees != 180;
    QImage out(swap ? img.height() : img.width(), swap ? img.width() : img.height(), QImage::Format_RGB32);
    if (out.isNull())
        return img;
    RotateInto(img, out, degrees);
    return out;
}

// Other formats are converted in place to RGB32 before each row is reversed.
void FlipHorizontal(QImage& img)
{
    if (img.isNull())
        return;
    if (img.format() != QImage::Format_RGB32 && img.format() != QImage::Format_ARGB32)
        img = img.convertToFormat(QImage::Format_RGB32);
    const int w = img.width(), h = img.height();
    uchar* bits = img.bits();
    for (int y = 0; y < h; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(bits + img.bytesPerLine() * y);
        std::reverse(row, row + w);
    }
}

void FlipVertical(QImage& img)
{
    if (img.isNull())
        return;
    if (img.format() != QImage::Format_RGB32 && img.format() != QImage::Format_ARGB32)
        img = img.convertToFormat(QImage::Format_RGB32);
    const int h = img.height();
    const size_t rowBytes = size_t(img.width()) * 4;
    uchar* bits = img.bits();
    const qsizetype bpl = img.bytesPerLine();
    std::vector<uchar> tmp(rowBytes);
    // Swaps row pairs from the outside in through tmp; the middle row of an odd height stays put.
    for (int y = 0; y < h / 2; ++y) {
        uchar* a = bits + bpl * y;
        uchar* b = bits + bpl * (h - 1 - y);
        std::memcpy(tmp.data(), a, rowBytes);
        std::memcpy(a, b, rowBytes);
        std::memcpy(b, tmp.data(), rowBytes);
    }
}

} // namespace imgproc
