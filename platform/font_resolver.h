#pragma once
// Font families for caption drawing, and the resolution text is drawn at.
#include <QFont>
#include <QImage>
#include <QString>
#include <QStringList>
#include <optional>

namespace fontres {

// Captions are laid out at 96 dots per inch whatever the screen: 3780 dots per metre.
constexpr int kTextDotsPerMetre = 3780;
// Gives the image the text resolution, so that point sizes map to the same pixels everywhere
// (20 pt = 26.67 px).
void SetTextResolution(QImage& img);

// The installed family that draws text asked for in `family`: the family itself, or its
// metric-compatible stand-in (Arial -> Liberation Sans, Times New Roman -> Liberation Serif,
// Courier New -> Liberation Mono). Empty when neither is installed: such a caption is not drawn.
// Results are cached; safe to call from any thread.
std::optional<QString> ResolveFamily(const QString& family);

// The font families to offer the user, each once and sorted: Qt lists a family that several
// foundries install as "C059 [UKWN]", "C059 [urw]", which to the user and to the drawing is one
// family "C059". UniqueFamilies does this to a list in that form; FontFamilies to the installed.
QStringList UniqueFamilies(const QStringList& qtFamilies);
QStringList FontFamilies();

// A font of the resolved family for a caption: size in points, style bits 1 bold, 2 italic,
// 4 underline; anti-aliased without hinting.
QFont CaptionFont(const QString& resolvedFamily, double pointSize, int styleBits);

} // namespace fontres
