// The INI reader on any text, then the writer: every key it lists reads back, a value written
// reads back unchanged (line breaks made blanks), and the file written reads the same again.
#include "fuzz/fuzz_util.h"
#include "platform/ini_file.h"

#include <algorithm>

using flfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = flfuzz::WriteInput("input.ini", data, size);
    try {
        TIniFile ini(path);
        for (const std::string& section : ini.ReadSections()) {
            Check(ini.SectionExists(section));
            for (const std::string& key : ini.ReadSection(section)) {
                Check(ini.ValueExists(section, key));
                try {
                    (void)ini.ReadInteger(section, key, 0);
                } catch (const EConvertError& e) {
                    Check(std::string(e.what()).size() <= 80); // the value is quoted short
                }
            }
        }
        // A value taken from the input itself, written and read back.
        std::string value(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 200));
        ini.WriteString("Fuzz", "Value", value);
        std::replace(value.begin(), value.end(), '\r', ' ');
        std::replace(value.begin(), value.end(), '\n', ' ');
        Check(ini.ReadString("Fuzz", "Value", "missing") == value);
        ini.UpdateFile();
        const TIniFile again(path);
        Check(again.ReadString("Fuzz", "Value", "missing") == value);
        Check(again.ReadSections() == ini.ReadSections());
        for (const std::string& section : ini.ReadSections())
            for (const std::string& key : ini.ReadSection(section))
                Check(again.ReadString(section, key, "\x01") == ini.ReadString(section, key, "\x01"));
    } catch (const EIniError&) {
    }
    return 0;
}
