#include "engine/captions.h"
#include "platform/font_resolver.h"
#include "platform/tcolor.h"
#include <QPainter>
#include <algorithm>

namespace {

// The text box starts at (x, y): no wrapping, no clipping.
constexpr int kCaptionFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip;

// A line of text longer than this, or more lines than this, reach past any frame even at the
// smallest size: the rest is not laid out. Laying out megabytes of a damaged caption took seconds
// and hundreds of megabytes for every thumbnail it was drawn on.
constexpr std::size_t kMaxShownLineChars = 4096;
constexpr std::size_t kMaxShownLines = 1024;

// The part of the caption that can show: each line cut after kMaxShownLineChars characters
// (whole UTF-8 sequences), and no more than kMaxShownLines lines.
QString ShownText(const std::string& caption)
{
    std::string out;
    std::size_t lines = 1, chars = 0;
    bool cutting = false;
    for (std::size_t i = 0; i < caption.size(); ++i) {
        const char c = caption[i];
        if (c == '\n') {
            if (++lines > kMaxShownLines)
                break;
            chars = 0;
            cutting = false;
            out += c;
            continue;
        }
        if (cutting)
            continue;
        // A character starts at every byte that is not a UTF-8 continuation byte.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++chars > kMaxShownLineChars) {
            cutting = true;
            continue;
        }
        out += c;
    }
    if (out.size() == caption.size())
        return QString::fromStdString(caption);
    return QString::fromStdString(out);
}

// Sets the caption's font on the painter; false when it would not be drawn.
bool SetCaptionFont(QPainter& p, const TText& t, int size)
{
    if (size <= 0 || t.Caption.empty())
        return false;
    const auto family = fontres::ResolveFamily(t.FName);
    if (!family)
        return false;
    p.setFont(fontres::CaptionFont(*family, std::min(size, kMaxCaptionPoints), t.FStyle));
    return true;
}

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
        DrawCaption(p, t, x, y, sx, sy, size);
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

bool DrawCaption(QPainter& p, const TText& t, int x, int y, int sx, int sy, int size)
{
    if (!SetCaptionFont(p, t, size))
        return false;
    const QString text = ShownText(t.Caption);
    p.setPen(QColor::fromRgba(TColorToArgb(t.bColor, t.Trans)));
    p.drawText(QRectF(double(x) + sx, double(y) + sy, 0, 0), kCaptionFlags, text);
    p.setPen(QColor::fromRgba(TColorToArgb(t.FColor, t.Trans)));
    p.drawText(QRectF(x, y, 0, 0), kCaptionFlags, text);
    return true;
}

QRectF CaptionBox(QPainter& p, const TText& t, int x, int y, int size)
{
    if (!SetCaptionFont(p, t, size))
        return QRectF();
    return p.boundingRect(QRectF(x, y, 0, 0), kCaptionFlags, ShownText(t.Caption));
}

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
