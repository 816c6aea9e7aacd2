// The sidecar INI file that carries a picture's adjustment and captions.
#include "engine/adjust.h"
#include "platform/ini_file.h"
#include <filesystem>
#include <system_error>

namespace {

const char* const AdjustSection = "Adjust";

std::string TextSection(int slot) { return "Text" + std::to_string(slot); }

// The eight values of the "Adjust" section in file order.
struct AdjustKey {
    const char* key;
    std::int32_t TAdjust::*field;
};
const AdjustKey AdjustKeys[] = {
    {"Rotate", &TAdjust::Rotate}, {"Flip", &TAdjust::Flip}, {"Brightness", &TAdjust::Brightness},
    {"Contrast", &TAdjust::Contrast}, {"Gamma", &TAdjust::Gamma}, {"Red", &TAdjust::Red},
    {"Green", &TAdjust::Green}, {"Blue", &TAdjust::Blue},
};

// The twelve keys of each "Text<n>" section in file order.
enum class TextKind { Number, Caption, FontName };
struct TextKey {
    const char* key;
    TextKind kind;
    std::int32_t TText::*field = nullptr; // numbers only
};
const TextKey TextKeys[] = {
    {"TextCaption", TextKind::Caption},
    {"TextX", TextKind::Number, &TText::X},
    {"TextY", TextKind::Number, &TText::Y},
    {"TextTrans", TextKind::Number, &TText::Trans},
    {"TextRotate", TextKind::Number, &TText::Rotate},
    {"TextbX", TextKind::Number, &TText::bX},
    {"TextbY", TextKind::Number, &TText::bY},
    {"TextFName", TextKind::FontName},
    {"TextFSize", TextKind::Number, &TText::FSize},
    {"TextbColor", TextKind::Number, &TText::bColor},
    {"TextFColor", TextKind::Number, &TText::FColor},
    {"TextFStyle", TextKind::Number, &TText::FStyle},
};

} // namespace

std::string TAdjust::SidecarPath(const std::string& picturePath)
{
    // Only a dot in the file name itself starts an extension, never one in a folder name.
    const size_t slash = picturePath.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = picturePath.rfind('.');
    if (dot == std::string::npos || dot < nameStart)
        return picturePath + ".ini";
    return picturePath.substr(0, dot) + ".ini";
}

bool TAdjust::LoadIni(const std::string& picturePath)
{
    const std::string path = SidecarPath(picturePath);
    std::error_code ec;
    // A picture named "*.ini" would be its own sidecar: it has none.
    if (path == picturePath || !std::filesystem::is_regular_file(path, ec))
        return false;

    const TIniFile ini(path);
    // Every field takes its value as soon as it is read, so a bad value stops the load with the
    // fields before it already changed.
    for (const AdjustKey& k : AdjustKeys)
        this->*k.field = StrToInt(ini.ReadString(AdjustSection, k.key, "0"));
    for (int slot = 0; slot < MaxTexts; ++slot) {
        const std::string section = TextSection(slot);
        TText& t = Texts[size_t(slot)];
        for (const TextKey& k : TextKeys) {
            std::string v = ini.ReadString(section, k.key, "0");
            switch (k.kind) {
            case TextKind::Number: t.*k.field = StrToInt(v); break;
            case TextKind::Caption: t.Caption = std::move(v); break;
            case TextKind::FontName: t.FName = QString::fromStdString(v); break;
            }
        }
    }
    return true;
}

void TAdjust::SaveIni(const std::string& picturePath) const
{
    const std::string path = SidecarPath(picturePath);
    // Writing the sidecar of a picture named "*.ini" would overwrite the picture itself.
    if (path == picturePath)
        throw EIniError("Unable to write to " + path);

    TIniFile ini(path);
    for (const AdjustKey& k : AdjustKeys)
        ini.WriteInteger(AdjustSection, k.key, this->*k.field);
    for (int slot = 0; slot < MaxTexts; ++slot) {
        const std::string section = TextSection(slot);
        const TText& t = Texts[size_t(slot)];
        for (const TextKey& k : TextKeys) {
            switch (k.kind) {
            case TextKind::Number: ini.WriteInteger(section, k.key, t.*k.field); break;
            case TextKind::Caption: ini.WriteString(section, k.key, t.Caption); break;
            case TextKind::FontName: ini.WriteString(section, k.key, t.FName.toStdString()); break;
            }
        }
    }
    ini.UpdateFile();
}
