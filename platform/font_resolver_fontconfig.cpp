#include "platform/font_resolver.h"
#include <QFontDatabase>
#include <QRegularExpression>
#include <algorithm>
#include <fontconfig/fontconfig.h>
#include <mutex>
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

// The family fontconfig picks for the name (after its substitutions), or empty.
QString fontconfigMatch(const QString& family)
{
    static std::once_flag initOnce;
    std::call_once(initOnce, [] { FcInit(); });
    QString result;
    FcPattern* pat = FcPatternCreate();
    if (!pat)
        return result;
    const QByteArray name = family.toUtf8();
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.constData()));
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult res = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pat, &res);
    if (match) {
        FcChar8* fam = nullptr;
        if (FcPatternGetString(match, FC_FAMILY, 0, &fam) == FcResultMatch && fam)
            result = QString::fromUtf8(reinterpret_cast<const char*>(fam));
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pat);
    return result;
}

std::mutex cacheMutex;
std::unordered_map<QString, std::optional<QString>> cache;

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
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        auto it = cache.find(family);
        if (it != cache.end())
            return it->second;
    }
    std::optional<QString> found;
    if (!family.trimmed().isEmpty()) {
        const QString matched = fontconfigMatch(family);
        if (!matched.isEmpty()) {
            if (matched.compare(family.trimmed(), Qt::CaseInsensitive) == 0)
                found = matched;
            else {
                const QString alias = metricAlias(family);
                if (!alias.isEmpty() && matched.compare(alias, Qt::CaseInsensitive) == 0)
                    found = matched;
            }
        }
    }
    std::lock_guard<std::mutex> lock(cacheMutex);
    cache.emplace(family, found);
    return found;
}

QStringList UniqueFamilies(const QStringList& qtFamilies)
{
    static const QRegularExpression foundry(QStringLiteral("\\s*\\[[^\\]]*\\]$"));
    QStringList out;
    for (QString family : qtFamilies) {
        family.remove(foundry);
        if (!family.isEmpty())
            out << family;
    }
    std::sort(out.begin(), out.end(), [](const QString& a, const QString& b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    out.erase(std::unique(out.begin(), out.end(),
                          [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }),
              out.end());
    return out;
}

QStringList FontFamilies() { return UniqueFamilies(QFontDatabase::families()); }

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
