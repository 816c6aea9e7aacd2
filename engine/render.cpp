#include "engine/render.h"
#include "engine/captions.h"
#include "platform/image_loader.h"
#include "platform/image_process.h"
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

namespace {

// A fitted picture larger than this (a margin far below the editors' range) is refused rather
// than allocated.
constexpr std::int64_t kMaxFittedPixels = 100'000'000;

struct PointwiseLuts {
    imgproc::ChannelLut r, g, b;
    bool any = false;
};

// Brightness, contrast, gamma and the colour offsets are per-channel maps of 0..255, so the four
// steps fold into one table per channel with the same rounding and clamping after each step.
PointwiseLuts pointwiseLuts(const TAdjust& a)
{
    PointwiseLuts l{imgproc::IdentityLut(), imgproc::IdentityLut(), imgproc::IdentityLut(), false};
    auto all = [&](const imgproc::ChannelLut& step) {
        l.r = imgproc::Compose(l.r, step);
        l.g = imgproc::Compose(l.g, step);
        l.b = imgproc::Compose(l.b, step);
        l.any = true;
    };
    if (a.Brightness != 0)
        all(imgproc::OffsetLut(a.Brightness));
    if (a.Contrast != 0)
        all(imgproc::ContrastLut(a.Contrast));
    if (a.Gamma != 10)
        all(imgproc::GammaLut(a.Gamma / 10.0));
    if (a.Red != 0 || a.Green != 0 || a.Blue != 0) {
        l.r = imgproc::Compose(l.r, imgproc::OffsetLut(a.Red));
        l.g = imgproc::Compose(l.g, imgproc::OffsetLut(a.Green));
        l.b = imgproc::Compose(l.b, imgproc::OffsetLut(a.Blue));
        l.any = true;
    }
    return l;
}

int turnDegrees(int rotate) { return rotate == 1 ? 90 : rotate == 2 ? 180 : rotate == 3 ? 270 : 0; }

void applyFlip(QImage& img, int flip)
{
    if (flip == 1)
        imgproc::FlipHorizontal(img);
    else if (flip == 2)
        imgproc::FlipVertical(img);
}

// Makes the target a W x H frame of the background colour, reusing its buffer when it can.
bool prepareFrame(QImage& target, int W, int H, TColor back)
{
    if (target.width() != W || target.height() != H || target.format() != QImage::Format_RGB32
        || !target.isDetached()) {
        QImage fresh(W, H, QImage::Format_RGB32);
        if (fresh.isNull())
            return false;
        target = fresh;
    }
    target.fill(TColorToQRgb(back));
    return true;
}

// An image over the w x h part of the frame at (x, y); it writes straight into the frame.
QImage frameView(QImage& frame, int x, int y, int w, int h)
{
    const qsizetype bpl = frame.bytesPerLine();
    return QImage(frame.bits() + bpl * y + qsizetype(x) * 4, w, h, bpl, QImage::Format_RGB32);
}

// Copies the picture to the frame with its top-left at (x, y), cutting off what falls outside.
void blitClipped(const QImage& pic, QImage& frame, int x, int y)
{
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(frame.width(), x + pic.width()), y1 = std::min(frame.height(), y + pic.height());
    if (x0 >= x1 || y0 >= y1)
        return;
    for (int fy = y0; fy < y1; ++fy)
        std::memcpy(frame.scanLine(fy) + size_t(x0) * 4, pic.constScanLine(fy - y) + size_t(x0 - x) * 4,
                    size_t(x1 - x0) * 4);
}

} // namespace

TFit FitPhoto(int iw, int ih, int W, int H, int M, int rotate)
{
    TFit f;
    if (rotate == 1 || rotate == 3)
        std::swap(iw, ih);
    if (iw <= 0 || ih <= 0)
        return f;
    // 64-bit so that huge pictures or margins cannot overflow; results are those of 32-bit
    // arithmetic wherever that does not overflow.
    std::int64_t tw, th;
    if (iw > ih) {
        tw = std::int64_t(W) - M;
        th = tw * ih / iw;
        if (th > H) {
            th = std::int64_t(H) - M;
            tw = th * iw / ih;
        }
    } else {
        th = std::int64_t(H) - M;
        tw = th * iw / ih;
        if (tw > W) {
            tw = std::int64_t(W) - M;
            th = tw * ih / iw;
        }
    }
    if (tw <= 0 || th <= 0 || tw > std::numeric_limits<int>::max() || th > std::numeric_limits<int>::max())
        return f;
    f.tw = int(tw);
    f.th = int(th);
    f.x = int((std::int64_t(W) - tw) / 2);
    f.y = int((std::int64_t(H) - th) / 2);
    return f;
}

void ApplyAdjustChain(QImage& img, const TAdjust& adj)
{
    if (img.isNull())
        return;
    const PointwiseLuts l = pointwiseLuts(adj);
    if (l.any)
        imgproc::ApplyLuts(img, l.r, l.g, l.b);
    if (const int deg = turnDegrees(adj.Rotate))
        img = imgproc::Rotate(img, deg);
    applyFlip(img, adj.Flip);
}

