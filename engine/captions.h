#pragma once
// Drawing the captions of an adjustment onto a picture.
#include "engine/adjust.h"
#include <QImage>
#include <QRectF>

class QPainter;

// Point sizes above this are drawn at this size: a damaged project must not make the text
// rasteriser build glyphs of absurd size.
constexpr int kMaxCaptionPoints = 1000;

// One caption's text drawn at (x, y), its shadow at (x + sx, y + sy), size in points (clamped to
// kMaxCaptionPoints), on a painter whose device has the text resolution. False, with nothing
// drawn, when its font family is not installed or the size is 0 or less.
bool DrawCaption(QPainter& p, const TText& t, int x, int y, int sx, int sy, int size);
// The box the caption's text covers when drawn at (x, y); an empty box when it would not be drawn.
QRectF CaptionBox(QPainter& p, const TText& t, int x, int y, int size);

// Draws the captions of `adj` (slots up to the first empty one), each as a shadow and then the
// text, anti-aliased, with the caption's opacity. Positions and sizes are pixels and points of a
// layerW x layerH space (with halfSize: the frame's values halved, for a half-size layer); that
// space is stretched over the whole target, so a full-frame layer also serves small thumbnails.
// An adjustment without any caption leaves the target untouched. A caption whose font family is
// not installed, or whose size comes to 0 points or less, is not drawn.
void DrawTexts(QImage& target, int layerW, int layerH, const TAdjust& adj, bool halfSize);

namespace captions_detail {
// Always draws through a separate transparent layer, even when the target has the layer's size
// (DrawTexts then paints straight onto the target, which blends to the same result).
void DrawTextsViaLayer(QImage& target, int layerW, int layerH, const TAdjust& adj, bool halfSize);
}
