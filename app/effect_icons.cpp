/*
 * Draws one opaque icon for each motion effect number, on a 16-unit grid that is scaled to the
 * size asked for. MakeEffectIcon splits the effect number into a direction, a zoom and a turn. It
 * then combines the arrow, curved-arrow, frame and zoom-sign drawings to match. Each helper saves
 * and restores the painter, so its own transforms do not reach the next drawing. EffectIcon builds
 * every icon at both sizes once, on its first call, and hands out references into those sets.
 */
#include "app/effect_icons.h"

#include "engine/motion.h"

#include <QPainter>
#include <array>

namespace {

// The arrow points right. It is turned about the grid's centre (8, 8) by the table below; slot 0
// of the table is never used, because only a non-zero direction gets here.
void DrawArrow(QPainter& p, int direction)
{
    // direction: 1 right, 2 left, 3 up, 4 down
    static const QPointF shape[] = {{2.5, 7}, {9.5, 7}, {9.5, 4}, {13.5, 8}, {9.5, 12}, {9.5, 9}, {2.5, 9}};
    p.save();
    p.translate(8, 8);
    const int turn[] = {0, 0, 180, 270, 90};
    p.rotate(turn[direction]);
    p.translate(-8, -8);
    p.drawPolygon(shape, int(std::size(shape)));
    p.restore();
}

// The hook arrow points left as drawn; for a right turn the whole drawing is mirrored across x =
// 8.
void DrawTurn(QPainter& p, bool left)
{
    p.save();
    if (!left) {
        p.translate(16, 0);
        p.scale(-1, 1);
    }
    QPen pen(Qt::white, 1.6);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Qt arc angles are in sixteenths of a degree: this arc starts at 200 degrees and sweeps 250.
    p.drawArc(QRectF(3.5, 3.5, 9, 9), 200 * 16, 250 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    const QPointF head[] = {{2, 7}, {6.5, 7}, {4.2, 11}};
    p.drawPolygon(head, 3);
    p.restore();
}

// Drawn in the top-right corner: a bar for zoom out, with a crossing upright bar turning it into a
// plus for zoom in.
void DrawZoomSign(QPainter& p, bool in)
{
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 220, 0));
    p.drawRect(QRectF(10, 1, 5, 1.6)); // minus
    if (in)
        p.drawRect(QRectF(11.7, -0.7, 1.6, 5));
    p.restore();
}

QImage MakeEffectIcon(int effect, int side)
{
    QImage icon(side, side, QImage::Format_RGB32);
    icon.fill(QColor(48, 48, 48));
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 16-unit grid, so both sizes show the same picture.
    p.scale(side / 16.0, side / 16.0);
    p.setPen(QPen(QColor(160, 160, 160), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(0.5, 0.5, 15, 15));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    int direction = 0, zoom = 0, turn = 0; // zoom 1 in, 2 out; turn 1 left, 2 right
    // Worked examples: effect 10 gives direction 2 (left) with zoom 1 (in); effect 19 gives turn
    // (19-17)%2+1 = 1 (left) with zoom 2 (out).
    if (effect >= 1 && effect <= 4)
        direction = effect;
    else if (effect == 5 || effect == 6)
        zoom = effect - 4;
    else if (effect == 7 || effect == 8)
        turn = effect - 6;
    else if (effect >= 9 && effect <= 12)
        direction = effect - 8, zoom = 1;
    else if (effect >= 13 && effect <= 16)
        direction = effect - 12, zoom = 2;
    else if (effect >= 17 && effect <= 20)
        turn = (effect - 17) % 2 + 1, zoom = effect <= 18 ? 1 : 2;
    if (direction)
        DrawArrow(p, direction);
    if (turn)
        DrawTurn(p, turn == 1);
    // The frame-in-frame picture appears only for effects 5 and 6, where there is no arrow or turn
    // to carry the zoom sign.
    if (zoom && !direction && !turn) {
        // plain zoom: a frame inside a frame
        p.setPen(QPen(Qt::white, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(2.5, 4.5, 11, 8));
        p.drawRect(QRectF(5.5, 6.5, 5, 4));
    }
    if (zoom)
        DrawZoomSign(p, zoom == 1);
    if (effect == 0) {
        p.setPen(QPen(Qt::white, 1.2));
        p.drawLine(QPointF(4, 8), QPointF(12, 8));
    }
    return icon;
}

} // namespace

const QImage& EffectIcon(int effect, int side)
{
    using Set = std::array<QImage, PhotoEffectCount>;
    auto make = [](int s) {
        Set all;
        for (int e = 0; e < PhotoEffectCount; ++e)
            all[size_t(e)] = MakeEffectIcon(e, s);
        return all;
    };
    // Function statics: both sets are made together on the first call and are never rebuilt, so
    // the returned references stay valid.
    static const Set small = make(16);
    static const Set large = make(32);
    // Any side under 32 gets the 16-pixel set; for example, side 24 returns the 16 x 16 icon.
    return (side >= 32 ? large : small)[size_t(ValidPhotoEffect(effect))];
}
