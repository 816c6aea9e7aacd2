#include "engine/captions.h"
#include "platform/font_resolver.h"
#include "platform/tcolor.h"
#include <QPainter>

namespace {

// Paints the captions with a painter whose coordinates are those of the layer.
void paintCaptions(QPainter& p, const TAdjust& adj, bool halfSize)
{
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setRenderHint(QPainter::Antialiasing, true);
    for (const TText& t : adj.Texts) {
        int x = t.X, y = t.Y, sx = t.bX, sy = t.bY, size = t.FSize;
        if (halfSize) { // integer halves truncate toward zero
            x /= 2;
            y /= 2;
            sx /= 2;
            sy /= 2;
            size /= 2;
        }
        if (t.Caption.empty())
            break;
        if (size <= 0)
            continue;
        const auto family = fontres::ResolveFamily(t.FName);
        if (!family)
            continue;
        p.setFont(fontres::CaptionFont(*family, size, t.FStyle));
        const QString text = QString::fromStdString(t.Caption);
        // The text box starts at (x, y): no wrapping, no clipping.
        const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip;
        p.setPen(QColor::fromRgba(TColorToArgb(t.bColor, t.Trans)));
        p.drawText(QRectF(double(x) + sx, double(y) + sy, 0, 0), flags, text);
        p.setPen(QColor::fromRgba(TColorToArgb(t.FColor, t.Trans)));
        p.drawText(QRectF(x, y, 0, 0), flags, text);
    }
}

bool canDraw(const QImage& target, int layerW, int layerH, const TAdjust& adj)
{
    return !adj.NoText() && !target.isNull() && layerW > 0 && layerH > 0;
}

} // namespace

namespace captions_detail {

void DrawTextsViaLayer(QImage& target, int layerW, int layerH, const TAdjust& adj, bool halfSize)
{
    if (!canDraw(target, layerW, layerH, adj))
        return;
    QImage layer(layerW, layerH, QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull())
        return;
    layer.fill(Qt::transparent);
    fontres::SetTextResolution(layer);
    {
        QPainter p(&layer);
        paintCaptions(p, adj, halfSize);
    }
    if (layer.size() != target.size())
        layer = layer.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPainter p(&target);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.drawImage(0, 0, layer);
}

} // namespace captions_detail

void DrawTexts(QImage& target, int layerW, int layerH, const TAdjust& adj, bool halfSize)
{
    if (!canDraw(target, layerW, layerH, adj))
        return;
    if (target.width() != layerW || target.height() != layerH) {
        captions_detail::DrawTextsViaLayer(target, layerW, layerH, adj, halfSize);
        return;
    }
    // Same size: blending each caption straight onto the picture gives what the layer would.
    fontres::SetTextResolution(target);
    QPainter p(&target);
    paintCaptions(p, adj, halfSize);
}