bool RenderPhoto(const std::string& path, QImage& target, TColor back, int W, int H, int M, const TAdjust& adj,
                 std::mutex* targetLock, std::vector<std::uint8_t>* decodeBuffer, std::string* why)
{
    auto failed = [why](std::string reason) {
        if (why)
            *why = std::move(reason);
        return false;
    };
    const char* const kTooThin = "it is too thin to show in the frame";
    const char* const kNoMemory = "there was not enough memory to render it";
    if (W <= 0 || H <= 0)
        return false;
    std::unique_lock<std::mutex> lock;
    auto lockTarget = [&] {
        if (targetLock)
            lock = std::unique_lock<std::mutex>(*targetLock);
    };
    if (path == "0") {
        lockTarget();
        return prepareFrame(target, W, H, back);
    }

    const bool quarter = adj.Rotate == 1 || adj.Rotate == 3;
    // Fit from the stored size first, so that the decoder can scale down while decoding.
    ImageLoadOptions opt;
    opt.pixelBuffer = decodeBuffer;
    int storedW = 0, storedH = 0;
    if (ProbeImageSize(path, storedW, storedH)) {
        const TFit pre = FitPhoto(storedW, storedH, W, H, M, adj.Rotate);
        if (!pre.valid())
            return failed(kTooThin);
        opt.minWidth = quarter ? pre.th : pre.tw;
        opt.minHeight = quarter ? pre.tw : pre.th;
    }
    ImageLoadResult loaded = LoadImageFile(path, opt);
    if (!loaded.ok())
        return failed(LoadFailureReason(loaded));
    const int fullW = loaded.fullWidth > 0 ? loaded.fullWidth : loaded.image.width();
    const int fullH = loaded.fullHeight > 0 ? loaded.fullHeight : loaded.image.height();
    const TFit fit = FitPhoto(fullW, fullH, W, H, M, adj.Rotate);
    if (!fit.valid())
        return failed(kTooThin);
    if (std::int64_t(fit.tw) * fit.th > kMaxFittedPixels)
        return failed("it is too large to fit into the frame");
    QImage decoded = std::move(loaded.image);
    // Size to resample to: before a quarter turn the picture is th x tw.
    const int rw = quarter ? fit.th : fit.tw, rh = quarter ? fit.tw : fit.th;
    const bool inside = fit.x >= 0 && fit.y >= 0 && fit.x + fit.tw <= W && fit.y + fit.th <= H;

    if (!inside) {
        // Larger than the frame: finish the picture first, then cut it into the frame.
        QImage pic = imgproc::Resample(decoded, rw, rh);
        decoded = QImage();
        if (pic.isNull())
            return failed(kNoMemory);
        ApplyAdjustChain(pic, adj);
        lockTarget();
        if (!prepareFrame(target, W, H, back))
            return failed(kNoMemory);
        blitClipped(pic, target, fit.x, fit.y);
        return true;
    }

    // The picture lies inside the frame: build it in place, without a frame-sized copy.
    const PointwiseLuts l = pointwiseLuts(adj);
    if (quarter) {
        QImage pic = imgproc::Resample(decoded, rw, rh);
        decoded = QImage();
        if (pic.isNull())
            return failed(kNoMemory);
        if (l.any)
            imgproc::ApplyLuts(pic, l.r, l.g, l.b);
        lockTarget();
        if (!prepareFrame(target, W, H, back))
            return failed(kNoMemory);
        QImage view = frameView(target, fit.x, fit.y, fit.tw, fit.th);
        imgproc::RotateInto(pic, view, turnDegrees(adj.Rotate));
        applyFlip(view, adj.Flip);
        return true;
    }
    lockTarget();
    if (!prepareFrame(target, W, H, back))
        return failed(kNoMemory);
    imgproc::ResampleInto(decoded, rw, rh, target, fit.x, fit.y);
    decoded = QImage();
    QImage view = frameView(target, fit.x, fit.y, fit.tw, fit.th);
    if (l.any)
        imgproc::ApplyLuts(view, l.r, l.g, l.b);
    if (adj.Rotate == 2) { // a half turn is both mirrors
        imgproc::FlipHorizontal(view);
        imgproc::FlipVertical(view);
    }
    applyFlip(view, adj.Flip);
    return true;
}

void ApplyAdjust(QImage& img, const TAdjust& adj, int frameW, int frameH)
{
    if (img.isNull())
        return;
    if (img.format() != QImage::Format_RGB32)
        img = img.convertToFormat(QImage::Format_RGB32);
    ApplyAdjustChain(img, adj);
    DrawTexts(img, frameW, frameH, adj, false);
}

void RenderFile(QImage& target, const std::string& path, TColor back, int frameW, int frameH, const TAdjust& menuAdjust,
                std::mutex* targetLock)
{
    RenderPhoto(path, target, back, frameW, frameH, 0, menuAdjust, targetLock);
}
