#pragma once
// Picture processing on Format_RGB32 images: Lanczos3 resampling, per-channel colour steps,
// exact quarter turns and flips. Other formats are converted to Format_RGB32 first.
//
// Every function that takes a QImage& changes it in place through bits()/bytesPerLine(), so it
// also works on an image that wraps a part of a larger buffer (QImage over external memory).
#include <QImage>

namespace imgproc {

// Scales src to exactly w x h with a separable Lanczos3 filter (the kernel is widened by the
// scale factor when shrinking; weights are normalised, so a constant picture stays constant;
// results are rounded and clamped to 0..255). Null image when w or h <= 0 or src is null.
QImage Resample(const QImage& src, int w, int h);

// Same filter, but writes output pixel (ox, oy) of the w x h result to dst(dx + ox, dy + oy),
// and only the pixels that fall inside dst are computed. dst must be Format_RGB32 (or ARGB32).
void ResampleInto(const QImage& src, int w, int h, QImage& dst, int dx, int dy);

// Adds r, g and b to the three channels of every pixel, clamping to 0..255.
void IntensityRGBall(QImage& img, int r, int g, int b);

// Contrast around the middle grey 127.5, value -100..100 (outside values are clamped):
//   v' = 127.5 + (v - 127.5) * k, rounded and clamped, with
//   k = (100 + value) / 100   for value <= 0   (-100 gives flat grey 128),
//   k = 100 / (100 - value)   for value > 0    (100 gives a threshold at 128).
// 0 leaves the picture unchanged.
void Contrast(QImage& img, int value);

// Every channel value v becomes 255 * (v / 255)^(1 / gamma), rounded. A gamma of 0 or less
// (a missing setting reads as 0) cannot be applied and leaves the picture unchanged.
void GammaCorrect(QImage& img, double gamma);

// The picture turned counter-clockwise by 90, 180 or 270 degrees (exact; 90 and 270 swap width
// and height). Any other angle returns the picture unchanged.
QImage Rotate(const QImage& img, int degrees);
// The same turn, written into dst, which must already have the turned size.
void RotateInto(const QImage& src, QImage& dst, int degrees);

// Mirror left-right / top-bottom in place.
void FlipHorizontal(QImage& img);
void FlipVertical(QImage& img);

// 256-entry lookup tables of the colour steps, for callers that chain several of them.
struct ChannelLut {
    unsigned char v[256];
};
ChannelLut IdentityLut();
ChannelLut OffsetLut(int offset);
ChannelLut ContrastLut(int value);
ChannelLut GammaLut(double gamma);
// result[v] = second[first[v]]
ChannelLut Compose(const ChannelLut& first, const ChannelLut& second);
// Maps the red, green and blue channels of every pixel through their tables.
void ApplyLuts(QImage& img, const ChannelLut& r, const ChannelLut& g, const ChannelLut& b);

} // namespace imgproc
