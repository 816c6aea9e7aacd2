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

// The installed family that draws text asked for in `family`, in any letter case: any family
// name of an installed font ("WenQuanYi Zen Hei", its Chinese names "文泉驿正黑" and "文泉驛正黑",
// the second name "DejaVu Sans Condensed"), else its metric-compatible stand-in (Arial -> Liberation
// Sans, Times New Roman -> Liberation Serif, Courier New -> Liberation Mono). Names in another
// language than the font's neutral one give the neutral name. Empty for names of no installed font
// (generic names such as "Sans Serif" among them): such a caption is not drawn. Whatever the
// locale; the installed names are read once; safe to call from any thread.
std::optional<QString> ResolveFamily(const QString& family);

// The font families to offer the user: every installed font's neutral name (its English family
// name, else its first), each once and sorted, whatever the locale. Each of them resolves.
QStringList FontFamilies();
// Sorts a list of family names and keeps each once, dropping Qt's foundry suffix: Qt lists a
// family that several foundries install as "C059 [UKWN]", "C059 [urw]", which to the user and to
// the drawing is one family "C059".
QStringList UniqueFamilies(const QStringList& qtFamilies);

// A font of the resolved family for a caption: size in points, style bits 1 bold, 2 italic,
// 4 underline; anti-aliased without hinting.
QFont CaptionFont(const QString& resolvedFamily, double pointSize, int styleBits);

} // namespace fontres
