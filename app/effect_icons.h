#pragma once
// The pictures of the 21 motion kinds: 16 x 16 for the photo thumbnails, 32 x 32 for the
// effect window's list. Drawn here, opaque.
#include <QImage>

// Icon of effect (outside 0..20: the icon of 0) at side 16 or 32; the same drawing at both sizes.
const QImage& EffectIcon(int effect, int side = 16);
