#pragma once
// Rendering a photo into a frame: fit, resample, adjust, centre on the background colour.
// Shared by the frame renderer, the thumbnails and previews, and the menu.
#include "engine/adjust.h"
#include "platform/tcolor.h"
#include <QImage>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Size and place of a picture fitted into a W x H frame less the margin M.
struct TFit {
    int tw = 0, th = 0; // picture size after any quarter turn
    int x = 0, y = 0;   // its top-left in the frame (negative when larger than the frame)
    bool valid() const { return tw > 0 && th > 0; }
};

// iw x ih is the picture as stored; rotate 1 or 3 fits it as turned by a quarter. Integer
// arithmetic, multiplication before division, truncation toward zero. Landscape pictures are
// fitted by width, others by height; the other side falls back to the frame side less the margin
// when it would exceed the full frame side.
TFit FitPhoto(int iw, int ih, int W, int H, int M, int rotate);

// The adjustment steps in their order, each only when it changes something: brightness,
// contrast, gamma (Gamma / 10; 0 or less leaves the picture alone), red/green/blue offsets, the
// quarter turn, the flip. A quarter turn swaps the image's width and height.
void ApplyAdjustChain(QImage& img, const TAdjust& adj);

// Renders the picture at `path` into `target`, which becomes a W x H Format_RGB32 frame in the
// background colour with the fitted, adjusted picture centred on it. "0" gives the plain frame.
// False, with the target untouched, when the file is missing or unreadable or the fitted picture
// would have no pixels. Captions are not drawn. When `targetLock` is given it is held while the
// target is written (not while the file is decoded). A `decodeBuffer` given is where the decoded
// picture goes when it can (grown as needed, kept for the next call), so that a renderer going
// through many photos reuses one buffer instead of a new one of another size per photo. `why`,
// when given, gets the reason in the user's words when the photo could not be rendered.
bool RenderPhoto(const std::string& path, QImage& target, TColor back, int W, int H, int M, const TAdjust& adj,
                 std::mutex* targetLock = nullptr, std::vector<std::uint8_t>* decodeBuffer = nullptr,
                 std::string* why = nullptr);

// Thumbnail helper: the adjustment chain on an already loaded picture (no fitting), then its
// captions laid out for a frameW x frameH frame and stretched over the picture.
void ApplyAdjust(QImage& img, const TAdjust& adj, int frameW, int frameH);

// Menu background: RenderPhoto at full frame with margin 0 and the menu's adjustment, no
// captions; a picture that cannot be rendered leaves the target as it was.
void RenderFile(QImage& target, const std::string& path, TColor back, int frameW, int frameH, const TAdjust& menuAdjust,
                std::mutex* targetLock = nullptr);

// What the renderers share: frame size, background colour and margin of the current job, and
// the lock of the canvas that the rendered frames are shown from.
struct TRenderContext {
    int FrameWidth = 640;
    int FrameHeight = 480;
    TColor BackColor = clBlack;
    int Margin = 20;
    std::mutex* CanvasLock = nullptr;

    bool RenderPhoto(const std::string& path, QImage& target, const TAdjust& adj) const
    {
        return ::RenderPhoto(path, target, BackColor, FrameWidth, FrameHeight, Margin, adj, CanvasLock);
    }
    void ApplyAdjust(QImage& img, const TAdjust& adj) const { ::ApplyAdjust(img, adj, FrameWidth, FrameHeight); }
    void RenderFile(QImage& target, const std::string& path, const TAdjust& menuAdjust) const
    {
        ::RenderFile(target, path, BackColor, FrameWidth, FrameHeight, menuAdjust, CanvasLock);
    }
};
