#include "burn/pseudo_drives.h"
#include "platform/errors.h"
#include "platform/ini_file.h"
#include <cstdlib>
#include <filesystem>

namespace {

std::string Trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return "";
    const auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

int Number(const std::string& section, const std::string& key, const std::string& text)
{
    try {
        return StrToInt(Trim(text));
    } catch (const EConvertError& e) {
        throw EConvertError(section + "." + key + ": " + e.what());
    }
}

std::vector<int> NumberList(const TIniFile& ini, const std::string& section, const std::string& key)
{
    std::vector<int> out;
    const std::string text = ini.ReadString(section, key, "");
    if (Trim(text).empty())
        return out;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        out.push_back(Number(section, key, text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out;
}

int Integer(const TIniFile& ini, const std::string& section, const std::string& key, int def)
{
    if (!ini.ValueExists(section, key))
        return def;
    return Number(section, key, ini.ReadString(section, key, ""));
}

} // namespace

std::vector<TPseudoDriveInfo> ReadPseudoDrives(const std::string& fileName)
{
    std::vector<TPseudoDriveInfo> drives;
    const TIniFile ini(fileName);
    const std::filesystem::path folder = std::filesystem::path(fileName).parent_path();
    for (int n = 0;; ++n) {
        TPseudoDriveInfo d;
        d.section = "Drive" + std::to_string(n);
        if (!ini.SectionExists(d.section))
            break;
        d.name = ini.ReadString(d.section, "Name", "Pseudo drive " + std::to_string(n));
        d.writer = Integer(ini, d.section, "Writer", 1) != 0;
        d.mediaKind = Integer(ini, d.section, "MediaKind", 0);
        d.open = Integer(ini, d.section, "Open", 1) != 0;
        d.erasable = Integer(ini, d.section, "Erasable", 0) != 0;
        d.features = NumberList(ini, d.section, "Features");
        d.writeSpeeds = NumberList(ini, d.section, "WriteSpeeds");
        d.maxWriteSpeed = Integer(ini, d.section, "MaxWriteSpeed", 0);
        d.backingFile = ini.ReadString(d.section, "BackingFile", "");
        if (!d.backingFile.empty() && std::filesystem::path(d.backingFile).is_relative())
            d.backingFile = (folder / d.backingFile).lexically_normal().string();
        d.throttleKBps = Integer(ini, d.section, "ThrottleKBps", 0);
        d.failAtPercent = Integer(ini, d.section, "FailAtPercent", 0);
        d.refuseStart = Integer(ini, d.section, "RefuseStart", 0) != 0;
        drives.push_back(std::move(d));
    }
    return drives;
}

std::vector<TPseudoDriveInfo> ReadPseudoDrivesFromEnv()
{
    const char* name = std::getenv(kPseudoDrivesEnv);
    if (!name || !*name)
        return {};
    return ReadPseudoDrives(name);
}
