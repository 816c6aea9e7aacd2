#pragma once
// The 21 motion kinds of a photo (pan, zoom, turn) and the two per-frame drawing
// operations of every slideshow frame: DrawMotion and CrossFade.
//
// Everything here is reentrant: no state is kept between calls, and every setting
// travels in a TMotionSettings, so a preview and an encode may draw at the same time
// on different threads (each with its own images).
#include "platform/tcolor.h"
#include <QImage>
#include <QString>
#include <array>
#include <string>

// A photo's motion kind, 0..20; kept per photo as decimal text.
using TPhotoEffect = int;

constexpr int PhotoEffectCount = 21;

// Names shown in the effect window, indexed by kind.
constexpr std::array<const char*, PhotoEffectCount> PhotoEffectNames = {
    "None",
    "Right",
    "Left",
    "Up",
    "Down",
    "Zoom In",
    "Zoom Out",
    "Turn Left",
    "Turn Right",
    "Right, Zoom+",
    "Left, Zoom+",
    "Up, Zoom+",
    "Down, Zoom+",
    "Right, Zoom-",
    "Left, Zoom-",
    "Up, Zoom-",
    "Down, Zoom-",
    "Turn Left, Zoom+",
    "Turn Right, Zoom+",
    "Turn Left, Zoom-",
    "Turn Right, Zoom-",
};

// Name of a kind; "" outside 0..20.
const char* PhotoEffectName(int kind);

// Kind of an effect text as stored in an album or project ("0".."20").
// Text that is not a decimal integer, or a number outside 0..20, gives 0 ("None"):
// a damaged project must still render, and it renders the unmoved photo.
// Blanks around the number and a leading "+" are allowed.
TPhotoEffect PhotoEffectFromText(const std::string& text);
TPhotoEffect PhotoEffectFromText(const QString& text);

// Kind clamped to a drawable one: outside 0..20 gives 0.
constexpr TPhotoEffect ValidPhotoEffect(int kind)
{
    return (kind >= 0 && kind < PhotoEffectCount) ? kind : 0;
}

// Settings a renderer hands to DrawMotion (one value per renderer, not per program).
struct TMotionSettings {
    int FrameWidth = 0;      // size of every frame in pixels
    int FrameHeight = 0;
    float MotionRange = 50;  // amplitude r in pixels
};

// Destination rectangle of the slide in frame pixels; (x, y) is the top-left corner.
// It may reach outside the frame (what falls outside is clipped).
struct TMotionRect {
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
    bool operator==(const TMotionRect&) const = default;
};

// Where and how frame j of a kind draws the slide.
struct TMotionPlacement {
    TMotionRect rect;
    bool turns = false;  // kinds 7, 8 and 17..20
    float angle = 0;     // degrees, positive = clockwise on screen; 0 when !turns
};

// Placement of frame j (0-based) of a motion of `total` frames, for a slide of W x H
// pixels and amplitude r. All arithmetic is 32-bit float: d = j * r / total, then the
// kind's table; composite kinds apply their pan first and the zoom to the stored
// values (x, y, w, h in turn). The turning kinds turn about the frame point
// (w/2, h/2), w and h being the rectangle's size. A total below 1 counts as 1
// (no division by zero); a kind outside 0..20 places like kind 0.
TMotionPlacement MotionPlacement(int kind, int j, int total, float r, int W, int H);

// Frame j of a photo's motion. `frame` becomes FrameWidth x FrameHeight, Format_RGB32,
// filled with `back`, with `source` drawn smoothly scaled (and for the turning kinds
// turned) into MotionPlacement(kind, j, total, MotionRange, source width, source height).
// When the placement is the whole frame unturned and the source has the frame's size
// (kind 0, or amplitude 0), the frame is an exact copy of the source.
// `frame`'s pixel buffer is reused when it already has the right size and format and
// is not shared; pass the same QImage frame after frame. A non-positive frame size
// leaves `frame` null; a null source gives the plain background.
void DrawMotion(const QImage& source, QImage& frame, int j, int total, int kind, TColor back,
                const TMotionSettings& settings);

// Blend of two frames, byte by byte on blue, green and red:
//   target = (alpha * a + (255 - alpha) * b) div 255   (integer, truncating)
// so alpha 0 gives b and alpha 255 gives a. Only alpha's low 8 bits count (256 acts as 0).
// `target` becomes a's size in Format_RGB32 (X byte 0xFF) and may be the same object
// as `a` (or `b`); its buffer is reused when it already fits. Where b is smaller than a,
// the missing part of b counts as black.
void CrossFade(const QImage& a, const QImage& b, QImage& target, int alpha);
