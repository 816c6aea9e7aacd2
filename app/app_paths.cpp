#include "app/app_paths.h"

#include "engine/program_paths.h"
#include "platform/errors.h"
#include "platform/file_save.h"

#include <QFile>
#include <QStandardPaths>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unistd.h>

namespace {

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Can a file be made in folder? (access() says yes to root for read-only media too.)
bool CanWriteIn(const std::string& folder)
{
    const std::string probe = folder + "/.frameloom-write-test-" + std::to_string(getpid());
    bool ok = bool(std::ofstream(probe));
    std::error_code ec;
    std::filesystem::remove(probe, ec);
    return ok;
}

} // namespace

std::string ShippedConfigFileName()
{
    const std::string named = Env("FRAMELOOM_SHIPPED_CONFIG");
    return named.empty() ? ProgramFolder() + "/Config.ini" : named;
}

std::string ConfigFileName()
{
    std::string file;
    if (const std::string dir = Env("FRAMELOOM_CONFIG_DIR"); !dir.empty()) {
        file = dir + "/Config.ini";
    } else {
        const std::string program = ProgramFolder();
        if (CanWriteIn(program))
            return program + "/Config.ini";
        std::string config = Env("XDG_CONFIG_HOME");
        if (config.empty() || config[0] != '/') // relative values are to be ignored
            config = Env("HOME") + "/.config";
        file = config + "/frameloom/Config.ini";
    }
    SeedConfigFile(ShippedConfigFileName(), file);
    return file;
}

namespace {

// The file to read the settings of `file` from: see SettingsFileToRead().
std::string ReadFrom(const std::string& file)
{
    std::error_code ec;
    if (std::filesystem::exists(file, ec))
        return file;
    // The copy failed (a full disk): the shipped settings are still the ones to start with, not
    // a zero for every value.
    const std::string shipped = ShippedConfigFileName();
    if (std::filesystem::is_regular_file(shipped, ec) && ::access(shipped.c_str(), R_OK) == 0)
        return shipped;
    return file;
}

} // namespace

std::string SettingsFileToRead() { return ReadFrom(ConfigFileName()); }

TIniFile OpenSettingsToSave()
{
    const std::string file = ConfigFileName();
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
    TIniFile ini(file);
    const std::string from = ReadFrom(file);
    if (from == file)
        return ini;
    // The copy failed, yet this save may fit (it is smaller, or it is the linking into place
    // that the folder refuses): the keys it does not set keep the shipped values.
    try {
        const TIniFile shipped(from);
        for (const std::string& section : shipped.ReadSections())
            for (const std::string& key : shipped.ReadSection(section))
                ini.WriteString(section, key, shipped.ReadString(section, key, ""));
    } catch (const EIniError&) {
        // Unreadable after all: this save goes ahead with its own keys.
    }
    return ini;
}

bool SeedConfigFile(const std::string& shipped, const std::string& target)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::exists(target, ec) || !fs::is_regular_file(shipped, ec))
        return false;
    std::ifstream in(shipped, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof())
        return false;
    fs::create_directories(fs::path(target).parent_path(), ec);
    // Linked into place only once written whole: a file that appeared meanwhile wins, and a full
    // disk leaves no file, so the next start tries again.
    try {
        return SaveNewFileWhole(target, text);
    } catch (const EIniError&) {
        return false;
    }
}

std::string UserHomeFolder()
{
    std::string home = Env("FRAMELOOM_HOME");
    if (home.empty())
        home = Env("HOME");
    return home;
}

std::string DefaultWorkFolder() { return UserHomeFolder() + "/Slidedisc"; }

std::string UserDocumentsFolder()
{
    const std::string home = UserHomeFolder();
    std::string documents = home + "/Documents";
    if (Env("FRAMELOOM_HOME").empty()) {
        // The desktop's own name for it (user-dirs.dirs), which may be translated.
        const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (!desktop.isEmpty())
            documents = QFile::encodeName(desktop).toStdString();
    }
    std::error_code ec;
    return std::filesystem::is_directory(documents, ec) ? documents : home;
}

std::string WritableDataFolder(const std::string& programData, const std::string& userData, bool programWritable)
{
    namespace fs = std::filesystem;
    if (programWritable)
        return programData;
    std::error_code ec;
    if (fs::is_directory(userData, ec))
        return userData;
    // Copied under a temporary name and renamed, so a copy cut short is never taken for one.
    const std::string temp = userData + ".copying-" + std::to_string(getpid());
    fs::remove_all(temp, ec);
    fs::create_directories(fs::path(temp).parent_path(), ec);
    fs::copy(programData, temp, fs::copy_options::recursive, ec);
    if (!ec)
        fs::rename(temp, userData, ec);
    if (ec) {
        fs::remove_all(temp, ec);
        return programData;
    }
    return userData;
}

void UseWritableDataFolder()
{
    const std::string program = ProgramFolder() + "/Data";
    std::string home = Env("XDG_DATA_HOME");
    if (home.empty() || home[0] != '/')
        home = Env("HOME") + "/.local/share";
    const std::string folder = WritableDataFolder(program, home + "/frameloom/Data", CanWriteIn(program + "/MenuBack"));
    if (folder != program)
        SetProgramDataFolder(folder);
}
