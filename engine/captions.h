#pragma once
// Drawing the captions of an adjustment onto a picture.
#include "engine/adjust.h"
#include <QImage>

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
