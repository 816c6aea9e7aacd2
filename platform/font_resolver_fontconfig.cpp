#include "platform/font_resolver.h"
#include <QRegularExpression>
#include <algorithm>
#include <fontconfig/fontconfig.h>
#include <unordered_map>

namespace fontres {

namespace {

// Metric-compatible stand-ins that fontconfig substitutes for the common Windows families.
QString metricAlias(const QString& family)
{
    const QString f = family.trimmed().toLower();
    if (f == QLatin1String("arial"))
        return QStringLiteral("Liberation Sans");
    if (f == QLatin1String("times new roman"))
        return QStringLiteral("Liberation Serif");
    if (f == QLatin1String("courier new"))
        return QStringLiteral("Liberation Mono");
    return QString();
}

// Sorted without regard to case, each name once.
QStringList sortedOnce(QStringList names)
{
    names.removeAll(QString());
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    names.erase(std::unique(names.begin(), names.end(),
                            [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }),
                names.end());
    return names;
}

// Every family name of the installed fonts, read once from fontconfig. A font has one or more
// family names, each tagged with a language ("WenQuanYi Zen Hei" en, "文泉驿正黑" zh-cn); the
// order fontconfig gives them in follows the locale, the tags do not.
struct InstalledNames {
    // Case-folded name -> family to draw: a name in the font's neutral language is drawn by
    // itself ("DejaVu Sans Condensed" is a face of its own to Qt), a name in another language
    // by the neutral one.
    std::unordered_map<QString, QString> drawnAs;
    // The neutral name of every font, each once, sorted.
    QStringList neutral;
};

QString fcString(FcPattern* font, const char* object, int i)
{
    FcChar8* s = nullptr;
    if (FcPatternGetString(font, object, i, &s) != FcResultMatch || !s)
        return QString();
    return QString::fromUtf8(reinterpret_cast<const char*>(s));
}

InstalledNames readInstalledNames()
{
    InstalledNames names;
    FcInit();
    FcPattern* all = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, nullptr);
    FcFontSet* fonts = (all && objects) ? FcFontList(nullptr, all, objects) : nullptr;
    // Neutral names take their own entry over another font's localized name of the same spelling.
    std::unordered_map<QString, QString> localized;
    QStringList neutral;
    for (int f = 0; fonts && f < fonts->nfont; ++f) {
        FcPattern* font = fonts->fonts[f];
        QStringList family, lang;
        for (int i = 0;; ++i) {
            const QString name = fcString(font, FC_FAMILY, i);
            if (name.isEmpty())
                break;
            family << name;
            lang << fcString(font, FC_FAMILYLANG, i);
        }
        if (family.isEmpty())
            continue;
        // The neutral name: the English one, else the first.
        const qsizetype en = lang.indexOf(QStringLiteral("en"));
        const QString& main = family[en < 0 ? 0 : en];
        const QString& mainLang = lang[en < 0 ? 0 : en];
        neutral << main;
        for (qsizetype i = 0; i < family.size(); ++i) {
            const QString key = family[i].toCaseFolded();
            if (lang[i] == mainLang)
                names.drawnAs.insert_or_assign(key, family[i]);
            else
                localized.emplace(key, main);
        }
    }
    for (auto& [key, drawn] : localized)
        names.drawnAs.emplace(key, drawn);
    names.neutral = sortedOnce(std::move(neutral));
    if (fonts)
        FcFontSetDestroy(fonts);
    if (objects)
        FcObjectSetDestroy(objects);
    if (all)
        FcPatternDestroy(all);
    return names;
}

const InstalledNames& installedNames()
{
    static const InstalledNames names = readInstalledNames();
    return names;
}

std::optional<QString> lookUp(const QString& name)
{
    const auto& drawnAs = installedNames().drawnAs;
    const auto it = drawnAs.find(name.toCaseFolded());
    if (it == drawnAs.end())
        return std::nullopt;
    return it->second;
}

} // namespace

void SetTextResolution(QImage& img)
{
    if (img.dotsPerMeterX() != kTextDotsPerMetre)
        img.setDotsPerMeterX(kTextDotsPerMetre);
    if (img.dotsPerMeterY() != kTextDotsPerMetre)
        img.setDotsPerMeterY(kTextDotsPerMetre);
}

std::optional<QString> ResolveFamily(const QString& family)
{
    const QString name = family.trimmed();
    if (name.isEmpty())
        return std::nullopt;
    if (auto found = lookUp(name))
        return found;
    const QString alias = metricAlias(name);
    if (!alias.isEmpty())
        return lookUp(alias);
    return std::nullopt;
}

QStringList UniqueFamilies(const QStringList& qtFamilies)
{
    static const QRegularExpression foundry(QStringLiteral("\\s*\\[[^\\]]*\\]$"));
    QStringList out;
    for (QString family : qtFamilies) {
        family.remove(foundry);
        out << family;
    }
    return sortedOnce(std::move(out));
}

QStringList FontFamilies() { return installedNames().neutral; }

QFont CaptionFont(const QString& resolvedFamily, double pointSize, int styleBits)
{
    QFont f(resolvedFamily);
    f.setFamilies({resolvedFamily});
    f.setPointSizeF(pointSize);
    f.setBold(styleBits & 1);
    f.setItalic(styleBits & 2);
    f.setUnderline(styleBits & 4);
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

} // namespace fontres
